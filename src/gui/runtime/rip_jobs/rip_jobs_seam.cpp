#include "gui/runtime/rip_jobs/rip_jobs_seam.h"

#include "gui/runtime/not_built.h"

namespace qor::gui::runtime {

void DefaultRipJobsSeam::restore_rip_outputs_state(ProductQtRuntimeService&) {
  note_not_built("restore_rip_outputs_state");
}

qtui::CommandResult DefaultRipJobsSeam::start_rip_for_selection(ProductQtRuntimeService&, std::vector<std::string>,
                                                                const qtui::UiWindowContext&) {
  return not_built_result("start_rip_for_selection");
}

qtui::CommandResult DefaultRipJobsSeam::cancel_active_rip(ProductQtRuntimeService&) {
  return not_built_result("cancel_active_rip");
}

void DefaultRipJobsSeam::enqueue_rip_output_for_print(ProductQtRuntimeService&, const std::vector<std::string>&,
                                                      std::uintptr_t) {
  note_not_built("enqueue_rip_output_for_print");
}

qtui::CommandResult DefaultRipJobsSeam::set_rip_output_selection(ProductQtRuntimeService&,
                                                                 const std::vector<std::string>&) {
  return not_built_result("set_rip_output_selection");
}

void DefaultRipJobsSeam::dispatch_rip_queue(ProductQtRuntimeService&) { note_not_built("dispatch_rip_queue"); }

void DefaultRipJobsSeam::collect_pre_rip_guard_completion(ProductQtRuntimeService&) {
  note_not_built("collect_pre_rip_guard_completion");
}

void DefaultRipJobsSeam::apply_rip_completion(ProductQtRuntimeService&) { note_not_built("apply_rip_completion"); }

void DefaultRipJobsSeam::apply_tcp_send_completion(ProductQtRuntimeService&) {
  note_not_built("apply_tcp_send_completion");
}

bool DefaultRipJobsSeam::rebuild_rip_output_rows(ProductQtRuntimeService&) {
  note_not_built("rebuild_rip_output_rows");
  return false;
}

void DefaultRipJobsSeam::sort_rip_output_records(ProductQtRuntimeService&) {
  note_not_built("sort_rip_output_records");
}

void DefaultRipJobsSeam::save_rip_outputs_state(ProductQtRuntimeService&) { note_not_built("save_rip_outputs_state"); }

}  // namespace qor::gui::runtime
