// The preparation pane of the main window: the list view it holds, what the
// window hands it (the rows of each snapshot, its card maker, the selection
// the runtime keeps) and what it answers to the view's reports (the main
// action button, the runtime's selection, drops, menus and double clicks).

#include "gui/qtui/main_window/main_window.h"
#include "gui/qtui/main_window/main_window_parts.h"
#include "gui/qtui/outputs/rip_output_list_view.h"

#include "gui/common/dialog_helpers.h"

#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace qor::qtui {
namespace {

// A style sheet's rules are worked out when a widget is polished. Doing it again makes the look
// follow the button's new enabled state.
void repolish_button(QWidget* widget) {
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  widget->update();
}

}  // namespace

// Builds the list view and wires its reports to the window. The view pointer is set before the
// first rebuild because the wrappers below do nothing without it.
QWidget* QtMainWindowPreview::build_preparation_panel(const std::vector<PreparationRow>& rows) {
  PreparationListCallbacks calls;
  calls.row_action = [this](const std::string& row_id, const std::string& action) {
    send_row_action(row_id, action, true);
  };
  // Typing a copy count only starts the timer. Each further keystroke restarts it, so a number
  // typed in several strokes is not acted on digit by digit.
  calls.copies_typed = [this](const QString&, int) { quantity_timer_.start(); };
  calls.selection_changed = [this](bool reported) { on_preparation_selection_changed(reported); };
  calls.selection_settled = [this] { update_action_button(); };
  calls.selection_picked = [this](bool refresh) { report_preparation_selection(refresh); };
  // The hook is set only when the runtime wants the report, so the view is never given one that
  // would call an empty function.
  if (callbacks_.rows_in_view) {
    calls.rows_in_view = [this](std::vector<std::string> ids) { callbacks_.rows_in_view(std::move(ids)); };
  }
  calls.rows_dropped = [this](std::vector<std::string> ids, std::string target) {
    forward_preparation_drop(std::move(ids), std::move(target));
  };
  calls.files_dropped = [this](std::vector<std::string> paths) { handle_dropped_paths(paths); };
  calls.double_clicked = [this](QListWidgetItem* item) { on_preparation_item_double_clicked(item); };
  calls.context_menu = [this](const QPoint& pos) { show_preparation_context_menu(pos); };
  calls.empty_pressed = [this] { clear_all_selections(); };
  prep_view_ = new PreparationListView(std::move(calls), language());
  // The header and list belong to the view. These members are shortcuts to them and are valid only
  // as long as the view is.
  prep_header_ = prep_view_->header();
  prep_list_ = prep_view_->list();
  rebuild_preparation_list(rows, true);
  prep_view_->update_header();
  return prep_view_;
}

void QtMainWindowPreview::rebuild_preparation_list(const std::vector<PreparationRow>& rows, bool select_first) {
  if (prep_view_ == nullptr) return;
  // The language is set before the rows, so cards made by the rebuild already carry the right
  // texts.
  prep_view_->set_language(language());
  prep_view_->rebuild(rows, select_first);
}

bool QtMainWindowPreview::update_preparation_cards(const MainWindowSnapshot& snapshot,
                                                   std::vector<PreparationRow>* movable) {
  if (prep_view_ == nullptr) return false;
  prep_view_->set_language(language());
  PreparationRowsDelta delta = preparation_rows_delta(snapshot);
  // The rows are offered for moving only when the pointer names this very snapshot's vector. A
  // pointer to another vector is ignored, since its rows need not match the delta.
  if (movable == &snapshot.preparation_rows) delta.movable_rows = movable;
  return prep_view_->apply(delta);
}

void QtMainWindowPreview::forget_preparation_rows() {
  if (prep_view_ != nullptr) prep_view_->forget_rows();
}

std::vector<std::string> QtMainWindowPreview::selected_preparation_ids() const {
  return prep_view_ != nullptr ? prep_view_->selected_ids() : std::vector<std::string>{};
}

std::vector<std::string> QtMainWindowPreview::selected_rip_source_ids() const {
  return prep_view_ != nullptr ? prep_view_->selected_rip_source_ids() : std::vector<std::string>{};
}

bool QtMainWindowPreview::has_preparation_selection() const {
  return prep_view_ != nullptr && prep_view_->has_selection();
}

int QtMainWindowPreview::selected_rip_source_count() const {
  return prep_view_ != nullptr ? prep_view_->selected_rip_source_count() : 0;
}

QListWidgetItem* QtMainWindowPreview::find_preparation_item(const QString& row_id) const {
  return prep_view_ != nullptr ? prep_view_->find_item(row_id) : nullptr;
}

QListWidgetItem* QtMainWindowPreview::current_preparation_item() const {
  return prep_view_ != nullptr ? prep_view_->first_item() : nullptr;
}

void QtMainWindowPreview::select_preparation_ids(const std::vector<std::string>& ids) {
  if (prep_view_ != nullptr) prep_view_->select_ids(ids);
}

void QtMainWindowPreview::clear_preparation_selection() {
  if (prep_view_ != nullptr) prep_view_->clear_selection();
}

void QtMainWindowPreview::apply_preparation_selection(const std::vector<std::string>& ids, bool select_first) {
  if (prep_view_ != nullptr) prep_view_->apply_selection(ids, select_first);
}

void QtMainWindowPreview::sync_preparation_card_states() {
  if (prep_view_ != nullptr) prep_view_->sync_card_states();
}

void QtMainWindowPreview::schedule_rows_in_view_report() {
  if (prep_view_ != nullptr) prep_view_->schedule_rows_in_view_report();
}

void QtMainWindowPreview::build_pending_cards() {
  if (prep_view_ != nullptr) prep_view_->build_pending_cards();
}

void QtMainWindowPreview::report_rows_in_view() {
  if (prep_view_ != nullptr) prep_view_->report_rows_in_view();
}

const QHash<QString, int>& QtMainWindowPreview::pending_quantities() const {
  // The result is a reference, so the empty case needs an object that outlives the call.
  static const QHash<QString, int> kNone;
  return prep_view_ != nullptr ? prep_view_->pending_quantities() : kNone;
}

int QtMainWindowPreview::displayed_quantity(const PreparationRow& row) const {
  // Without a view there can be no pending edit, so the row's own quantity is the one to show.
  return prep_view_ != nullptr ? prep_view_->displayed_quantity(row) : row.quantity;
}

// Used for changes that do not come from typing in a card. It starts the same timer as typing, so
// both kinds of edit wait alike.
void QtMainWindowPreview::set_pending_quantity(const QString& row_id, int quantity) {
  if (row_id.isEmpty() || prep_view_ == nullptr) return;
  prep_view_->set_pending_quantity(row_id, quantity);
  quantity_timer_.start();
}

void QtMainWindowPreview::set_card_quantity(const QString& row_id, int quantity) {
  if (prep_view_ != nullptr) prep_view_->set_card_quantity(row_id, quantity);
}

void QtMainWindowPreview::reconcile_pending_quantities(const MainWindowSnapshot& snapshot, bool skip) {
  if (prep_view_ == nullptr) return;
  // While the quantity timer runs, an edit is still waiting, so the view is told to skip even if
  // the caller did not ask for it.
  prep_view_->reconcile_pending_quantities(preparation_rows_delta(snapshot), skip || quantity_timer_.isActive());
}

// Selecting preparation rows clears the output selection. A change to no rows must leave it alone,
// because on_rip_output_selection_changed() clears this list just after the user picks an output.
void QtMainWindowPreview::on_preparation_selection_changed(bool reported) {
  // The cards of the rows that changed are synced as the change is noted.
  if (has_preparation_selection()) clear_output_selection();
  update_action_button();
  // A change not marked as reported updates the button and the output selection only, without a
  // callback or a refresh.
  if (!reported) return;
  if (callbacks_.selection_changed) {
    callbacks_.selection_changed(selected_preparation_ids(), native_window_id());
    refresh_from_runtime();
  }
}

// Sets the button's text and enabled state from the current selections. Each case that applies
// returns early, so a saveable output hides printable ones, and any output hides the RIP sources.
void QtMainWindowPreview::update_action_button() {
  if (action_button_ == nullptr) return;
  // A button takes "&" as its shortcut mark: "RIP 1 & Send to Printer" would
  // show as "RIP 1 Send to Printer" with the S underlined. Doubled, it shows.
  const auto set_label = [this](QString text) {
    // The label is taken by value because replace() edits it in place; callers keep their text.
    action_button_->setText(text.replace(QLatin1Char('&'), QStringLiteral("&&")));
  };
  // Outputs selected for saving or printing take the button first.
  if (rip_output_view_ != nullptr && !rip_output_view_->selected_saveable_ids().empty()) {
    set_label(ui_text(UiTextId::ToolbarSaveToFolder));
    action_button_->setEnabled(true);
    repolish_button(action_button_);
    return;
  }
  const int printable = rip_output_view_ != nullptr ? rip_output_view_->selected_count(true) : 0;
  if (printable >= 1) {
    // One output gets the plain wording and more get a count, so three selected outputs show the
    // number 3.
    set_label(printable == 1 ? ui_text(UiTextId::ToolbarSendToPrinter)
                             : ui_text_with_count(UiTextId::ToolbarSendCountToPrinter, printable));
    action_button_->setEnabled(true);
    repolish_button(action_button_);
    return;
  }
  // This counts RIP sources, not selected rows. Rows that cannot be sent to RIP leave the count at
  // 0 and the button disabled.
  const auto count = static_cast<long long>(prep_list_ != nullptr ? selected_rip_source_count() : 0);
  if (count >= 1) {
    UiTextId id = UiTextId::ToolbarRipCountToFolder;
    // The automatic send matters only for the "tcp" target: with it on, the label promises
    // printing too, and with it off only the queue. Any other target reads as a folder.
    if (output_target_ == "tcp") {
      id = tcp_auto_send_ ? UiTextId::ToolbarRipCountAndSendToPrinter : UiTextId::ToolbarRipCountToTcpQueue;
    }
    set_label(ui_text_with_count(id, count));
    action_button_->setEnabled(true);
  } else {
    set_label(ui_text(UiTextId::ToolbarSendToRip));
    action_button_->setEnabled(false);
  }
  repolish_button(action_button_);
}

// Returns the number of ids handed over, or 0 when no RIP source is selected. The runtime is tried
// first, then the plain callback, then the window's own list.
int QtMainWindowPreview::send_selection_to_rip() {
  const std::vector<std::string> ids = selected_rip_source_ids();
  if (ids.empty()) {
    append_log_line_on_gui_thread(
        ui_text_bilingual("Nothing selected for RIP queue.", "Ничего не выбрано для очереди RIP.").toStdString());
    return 0;
  }
  if (callbacks_.runtime) {
    const CommandResult result = callbacks_.runtime->execute(
        MainWindowCommandRequest{MainWindowCommand::send_to_rip, ids}, UiWindowContext{native_window_id(), ""});
    // A failed command refreshes the window and logs the answer. The count returned afterwards is
    // still that of the ids passed on, so it is no sign of success.
    if (result.status != 0) {
      refresh_from_runtime();
      append_answer_line_unless_logged(result.message);
    }
    return static_cast<int>(ids.size());
  }
  if (callbacks_.rip_selection) {
    callbacks_.rip_selection(ids, native_window_id());
    refresh_from_runtime();
    return static_cast<int>(ids.size());
  }
  // A window without a runtime keeps the rows in its own output list.
  return hand_off_selection_to_queue();
}

void QtMainWindowPreview::fit_item_widgets_to_viewport(QListWidget* list) {
  if (list == nullptr) return;
  // A list not yet laid out can have a viewport of no width; 1 keeps the fixed width positive.
  const int width = std::max(1, list->viewport()->width());
  for (int i = 0; i < list->count(); ++i) {
    // Items without a card are passed over; itemWidget() gives null for them.
    if (QWidget* widget = list->itemWidget(list->item(i))) {
      widget->setFixedWidth(width);
      widget->updateGeometry();
    }
  }
  // The output list finishes with its own fitting and must not run on into the generic layout and
  // the preparation report below.
  if (rip_output_view_ != nullptr && list == rip_output_view_->list()) {
    rip_output_view_->fit_rows_to_viewport();
    return;
  }
  // The new card widths can change their heights, so the items are laid out again at once instead
  // of keeping their old positions.
  list->doItemsLayout();
  // A resized list shows other rows.
  if (list == prep_list_) schedule_rows_in_view_report();
}

void QtMainWindowPreview::schedule_item_widget_fit() {
  // The fit runs on a later turn of the event loop, when a list may already be gone. QPointer
  // turns null in that case, and passing the window as context drops the call if the window itself
  // is destroyed.
  QPointer<QListWidget> lists[] = {prep_list_, rip_output_list()};
  QTimer::singleShot(0, this, [this, p = lists[0], r = lists[1]] {
    if (p) fit_item_widgets_to_viewport(p);
    if (r) fit_item_widgets_to_viewport(r);
  });
}


}  // namespace qor::qtui
