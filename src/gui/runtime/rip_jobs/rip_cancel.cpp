// Cancelling RIP jobs: waiting requests go at once with their queue rows;
// running workers are asked through their shared cancel flag and end later
// through the completion poll as cancelled.

#include "gui/runtime/main_window_link.h"
#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/rip_jobs/tcp_send/printer_send_operations.h"
#include "gui/runtime/rip_queue_state.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_results.h"
#include "gui/runtime/runtime_state.h"

#include <set>
#include <utility>

namespace qor::gui::runtime {

namespace {

void show_cancelling(qtui::QueueRow& row) {
  row.status = rip_queue_state_text(RipQueueState::cancelling);
  row.detail = "Cancelling RIP...";
  row.in_progress = false;
}

}  // namespace

qtui::CommandResult cancel_active_rip(RuntimeAreas& areas) {
  if (areas.rip_jobs().idle()) {
    return succeeded(areas, "No active RIP job to cancel.", "product_gui_runtime.cancel_rip");
  }
  for (const auto& request : areas.rip_jobs().take_all_waiting()) {
    areas.rip_jobs().release_row(request.row_id);
    if (!request.queue_row_id.empty()) remove_queue_row(areas.runtime_state(), request.queue_row_id);
  }
  areas.rip_jobs().cancel_all();
  for (const auto& [queue_id, job] : areas.rip_jobs().running()) {
    if (qtui::QueueRow* row = find_queue_row(areas.runtime_state(), job.queue_row_id)) show_cancelling(*row);
  }
  areas.runtime_state().push_message("[INFO] RIP cancel requested by user.");
  areas.runtime_state().set_status_text("Cancelling RIP...");
  ++areas.runtime_state().rows_revision;
  return succeeded(areas, "RIP cancellation requested.", "product_gui_runtime.cancel_rip");
}

qtui::CommandResult cancel_selected_rip_jobs(RuntimeAreas& areas, const std::vector<std::string>& ids) {
  if (ids.empty()) {
    return qtui::make_failed_command_result("No RIP job selected for cancellation.",
                                            "product_gui_runtime.cancel_rip_selection_empty");
  }
  std::uint64_t active_sends = 0;
  std::uint64_t queued_sends = 0;
  // Both are always asked, the running send first.
  const bool active_send_cancelled = cancel_active_output_send(areas, ids, active_sends);
  const bool queued_send_cancelled = cancel_queued_output_send(areas, ids, queued_sends);
  if (active_send_cancelled || queued_send_cancelled) {
    // Told like every other result: on the status line and in the log.
    return succeeded(areas, "RIP output send cancellation requested.", "product_gui_runtime.cancel_output_send");
  }

  const std::set<std::string> selected(ids.begin(), ids.end());
  std::size_t counted = 0;
  const auto waiting = areas.rip_jobs().take_waiting_if(
      [&selected](const RuntimeRipJobRequest& request) { return selected.count(request.queue_row_id) != 0; });
  for (const auto& request : waiting) {
    areas.rip_jobs().release_row(request.row_id);
    remove_queue_row(areas.runtime_state(), request.queue_row_id);
    ++counted;
  }
  for (const auto& [queue_id, job] : areas.rip_jobs().running()) {
    if (selected.count(job.queue_row_id) == 0) continue;
    areas.rip_jobs().cancel(queue_id);
    if (qtui::QueueRow* row = find_queue_row(areas.runtime_state(), job.queue_row_id)) {
      show_cancelling(*row);
      row->selected = false;
    }
    ++counted;
  }
  if (counted == 0) {
    return qtui::make_failed_command_result("Selected RIP job is no longer active.",
                                            "product_gui_runtime.cancel_rip_target_missing");
  }
  areas.runtime_state().set_status_text(counted > 1 ? "Cancelling selected RIP jobs..." : "Cancelling RIP...");
  ++areas.runtime_state().rows_revision;
  dispatch_rip_queue(areas);
  // The result's text goes to the status line and the message log, after
  // the "Cancelling" line the rows were given.
  return succeeded(areas, counted > 1 ? "Selected RIP cancellations requested." : "RIP cancellation requested.",
                   "product_gui_runtime.cancel_rip");
}

}  // namespace qor::gui::runtime
