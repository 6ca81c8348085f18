// The row gestures of the main window. The preparation list's rows are card
// widgets over list items, so clicks, double clicks, drags and context menus
// on them cannot be left to QListWidget: the window's event filter, which
// sees every event of the application, handles them here (the list view
// answers the right button and the presses outside the cards on its own
// viewport). Also the Delete and menu keys, wheel zoom over the preview and
// file drops on any child widget.

#include "gui/common/dialog_helpers.h"
#include "gui/qtui/main_window/main_window.h"
#include "gui/qtui/main_window/main_window_parts.h"
#include "gui/qtui/outputs/rip_output_list.h"
#include "gui/qtui/preview/preview_canvas.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputDialog>
#include <QItemSelection>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScreen>
#include <QTimer>
#include <QWheelEvent>

#include <cmath>

namespace qor::qtui {
namespace {

QWidget* card_of(QWidget* widget) {
  for (QWidget* at = widget; at != nullptr; at = at->parentWidget()) {
    if (at->objectName() == QLatin1String("prepCard")) return at;
  }
  return nullptr;
}

bool is_control(const QWidget* widget) {
  return qobject_cast<const QAbstractButton*>(widget) != nullptr ||
         qobject_cast<const QAbstractSpinBox*>(widget) != nullptr ||
         qobject_cast<const QComboBox*>(widget) != nullptr || qobject_cast<const QLineEdit*>(widget) != nullptr;
}

// The widget, or an ancestor below the card, is a button, spin box, combo box or line edit.
bool is_inside_card_control(const QWidget* widget, const QWidget* card) {
  if (widget == nullptr || widget == card) return false;
  for (const QWidget* at = widget; at != nullptr && at != card; at = at->parentWidget()) {
    if (is_control(at)) return true;
  }
  return false;
}

int manhattan(const QPoint& a, const QPoint& b) { return std::abs(a.x() - b.x()) + std::abs(a.y() - b.y()); }

bool is_mouse_event(QEvent::Type type) {
  return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease ||
         type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove;
}

// A logical global point in the physical pixels of its screen.
QPoint physical_screen_point(const QPoint& global) {
  const QScreen* screen = QGuiApplication::screenAt(global);
  if (screen == nullptr) return global;
  const double r = std::max(1.0, screen->devicePixelRatio());
  return {static_cast<int>(std::lround(global.x() * r)), static_cast<int>(std::lround(global.y() * r))};
}

}  // namespace

qint64 QtMainWindowPreview::click_time() const {
  return click_clock_ ? click_clock_() : QDateTime::currentMSecsSinceEpoch();
}

bool QtMainWindowPreview::is_double_click(const QString& row_id, const QPoint& global) const {
  return !row_id.isEmpty() && row_id == last_click_row_id_ && last_click_time_ > 0 &&
         click_time() - last_click_time_ <= QApplication::doubleClickInterval() &&
         manhattan(global, last_click_point_) <= QApplication::startDragDistance();
}

void QtMainWindowPreview::forget_last_click() {
  last_click_row_id_.clear();
  last_click_time_ = 0;
}

void QtMainWindowPreview::report_preparation_selection() {
  if (callbacks_.selection_changed) callbacks_.selection_changed(selected_preparation_ids(), native_window_id());
}

void QtMainWindowPreview::end_card_press(bool show_rubber_band) {
  pressed_row_id_.clear();
  drag_started_ = false;
  press_modifiers_ = Qt::NoModifier;
  if (show_rubber_band) set_preparation_rubber_band_visible(true);
}

void QtMainWindowPreview::set_preparation_rubber_band_visible(bool visible) {
  if (prep_list_ == nullptr) return;
  prep_list_->setSelectionRectVisible(visible);
  prep_list_->viewport()->update();
}

void QtMainWindowPreview::select_preparation_row(const QString& row_id, Qt::KeyboardModifiers modifiers) {
  if (prep_view_ != nullptr) prep_view_->select_row(row_id, modifiers);
}

bool QtMainWindowPreview::begin_nest_rename(const std::string& row_id) {
  QListWidgetItem* item = find_preparation_item(to_qstring(row_id));
  if (item == nullptr) return false;
  const QString current = item->data(kPrepRoleTitle).toString();
  bool accepted = false;
  QString name = QInputDialog::getText(this, ui_text_bilingual("Rename nest", "Переименовать нест"),
                                       ui_text_bilingual("Nest name:", "Имя неста:"),
                                       QLineEdit::Normal, current, &accepted);
  if (!accepted) return true;
  name.replace(u'\r', u' ').replace(u'\n', u' ').replace(u'\t', u' ');
  name = name.trimmed();
  if (!name.isEmpty() && name != current) send_row_action(row_id, "rename_nest:" + name.toStdString(), true);
  return true;
}

bool QtMainWindowPreview::activate_card(const std::string& row_id, const QString& kind, QWidget* clicked) {
  const auto code = preparation_row_kind_of(kind);
  if (code == PreparationRowKind::nest) {
    if (clicked != nullptr && clicked->objectName() == QLatin1String("prepNestTitle")) {
      return begin_nest_rename(row_id);
    }
    send_row_action_text(row_id, "toggle");
    return true;
  }
  if (is_file_backed(code)) {
    send_row_action_text(row_id, "edit_size");
    return true;
  }
  return false;
}

bool QtMainWindowPreview::activate_list_item(QListWidgetItem* item) {
  if (!list_item_has_id(item)) return false;
  const QString id = item->data(kPrepRoleId).toString();
  const auto code = preparation_row_kind_of(item->data(kPrepRoleKind).toString());
  select_preparation_row(id, Qt::NoModifier);
  report_preparation_selection();
  if (code == PreparationRowKind::nest) {
    send_row_action(id.toStdString(), "toggle", true);
    return true;
  }
  if (is_file_backed(code)) {
    send_row_action(id.toStdString(), "edit_size", true);
    return true;
  }
  return false;
}

void QtMainWindowPreview::on_preparation_item_double_clicked(QListWidgetItem* item) {
  if (item == nullptr) return;
  const std::string id = item->data(kPrepRoleId).toString().toStdString();
  const auto code = preparation_row_kind_of(item->data(kPrepRoleKind).toString());
  if (code == PreparationRowKind::nest) send_row_action(id, "toggle", true);
  if (is_file_backed(code)) send_row_action(id, "edit_size", true);
}

void QtMainWindowPreview::show_preparation_context_menu(const QPoint& viewport_pos) {
  if (prep_list_ == nullptr) return;
  end_card_press(true);
  prep_list_->reset_interaction();
  QListWidgetItem* item = prep_list_->itemAt(viewport_pos);
  if (!list_item_has_id(item)) return;
  const QString id = item->data(kPrepRoleId).toString();
  // The menu opens at the middle of the row, not at the click.
  const QPoint anchor = prep_list_->visualItemRect(item).center();
  if (!item->isSelected()) select_preparation_row(id, Qt::NoModifier);
  const std::vector<std::string> ids = selected_preparation_ids();
  if (ids.empty()) return;
  const QPoint global = prep_list_->viewport()->mapToGlobal(anchor);
  if (callbacks_.context_menu) {
    const QPoint physical = physical_screen_point(global);
    callbacks_.context_menu(id.toStdString(), ids, physical.x(), physical.y(), native_window_id());
    refresh_from_runtime();
  } else {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("preparationLocalMenu"));
    QAction* send = menu.addAction(ui_text(UiTextId::ToolbarSendToRip));
    if (menu.exec(global) == send) send_selection_to_rip();
  }
  if (prep_list_ != nullptr) prep_list_->reset_interaction();
}

bool QtMainWindowPreview::handle_card_mouse_event(QWidget* widget, QEvent* event) {
  const QEvent::Type type = event->type();
  if (widget == nullptr || (!is_mouse_event(type) && type != QEvent::ContextMenu)) return false;
  QWidget* card = card_of(widget);
  if (card == nullptr || prep_list_ == nullptr || !prep_list_->isAncestorOf(card)) return false;
  const QString row_id = card->property("rowId").toString();
  if (row_id.isEmpty()) return false;
  const std::string id = row_id.toStdString();
  auto* mouse = dynamic_cast<QMouseEvent*>(event);

  if (is_inside_card_control(widget, card)) {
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
    end_card_press(true);
    reset_list_interaction(prep_list_);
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
    QListWidgetItem* item = find_preparation_item(row_id);
    const Qt::KeyboardModifiers modifiers =
        mouse != nullptr ? mouse->modifiers() : (menu_event != nullptr ? menu_event->modifiers() : Qt::NoModifier);
    if (item != nullptr && item->isSelected()) {
      prep_list_->setCurrentItem(item, QItemSelectionModel::NoUpdate);
    } else {
      select_preparation_row(row_id, modifiers);
    }
    if (type == QEvent::MouseButtonRelease || menu_event != nullptr) {
      const QPoint global = mouse != nullptr ? mouse->globalPosition().toPoint() : menu_event->globalPos();
      show_preparation_context_menu(prep_list_->viewport()->mapFromGlobal(global));
    }
    return true;
  }
  if (mouse == nullptr) return false;
  const QPoint global = mouse->globalPosition().toPoint();
  const QString kind = card->property("rowKind").toString();

  // The second click of a double click: the row alone, reported, then its action.
  const auto second_click = [&] {
    card->releaseMouse();
    widget->releaseMouse();
    end_card_press(true);
    forget_last_click();
    select_preparation_row(row_id, Qt::NoModifier);
    report_preparation_selection();
    event->accept();
    activate_card(id, kind, widget);
    return true;
  };
  if (type == QEvent::MouseButtonPress) {
    if (mouse->button() != Qt::LeftButton) return false;
    if (is_double_click(row_id, global)) return second_click();
    pressed_row_id_ = id;
    press_point_ = global;
    drag_started_ = false;
    press_modifiers_ = mouse->modifiers();
    set_preparation_rubber_band_visible(false);
    card->grabMouse();
    return true;
  }
  if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton && !pressed_row_id_.empty()) {
    const bool double_click = !drag_started_ && is_double_click(row_id, global);
    card->releaseMouse();
    widget->releaseMouse();
    if (drag_started_) {
      end_card_press(true);
      return true;
    }
    select_preparation_row(row_id, press_modifiers_);
    end_card_press(true);
    if (callbacks_.selection_changed) {
      report_preparation_selection();
      refresh_from_runtime();
    }
    if (double_click) {
      forget_last_click();
      activate_card(id, kind, widget);
    } else {
      last_click_row_id_ = row_id;
      last_click_point_ = global;
      last_click_time_ = click_time();
    }
    return true;
  }
  if (type == QEvent::MouseButtonDblClick && mouse->button() == Qt::LeftButton) return second_click();
  if (type == QEvent::MouseMove && !pressed_row_id_.empty()) {
    if (mouse->buttons() & Qt::LeftButton) {
      if (manhattan(global, press_point_) >= QApplication::startDragDistance()) {
        card->releaseMouse();
        widget->releaseMouse();
        start_card_drag(card);
      }
      return true;
    }
    widget->releaseMouse();
    end_card_press(true);
    return true;
  }
  return false;
}

bool QtMainWindowPreview::handle_list_double_click(QObject* watched, QEvent* event) {
  if (prep_list_ == nullptr || watched != prep_list_->viewport() || !is_mouse_event(event->type())) return false;
  auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  QListWidgetItem* item = prep_list_->itemAt(mouse->position().toPoint());
  if (!list_item_has_id(item)) return false;
  const QString id = item->data(kPrepRoleId).toString();
  const QPoint global = mouse->globalPosition().toPoint();
  const bool second = event->type() == QEvent::MouseButtonDblClick ||
                      (event->type() == QEvent::MouseButtonPress && is_double_click(id, global));
  if (second) {
    end_card_press(true);
    forget_last_click();
    if (activate_list_item(item)) {
      event->accept();
      return true;
    }
    return false;
  }
  if (event->type() == QEvent::MouseButtonRelease) {
    last_click_row_id_ = id;
    last_click_point_ = global;
    last_click_time_ = click_time();
  }
  return false;
}

bool QtMainWindowPreview::handle_gesture_event(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  auto* widget = qobject_cast<QWidget*>(watched);

  if (type == QEvent::KeyPress && prep_list_ != nullptr && widget != nullptr && widget->window() == this) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->isAutoRepeat()) return false;
    if (key->key() == Qt::Key_Menu || (key->key() == Qt::Key_F10 && (key->modifiers() & Qt::ShiftModifier))) {
      QListWidgetItem* target = prep_list_->currentItem();
      if (!list_item_has_id(target)) {
        target = nullptr;
        for (QListWidgetItem* item : prep_list_->selectedItems()) {
          if (list_item_has_id(item)) {
            target = item;
            break;
          }
        }
      }
      if (target == nullptr) target = current_preparation_item();
      if (target != nullptr) show_preparation_context_menu(prep_list_->visualItemRect(target).center());
      return true;
    }
    if (key->key() == Qt::Key_Delete) {
      QWidget* card = card_of(widget);
      const bool aimed = widget == prep_list_ || widget == prep_list_->viewport() ||
                         (card != nullptr && prep_list_->isAncestorOf(card) && !is_inside_card_control(widget, card));
      if (!aimed) return false;
      std::vector<std::string> ids;
      for (int i = 0; i < prep_list_->count(); ++i) {
        QListWidgetItem* item = prep_list_->item(i);
        if (item->isSelected() && list_item_has_id(item)) ids.push_back(item->data(kPrepRoleId).toString().toStdString());
      }
      for (const std::string& id : ids) send_row_action_text(id, "delete");
      return !ids.empty();
    }
  }

  if (handle_list_double_click(watched, event) || handle_card_mouse_event(widget, event)) return true;

  if (type == QEvent::Wheel && canvas_ != nullptr && preview_pane_ != nullptr && widget != nullptr &&
      (widget == preview_pane_ || preview_pane_->isAncestorOf(widget))) {
    if (canvas_->wheel_zoom(static_cast<QWheelEvent*>(event))) {
      event->accept();
      return true;
    }
    return false;
  }

  if (type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop) {
    auto* drop = static_cast<QDropEvent*>(event);
    const std::vector<std::string> paths = local_paths_from_mime(drop->mimeData());
    if (paths.empty()) return false;
    if (type == QEvent::Drop) handle_dropped_paths(paths);
    drop->acceptProposedAction();
    return true;
  }
  return false;
}

}  // namespace qor::qtui
