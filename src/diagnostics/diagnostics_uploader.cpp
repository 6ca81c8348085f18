/*
 * Runs upload jobs on one background thread, over process-wide state shared by the scheduling,
 * worker and drain code. Starting first recovers crash dumps and then schedules the upload of
 * pending reports. Scheduling sets the running mark under the mutex before it creates the thread;
 * the worker clears the mark and wakes waiters when its job ends. The ended thread stays joinable
 * until the next schedule or a drain moves it out and joins it. Joins happen with the mutex
 * released, because the worker needs that mutex to finish.
 */
#include "diagnostics/diagnostics_uploader.h"

#include "core/logger.h"
#include "core/signal_stack.h"
#include "diagnostics/crash_recovery.h"
#include "diagnostics/diagnostics_queue.h"
#include "diagnostics/diagnostics_upload.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <system_error>
#include <utility>

namespace qor {
namespace {

constexpr std::int64_t kStopTimeoutMs = 15000;
constexpr std::int64_t kCancelGraceMs = 2000;
// The waits re-read the upload clock at least this often, so a test clock that
// runs faster than real time shortens them.
constexpr std::int64_t kWaitSliceMs = 20;

// Saturates instead of overflowing: now 1000 and timeout 15000 give 16000, while a sum past the
// int64 maximum becomes that maximum. A zero or negative timeout gives now, so a wait on it ends
// at its first clock check.
std::int64_t deadline_after(std::int64_t now, std::int64_t timeout_ms) {
  if (timeout_ms <= 0) return now;
  if (now > std::numeric_limits<std::int64_t>::max() - timeout_ms) return std::numeric_limits<std::int64_t>::max();
  return now + timeout_ms;
}

// Waits on `idle` until no job runs or the upload clock reaches `deadline`;
// true when the job ended.
bool wait_idle_until(DiagnosticsUploaderState& s, std::unique_lock<std::mutex>& lock, std::int64_t deadline) {
  // The mutex is held at each test of running and released only inside wait_for, so a spurious
  // wake-up just repeats the tests.
  while (s.running) {
    const std::int64_t now = diagnostics_upload_now_ms();
    if (now >= deadline) return false;
    const std::int64_t slice = std::min(deadline - now, kWaitSliceMs);
    s.idle.wait_for(lock, std::chrono::milliseconds(slice));
  }
  return true;
}

}  // namespace

DiagnosticsUploaderState& diagnostics_uploader_state() {
  static auto* state = new DiagnosticsUploaderState;
  return *state;
}

void diagnostics_upload_worker(DiagnosticsUploadJob job) {
  DiagnosticsUploaderState& s = diagnostics_uploader_state();
  // An alternate signal stack belongs to one thread, so the worker sets up its own before the job
  // runs.
  ensure_alternate_signal_stack();
  // An exception leaving a thread's body would end the process, so both handlers log it and let
  // the state be reset below.
  try {
    job();
  } catch (const std::exception& e) {
    log_diagnostics_exception("upload worker callback", e);
  } catch (...) {
    log_diagnostics_nonstandard_exception("upload worker callback");
  }
  s.cancel_requested = false;
  {
    std::lock_guard lock(s.mutex);
    s.running = false;
  }
  s.idle.notify_all();
}

void schedule_diagnostics_upload(DiagnosticsUploadJob job) {
  if (!job) return;
  DiagnosticsUploaderState& s = diagnostics_uploader_state();
  try {
    std::unique_lock lock(s.mutex);
    while (true) {
      if (s.running) return;  // the new job is dropped; its file waits for the next run
      if (!s.worker.joinable()) {
        s.running = true;
        s.cancel_requested = false;
        s.worker = std::thread(&diagnostics_upload_worker, job);
        return;
      }
      // The previous job has ended: join its thread outside the lock.
      std::thread finished = std::move(s.worker);
      // The old worker may still be on its way out. While the mutex is free another caller can
      // start a job, so the loop tests running and worker again after relocking.
      lock.unlock();
      finished.join();
      s.cancel_requested = false;
      lock.lock();
    }
  } catch (const std::exception& e) {
    log_diagnostics_exception("upload worker start", e);
  } catch (...) {
    log_diagnostics_nonstandard_exception("upload worker start");
  }
  {
    // Unwinding has released the lock taken in the try block, so locking again cannot deadlock.
    // Without this reset a failed thread start would leave running true and later jobs would be
    // dropped.
    std::lock_guard lock(s.mutex);
    s.running = false;
  }
  s.cancel_requested = false;
  s.idle.notify_all();
}

void start_diagnostics_uploader() {
  try {
    // Repairs what a crash left half done first; an error while walking the
    // crash folder leaves the upload unscheduled.
    recover_orphan_crash_dumps();
    schedule_diagnostics_upload(&upload_pending_diagnostics_reports);
  } catch (const std::exception& e) {
    log_diagnostics_exception("background uploader start", e);
  } catch (...) {
    log_diagnostics_nonstandard_exception("background uploader start");
  }
}

void stop_diagnostics_uploader() {
  try {
    drain_diagnostics_uploader(kStopTimeoutMs);
  } catch (const std::exception& e) {
    log_diagnostics_exception("background uploader stop", e);
  } catch (...) {
    log_diagnostics_nonstandard_exception("background uploader stop");
  }
}

bool drain_diagnostics_uploader(std::int64_t timeout_ms) {
  DiagnosticsUploaderState& s = diagnostics_uploader_state();
  std::unique_lock lock(s.mutex);
  // Running without a joinable worker means another drain has already moved the handle out and is
  // joining it.
  const bool owned = s.worker.joinable();
  bool cancelled = false;
  if (s.running && !wait_idle_until(s, lock, deadline_after(diagnostics_upload_now_ms(), timeout_ms))) {
    s.cancel_requested = true;
    cancelled = true;
    if (owned) {
      Logger::log_category(LogCategory::diagnostics, LogLevel::warn, "Diagnostics uploader drain timed out after ",
                           timeout_ms, " ms; requesting cancellation and joining the owned upload worker.");
      wait_idle_until(s, lock, deadline_after(diagnostics_upload_now_ms(), kCancelGraceMs));
    } else {
      Logger::log_category(LogCategory::diagnostics, LogLevel::warn, "Diagnostics uploader drain timed out after ",
                           timeout_ms, " ms; cancellation requested but no owned upload thread was available to join.");
    }
  }
  if (s.worker.joinable()) {
    // Tested before the handle is moved out: a join that threw after the move would destroy a
    // joinable std::thread, which ends the process.
    if (s.worker.get_id() == std::this_thread::get_id()) {
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                              "Diagnostics uploader drain from its own worker");
    }
    std::thread worker = std::move(s.worker);
    lock.unlock();
    worker.join();
    if (cancelled) {
      Logger::log_category(LogCategory::diagnostics, LogLevel::info,
                           "Diagnostics uploader cancellation completed; owned upload worker joined.");
    }
    s.cancel_requested = false;
    return true;
  }
  return !(cancelled && !owned);
}

}  // namespace qor
