/*
 * Takes one RIP job from request to completion. The worker first checks the PNG sources and
 * decodes missing preview thumbnails, then calls a runner and turns its result, or the exception
 * it threw, into the returned record. Runners sit in one process-wide record behind a mutex; the
 * worker calls a copy of it, so no lock is held while a job rips. Paths reported by the runner
 * gather in a local list, and when a job ends early that list decides which print files are kept
 * or deleted.
 */
#include "gui/runtime/rip_jobs/rip_worker.h"

#include "core/file_paths.h"
#include "core/stopwatch.h"
#include "gui/runtime/rip_jobs/rip_output_preparation.h"
#include "gui/runtime/runtime_telemetry.h"
#include "gui/runtime/workspace/previews/rip_output_preview.h"
#include "imaging/png/png_damage.h"
#include "imaging/png/png_io.h"
#include "platform/thread_priority.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <set>
#include <stdexcept>
#include <utility>

namespace qor::gui::runtime {

namespace {

// A function-local static is built on first use, so code that runs during static initialization
// can already take the lock.
std::mutex& runners_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Returns a reference to the shared record itself, so the caller must hold runners_mutex() for as
// long as it uses it.
RipJobRunners& installed_runners() {
  static RipJobRunners runners;
  return runners;
}

std::string flag_digit(bool on) { return on ? "1" : "0"; }

// An empty list reads "none" instead of leaving a gap in the sentence; 1 and 3 read "1, 3".
std::string sheet_numbers_text(const std::vector<std::size_t>& numbers) {
  if (numbers.empty()) return "none";
  std::string text;
  for (const std::size_t n : numbers) text += (text.empty() ? "" : ", ") + std::to_string(n);
  return text;
}

}  // namespace

// Sheet numbers are one-based positions in `planned`, and paths are compared as exact text. With
// a, b and c planned and c and a written, the result is "sheets written: 1, 3 of 3; not written:
// 2": the order follows the plan, not the writing.
std::string describe_written_sheets(const std::vector<std::string>& planned, const std::vector<std::string>& written) {
  std::vector<std::size_t> done, missing;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const bool was_written = std::find(written.begin(), written.end(), planned[i]) != written.end();
    (was_written ? done : missing).push_back(i + 1);
  }
  return "sheets written: " + sheet_numbers_text(done) + " of " + std::to_string(planned.size()) +
         "; not written: " + sheet_numbers_text(missing);
}

// The copy is made under the lock, so runners installed later reach only jobs that have not taken
// their copy yet.
RipJobRunners rip_job_runners() {
  std::lock_guard lock(runners_mutex());
  return installed_runners();
}

void install_rip_job_runners(RipJobRunners runners) {
  // A default-constructed record carries the engine runners through its member initializers. The
  // gaps are filled before the lock is taken and before anything is stored, so no job can pick up
  // an empty function, which would throw when called.
  const RipJobRunners defaults;
  if (!runners.sheet) runners.sheet = defaults.sheet;
  if (!runners.single) runners.single = defaults.single;
  std::lock_guard lock(runners_mutex());
  installed_runners() = std::move(runners);
}

void reset_rip_job_runners() { install_rip_job_runners(RipJobRunners{}); }

// Collects the source paths in job order, then reads each distinct PNG once. The text it returns
// becomes the job's error, so an empty result is what lets the worker go on to the runner.
std::string damaged_rip_sources(const RuntimeRipJobRequest& request) {
  std::vector<std::string> paths;
  if (request.single_image) {
    paths.push_back(request.source_path());
  } else {
    for (const auto& sheet : request.sheets) {
      for (const auto& placement : sheet.placements) paths.push_back(placement.source_path);
    }
  }
  std::set<std::string> seen;
  std::string text;
  for (const std::string& path : paths) {
    // The insert doubles as the test for a repeat: a design placed twenty times is read once.
    // Files that are not PNG by path are passed over here.
    if (path.empty() || !seen.insert(path).second || !is_png_path(path)) continue;
    const std::string damage = png_damage_text(path);
    // Only an answer with this prefix stops the job; any other text is ignored here and the source
    // still goes to the runner.
    if (!damage.starts_with("damaged PNG")) continue;
    if (!text.empty()) text += "; ";
    text += file_name_utf8(path) + ": " + damage;
  }
  return text;
}

// The early-end cleanup matches finished files against these paths by position, so their order
// must be that of `request.sheets`.
std::vector<std::string> planned_rip_outputs(const RuntimeRipJobRequest& request) {
  if (request.single_image) return {request.output_path};
  if (request.output_base_path.empty()) return {};
  // A request with no sheets still plans one path, the same as a request with one sheet.
  const std::size_t count = request.sheets.size() < 2 ? 1 : request.sheets.size();
  return make_sheet_output_paths(request.output_base_path, count, request.job_settings);
}

RuntimeRipJobCompletion run_runtime_rip_worker(RuntimeRipJobRequest request,
                                               std::shared_ptr<std::atomic<bool>> cancel,
                                               std::shared_ptr<std::atomic<int>> progress,
                                               std::shared_ptr<std::mutex> status_mutex,
                                               std::shared_ptr<std::string> status) {
  const ScopedBackgroundThreadPriority background;
  const auto worker_started = std::chrono::steady_clock::now();
  const RipWorkerProgressShared shared{progress, status_mutex, status};
  const std::string job = std::to_string(request.job_number);
  const bool auto_send_setting = request.rip_settings.output_tcp_auto_send;

  RuntimeRipJobCompletion completion;
  completion.job_number = request.job_number;
  completion.queue_row_id = request.queue_row_id;
  completion.row_id = request.row_id;
  completion.title = request.title;
  // Copied before any work starts, so a job that stops at the damage check still has preview
  // sheets to start from; the copy is taken again once the thumbnails are decoded.
  completion.preview_sheets = request.preview_sheets;
  completion.left_out = request.left_out;
  completion.left_out_rows = request.left_out_rows;
  completion.sendable = request.send_to_printer;
  completion.save_to_folder = false;
  completion.output_path_changed = request.output_path_changed;
  completion.auto_send = request.send_to_printer && auto_send_setting;

  std::vector<std::string> actual;
  // The print files this job put in place: those the runner reported as
  // standing under their names and those it returned. A runner that fails
  // puts only its finished sheets in place; no half-written sheet stands
  // under a planned name.
  std::vector<std::string> own_outputs;
  // Separates a runner that stopped midway, whose finished sheets may be kept, from an exception
  // raised after it returned, where the files are deleted.
  bool runner_returned = false;
  // A sheet job that ends while it runs keeps the sheets it finished, so the
  // operator can print them: beside the earlier set in its folder, or as an
  // output of the RIP output list for the printer.
  auto delete_partial_outputs = [&] {
    const std::vector<std::string> planned = planned_rip_outputs(request);
    // Keeping applies only with more than one planned sheet; with a single planned file there is
    // no finished part to set aside, so its output is removed.
    if (!runner_returned && !request.single_image && planned.size() > 1) {
      completion.kept_output_paths = own_outputs;
      completion.sheets_account = describe_written_sheets(planned, own_outputs);
      std::vector<qtui::PreviewSheet> kept_sheets;
      for (const std::string& path : own_outputs) {
        const auto at = std::find(planned.begin(), planned.end(), path);
        if (at == planned.end()) continue;
        // The position in the plan gives the sheet number and also picks the preview, which is why
        // previews are used only when there is exactly one per planned sheet.
        const auto index = static_cast<std::size_t>(at - planned.begin());
        completion.kept_sheet_numbers.push_back(static_cast<std::uint32_t>(index + 1));
        if (request.preview_sheets.size() == planned.size()) kept_sheets.push_back(request.preview_sheets[index]);
      }
      // A sheet the runner wrote under another name has no number: the
      // output then names its sheets by position.
      if (completion.kept_sheet_numbers.size() != own_outputs.size()) completion.kept_sheet_numbers.clear();
      // Previews must pair one to one with the kept files. If even one is lacking, the list is
      // emptied, so that no file is shown with another sheet's preview.
      completion.preview_sheets = kept_sheets.size() == own_outputs.size() ? std::move(kept_sheets)
                                                                          : std::vector<qtui::PreviewSheet>{};
      return;
    }
    remove_listed_files(own_outputs);
  };
  auto trace_failure = [&](bool cancelled, const std::string& error) {
    append_runtime_trace_line("event=rip_worker_done job=" + job + " ok=0 cancelled=" + flag_digit(cancelled) +
                              " total_ms=" + std::to_string(elapsed_ms_since(worker_started)) + " error=" + error);
  };

  try {
    RipJobCallbacks callbacks;
    callbacks.progress = make_rip_worker_progress_callback(shared, request.job_number, worker_started);
    // A null flag means the job cannot be cancelled. The shared pointer is captured by value, so
    // the flag lives as long as the callback.
    callbacks.cancel = [cancel] { return cancel && cancel->load(); };
    // Records each path as it is reported, because a runner that throws returns no list. The
    // capture is by reference, so the callback must not be called after this function ends.
    callbacks.written = [&own_outputs](std::size_t, const std::string& path) { own_outputs.push_back(path); };

    const std::string mode = request.single_image ? "single" : "sheet";
    const std::size_t sheet_count = request.single_image ? 1 : request.sheets.size();
    const auto pipeline_started = std::chrono::steady_clock::now();
    append_runtime_trace_line("event=rip_worker_pipeline_start job=" + job + " mode=" + mode +
                              " sheets=" + std::to_string(sheet_count) + " title=" + request.title);

    // Every design is read to its end before the first sheet is written, so
    // a damaged one is named at once instead of failing the job half way.
    if (const std::string damaged = damaged_rip_sources(request); !damaged.empty()) {
      // Takes the same way out as a runner failure, with nothing written yet: for three planned
      // sheets the account reads "sheets written: none of 3; not written: 1, 2, 3".
      throw std::runtime_error(damaged);
    }

    // The output's preview shows every design: those whose thumbnails the
    // list had not decoded yet are decoded here, off the UI thread.
    decode_rip_preview_thumbnails(request.preview_sheets, request.preview_thumbnail_sources, callbacks.cancel);
    completion.preview_sheets = request.preview_sheets;

    // One copy serves the whole job, so an install during the rip cannot change the runner under
    // it.
    const RipJobRunners runners = rip_job_runners();
    if (request.single_image) {
      report_rip_worker_progress(shared, 0.0f, "Ripping file...");
      std::string written = runners.single(request.source_path(), request.output_path, request.rip_settings,
                                           request.job_settings.icc, request.item_width_in, request.item_height_in,
                                           callbacks, request.job_settings, request.sheet_width_in);
      if (!written.empty()) own_outputs.push_back(written);
      // An empty answer from the runner falls back to the requested path. The move comes last,
      // after `own_outputs` has taken its own copy.
      actual = {written.empty() ? request.output_path : std::move(written)};
    } else {
      report_rip_worker_progress(shared, 0.0f, "Ripping sheet layout...");
      actual = runners.sheet(request.sheets, request.output_base_path, request.rip_settings,
                             request.job_settings.icc, callbacks, request.job_settings);
      // A path already reported through `written` now stands in the list twice. That cannot reach
      // the kept sheets, which are filled only while `runner_returned` is false.
      own_outputs.insert(own_outputs.end(), actual.begin(), actual.end());
    }
    runner_returned = true;

    const std::uint64_t bytes = total_file_size(actual);
    append_runtime_trace_line("event=rip_worker_pipeline_done job=" + job + " mode=" + mode +
                              " ms=" + std::to_string(elapsed_ms_since(pipeline_started)) +
                              " outputs=" + std::to_string(actual.size()) + " bytes=" + std::to_string(bytes) +
                              " title=" + request.title);

    // A cancel that lands now comes too late to save any work: every sheet is
    // written, so the job completes and keeps its files.
    completion.ok = true;
    completion.output_paths = actual;
    if (actual.empty()) {
      completion.message = "RIP output completed.";
    } else if (actual.size() == 1) {
      completion.message = normalize_path_text(actual.front());
    } else {
      // Three files give the first path followed by " and 2 more file(s)".
      completion.message = normalize_path_text(actual.front()) + " and " + std::to_string(actual.size() - 1) +
                           " more file(s)";
    }
    report_rip_worker_progress(shared, 100.0f, completion.message);
    append_runtime_trace_line("event=rip_worker_done job=" + job + " ok=1 total_ms=" +
                              std::to_string(elapsed_ms_since(worker_started)) +
                              " outputs=" + std::to_string(actual.size()) + " bytes=" + std::to_string(bytes) +
                              " tcp=" + flag_digit(request.send_to_printer) +
                              " auto_send=" + flag_digit(auto_send_setting) + " title=" + request.title);
    return completion;
  } catch (const RipCancelledError& error) {
    // Set in this handler alone, which is how a cancelled job differs from a failed one; both end
    // with `ok` false and an error text.
    completion.cancelled = true;
    completion.error = error.what();
    delete_partial_outputs();
    report_rip_worker_progress(shared, 0.0f, "RIP cancelled.");
    trace_failure(true, completion.error);
  } catch (const std::exception& error) {
    completion.error = error.what();
    delete_partial_outputs();
    report_rip_worker_progress(shared, 0.0f, "RIP failed.");
    trace_failure(false, completion.error);
  } catch (...) {
    completion.error = "unknown RIP error";
    delete_partial_outputs();
    report_rip_worker_progress(shared, 0.0f, "RIP failed.");
    trace_failure(false, completion.error);
  }
  // Reached only from the handlers, since success returns inside the try block. An exception after
  // `ok` and the paths were set would otherwise leave a completion that claims success;
  // `kept_output_paths` is left as the cleanup filled it.
  completion.ok = false;
  completion.message.clear();
  completion.output_paths.clear();
  return completion;
}

}  // namespace qor::gui::runtime
