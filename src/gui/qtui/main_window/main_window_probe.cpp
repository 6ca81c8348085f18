// What the main window's self-test probe reads and drives: list contents and
// selections, the card gestures, the preview's zoom and layout, cursors,
// handles and hit tests, the callback seams and the refresh statistics. None
// of it is used by the window itself; the local hand-off to the queue is the
// fallback a window without a runtime offers.

#include "gui/common/dialog_helpers.h"
#include "gui/qtui/main_window/main_window.h"
#include "gui/qtui/main_window/main_window_parts.h"
#include "gui/qtui/outputs/rip_output_list_view.h"
#include "gui/qtui/preview/preview_canvas.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QMenuBar>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPointingDevice>
#include <QPushButton>
#include <QSplitter>
#include <QSplitterHandle>
#include <QStatusBar>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace qor::qtui {
namespace {

// Only reported by refresh_metrics_json_for_probe here, not read back from a running timer. It
// also gives the frequency there: 1000.0 / 750 is about 1.33 Hz.
constexpr int kRefreshIntervalMs = 750;

// Gives an empty string both for a null item and for an item that has no id stored under the role,
// so callers can't tell the two apart.
QString id_of(const QListWidgetItem* item) { return item == nullptr ? QString() : item->data(kPrepRoleId).toString(); }

// The usable cards (selectable, with an id) in list order.
std::vector<QListWidgetItem*> usable_cards(const QListWidget* list) {
  // The pointers are borrowed: the list still owns the items, so they hold only until a card is
  // deleted or the list is rebuilt.
  std::vector<QListWidgetItem*> cards;
  // Several probes call this before their own null check on the list, so a null list must be
  // accepted here and give no cards.
  if (list == nullptr) return cards;
  for (int i = 0; i < list->count(); ++i) {
    if (list_item_has_id(list->item(i))) cards.push_back(list->item(i));
  }
  return cards;
}

// The number is Qt's cursor shape, with -1 kept for "no widget". A widget that sets no cursor of
// its own reports the one it inherits from its parent.
int cursor_of(const QWidget* widget) { return widget == nullptr ? -1 : static_cast<int>(widget->cursor().shape()); }

// Dereferences the widget without a check, so callers must rule out null first.
QRect global_rect(const QWidget* widget) { return {widget->mapToGlobal(QPoint(0, 0)), widget->size()}; }

int handle_one_cursor(const QSplitter* splitter) {
  // QSplitter keeps handle 0 hidden; handle 1 is the first one between two panes, so it takes at
  // least two children to have a usable handle.
  if (splitter == nullptr || splitter->count() < 2) return -1;
  return cursor_of(splitter->handle(1));
}

// A plain click on the first card, then a click with `modifier` on the card
// at `index`: the number of selected ids, 0 without enough cards.
int click_first_card_then(QtMainWindowPreview& window, std::size_t index, Qt::KeyboardModifier modifier) {
  const QListWidget* list = window.preparation_list();
  const std::vector<QListWidgetItem*> cards = usable_cards(list);
  if (list == nullptr || static_cast<std::size_t>(list->count()) <= index || cards.size() <= index) return 0;
  window.select_preparation_row(id_of(cards[0]), Qt::NoModifier);
  // The id is read from the item after the first click, so this relies on a selection change
  // leaving the list's items in place.
  window.select_preparation_row(id_of(cards[index]), modifier);
  return static_cast<int>(window.selected_preparation_ids().size());
}

// A negative duration is clamped to zero. For example, 1,500,000 ns becomes 1.5 ms.
double ns_to_ms(qint64 ns) { return static_cast<double>(std::max<qint64>(0, ns)) / 1'000'000.0; }

}  // namespace

QJsonArray point_json(const QPoint& point) { return {point.x(), point.y()}; }

// The last two numbers are width and height, not the right and bottom edges.
QJsonArray rect_json(const QRect& rect) { return {rect.x(), rect.y(), rect.width(), rect.height()}; }

// Joins the class name and, if one is set, the object name: a QLabel named "details" reads
// "QLabel#details". A null widget gives an empty string.
QString widget_description(const QWidget* widget) {
  if (widget == nullptr) return {};
  const QMetaObject* meta = widget->metaObject();
  QString text = meta != nullptr ? QString::fromLatin1(meta->className()) : QStringLiteral("<unknown>");
  if (!widget->objectName().isEmpty()) text += u'#' + widget->objectName();
  return text;
}

// Recomputes the space above a centred grid of sheets from sizes alone. Take an 800 by 600 canvas,
// a scale of 10, a reference width of 20 and a tallest length of 15: cells are 200 by 150, columns
// are 814 / 214 = 3, four sheets need 2 rows, and the margin is (600 - 14 - 300) / 2 = 143.
int fitted_sheet_grid_vertical_margin(const QSize& canvas, const SheetExtents& extents, std::size_t sheet_count) {
  if (sheet_count == 0 || canvas.width() <= 20 || canvas.height() <= 20) return 0;
  const double s = extents.fit_scale;
  // The width is rounded up, so a column is never narrower than the scaled sheet, while the height
  // goes to the nearest pixel.
  const int cell_width = static_cast<int>(std::ceil(s * extents.reference_width_in));
  const int cell_height = static_cast<int>(std::lround(s * extents.tallest_length_in));
  // There is one gap fewer than there are columns; adding 14 to the canvas width as well as to the
  // cell width makes the plain division account for that. Cells count as at least 140 wide, and
  // the result is at least 1 because the row count divides by it.
  const int columns = std::max(1, (std::max(1, canvas.width()) + 14) / (std::max(140, cell_width) + 14));
  // Capped before the cast, so a huge sheet count can't fall outside the range of int.
  const int count = static_cast<int>(std::min<std::size_t>(sheet_count, 1 << 20));
  const int rows = std::max(1, (count + columns - 1) / columns);
  const int margin = (canvas.height() - 14 * (rows - 1) - rows * std::max(1, cell_height)) / 2;
  // A grid taller than the canvas would give a negative margin; it is reported as 0.
  return std::max(0, margin);
}

bool overlay_rects_form_single_row(const QList<QRect>& rects) {
  // No rectangles do not count as a row, while a single one does.
  if (rects.isEmpty()) return false;
  // Each centre is compared with the first rectangle's, not with its neighbour's, so a slow drift
  // down the row is caught. One pixel of difference is allowed, which absorbs the rounding of
  // centres.
  const int reference = rects.front().center().y();
  for (const QRect& rect : rects) {
    if (std::abs(rect.center().y() - reference) > 1) return false;
  }
  // A sorted copy makes the overlap test independent of the order given, since it compares direct
  // neighbours only. A rectangle at left 0 with width 30 has right() 29, so the next may start at
  // 30 but not at 29.
  QList<QRect> sorted = rects;
  std::stable_sort(sorted.begin(), sorted.end(), [](const QRect& a, const QRect& b) { return a.left() < b.left(); });
  for (qsizetype i = 1; i < sorted.size(); ++i) {
    // QRect::right() is the last pixel: touching means left == right + 1.
    if (sorted[i].left() <= sorted[i - 1].right()) return false;
  }
  return true;
}

// Stores nothing and always answers -1. The hand-off below calls it once per moved card and
// ignores the result.
int QtMainWindowPreview::append_queue_row(const QString& /*title*/, const QString& /*status*/, int /*progress*/) {
  return -1;
}

// Moves the selected usable cards out of the preparation list and returns how many went. Cards
// without an id stay, even when selected.
int QtMainWindowPreview::hand_off_selection_to_queue() {
  if (prep_list_ == nullptr) return 0;
  // The flag returned here is passed back at the end, so reports that were already muted before
  // the call stay muted after it. Every path past this point has to reach that second call.
  const bool guard = prep_view_->mute_selection_reports(true);
  // With nothing selected, the current item stands in for the selection. This has to come before
  // the cards are collected, because the loop below looks only at the selected state.
  if (prep_list_->selectedItems().isEmpty()) {
    if (QListWidgetItem* first = current_preparation_item()) first->setSelected(true);
  }
  // The cards are gathered first and removed afterwards, so the list isn't changed while it is
  // being walked.
  std::vector<QListWidgetItem*> moving;
  for (QListWidgetItem* item : usable_cards(prep_list_)) {
    if (item->isSelected()) moving.push_back(item);
  }
  for (QListWidgetItem* item : moving) {
    append_queue_row(item->data(kPrepRoleTitle).toString(), QStringLiteral("Queued"), 0);
    // Each removal shifts the rows below it, so the row is looked up afresh for every card.
    // takeItem gives up ownership, hence the delete; the title has to be read before it.
    delete prep_list_->takeItem(prep_list_->row(item));
  }
  // The list no longer shows the last snapshot's rows: the next one rebuilds it.
  if (!moving.empty()) forget_preparation_rows();
  // Card states and the action button are brought up to date after the removal and while reports
  // are still muted.
  sync_preparation_card_states();
  update_action_button();
  prep_view_->mute_selection_reports(guard);
  const auto moved = static_cast<long long>(moving.size());
  if (moved > 0) append_log_line_on_gui_thread(ui_text_with_count(UiTextId::RipMovedItemsToOutput, moved).toStdString());
  return static_cast<int>(moved);
}

std::string QtMainWindowPreview::preparation_title_for_probe() const {
  return prep_header_ == nullptr ? std::string() : prep_header_->text().toStdString();
}

// Counts every item in the list, whether or not it carries an id.
int QtMainWindowPreview::queue_row_count_for_probe() const {
  return rip_output_list() == nullptr ? 0 : rip_output_list()->count();
}

int QtMainWindowPreview::queue_selected_count_for_probe() const {
  return rip_output_list() == nullptr ? 0 : static_cast<int>(rip_output_list()->selectedItems().size());
}

std::vector<std::string> QtMainWindowPreview::queue_row_ids_for_probe() const {
  std::vector<std::string> ids;
  const RipOutputListWidget* list = rip_output_list();
  if (list == nullptr) return ids;
  for (int i = 0; i < list->count(); ++i) {
    // A row without an id adds an empty string, so positions in the result match the rows of the
    // list.
    if (const QListWidgetItem* item = list->item(i)) ids.push_back(id_of(item).toStdString());
  }
  return ids;
}

std::vector<std::string> QtMainWindowPreview::sendable_rip_output_ids_for_probe() {
  return rip_output_view_ == nullptr ? std::vector<std::string>{} : rip_output_view_->selected_ids(true, true);
}

std::string QtMainWindowPreview::primary_action_text_for_probe() const {
  return action_button_ == nullptr ? std::string() : action_button_->text().toStdString();
}

bool QtMainWindowPreview::primary_action_enabled_for_probe() const {
  return action_button_ != nullptr && action_button_->isEnabled();
}

bool QtMainWindowPreview::preparation_selection_rect_visible_for_probe() const {
  return prep_list_ != nullptr && prep_list_->isSelectionRectVisible();
}

// Index 1 is the second usable card: a Ctrl click that adds to the selection gives 2, and 0 means
// there were too few cards.
int QtMainWindowPreview::preparation_ctrl_add_selected_count_for_probe() {
  return click_first_card_then(*this, 1, Qt::ControlModifier);
}

// Index 2 is the third usable card, which tells a range from a plain addition: a range over all
// three gives 3, adding one card gives only 2.
int QtMainWindowPreview::preparation_shift_range_selected_count_for_probe() {
  return click_first_card_then(*this, 2, Qt::ShiftModifier);
}

// Selects the first card and asks what a drag from the second would carry. It passes only if the
// drag holds the second card alone and the selection is still the first card alone.
bool QtMainWindowPreview::preparation_drag_unselected_source_keeps_selection_for_probe() {
  const std::vector<QListWidgetItem*> cards = usable_cards(prep_list_);
  if (prep_list_ == nullptr || prep_list_->count() < 2 || cards.size() < 2) return false;
  const std::string first = id_of(cards[0]).toStdString();
  const std::string second = id_of(cards[1]).toStdString();
  select_preparation_row(id_of(cards[0]), Qt::NoModifier);
  const std::vector<std::string> dragged = prep_view_->drag_ids(second);
  return dragged == std::vector<std::string>{second} && selected_preparation_ids() == std::vector<std::string>{first};
}

bool QtMainWindowPreview::preparation_card_gesture_restores_selection_rect_for_probe() {
  const std::vector<QListWidgetItem*> cards = usable_cards(prep_list_);
  if (prep_list_ == nullptr || prep_list_->count() == 0 || cards.empty()) return false;
  // Switched on explicitly so the check starts from a known state; the result below still requires
  // that this took effect.
  prep_view_->set_rubber_band_visible(true);
  const bool shown_before = prep_list_->isSelectionRectVisible();
  // A card press hides the rectangle.
  prep_view_->press_card(id_of(cards[0]).toStdString(), QPoint(), Qt::NoModifier);
  const bool shown_during = prep_list_->isSelectionRectVisible();
  // The press has to be ended before the final checks, which expect the rectangle back, no pressed
  // row and no drag under way.
  prep_view_->end_card_press(true);
  return shown_before && !shown_during && prep_list_->isSelectionRectVisible() &&
         prep_view_->pressed_row_id().empty() && !prep_view_->card_drag_started();
}

// Starts a drag selection and a card press together, opens the context menu over that card, and
// then checks that neither gesture is left and that the menu callback ran exactly once.
bool QtMainWindowPreview::preparation_context_menu_cancels_view_gesture_for_probe() {
  const std::vector<QListWidgetItem*> cards = usable_cards(prep_list_);
  if (prep_list_ == nullptr || prep_list_->count() == 0 || cards.empty()) return false;
  const QRect rect = prep_list_->visualItemRect(cards[0]);
  // Without a valid rectangle there is no point on the card at which to open the menu.
  if (!rect.isValid()) return false;
  prep_list_->enter_drag_select_for_probe();
  prep_view_->press_card(id_of(cards[0]).toStdString(), QPoint(), Qt::NoModifier);
  int calls = 0;
  // The real callback is replaced by a counter, so no actual menu opens. The counter holds a
  // reference to the local `calls`, so the previous callback must be back in place before this
  // method returns. An empty previous callback is restored as empty.
  auto previous = std::exchange(callbacks_.context_menu, [&calls](std::string, std::vector<std::string>, int, int,
                                                                  std::uintptr_t) { ++calls; });
  show_preparation_context_menu(rect.center());
  callbacks_.context_menu = std::move(previous);
  return prep_list_ != nullptr && prep_list_->idle_for_probe() && prep_view_->pressed_row_id().empty() && calls == 1 &&
         prep_list_->isSelectionRectVisible();
}

// No queue table: nothing to set.
void QtMainWindowPreview::set_queue_row_progress_for_probe(int /*row*/, int /*value*/) {}
void QtMainWindowPreview::set_queue_row_text_for_probe(int /*row*/, const std::string& /*text*/) {}

double QtMainWindowPreview::preview_zoom_for_probe() const {
  if (canvas_ == nullptr) return 0.0;
  // Fit mode reads as 1.0 whatever the canvas's own zoom value is. The wheel probe below relies on
  // this for its starting value.
  return canvas_->fit_mode() ? 1.0 : canvas_->zoom();
}

bool QtMainWindowPreview::preview_fit_for_probe() const { return canvas_ != nullptr && canvas_->fit_mode(); }

void QtMainWindowPreview::preview_zoom_in_for_probe() {
  if (canvas_ != nullptr) canvas_->zoom_around_point(1.2, QPointF(canvas_->rect().center()));
}

void QtMainWindowPreview::preview_zoom_fit_for_probe() {
  if (canvas_ != nullptr) canvas_->zoom_fit();
}

// Returns -1 without a canvas and 0 when there are no sheets or the canvas is too small. Otherwise
// the margin is calculated from the canvas size and sheet extents, not measured from what is
// drawn.
int QtMainWindowPreview::preview_fit_vertical_margin_for_probe() const {
  if (canvas_ == nullptr) return -1;
  const std::vector<PreviewSheet>& sheets = canvas_->sheets();
  const QSize size = canvas_->size();
  if (sheets.empty() || size.width() <= 20 || size.height() <= 20) return 0;
  return fitted_sheet_grid_vertical_margin(size, compute_sheet_extents(canvas_->rect(), sheets), sheets.size());
}

bool QtMainWindowPreview::preview_wheel_over_details_zooms_for_probe() {
  if (canvas_ == nullptr || preview_details_ == nullptr) return false;
  // Starting from fit mode makes `before` 1.0, so any real zoom in must end above it and outside
  // fit mode. The canvas is left zoomed afterwards.
  canvas_->zoom_fit();
  const double before = preview_zoom_for_probe();
  const QPointF local(preview_details_->width() / 2, std::max(1, preview_details_->height() / 2));
  const QPointF global = preview_details_->mapToGlobal(local);
  // An angle delta of 120 is one notch of an ordinary mouse wheel, turned away from the user.
  QWheelEvent wheel(local, global, QPoint(0, 0), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::ScrollUpdate, false,
                    Qt::MouseEventNotSynthesized, QPointingDevice::primaryPointingDevice());
  // The event goes to the details label, not to the canvas, so the zoom changes only if the
  // label's wheel input reaches the canvas. sendEvent delivers it before returning, so the outcome
  // can be read at once.
  QCoreApplication::sendEvent(preview_details_, &wheel);
  return wheel.isAccepted() && !canvas_->fit_mode() && preview_zoom_for_probe() > before;
}

std::string QtMainWindowPreview::preview_details_text_for_probe() const {
  return preview_details_ == nullptr ? std::string() : preview_details_->text().toStdString();
}

bool QtMainWindowPreview::status_bar_visible_for_probe() const {
  // findChild, not statusBar(): that one would make a bar where none is.
  const auto* bar = findChild<QStatusBar*>(QString(), Qt::FindDirectChildrenOnly);
  // isHidden asks only about the bar itself; isVisible would also be false whenever the window
  // isn't shown.
  return bar != nullptr && !bar->isHidden();
}

int QtMainWindowPreview::horizontal_splitter_cursor_for_probe() const { return handle_one_cursor(content_splitter_); }

int QtMainWindowPreview::vertical_splitter_cursor_for_probe() const { return handle_one_cursor(main_splitter_); }

// Works out whether the centre of the first handle is a place to resize from, and does not read
// any widget's cursor. The answer follows from the splitter's orientation, or is -1 where there is
// no active handle.
int QtMainWindowPreview::resize_zone_cursor_for_probe(const QSplitter* splitter) const {
  if (splitter == nullptr || splitter->count() < 2 || splitter->handle(1) == nullptr) return -1;
  // With the log hidden, the main splitter counts as having no resize zone, even if its handle
  // still exists.
  if (splitter == main_splitter_ && !log_visible_) return -1;
  const QSplitterHandle* first = splitter->handle(1);
  // The point goes through global coordinates into the splitter's own, the system that
  // handle->geometry() uses below.
  const QPoint point = splitter->mapFromGlobal(first->mapToGlobal(first->rect().center()));
  if (!splitter->rect().contains(point)) return -1;
  for (int i = 1; i < splitter->count(); ++i) {
    const QSplitterHandle* handle = splitter->handle(i);
    // Disabled handles are passed over, so a point lying only on one of those ends in -1.
    if (handle == nullptr || !handle->isEnabled()) continue;
    if (handle->geometry().contains(point)) return splitter->orientation() == Qt::Horizontal ? 6 : 5;
  }
  return -1;
}

int QtMainWindowPreview::preview_panel_cursor_for_probe() const { return cursor_of(preview_pane_); }

int QtMainWindowPreview::preview_details_cursor_for_probe() const { return cursor_of(preview_details_); }

int QtMainWindowPreview::preview_canvas_cursor_for_probe() const { return cursor_of(canvas_); }

QJsonValue QtMainWindowPreview::preview_canvas_center_widget_for_probe() const {
  // JSON null means there is no canvas. An object with an empty "widget" text means there is one,
  // but no widget of the application was found at its centre.
  if (canvas_ == nullptr) return QJsonValue(QJsonValue::Null);
  return widget_at_json_for_probe(canvas_->mapToGlobal(QPoint(canvas_->width() / 2, canvas_->height() / 2)));
}

QJsonValue QtMainWindowPreview::preview_panel_center_widget_for_probe() const {
  if (preview_pane_ == nullptr) return QJsonValue(QJsonValue::Null);
  return widget_at_json_for_probe(
      preview_pane_->mapToGlobal(QPoint(preview_pane_->width() / 2, preview_pane_->height() / 2)));
}

// Describes whatever the application shows at a global point. If nothing is there, the description
// is empty, the cursor is -1, all flags are false and "widget_rect_global" is left out.
QJsonObject QtMainWindowPreview::widget_at_json_for_probe(const QPoint& global) const {
  QWidget* widget = QApplication::widgetAt(global);
  QJsonObject record;
  record.insert(QStringLiteral("global"), point_json(global));
  record.insert(QStringLiteral("widget"), widget_description(widget));
  record.insert(QStringLiteral("cursor"), cursor_of(widget));
  record.insert(QStringLiteral("is_splitter_handle"), qobject_cast<QSplitterHandle*>(widget) != nullptr);
  record.insert(QStringLiteral("is_preview_panel"), widget != nullptr && widget == preview_pane_);
  record.insert(QStringLiteral("is_preview_canvas"), widget != nullptr && widget == canvas_);
  record.insert(QStringLiteral("is_preview_details"), widget != nullptr && widget == preview_details_);
  // The pane itself counts as a descendant here, so this flag is true whenever "is_preview_panel"
  // is.
  record.insert(QStringLiteral("is_preview_descendant"),
                widget != nullptr && preview_pane_ != nullptr &&
                    (widget == preview_pane_ || preview_pane_->isAncestorOf(widget)));
  if (widget != nullptr) record.insert(QStringLiteral("widget_rect_global"), rect_json(global_rect(widget)));
  return record;
}

QJsonArray QtMainWindowPreview::preview_splitter_handles_for_probe() const {
  QJsonArray handles;
  if (content_splitter_ == nullptr) return handles;
  // Without a pane this stays an empty rectangle, and the pane check further down keeps
  // "intersects_preview" false.
  const QRect pane = preview_pane_ != nullptr ? global_rect(preview_pane_) : QRect();
  // Starts at 1 because QSplitter's handle 0 is never shown. "index" is therefore the splitter's
  // own handle number, not the position in the array.
  for (int i = 1; i < content_splitter_->count(); ++i) {
    const QSplitterHandle* handle = content_splitter_->handle(i);
    if (handle == nullptr) continue;
    const QRect global = global_rect(handle);
    QJsonObject record;
    record.insert(QStringLiteral("index"), i);
    record.insert(QStringLiteral("enabled"), handle->isEnabled());
    record.insert(QStringLiteral("visible"), handle->isVisible());
    record.insert(QStringLiteral("cursor"), cursor_of(handle));
    // This rectangle is relative to the splitter, while "global_rect" is in screen coordinates and
    // can be compared with the pane.
    record.insert(QStringLiteral("geometry"), rect_json(handle->geometry()));
    record.insert(QStringLiteral("global_rect"), rect_json(global));
    record.insert(QStringLiteral("intersects_preview"), preview_pane_ != nullptr && global.intersects(pane));
    handles.append(record);
  }
  return handles;
}

// A button counts only if its parents are shown too, so a window that isn't shown gives 0. The two
// overlay probes below use the same filter.
int QtMainWindowPreview::preview_overlay_visible_count_for_probe() const {
  return static_cast<int>(std::count_if(overlay_buttons_.cbegin(), overlay_buttons_.cend(),
                                        [](const QToolButton* b) { return b != nullptr && b->isVisible(); }));
}

QJsonArray QtMainWindowPreview::preview_overlay_button_rects_for_probe() const {
  QJsonArray buttons;
  for (const QToolButton* button : overlay_buttons_) {
    if (button == nullptr || !button->isVisible()) continue;
    QJsonObject record;
    record.insert(QStringLiteral("tooltip"), button->toolTip());
    record.insert(QStringLiteral("global_rect"), rect_json(global_rect(button)));
    buttons.append(record);
  }
  return buttons;
}

// With no visible button the list is empty and the answer is false, not trivially true.
bool QtMainWindowPreview::preview_overlay_single_row_for_probe() const {
  QList<QRect> rects;
  for (const QToolButton* button : overlay_buttons_) {
    if (button != nullptr && button->isVisible()) rects << global_rect(button);
  }
  return overlay_rects_form_single_row(rects);
}

int QtMainWindowPreview::preview_stack_min_width_for_probe() const {
  // This is the minimum width set on the stack, not its current width.
  return preview_stack_ == nullptr ? -1 : preview_stack_->minimumWidth();
}

int QtMainWindowPreview::preview_overlay_shell_width_for_probe() const {
  return overlay_bar_ == nullptr ? -1 : overlay_bar_->width();
}

int QtMainWindowPreview::horizontal_splitter_handle_width_for_probe() const {
  return content_splitter_ == nullptr ? -1 : content_splitter_->handleWidth();
}

int QtMainWindowPreview::log_handle_width_for_probe() const {
  return main_splitter_ == nullptr ? -1 : main_splitter_->handleWidth();
}

bool QtMainWindowPreview::log_handle_enabled_for_probe() const {
  return main_splitter_ != nullptr && main_splitter_->count() >= 2 && main_splitter_->handle(1) != nullptr &&
         main_splitter_->handle(1)->isEnabled();
}

bool QtMainWindowPreview::trigger_menu_command_for_probe(MainWindowCommand command) {
  for (const auto& [registered, action] : command_actions_) {
    // An entry whose action is empty is skipped, and the search goes on to a later entry for the
    // same command.
    if (registered != command || !action) continue;
    action->trigger();
    // True says that an action was found and triggered, not what it achieved. Returning right away
    // also means the loop doesn't continue over the actions after a handler has run.
    return true;
  }
  return false;
}

bool QtMainWindowPreview::drop_paths_for_probe(const std::vector<std::string>& paths) {
  // An import callback is required up front, so true means the paths were passed on; it does not
  // say that anything was imported.
  if (paths.empty() || !callbacks_.import_paths) return false;
  handle_dropped_paths(paths);
  return true;
}

// Unlike the gesture probe above, this runs the real callback directly, at position 0, 0, with the
// first usable card as the only one clicked.
bool QtMainWindowPreview::context_menu_callback_for_probe() {
  if (prep_list_ == nullptr || prep_list_->count() == 0 || !callbacks_.context_menu) return false;
  const std::vector<QListWidgetItem*> cards = usable_cards(prep_list_);
  if (cards.empty()) return false;
  // The id is copied out before the selection changes, so nothing after this line depends on the
  // item pointer.
  const QString id = id_of(cards[0]);
  clear_preparation_selection();
  select_preparation_row(id, Qt::NoModifier);
  callbacks_.context_menu(id.toStdString(), selected_preparation_ids(), 0, 0, native_window_id());
  // Comes after the callback, so the window picks up whatever the callback changed in the runtime.
  refresh_from_runtime();
  return true;
}

// Pulls a snapshot directly instead of waiting for the timer. False means there is no runtime or
// polling is off; true says only that the pull was made.
bool QtMainWindowPreview::trigger_refresh_timer_for_probe() {
  if (!has_runtime() || !poll_snapshots_) return false;
  pull_and_apply_snapshot(true);
  return true;
}

QJsonObject QtMainWindowPreview::refresh_metrics_json_for_probe() const {
  QJsonObject metrics;
  metrics.insert(QStringLiteral("enabled"), has_runtime());
  metrics.insert(QStringLiteral("fallback_enabled"), poll_snapshots_);
  metrics.insert(QStringLiteral("interval_ms"), kRefreshIntervalMs);
  metrics.insert(QStringLiteral("configured_frequency_hz"), 1000.0 / kRefreshIntervalMs);
  metrics.insert(QStringLiteral("timer_attempt_count"), static_cast<qint64>(stats_.timer_pulls));
  metrics.insert(QStringLiteral("refresh_count"), static_cast<qint64>(stats_.applies));
  metrics.insert(QStringLiteral("deferred_count"), static_cast<qint64>(stats_.skipped_pulls));
  // The gaps are already stored in milliseconds; the apply times below are in nanoseconds and need
  // converting.
  metrics.insert(QStringLiteral("last_gap_ms"), stats_.last_interval_ms);
  metrics.insert(QStringLiteral("max_gap_ms"), stats_.max_interval_ms);
  metrics.insert(QStringLiteral("last_refresh_ms"), ns_to_ms(stats_.last_apply_ns));
  metrics.insert(QStringLiteral("max_refresh_ms"), ns_to_ms(stats_.max_apply_ns));
  // Before the first apply there is nothing to divide by, so the average is 0. Otherwise whole
  // nanoseconds are divided first and then converted: 9,000,000 ns over 4 applies is 2,250,000 ns,
  // or 2.25 ms.
  metrics.insert(QStringLiteral("avg_refresh_ms"),
                 stats_.applies == 0 ? 0.0
                                     : ns_to_ms(stats_.total_apply_ns / static_cast<qint64>(stats_.applies)));
  metrics.insert(QStringLiteral("measurement_policy"), QStringLiteral("probe_only_no_hot_path_logs"));
  return metrics;
}

}  // namespace qor::qtui
