// The gestures of the preparation list. Its rows are card widgets over list
// items, so clicks, double clicks, drags and context menus on them cannot be
// left to QListWidget: the view watches each card and every widget of it,
// the list and its viewport, and answers here. A left click selects on its
// release (the row alone, added with Ctrl, the range from the current row
// with Shift), so a drag from an unselected card carries that card alone;
// two clicks within the platform's double-click time and drag distance act
// on the row (on a nest's name, its rename); the right button, the menu key
// and Shift+F10 ask for the row's menu; Delete deletes the selected rows;
// files dragged from the desktop onto the list are handed on.

#include "gui/qtui/preparation/preparation_list_view.h"

#include "gui/common/dialog_helpers.h"
#include "gui/qtui/shared/elided_label.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDrag>
#include <QDropEvent>
#include <QHelpEvent>
#include <QInputDialog>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QShortcut>

#include <cstdlib>

namespace qor::qtui {
namespace {

// The walk starts at the widget itself, so a card is its own answer; null comes back when nothing
// up the parent chain carries the name, or when the widget is null.
QWidget* card_around(QWidget* widget) {
  for (QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
    if (at->objectName() == QLatin1String("prepCard")) return at;
  }
  return nullptr;
}

// Matches by class, subclasses included, so a push button or tool button counts as a button. A
// null widget matches nothing, since qobject_cast passes null through.
bool is_card_control(const QWidget* widget) {
  return qobject_cast<const QAbstractButton*>(widget) != nullptr ||
         qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
         qobject_cast<const QComboBox*>(widget) != nullptr || qobject_cast<const QLineEdit*>(widget) != nullptr;
}

// The widget, or an ancestor below the card, is a button, spin box, combo box or line edit.
bool inside_card_control(const QWidget* widget, const QWidget* card) {
  if (widget == nullptr || widget == card) return false;
  // Walking up from the widget catches the inner parts of a control, such as the line edit inside
  // a spin box.
  for (const QWidget* at = widget; at != nullptr && at != card; at = at->parentWidget()) {
    if (is_card_control(at)) return true;
  }
  return false;
}

// Horizontal plus vertical travel, the measure Qt pairs with startDragDistance: 3 right and 4 down
// counts as 7, not 5.
int gesture_distance(const QPoint& a, const QPoint& b) { return std::abs(a.x() - b.x()) + std::abs(a.y() - b.y()); }

// These types all arrive as QMouseEvent. handle_list_double_click casts statically on the strength
// of this test, so a type added here must keep to that class.
bool is_pointer_event(QEvent::Type type) {
  return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
         type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
}

}  // namespace

void PreparationListView::install_gestures() {
  // The list and its viewport are separate watched objects: keys go to the focused list, while
  // mouse, resize and tool tip events go to the viewport.
  list_->installEventFilter(this);
  list_->viewport()->installEventFilter(this);
  // The menu keys reach the list's menu from anywhere in its window.
  for (const QKeySequence& keys : {QKeySequence(Qt::Key_Menu), QKeySequence(Qt::SHIFT | Qt::Key_F10)}) {
    auto* shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    // Holding the key down asks for the menu once, not again on each repeat.
    shortcut->setAutoRepeat(false);
    connect(shortcut, &QShortcut::activated, this, [this] { open_current_row_menu(); });
  }
}

// Covers only the descendants the card has at the time of the call; a widget added to it later
// needs its own filter to take part in the gestures.
void PreparationListView::watch_card(QWidget* card) {
  card->installEventFilter(this);
  for (QWidget* child : card->findChildren<QWidget*>()) child->installEventFilter(this);
}

// Tries each handler in turn; the first that returns true consumes the event, and the rest goes to
// QFrame. A resize is only noted, so the viewport still handles it itself.
bool PreparationListView::eventFilter(QObject* watched, QEvent* event) {
  if (list_ == nullptr) return QFrame::eventFilter(watched, event);
  const QEvent::Type type = event->type();
  QWidget* viewport = list_->viewport();
  if (watched == viewport) {
    // A resized list gives its cards the new width.
    if (type == QEvent::Resize) schedule_card_fit();
    if (type == QEvent::ToolTip && show_row_tool_tip(list_, static_cast<QHelpEvent*>(event))) return true;
  }
  auto* widget = qobject_cast<QWidget*>(watched);
  if (type == QEvent::KeyPress && widget != nullptr && handle_key(widget, static_cast<QKeyEvent*>(event))) return true;
  // The double-click test runs first, so a second click on a row is claimed before the general
  // viewport handling sees it.
  if (watched == viewport && (handle_list_double_click(event) || handle_viewport_event(event))) return true;
  if (handle_card_event(widget, event)) return true;
  // The type is tested before the cast: drag enter and drag move events derive from QDropEvent,
  // other events do not.
  if ((type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) &&
      handle_file_drag(static_cast<QDropEvent*>(event))) {
    return true;
  }
  return QFrame::eventFilter(watched, event);
}

// Deletes the selected rows when the key was aimed at the list, its viewport or a card outside its
// controls, so Delete in a quantity field still edits the text. Without a selected row that has an
// id the key passes on.
bool PreparationListView::handle_key(QWidget* widget, QKeyEvent* key) {
  if (key->isAutoRepeat() || key->key() != Qt::Key_Delete) return false;
  QWidget* card = card_around(widget);
  const bool aimed = widget == list_ || widget == list_->viewport() ||
                     (card != nullptr && list_->isAncestorOf(card) && !inside_card_control(widget, card));
  if (!aimed) return false;
  std::vector<std::string> ids;
  for (int i = 0; i < list_->count(); ++i) {
    QListWidgetItem* item = list_->item(i);
    if (item->isSelected() && list_item_has_id(item)) ids.push_back(item->data(kPrepRoleId).toString().toStdString());
  }
  // The ids are copied out before the first callback, so the deletions do not depend on list items
  // that a callback may take away.
  for (const std::string& id : ids) {
    if (callbacks_.row_action) callbacks_.row_action(id, "delete");
  }
  return !ids.empty();
}

// Picks the current row, else the first selected row with an id, else first_item(). The menu point
// is the row's centre in viewport coordinates, the same system the right click in
// handle_card_event uses.
void PreparationListView::open_current_row_menu() {
  if (list_ == nullptr) return;
  QListWidgetItem* target = list_->currentItem();
  if (!list_item_has_id(target)) {
    target = nullptr;
    for (QListWidgetItem* item : list_->selectedItems()) {
      if (list_item_has_id(item)) {
        target = item;
        break;
      }
    }
  }
  if (target == nullptr) target = first_item();
  if (target != nullptr && callbacks_.context_menu) callbacks_.context_menu(list_->visualItemRect(target).center());
}

// Enter and move must be accepted too, or Qt would not deliver the drop; only the drop reports the
// paths. A drag without local paths is left to others.
bool PreparationListView::handle_file_drag(QDropEvent* drop) {
  const std::vector<std::string> paths = local_paths_from_mime(drop->mimeData());
  if (paths.empty()) return false;
  if (drop->type() == QEvent::Drop && callbacks_.files_dropped) callbacks_.files_dropped(paths);
  drop->acceptProposedAction();
  return true;
}

void PreparationListView::set_click_clock(std::function<qint64()> clock) { click_clock_ = std::move(clock); }

qint64 PreparationListView::click_time() const {
  // A clock that is set must count in milliseconds, as the result is compared with the
  // double-click interval, and stay above 0, which stands for no remembered click.
  return click_clock_ ? click_clock_() : QDateTime::currentMSecsSinceEpoch();
}

// Both limits are inclusive: with an interval of 400 ms and a distance of 10, clicks 400 ms and 10
// pixels apart pair up, 401 ms or 11 pixels do not. Global points are compared because the two
// clicks may reach different widgets of the card.
bool PreparationListView::is_double_click(const QString& row_id, const QPoint& global) const {
  return !row_id.isEmpty() && row_id == last_click_row_id_ && last_click_time_ > 0 &&
         click_time() - last_click_time_ <= QApplication::doubleClickInterval() &&
         gesture_distance(global, last_click_point_) <= QApplication::startDragDistance();
}

void PreparationListView::remember_click(const QString& row_id, const QPoint& global) {
  last_click_row_id_ = row_id;
  last_click_point_ = global;
  last_click_time_ = click_time();
}

// Called once a double click is used up, so that a third quick click starts a new pair instead of
// acting again.
void PreparationListView::forget_last_click() {
  last_click_row_id_.clear();
  last_click_time_ = 0;
}

// Passes `refresh` on: false just before a double click's action, true after a single click has
// changed the selection.
void PreparationListView::pick_selection(bool refresh) {
  if (callbacks_.selection_picked) callbacks_.selection_picked(refresh);
}

// A non-empty pressed_row_id_ marks a press in progress; the release and move branches of
// handle_card_event test it. The modifiers are kept because selection waits for the release yet
// follows the keys held at the press.
void PreparationListView::press_card(const std::string& row_id, const QPoint& global,
                                     Qt::KeyboardModifiers modifiers) {
  pressed_row_id_ = row_id;
  press_point_ = global;
  drag_started_ = false;
  press_modifiers_ = modifiers;
  set_rubber_band_visible(false);
}

// May be called with no press pending. It wipes the modifiers and the drag flag, so callers read
// both beforehand.
void PreparationListView::end_card_press(bool show_rubber_band) {
  pressed_row_id_.clear();
  drag_started_ = false;
  press_modifiers_ = Qt::NoModifier;
  if (show_rubber_band) set_rubber_band_visible(true);
}

void PreparationListView::set_rubber_band_visible(bool visible) {
  if (list_ == nullptr) return;
  list_->setSelectionRectVisible(visible);
  list_->viewport()->update();
}

// What a drag carries. With A and C selected out of A, B and C, a press on C gives A and C, a
// press on B gives B alone, and an empty id gives the selection.
std::vector<std::string> PreparationListView::drag_ids(const std::string& pressed_row_id) const {
  // The selection in list order.
  std::vector<std::string> ids;
  if (list_ != nullptr) {
    for (int i = 0; i < list_->count(); ++i) {
      const QListWidgetItem* item = list_->item(i);
      if (item->isSelected() && !item->data(kPrepRoleId).toString().isEmpty()) {
        ids.push_back(item->data(kPrepRoleId).toString().toStdString());
      }
    }
  }
  if (pressed_row_id.empty()) return ids;
  const QListWidgetItem* pressed = find_item(to_qstring(pressed_row_id));
  if (ids.empty() || pressed == nullptr || !pressed->isSelected()) return {pressed_row_id};
  return ids;
}

// Needs pressed_row_id_ still set. True means a drag was run, even if it was dropped nowhere,
// since the result of exec is not looked at.
bool PreparationListView::start_card_drag() {
  const std::vector<std::string> ids = drag_ids(pressed_row_id_);
  if (ids.empty() || list_ == nullptr) {
    end_card_press(true);
    return false;
  }
  last_drag_ids_ = ids;
  auto* drag = new QDrag(list_);
  drag->setMimeData(make_preparation_ids_mime(ids));
  // Set before exec, which returns only when the drag is over, so that a release handled meanwhile
  // is not taken for a click.
  drag_started_ = true;
  drag->exec(Qt::MoveAction);
  end_card_press(true);
  return true;
}

// False only when the row is not listed. A cancelled dialog, or an empty or unchanged name, still
// returns true, as the gesture was answered, but sends no action.
bool PreparationListView::begin_nest_rename(const std::string& row_id) {
  QListWidgetItem* item = find_item(to_qstring(row_id));
  if (item == nullptr) return false;
  const QString current = item->data(kPrepRoleTitle).toString();
  bool accepted = false;
  QString name = QInputDialog::getText(window(), ui_text_bilingual(language_, "Rename nest", "Переименовать нест"),
                                       ui_text_bilingual(language_, "Nest name:", "Имя неста:"), QLineEdit::Normal,
                                       current, &accepted);
  if (!accepted) return true;
  // Keeps the name on one line within the action string: a tab between A and B becomes a space,
  // and outer spaces are then trimmed.
  name.replace(u'\r', u' ').replace(u'\n', u' ').replace(u'\t', u' ');
  name = name.trimmed();
  if (!name.isEmpty() && name != current && callbacks_.row_action) {
    callbacks_.row_action(row_id, "rename_nest:" + name.toStdString());
  }
  return true;
}

// True means the row is one that can be acted on, even when no double_clicked callback is set.
bool PreparationListView::act_on_row(QListWidgetItem* item) {
  if (!list_item_has_id(item)) return false;
  if (preparation_row_kind_of(item->data(kPrepRoleKind).toString()) == PreparationRowKind::other) return false;
  if (callbacks_.double_clicked) callbacks_.double_clicked(item);
  return true;
}

bool PreparationListView::activate_card(const std::string& row_id, const QString& kind, QWidget* clicked) {
  const PreparationRowKind code = preparation_row_kind_of(kind);
  // Only the title widget itself starts a rename; a double click elsewhere on a nest card takes
  // the ordinary row action below.
  if (code == PreparationRowKind::nest && clicked != nullptr && clicked->objectName() == QLatin1String("prepNestTitle")) {
    return begin_nest_rename(row_id);
  }
  if (code == PreparationRowKind::other) return false;
  return act_on_row(find_item(to_qstring(row_id)));
}

// Order matters here: card controls are let through first, then the right button and context menus
// are settled, and only then left clicks and drags. Events outside the list's cards, or on a card
// without a row id, return false.
bool PreparationListView::handle_card_event(QWidget* widget, QEvent* event) {
  const QEvent::Type type = event->type();
  if (widget == nullptr || (!is_pointer_event(type) && type != QEvent::ContextMenu)) return false;
  QWidget* card = card_around(widget);
  if (card == nullptr || !list_->isAncestorOf(card)) return false;
  const QString row_id = card->property("rowId").toString();
  if (row_id.isEmpty()) return false;
  const std::string id = row_id.toStdString();
  // Null for a context-menu event, which is why later uses of it are guarded.
  auto* mouse = dynamic_cast<QMouseEvent*>(event);

  if (inside_card_control(widget, card)) {
    // The control works as usual; a click on it is no row click.
    if (mouse != nullptr && type == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
      end_card_press(true);
      forget_last_click();
    }
    return false;
  }

  const bool right_click = mouse != nullptr && (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) &&
                           mouse->button() == Qt::RightButton;
  const bool right_move = mouse != nullptr && type == QEvent::MouseMove && (mouse->buttons() & Qt::RightButton);
  if (right_click || right_move || type == QEvent::ContextMenu) {
    // Drops any pending left press, so its later release finds no pressed row and selects nothing.
    end_card_press(true);
    list_->reset_interaction();
    if (right_move) {
      event->accept();
      return true;
    }
    auto* menu_event = type == QEvent::ContextMenu ? static_cast<QContextMenuEvent*>(event) : nullptr;
    // The right release opens the menu; the mouse's own context-menu event
    // (sent on the press or the release, by platform) would open it twice.
    if (menu_event != nullptr && menu_event->reason() == QContextMenuEvent::Mouse) {
      event->accept();
      return true;
    }
    QListWidgetItem* item = find_item(row_id);
    const Qt::KeyboardModifiers modifiers =
        mouse != nullptr ? mouse->modifiers() : (menu_event != nullptr ? menu_event->modifiers() : Qt::NoModifier);
    // A right click inside the selection keeps all of it for the menu and moves only the current
    // row; outside it, the clicked row is selected first.
    if (item != nullptr && item->isSelected()) {
      list_->setCurrentItem(item, QItemSelectionModel::NoUpdate);
    } else {
      select_row(row_id, modifiers);
    }
    // The press only selects; the menu waits for the release or a keyboard request. Either way one
    // of the two event pointers is set, giving the point to map.
    if ((type == QEvent::MouseButtonRelease || menu_event != nullptr) && callbacks_.context_menu) {
      const QPoint global = mouse != nullptr ? mouse->globalPosition().toPoint() : menu_event->globalPos();
      callbacks_.context_menu(list_->viewport()->mapFromGlobal(global));
    }
    return true;
  }
  if (mouse == nullptr) return false;
  const QPoint global = mouse->globalPosition().toPoint();
  const QString kind = card->property("rowKind").toString();

  // The second click of a double click: the row alone, reported, then its action.
  const auto second_click = [&] {
    // The grab is taken on the card, but the event may have come to a child, so both let go before
    // the action, which may open a dialog that needs the mouse.
    card->releaseMouse();
    widget->releaseMouse();
    end_card_press(true);
    forget_last_click();
    select_row(row_id, Qt::NoModifier);
    pick_selection(false);
    event->accept();
    activate_card(id, kind, widget);
    return true;
  };
  if (type == QEvent::MouseButtonPress) {
    if (mouse->button() != Qt::LeftButton) return false;
    if (is_double_click(row_id, global)) return second_click();
    press_card(id, global, mouse->modifiers());
    // Keeps moves and the release coming to this card when the pointer leaves it before the button
    // is up.
    card->grabMouse();
    return true;
  }
  if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton && !pressed_row_id_.empty()) {
    // Worked out before end_card_press clears the drag flag and before remember_click replaces the
    // previous click.
    const bool double_click = !drag_started_ && is_double_click(row_id, global);
    card->releaseMouse();
    widget->releaseMouse();
    if (drag_started_) {
      end_card_press(true);
      return true;
    }
    // Must come before end_card_press, which resets the modifiers; otherwise Ctrl and Shift clicks
    // would select the row alone.
    select_row(row_id, press_modifiers_);
    end_card_press(true);
    pick_selection(true);
    if (double_click) {
      forget_last_click();
      activate_card(id, kind, widget);
    } else {
      // Remembered at the release, so the double-click interval runs from here to the next press.
      remember_click(row_id, global);
    }
    return true;
  }
  // Qt sends this type in place of the second press, so it counts as a double click without asking
  // is_double_click.
  if (type == QEvent::MouseButtonDblClick && mouse->button() == Qt::LeftButton) return second_click();
  if (type == QEvent::MouseMove && !pressed_row_id_.empty()) {
    if (mouse->buttons() & Qt::LeftButton) {
      // Shorter moves are consumed without effect, so a slightly shaky click still selects on its
      // release.
      if (gesture_distance(global, press_point_) >= QApplication::startDragDistance()) {
        card->releaseMouse();
        widget->releaseMouse();
        start_card_drag();
      }
      return true;
    }
    // The left button is no longer down although no release was handled: the press is dropped
    // without selecting.
    widget->releaseMouse();
    end_card_press(true);
    return true;
  }
  return false;
}

// Serves clicks that reach the viewport itself over a row, not its card. A single click is only
// remembered and returns false, so the list goes on handling it.
bool PreparationListView::handle_list_double_click(QEvent* event) {
  if (!is_pointer_event(event->type())) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  // Also ends move events here, since their button() is always NoButton.
  if (mouse->button() != Qt::LeftButton) return false;
  QListWidgetItem* item = list_->itemAt(mouse->position().toPoint());
  if (!list_item_has_id(item)) return false;
  const QString id = item->data(kPrepRoleId).toString();
  const QPoint global = mouse->globalPosition().toPoint();
  const bool second = event->type() == QEvent::MouseButtonDblClick ||
                      (event->type() == QEvent::MouseButtonPress && is_double_click(id, global));
  if (second) {
    end_card_press(true);
    forget_last_click();
    select_row(id, Qt::NoModifier);
    pick_selection(false);
    // For a row that cannot be acted on, the selection made above stands and the event goes on to
    // the next handler.
    if (act_on_row(item)) {
      event->accept();
      return true;
    }
    return false;
  }
  if (event->type() == QEvent::MouseButtonRelease) remember_click(id, global);
  return false;
}

}  // namespace qor::qtui
