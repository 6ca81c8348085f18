#pragma once

// The RIP jobs of the runtime service: the requests the pre-RIP guard holds
// while the update policy is checked, the requests waiting for a worker, the
// running jobs, the preparation rows those jobs hold, and what the last RIP
// left for the status line (the files it wrote to a folder, or why it printed
// nothing or what it left out).
//
// UI thread only: the service's thread builds it, calls it and destroys it.
// A worker gets its request by value and the job's shared states (cancel
// flag, progress, status text under its own mutex) and never touches this;
// the guard's check runs on a task that reads the service's update state,
// not this.
//
// Going away, it sets every running job's cancel flag, then waits for the
// guard's check and the workers (their futures wait as they go). The service
// empties it first, in its own order; this is what is left when a step of
// that order failed.

#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/rip_jobs/rip_job_records.h"
#include "rip/screening/rip_parallel.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qor::gui::runtime {

// ceil(x dpi x width) x ceil(y dpi x height): 0 for a size that is not a
// finite number above 0 or a dpi of 0, 2^64 - 1 when it does not fit.
std::uint64_t estimate_device_pixel_count(double width_in, double height_in, const PrintMode& mode);
// What the queue weighs the request by: a single image by its printed size,
// a sheet job by its sheets and their used lengths at the job's print mode.
RipJobLoad rip_job_load_for_request(const RuntimeRipJobRequest& request);

// The requests of one or more RIP commands, held while the update policy is
// checked on a task of its own; `native_window` is that of the first command.
struct RipSelectionInputs;
struct RipSelectionOutcome;

struct PreRipGuardTask {
  std::vector<RuntimeRipJobRequest> requests;
  std::uintptr_t native_window = 0;
  std::future<PreRipPolicyGuardResult> result;
};

class RipJobs {
 public:
  using Waiting = std::deque<RuntimeRipJobRequest>;
  // By queue row id.
  using Running = std::map<std::string, ActiveRipJob>;

  RipJobs() = default;
  RipJobs(const RipJobs&) = delete;
  RipJobs& operator=(const RipJobs&) = delete;
  ~RipJobs() { cancel_all(); }

  // The pre-RIP guard's slot. Held from begin_guard until the finished
  // check is taken (or discarded).
  bool guard_held() const { return guard_.result.valid(); }
  // Held and its check has not finished.
  bool guard_running() const;
  // Held and its check has finished.
  bool guard_finished() const { return guard_held() && !guard_running(); }
  // The slot takes the requests, the command's window and the running check.
  // The caller joins a held slot instead (join_guard): replacing it would
  // drop its requests unseen.
  void begin_guard(std::vector<RuntimeRipJobRequest> requests, std::uintptr_t native_window,
                   std::future<PreRipPolicyGuardResult> check);
  // Requests made while the check runs join its batch.
  void join_guard(std::vector<RuntimeRipJobRequest> requests);
  const std::vector<RuntimeRipJobRequest>& guard_requests() const { return guard_.requests; }
  std::uintptr_t guard_window() const { return guard_.native_window; }
  // Waits until the check has finished or `deadline` passed; true when no
  // check is running then.
  bool wait_for_guard(std::chrono::steady_clock::time_point deadline) const;
  // Hands the finished guard over and empties the slot; an empty guard when
  // the check has not finished.
  PreRipGuardTask take_finished_guard();
  // Waits for the check, logs a check that threw, and drops the requests.
  void discard_guard();

  // The requests of a RIP of these rows (the selection when `row_ids` is
  // empty), one per row, all or nothing: the first row that fails ends the
  // command and nothing is queued; only a card of one design that cannot
  // print (unreadable, or too wide for the sheet however it is turned) is
  // left out, named with its cause, while the others rip, and a nest prints
  // without the files the reader refused (unless it has no other). Clears
  // the last problem and sets the new one (rip_jobs/rip_requests.cpp).
  RipSelectionOutcome requests_from_selection(std::vector<std::string> row_ids, const RipSelectionInputs& inputs);

  // Requests waiting for a worker, oldest first.
  const Waiting& waiting() const { return waiting_; }
  void enqueue(RuntimeRipJobRequest request) { waiting_.push_back(std::move(request)); }
  // The oldest waiting request, taken out; there must be one.
  RuntimeRipJobRequest take_next();
  // The waiting requests `pick` accepts, taken out, oldest first.
  std::vector<RuntimeRipJobRequest> take_waiting_if(const std::function<bool(const RuntimeRipJobRequest&)>& pick);
  // Every waiting request, taken out, oldest first.
  std::vector<RuntimeRipJobRequest> take_all_waiting();

  // The running jobs.
  const Running& running() const { return running_; }
  // The running job with this queue row id, or null.
  ActiveRipJob* running_job(const std::string& queue_row_id);
  // The queue row ids of the running jobs, in order.
  std::vector<std::string> running_ids() const;
  // The job runs under its queue row id (a job there before is replaced).
  ActiveRipJob& add_running(ActiveRipJob job);
  // The job leaves; a worker still running is waited for.
  void drop_running(const std::string& queue_row_id) { running_.erase(queue_row_id); }
  // Sets the job's cancel flag; false when no job runs under the id.
  bool cancel(const std::string& queue_row_id);
  // Sets the cancel flag of every running job and returns at once.
  void cancel_all();
  // Every running job leaves; each worker is waited for.
  void drop_all_running() { running_.clear(); }
  // Nothing waits for a worker or runs.
  bool idle() const { return waiting_.empty() && running_.empty(); }
  // The hardware threads behind the limit of running jobs; tests put in a count.
  std::uint32_t hardware_threads() const { return hardware_threads_(); }
  void set_hardware_threads(std::function<std::uint32_t()> count) { hardware_threads_ = std::move(count); }

  // The preparation rows held by a waiting or running job (a nest by its own
  // id), which leave the selection and cannot be edited meanwhile.
  const std::set<std::string>& ripping_rows() const { return ripping_rows_; }
  bool is_ripping(const std::string& row_id) const { return ripping_rows_.count(row_id) != 0; }
  // An empty id is skipped.
  void hold_row(const std::string& row_id);
  void release_row(const std::string& row_id);

  // What the last RIP wrote to a folder: such files get no row in the RIP
  // output list, so the status line names them until the next RIP starts.
  const qtui::FolderOutputStatus& folder_output() const { return folder_output_; }
  void note_folder_output(qtui::FolderOutputStatus output) { folder_output_ = std::move(output); }
  void clear_folder_output() { folder_output_ = {}; }

  // Why the last RIP printed nothing, or which designs it left out, for the
  // status line when no print file names them; cleared by the next RIP.
  const std::string& problem() const { return problem_; }
  void set_problem(std::string problem) { problem_ = std::move(problem); }
  void clear_problem() { problem_.clear(); }

 private:
  std::set<std::string> ripping_rows_;
  Waiting waiting_;
  qtui::FolderOutputStatus folder_output_;
  std::string problem_;
  std::function<std::uint32_t()> hardware_threads_ = [] { return hardware_thread_count(); };
  // Last, so they go first: the guard's check is waited for, then the
  // workers.
  Running running_;
  PreRipGuardTask guard_;
};

}  // namespace qor::gui::runtime
