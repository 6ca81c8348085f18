#pragma once

// RIP jobs under test: requests built the way "Send to RIP" builds them and
// handed to the pending guard slot with a finished guard, stand-in runners
// that write small print files, fail or wait at a gate (or for the cancel
// check), a printer send that waits at a gate, a fake update prompt that
// records what reaches it, and bounded waits for the workers.

#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/row_numbers.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "runtime_service_fixture.h"

#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/rip_worker.h"
#include "gui/runtime/rip_jobs/tcp_send/tcp_delivery_seam.h"
#include "gui/runtime/runtime_telemetry.h"
#include "settings/job_settings_file.h"
#include "support/text_file.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor::test {

namespace rt = gui::runtime;

// The runtime trace lines of one event, each from the event name on.
inline std::vector<std::string> rip_trace_lines(const std::string& event) {
  std::ifstream in(rt::runtime_perf_telemetry_log_path());
  std::vector<std::string> found;
  std::string line;
  const std::string marker = "source=runtime " + event;
  while (std::getline(in, line)) {
    const auto at = line.find(marker);
    if (at != std::string::npos) found.push_back(line.substr(at + std::string("source=runtime ").size()));
  }
  return found;
}

// A gate that stand-ins wait at, shared with their threads: each counts
// itself as started, then waits while the gate is closed.
struct StandInGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool gate_open = true;  // false: stand-ins wait until opened or cancelled
  int started = 0;

  void open_gate() {
    {
      std::lock_guard lock(mutex);
      gate_open = true;
    }
    changed.notify_all();
  }
  void close_gate() {
    std::lock_guard lock(mutex);
    gate_open = false;
  }
  // The stand-ins started so far; read under the lock, as they count on
  // their own threads.
  int started_count() {
    std::lock_guard lock(mutex);
    return started;
  }
  // True once `count` stand-ins have started, within the limit.
  bool wait_started(int count, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return started >= count; });
  }
};

// What the stand-in runners do.
struct RunnerScript : StandInGate {
  std::string fail_with;  // non-empty: throw std::runtime_error with it after writing
  bool throw_other = false;
  std::vector<std::string> single_sources;
};

// Writes one small file per path and ends as the script says. The wait at
// the gate re-reads the cancel check at short intervals (the engine's check
// is a poll too) and gives up after a minute.
inline void run_scripted(RunnerScript& script, const std::vector<std::string>& paths,
                         const RipJobCallbacks& callbacks) {
  {
    std::unique_lock lock(script.mutex);
    ++script.started;
    script.changed.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!script.gate_open && std::chrono::steady_clock::now() < deadline) {
      if (callbacks.cancel && callbacks.cancel()) throw RipCancelledError("cancelled at the gate");
      script.changed.wait_for(lock, std::chrono::milliseconds(5));
    }
  }
  if (callbacks.progress) callbacks.progress(ProgressInfo{1, 2, 50.0f, "Writing sheet 1"});
  for (const auto& path : paths) write_text(path, "PRT");
  if (!script.fail_with.empty()) throw std::runtime_error(script.fail_with);
  if (script.throw_other) throw 7;
}

inline void install_scripted_runners(const std::shared_ptr<RunnerScript>& script) {
  rt::RipJobRunners runners;
  runners.sheet = [script](const std::vector<NestingSheet>& sheets, const std::string& base, const RipSettings&,
                           const IccSettings&, const RipJobCallbacks& callbacks,
                           const std::optional<JobSettings>& job) {
    const auto paths = make_sheet_output_paths(base, std::max<std::size_t>(sheets.size(), 1), *job);
    run_scripted(*script, paths, callbacks);
    return paths;
  };
  runners.single = [script](const std::string& source, const std::string& output, const RipSettings&,
                            const IccSettings&, float, float, const RipJobCallbacks& callbacks,
                            const std::optional<JobSettings>&, float) {
    {
      std::lock_guard lock(script->mutex);
      script->single_sources.push_back(source);
    }
    run_scripted(*script, {output}, callbacks);
    return output;
  };
  rt::install_rip_job_runners(runners);
}

// A sheet request of `sheet_count` sheets for a row, numbered from the
// service's counter as "Send to RIP" numbers it (job N, queue row N + 1).
inline rt::RuntimeRipJobRequest sheet_request(gui::runtime::RuntimeAreas& areas, const std::string& row_id,
                                              const std::string& title, const std::string& output_base,
                                              std::size_t sheet_count = 1, float used_length_in = 10.0f) {
  rt::RuntimeRipJobRequest request;
  request.job_number = areas.row_numbers().take_pair();
  request.queue_row_id = "queue:" + std::to_string(request.job_number + 1);
  request.row_id = row_id;
  request.title = title;
  request.rip_settings = areas.settings().rip_settings();
  request.job_settings = load_job_settings(areas.settings().rip_settings());
  request.sheet_width_in = std::max(request.job_settings.sheet_width_in, 0.01f);
  request.output_base_path = output_base;
  for (std::size_t i = 0; i < sheet_count; ++i) {
    NestingSheet sheet;
    sheet.used_length = used_length_in;
    sheet.label = title;
    sheet.sheet_number = static_cast<std::int32_t>(i);
    sheet.sheet_count = static_cast<std::int32_t>(sheet_count);
    request.sheets.push_back(sheet);
  }
  return request;
}

// Puts the requests into the pending guard slot with a guard that has finished.
inline void hand_to_guard(gui::runtime::RuntimeAreas& areas, std::vector<rt::RuntimeRipJobRequest> requests,
                          rt::PreRipPolicyGuardResult guard = {}, std::uintptr_t window = 0x51) {
  std::promise<rt::PreRipPolicyGuardResult> done;
  done.set_value(std::move(guard));
  areas.rip_jobs().begin_guard(std::move(requests), window, done.get_future());
}

// Applies completions until no job runs or waits; false when that took
// longer than the limit. Each round waits on a running worker's future.
inline bool run_until_idle(gui::runtime::RuntimeAreas& areas,
                           std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!areas.rip_jobs().idle()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    for (const auto& [key, job] : areas.rip_jobs().running()) {
      if (job.result.valid()) (void)job.result.wait_until(deadline);
      break;
    }
    apply_rip_completion(areas);
    if (areas.rip_jobs().running().empty() && !areas.rip_jobs().waiting().empty()) dispatch_rip_queue(areas);
  }
  return true;
}

// Stands in for the TCP sender: each file waits at the gate until it is
// opened or the send's cancel check answers true (then "TCP output
// cancelled"), and gives up after a minute.
inline std::shared_ptr<const rt::TcpDeliveryOperations> gated_delivery(const std::shared_ptr<StandInGate>& gate) {
  rt::TcpDeliveryOperations ops;
  ops.send_file = [gate](const std::string&, const rt::TcpOutputEndpoint&, const rt::TcpOutputProgressCallback&,
                         const rt::TcpOutputCancelCheck& cancelled, const rt::TcpOutputDiagnosticSink&) {
    std::unique_lock lock(gate->mutex);
    ++gate->started;
    gate->changed.notify_all();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!gate->gate_open) {
      if (cancelled && cancelled()) throw RipCancelledError("TCP output cancelled");
      if (std::chrono::steady_clock::now() >= deadline) throw std::runtime_error("TCP output: the gate stayed closed");
      gate->changed.wait_for(lock, std::chrono::milliseconds(5));
    }
  };
  return std::make_shared<const rt::TcpDeliveryOperations>(rt::completed_tcp_delivery_operations(std::move(ops)));
}

class RecordingUpdatePrompt : public rt::DefaultUpdateClientSeam {
 public:
  void show_mandatory_update_required(gui::runtime::RuntimeAreas&, qtui::CommandResult& result,
                                      std::uintptr_t parent, const UpdateGuardResult&,
                                      const std::string& action) override {
    prompts.push_back(action);
    parents.push_back(parent);
    result = qtui::make_failed_command_result("blocked", "product_gui_runtime.mandatory_update_required");
  }
  std::vector<std::string> prompts;
  std::vector<std::uintptr_t> parents;
};

class RipJobsTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    out_ = make_temp_dir("rip_out");
    install_seams();
    install_scripted_runners(script);
  }
  void install_seams() {
    rt::RuntimeSeams seams;
    seams.tcp_delivery = gated_delivery(send_gate);
    seams.update_client = update;
    rt::install_runtime_seams(std::move(seams));
  }
  // A file row with a title, held in the list.
  static void add_row(gui::runtime::RuntimeAreas& areas, const std::string& id, const std::string& kind,
                      const std::string& parent = {}, const std::string& title = {}) {
    areas.preparation().push(preparation_row(id, kind, parent, title));
  }
  std::string base(const std::string& name) const { return (out_ / name).string(); }

  std::shared_ptr<StandInGate> send_gate = std::make_shared<StandInGate>();
  std::shared_ptr<RecordingUpdatePrompt> update = std::make_shared<RecordingUpdatePrompt>();
  std::shared_ptr<RunnerScript> script = std::make_shared<RunnerScript>();
  std::filesystem::path out_;
};

// The RIP jobs with a sheet runner that keeps the sheets as the RIP receives
// them and writes a stand-in print file per sheet.
class SheetRecordingRipJobsTest : public RipJobsTest {
 protected:
  void SetUp() override {
    RipJobsTest::SetUp();
    rt::RipJobRunners runners;
    runners.sheet = [this](const std::vector<NestingSheet>& sheets, const std::string& base, const RipSettings&,
                           const IccSettings&, const RipJobCallbacks&, const std::optional<JobSettings>& job) {
      const auto paths = make_sheet_output_paths(base, std::max<std::size_t>(sheets.size(), 1), *job);
      for (const auto& path : paths) write_text(path, "PRT");
      std::lock_guard lock(ripped_mutex);
      ripped = sheets;
      return paths;
    };
    rt::install_rip_job_runners(runners);
  }

  std::mutex ripped_mutex;
  std::vector<NestingSheet> ripped;
};

}  // namespace qor::test
