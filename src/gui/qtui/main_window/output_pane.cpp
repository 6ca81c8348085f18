// The RIP output pane of the main window: its title over the output list
// view, and the window's side of the view's selection: the report of it to
// the runtime (once a drag ends) and the snapshot's selection into it.

#include "gui/qtui/main_window/main_window.h"
#include "gui/qtui/main_window/main_window_parts.h"
#include "gui/qtui/outputs/rip_output_list_view.h"

#include "gui/common/dialog_helpers.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include <string>
#include <utility>

namespace qor::qtui {

QWidget* QtMainWindowPreview::build_queue_panel(const std::vector<QueueRow>& rows) {
  QFrame* pane = make_main_panel_frame();
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  RipOutputListCallbacks calls;
  calls.selection_changed = [this] { on_rip_output_selection_changed(); };
  calls.released = [this] { on_rip_output_released(); };
  calls.empty_clicked = [this] { clear_all_selections(); };
  // Without the runtime's door the view offers its actions disabled.
  if (callbacks_.queue_action) {
    calls.toggle_group = [this](const std::string& id) { toggle_output_group(id); };
    calls.save_to_folder = [this](const std::vector<std::string>& ids) { save_outputs_to_folder(ids); };
    calls.cancel = [this](const std::vector<std::string>& ids) { cancel_outputs(ids); };
    calls.remove = [this](const std::vector<std::string>& ids) { delete_outputs(ids); };
  }
  if (callbacks_.send_to_printer) {
    calls.send_to_printer = [this](const std::vector<std::string>& ids) { send_outputs_to_printer(ids); };
  }
  rip_output_view_ = new RipOutputListView(std::move(calls), language());
  register_tooltip(rip_output_view_->header(), UiTextId::QueueTooltipRipPrintQueue);

  QLabel* title = make_section_title({});
  keep_translated(title, [this, title] { title->setText(ui_text_bilingual("RIP Output", "Результаты RIP")); });
  layout->addWidget(title);
  layout->addWidget(rip_output_view_, 1);

  rip_output_view_->apply(rows);
  // The first snapshot applies its rows again, with its selection.
  rip_output_view_->forget_rows();
  return pane;
}

RipOutputListWidget* QtMainWindowPreview::rip_output_list() const {
  return rip_output_view_ != nullptr ? rip_output_view_->list() : nullptr;
}

void QtMainWindowPreview::report_queue_selection() {
  if (!callbacks_.queue_selection_changed || rip_output_view_ == nullptr) return;
  // A selection dragged with the mouse is reported once, after the release.
  if (QApplication::mouseButtons() & Qt::LeftButton) {
    queue_selection_timer_.start();
    return;
  }
  callbacks_.queue_selection_changed(rip_output_view_->remembered_ids(), native_window_id());
  refresh_from_runtime();
}

void QtMainWindowPreview::on_rip_output_selection_changed() {
  clear_preparation_selection();
  if (callbacks_.queue_selection_changed) queue_selection_timer_.start();
  update_action_button();
}

void QtMainWindowPreview::on_rip_output_released() {
  if (!callbacks_.queue_selection_changed || !queue_selection_timer_.isActive()) return;
  QTimer::singleShot(0, this, [this] {
    if (!queue_selection_timer_.isActive() || (QApplication::mouseButtons() & Qt::LeftButton)) return;
    queue_selection_timer_.stop();
    report_queue_selection();
  });
}

void QtMainWindowPreview::apply_output_selection(const MainWindowSnapshot& snapshot) {
  if (rip_output_view_ == nullptr) return;
  std::vector<std::string> wanted = snapshot.selected_ready_output_ids;
  if (wanted.empty() && !snapshot.current_ready_output_id.empty()) wanted.push_back(snapshot.current_ready_output_id);
  bool any = false;
  for (const std::string& id : wanted) any = any || !id.empty();
  if (!any) return;
  rip_output_view_->select_ids(wanted);
  update_action_button();
}

void QtMainWindowPreview::clear_output_selection() {
  queue_selection_timer_.stop();
  if (rip_output_view_ != nullptr) rip_output_view_->clear_selection();
}

}  // namespace qor::qtui
