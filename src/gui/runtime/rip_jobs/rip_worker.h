#pragma once

// The body of one RIP job: it hands the request to the engine's sheet runner
// or single-image runner, relays progress and cancellation between the
// engine and the UI thread through the job's four shared members, and
// returns one completion. It never throws.

#include "gui/runtime/rip_jobs/rip_job_records.h"
#include "rip/stream/rip_job_runner.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qor::gui::runtime {

// The two engine runners the worker calls, as one process-wide record; the
// defaults are run_sheet_rip_job and run_single_image_rip_job. Tests and the
// hot-folder code put runners here that write a small file, fail or wait.
struct RipJobRunners {
  std::function<std::vector<std::string>(const std::vector<NestingSheet>& sheets, const std::string& output_base,
                                         const RipSettings& settings, const IccSettings& icc,
                                         const RipJobCallbacks& callbacks,
                                         const std::optional<JobSettings>& job_settings)>
      sheet = run_sheet_rip_job;
  std::function<std::string(const std::string& image_path, const std::string& output_path,
                            const RipSettings& settings, const IccSettings& icc, float width_in, float height_in,
                            const RipJobCallbacks& callbacks, const std::optional<JobSettings>& job_settings,
                            float sheet_width_in)>
      single = run_single_image_rip_job;
};

// A copy of the installed runners; safe from any thread.
RipJobRunners rip_job_runners();
// An empty member gets its default runner.
void install_rip_job_runners(RipJobRunners runners);
void reset_rip_job_runners();

// The print files a job is expected to write: the output path of a single
// image; for sheets base + extension for one sheet, base + "_S<n>" +
// extension for several, nothing without a base.
std::vector<std::string> planned_rip_outputs(const RuntimeRipJobRequest& request);

// "sheets written: 1, 3 of 4; not written: 2, 4": the planned paths by
// number, those in `written` and the others.
std::string describe_written_sheets(const std::vector<std::string>& planned, const std::vector<std::string>& written);

// "<file>: damaged PNG: <what>" for every design of the job (each file once)
// that would not decode to its end, joined by "; "; empty when all read whole.
std::string damaged_rip_sources(const RuntimeRipJobRequest& request);

// Runs the job at background priority. A cancel seen only after the runner
// has returned leaves the job completed. A sheet job that fails or is
// cancelled while the runner works keeps the sheets the runner finished
// (`kept_output_paths`, `sheets_account`); any other job that ends early
// deletes the print files the runner reported as put in place (through
// `RipJobCallbacks::written` or its result).
RuntimeRipJobCompletion run_runtime_rip_worker(RuntimeRipJobRequest request,
                                               std::shared_ptr<std::atomic<bool>> cancel,
                                               std::shared_ptr<std::atomic<int>> progress,
                                               std::shared_ptr<std::mutex> status_mutex,
                                               std::shared_ptr<std::string> status);

}  // namespace qor::gui::runtime
