/*
 * Turns the outcome of a command into what the operator sees and what the caller gets back.
 * `succeeded` and `failed` take the state hub from the areas and pass on to the two report
 * functions, which update the hub first, then ask for a redraw, and return the result last.
 * Success goes to the log, failure becomes a notice.
 */
#include "gui/runtime/runtime_results.h"

#include "gui/runtime/main_window_link.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"
#include "rip/screening/mask_cache.h"

#include <utility>

namespace qor::gui::runtime {

qtui::CommandResult report_succeeded(ProductGuiRuntimeState& state, std::string message, std::string key) {
  state.set_status_text(message);
  state.push_message(message);
  qtui::notify_main_window_changed();
  qtui::CommandResult result;
  result.status = 0;
  result.key = std::move(key);
  result.message = std::move(message);
  return result;
}

qtui::CommandResult report_failed(ProductGuiRuntimeState& state, std::string message, std::string key) {
  // Key and message are copied here because both are needed again; they are moved away only in the
  // return below.
  RuntimeNotice notice = make_runtime_notice(key, runtime_failure_notice_title, message);
  notice.flag_b = true;
  state.post_notice(std::move(notice));
  state.set_status_text(message);
  qtui::notify_main_window_changed();
  return qtui::make_failed_command_result(std::move(message), std::move(key));
}

qtui::CommandResult succeeded(RuntimeAreas& areas, std::string message, std::string key) {
  return report_succeeded(areas.runtime_state(), std::move(message), std::move(key));
}

qtui::CommandResult failed(RuntimeAreas& areas, std::string message, std::string key) {
  return report_failed(areas.runtime_state(), std::move(message), std::move(key));
}

// Without the mask files every RIP fails; the operator learns it at start,
// not from the first job.
void report_missing_screening_masks(RuntimeAreas& areas) {
  // An empty text means that no mask file is missing, and nothing is logged.
  const std::string missing = MaskCache::missing_set_text();
  if (missing.empty()) return;
  // The pane's line reaches the log as well, at error.
  areas.runtime_state().push_message("[ERROR] " + missing);
}

}  // namespace qor::gui::runtime
