/*
 * Carries RIP requests through a guard slot, a waiting queue and a map of running jobs. A batch
 * enters the slot with begin_guard, may grow through join_guard, and leaves by take_finished_guard
 * once its check's future is ready. Waiting requests are moved out singly, by a filter or all
 * together. Nothing here takes a lock, so the calls must stay on one thread; cancelling reaches a
 * worker through the job's shared flag.
 */
#include "gui/runtime/rip_jobs/rip_jobs.h"

#include "core/logger.h"

#include <exception>
#include <iterator>
#include <utility>

namespace qor::gui::runtime {

// The zero-second wait polls without blocking. valid() comes first because waiting on a future
// without shared state is undefined.
bool RipJobs::guard_running() const {
  return guard_.result.valid() && guard_.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

void RipJobs::begin_guard(std::vector<RuntimeRipJobRequest> requests, std::uintptr_t native_window,
                          std::future<PreRipPolicyGuardResult> check) {
  guard_.requests = std::move(requests);
  guard_.native_window = native_window;
  guard_.result = std::move(check);
}

void RipJobs::join_guard(std::vector<RuntimeRipJobRequest> requests) {
  for (auto& request : requests) guard_.requests.push_back(std::move(request));
}

bool RipJobs::wait_for_guard(std::chrono::steady_clock::time_point deadline) const {
  if (!guard_.result.valid()) return true;
  return guard_.result.wait_until(deadline) == std::future_status::ready;
}

PreRipGuardTask RipJobs::take_finished_guard() {
  if (!guard_finished()) return {};
  PreRipGuardTask taken = std::move(guard_);
  // A move leaves the plain native_window value behind, so a fresh task clears it too.
  guard_ = PreRipGuardTask{};
  return taken;
}

void RipJobs::discard_guard() {
  if (guard_.result.valid()) {
    guard_.result.wait();
    // get() rethrows what the check threw; catching it lets teardown go on to empty the slot.
    try {
      (void)guard_.result.get();
    } catch (const std::exception& error) {
      Logger::warn("ProductGuiRuntime: pre-RIP guard ended with an error at teardown: ", error.what());
    }
  }
  guard_ = PreRipGuardTask{};
}

RuntimeRipJobRequest RipJobs::take_next() {
  RuntimeRipJobRequest request = std::move(waiting_.front());
  waiting_.pop_front();
  return request;
}

std::vector<RuntimeRipJobRequest> RipJobs::take_waiting_if(
    const std::function<bool(const RuntimeRipJobRequest&)>& pick) {
  std::vector<RuntimeRipJobRequest> taken;
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (!pick(*it)) {
      ++it;
      continue;
    }
    taken.push_back(std::move(*it));
    it = waiting_.erase(it);
  }
  return taken;
}

std::vector<RuntimeRipJobRequest> RipJobs::take_all_waiting() {
  std::vector<RuntimeRipJobRequest> taken(std::make_move_iterator(waiting_.begin()),
                                          std::make_move_iterator(waiting_.end()));
  waiting_.clear();
  return taken;
}

ActiveRipJob* RipJobs::running_job(const std::string& queue_row_id) {
  const auto it = running_.find(queue_row_id);
  return it == running_.end() ? nullptr : &it->second;
}

std::vector<std::string> RipJobs::running_ids() const {
  std::vector<std::string> ids;
  ids.reserve(running_.size());
  for (const auto& [id, job] : running_) ids.push_back(id);
  return ids;
}

ActiveRipJob& RipJobs::add_running(ActiveRipJob job) {
  // Copied first, so the key does not refer into the job that the next call moves from.
  const std::string key = job.queue_row_id;
  return running_.insert_or_assign(key, std::move(job)).first->second;
}

bool RipJobs::cancel(const std::string& queue_row_id) {
  ActiveRipJob* job = running_job(queue_row_id);
  if (job == nullptr) return false;
  // Only asks the worker to stop: the job stays in running_ until it is dropped.
  if (job->cancel) job->cancel->store(true);
  return true;
}

void RipJobs::cancel_all() {
  for (auto& [queue_row_id, job] : running_) {
    if (job.cancel) job.cancel->store(true);
  }
}

void RipJobs::hold_row(const std::string& row_id) {
  if (!row_id.empty()) ripping_rows_.insert(row_id);
}

void RipJobs::release_row(const std::string& row_id) {
  if (!row_id.empty()) ripping_rows_.erase(row_id);
}

}  // namespace qor::gui::runtime
