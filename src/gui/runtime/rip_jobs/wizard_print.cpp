// The linearization wizard's chart print: every chart becomes a single-image
// RIP job with colour management off, ripped one at a time on a task of its
// own while the calling thread waits and reports progress; the outputs join
// the RIP output list and, with automatic sending, the printer queue. The
// wizard calls it from a thread of its own, so that the UI thread keeps
// serving its events; the service's state is then touched only on the
// owner's thread.

#include "gui/runtime/rip_jobs/wizard_print.h"

#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/rip_output_files.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/rip_jobs/rip_worker.h"
#include "gui/runtime/rip_jobs/tcp_send/printer_send_operations.h"
#include "gui/runtime/rip_jobs/wizard_chart_output.h"
#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_folders.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/previews/rip_output_preview.h"
#include "imaging/probe/image_meta_probe.h"
#include "settings/output_naming.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <memory>
#include <mutex>

namespace qor::gui::runtime {
namespace {

// How long the print waits for a chart's task before it reports again.
constexpr auto kWizardPollInterval = std::chrono::milliseconds(100);

}  // namespace

// Expects the merged settings the jobs were ripped with; the outputs only matter when the target
// is not TCP.
std::string wizard_print_completion_message(const std::string& suffix, const RipSettings& settings,
                                            const std::vector<std::string>& outputs) {
  // The step number follows the same rule as the progress lines: a suffix such as "_final" leads
  // to Step 4, one without "final" to Step 2.
  const bool final_print = wizard_chart_mode_name(suffix) == "final";
  std::string message;
  if (output_target_is_tcp(settings)) {
    if (settings.output_tcp_auto_send) {
      const TcpOutputEndpoint endpoint = tcp_output_endpoint_from_settings(settings);
      message = "RIP files are complete and queued for TCP/IP sending to " + endpoint.host + ":" +
                std::to_string(endpoint.port) + ".";
      if (!settings.output_tcp_delete_after_send) message += "\nThey are also kept in RIP Outputs for resend.";
    } else {
      message = "RIP files are complete and waiting in RIP Outputs for TCP/IP sending.";
    }
  } else {
    // Folders are listed rather than files, so three charts saved in one folder show a single
    // path.
    const std::vector<std::string> folders = distinct_output_folders(outputs);
    if (folders.empty()) {
      // Reached when there are no outputs or when they are bare file names, which have no folder
      // to show.
      message = "RIP files are complete and saved.";
    } else if (folders.size() == 1) {
      message = "RIP files are complete and saved in folder:\n" + folders.front();
    } else {
      message = "RIP files are complete and saved in folders:";
      for (const std::string& folder : folders) message += "\n- " + folder;
    }
  }
  message += std::string("\n\nAfter printing and scanning these charts in i1Profiler, go to Step ") +
             (final_print ? "4" : "2") + " and load the measurement results.";
  return message;
}

// Works inside a try block because the preview is optional: a chart that cannot be probed is still
// queued, and the operator sees only a warning.
void fill_wizard_request_preview(ProductGuiRuntimeState& state, const std::string& path,
                                 RuntimeRipJobRequest& request) {
  try {
    const ImageMeta meta = probe_image_meta_page(path, 0);
    // A missing horizontal resolution becomes 96 dpi and a missing vertical one copies the
    // horizontal. A chart of 2400 x 3000 pixels with only 300 dpi across therefore measures 8 x 10
    // inches.
    const double dpi_x = meta.dpi_x > 0.0f ? meta.dpi_x : 96.0;
    const double dpi_y = meta.dpi_y > 0.0f ? meta.dpi_y : dpi_x;
    request.item_width_in = static_cast<float>(meta.width / dpi_x);
    request.item_height_in = static_cast<float>(meta.height / dpi_y);
    // A page count of 0 is raised to 1, so the preview is told of at least one page.
    const auto page_count = static_cast<std::int32_t>(std::max<std::int64_t>(meta.page_count, 1));
    // Comes after the item size, which it is given; if building the sheets throws, that size stays
    // in the request.
    request.preview_sheets = build_wizard_rip_output_preview(path, request.title, meta.page_index, page_count,
                                                             request.item_width_in, request.item_height_in);
  } catch (const std::exception& error) {
    state.push_message("[WARN] Linearization wizard preview metadata unavailable for '" + path + "': " +
                       error.what());
  }
}

// Builds the whole batch before anything is ripped. On false the list may still hold the requests
// made before the failing chart, so a caller must not use it.
bool queue_wizard_rip_jobs(RuntimeAreas& areas, const std::vector<std::string>& charts,
                           const RipSettings& settings, const JobSettings& job_settings, const std::string& suffix,
                           std::vector<RuntimeRipJobRequest>& requests, std::string& error) {
  requests.clear();
  error.clear();
  // The current application settings are read here, at print time, so the output target is the
  // operator's present choice and not the one stored with the chart.
  const RipSettings effective = apply_current_output_settings(settings, areas.settings().rip_settings());
  const bool tcp = output_target_is_tcp(effective);
  const TcpOutputEndpoint endpoint = tcp ? tcp_output_endpoint_from_settings(effective) : TcpOutputEndpoint{};

  // Charts print uncorrected: the measurements they feed are of the raw inks.
  JobSettings uncorrected = job_settings;
  uncorrected.icc.enabled = false;
  // The profile paths are emptied as well as the switch, so the job carries no profile at all.
  uncorrected.icc.input_rgb_profile.clear();
  uncorrected.icc.input_cmyk_profile.clear();
  uncorrected.icc.output_profile.clear();

  for (const std::string& path : charts) {
    if (path.empty()) continue;
    RuntimeRipJobRequest request;
    // Each chart uses two numbers: with the counter at 7 the job is 7, its rows are "wizard:7" and
    // "wizard_queue:8", and the next chart starts at 9.
    const std::uint64_t n = areas.row_numbers().take_pair();
    request.job_number = n;
    request.queue_row_id = "wizard_queue:" + std::to_string(n + 1);
    request.row_id = "wizard:" + std::to_string(n);
    request.title = output_stem_of_path(path) + suffix;
    request.single_image = true;
    request.source_paths = {path};
    // A sheet width of zero or less becomes 0.01 inch, so the job gets a positive width.
    request.sheet_width_in = std::max(uncorrected.sheet_width_in, 0.01f);
    request.rip_settings = effective;
    request.job_settings = uncorrected;
    request.send_to_printer = tcp;
    request.endpoint = endpoint;
    // Must follow the title, which the preview sheets are built with.
    fill_wizard_request_preview(areas.runtime_state(), path, request);
    if (tcp) {
      // The TCP path is made from the job number and the title; only the folder branch below can
      // refuse the batch.
      request.output_path = tcp_output_temp_file_path(n, request.job_settings, "", request.title);
    } else {
      std::string reason;
      if (!resolve_job_output_file(path, request.title, effective, request.job_settings, request.output_path,
                                   &reason)) {
        // One chart without a usable output ends the batch, so a partly prepared set is not
        // ripped.
        error = "Wizard print failed for '" + path + "': " + (reason.empty() ? "cannot prepare output folder." : reason);
        return false;
      }
    }
    requests.push_back(std::move(request));
  }
  // A list holding only empty paths ends here too, since those are skipped above.
  if (requests.empty()) {
    error = "No files selected for wizard print.";
    return false;
  }
  return true;
}

// Runs in three stages: build all requests, plan all their paths, then rip chart by chart. The
// worker gets a request and shared progress objects but not the areas, which is why it can run
// beside the service's thread. On false the error is set and the message stays empty.
bool run_linearization_wizard_print(RuntimeAreas& areas, const std::vector<std::string>& charts,
                                    const RipSettings& settings, const JobSettings& job_settings,
                                    const std::string& suffix, const std::function<void(const std::string&)>& status,
                                    std::vector<std::string>& outputs, std::string& message, std::string& error,
                                    const OwnerThreadRun& on_owner_thread) {
  // Without an owner-thread call the caller is taken to be on the service's thread already, and
  // the work runs in place. The lambdas passed here capture locals by reference, which relies on
  // the call returning only after the work is done.
  const auto owned = [&on_owner_thread](const std::function<void()>& work) {
    if (on_owner_thread) {
      on_owner_thread(work);
    } else {
      work();
    }
  };
  outputs.clear();
  message.clear();
  error.clear();
  const std::string mode = wizard_chart_mode_name(suffix);
  // Progress is reported on the calling thread, not through the owner-thread call, so a status
  // function that touches the service has to switch threads itself.
  const auto report = [&status](const std::string& line) {
    if (status) status(line);
  };
  report("Preparing " + mode + " linearization RIP...");

  std::vector<RuntimeRipJobRequest> requests;
  bool queued = false;
  owned([&] { queued = queue_wizard_rip_jobs(areas, charts, settings, job_settings, suffix, requests, error); });
  if (!queued) return false;
  // A successful queue step leaves at least one request, so front() is valid, and all requests
  // share the same merged settings.
  if (output_target_is_tcp(requests.front().rip_settings)) {
    const TcpOutputEndpoint endpoint = tcp_output_endpoint_from_settings(requests.front().rip_settings);
    if (endpoint.host.empty() || endpoint.port == 0) {
      error = "TCP output is enabled, but host or port is empty. Open Settings > Output...";
      return false;
    }
  }
  std::string plan_error;
  bool planned = false;
  // Planning sees the whole batch in one call, and comes after the endpoint check so that a
  // missing host or port ends the print first.
  owned([&] { planned = plan_rip_output_paths(areas.runtime_state(), requests, plan_error); });
  if (!planned) {
    error = !plan_error.empty() ? plan_error : std::string("Wizard print failed: cannot prepare output paths.");
    return false;
  }
  // The completion message needs the merged settings; the settings argument may still name the
  // chart's own output target.
  const RipSettings kept = requests.front().rip_settings;

  const std::size_t n = requests.size();
  for (std::size_t i = 0; i < n; ++i) {
    const RuntimeRipJobRequest& request = requests[i];
    // Each chart gets fresh progress objects, held by shared pointers, so both the worker and this
    // loop keep them alive and no chart shows the percentage of the one before.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto progress = std::make_shared<std::atomic<int>>(0);
    auto status_mutex = std::make_shared<std::mutex>();
    auto status_text = std::make_shared<std::string>("Starting wizard RIP...");
    // std::async copies its arguments, so the worker has its own request. The future's destructor
    // waits for the task, so leaving early through an exception does not abandon a running RIP.
    std::future<RuntimeRipJobCompletion> job =
        std::async(std::launch::async, run_runtime_rip_worker, request, cancel, progress, status_mutex, status_text);

    const std::string prefix =
        "Ripping " + mode + " linearization (" + std::to_string(i + 1) + "/" + std::to_string(n) + "): ";
    bool reported = false;
    int last_progress = 0;
    std::string last_status;
    bool finished = false;
    do {
      // The wait comes before the reads, so the pass that finds the task finished still reports
      // its last percentage and text.
      finished = job.wait_for(kWizardPollInterval) == std::future_status::ready;
      const int percent = progress->load();
      std::string text;
      {
        // The worker may replace the text at any time, so it is copied under the lock and the lock
        // is released before reporting.
        const std::lock_guard<std::mutex> lock(*status_mutex);
        text = *status_text;
      }
      // Repeats are dropped, so an unchanged state is not reported every 100 ms; the reported flag
      // lets the first line through even at 0% with no text.
      if (!reported || percent != last_progress || text != last_status) {
        reported = true;
        last_progress = percent;
        last_status = text;
        report(prefix + std::to_string(std::clamp(percent, 0, 100)) + "%" + (text.empty() ? "" : " - " + text));
      }
    } while (!finished);

    // An exception that escaped the worker is thrown again here, on the calling thread.
    RuntimeRipJobCompletion done = job.get();
    if (!done.ok) {
      // The first failed chart ends the run: later charts are not started, while earlier ones stay
      // registered and remain in the outputs.
      error = "Wizard print failed for '" + request.source_path() + "': " +
              (done.error.empty() ? std::string("RIP failed.") : done.error);
      return false;
    }
    // A successful job that names no files contributes its planned path, and registration and
    // sending are skipped.
    if (done.output_paths.empty()) {
      if (!request.output_path.empty()) outputs.push_back(request.output_path);
      continue;
    }
    // Begins as the worker's own paths, which stay in use when no record is found for the group.
    std::vector<std::string> kept = done.output_paths;
    // Registration, lookup and sending form one step on the service's thread, so the record is
    // read before other work there can change it.
    owned([&] {
      const std::string group = register_rip_output_group(areas,
          done.title.empty() ? request.title : done.title, done.output_paths, done.preview_sheets, done.status_text,
          done.sendable, done.save_to_folder, request.job_number);
      // The registration moves print files out of the temporary folder.
      if (const auto record = areas.rip_outputs().records().find(group);
          record != areas.rip_outputs().records().end()) {
        kept = paths_after_keeping(done.output_paths, record->second.output_paths);
      }
      // The group is queued before the next send is started, so that start can already pick it up.
      if (done.auto_send && !group.empty()) {
        queue_rip_output_send(areas, {group}, true);
        start_next_queued_output_send(areas);
      }
    });
    outputs.insert(outputs.end(), kept.begin(), kept.end());
  }

  // Uses the settings copied before the loop; the path list of the same name exists only inside
  // it.
  message = wizard_print_completion_message(suffix, kept, outputs);
  report("Linearization wizard RIP complete.");
  return true;
}

}  // namespace qor::gui::runtime
