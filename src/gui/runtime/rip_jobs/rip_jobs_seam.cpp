#include "gui/runtime/rip_jobs/rip_jobs_seam.h"

#include "gui/runtime/not_built.h"

namespace qor::gui::runtime {

qtui::CommandResult DefaultRipJobsSeam::start_rip_for_selection(ProductQtRuntimeService&, std::vector<std::string>,
                                                                const qtui::UiWindowContext&) {
  return not_built_result("start_rip_for_selection");
}

qtui::CommandResult DefaultRipJobsSeam::set_rip_output_selection(ProductQtRuntimeService&,
                                                                 const std::vector<std::string>&) {
  return not_built_result("set_rip_output_selection");
}

std::string DefaultRipJobsSeam::rip_output_save_path_for_record(ProductQtRuntimeService&, const std::string&) {
  note_not_built("rip_output_save_path_for_record");
  return {};
}

ResolvedRipSource DefaultRipJobsSeam::prepare_processed_rip_source(ProductQtRuntimeService&,
                                                                  const qtui::PreparationRow&,
                                                                  const RuntimeFilePreviewMeta&) {
  note_not_built("prepare_processed_rip_source");
  ResolvedRipSource source;
  source.error = not_built_message("prepare_processed_rip_source");
  return source;
}

bool DefaultRipJobsSeam::run_linearization_wizard_print(ProductQtRuntimeService&, const std::vector<std::string>&,
                                                        const RipSettings&, const JobSettings&, const std::string&,
                                                        const std::function<void(const std::string&)>&,
                                                        std::vector<std::string>&, std::string&,
                                                        std::string& error) {
  return not_built_failure("run_linearization_wizard_print", &error);
}

}  // namespace qor::gui::runtime
