#pragma once

// The linearization wizard's chart print as operations over the runtime
// service, and what the wizard shows once its charts are ripped. The service's
// state is touched on the UI thread only: run_linearization_wizard_print may
// be called from another thread when it is given the call that runs its
// steps on the service's thread.

#include "gui/runtime/owner_thread_run.h"
#include "gui/runtime/rip_jobs/rip_job_records.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

#include <functional>
#include <string>
#include <vector>

namespace qor::gui::runtime {

class ProductGuiRuntimeState;
class RuntimeAreas;

// Where the print files went (queued for the printer, waiting in RIP
// Outputs, or the folders they were saved in) and the wizard step that
// follows: Step 4 after a final print, else Step 2.
std::string wizard_print_completion_message(const std::string& suffix, const RipSettings& settings,
                                            const std::vector<std::string>& outputs);

// The linearization wizard's chart print (rip_jobs/wizard_print.cpp). Rips
// the charts one at a time while the calling thread waits and reports
// through `status` (may be empty); true when every chart was ripped. A
// caller on another thread than the service's passes `on_owner_thread`,
// which must run the work it is given on the service's thread and return
// when it is done: every step that reads or changes the service goes
// through it, the waiting does not.
bool run_linearization_wizard_print(RuntimeAreas& areas, const std::vector<std::string>& charts,
                                    const RipSettings& settings, const JobSettings& job_settings,
                                    const std::string& suffix, const std::function<void(const std::string&)>& status,
                                    std::vector<std::string>& outputs, std::string& message, std::string& error,
                                    const OwnerThreadRun& on_owner_thread = {});
// One single-image request per non-empty chart path, numbered from
// next_row_number two apart, with colour management off; false with the
// error at the first chart whose output cannot be prepared, or without charts.
bool queue_wizard_rip_jobs(RuntimeAreas& areas, const std::vector<std::string>& charts,
                           const RipSettings& settings, const JobSettings& job_settings, const std::string& suffix,
                           std::vector<RuntimeRipJobRequest>& requests, std::string& error);
// The item size of a wizard chart's request from its resolution (96 dpi
// without one) and its one preview sheet; a chart that cannot be probed
// keeps the request as it was and leaves a warning in the message ring.
void fill_wizard_request_preview(ProductGuiRuntimeState& state, const std::string& path,
                                 RuntimeRipJobRequest& request);

}  // namespace qor::gui::runtime
