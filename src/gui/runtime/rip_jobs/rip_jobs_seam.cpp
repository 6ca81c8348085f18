/*
 * Defines the default seam's linearization wizard print, which uses none of its inputs: it passes
 * its own name and the caller's error string to not_built_failure and returns that call's result,
 * leaving the other output arguments untouched.
 */
#include "gui/runtime/rip_jobs/rip_jobs_seam.h"

#include "gui/runtime/not_built.h"

namespace qor::gui::runtime {

bool DefaultRipJobsSeam::run_linearization_wizard_print(ProductQtRuntimeService&, const std::vector<std::string>&,
                                                        const RipSettings&, const JobSettings&, const std::string&,
                                                        const std::function<void(const std::string&)>&,
                                                        std::vector<std::string>&, std::string&,
                                                        std::string& error) {
  return not_built_failure("run_linearization_wizard_print", &error);
}

}  // namespace qor::gui::runtime
