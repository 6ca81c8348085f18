#pragma once

// The background upload worker: one thread runs one upload job at a time. A
// job scheduled while one runs is dropped; its report file waits in the
// pending folder for the next run. The drain at shut-down waits for a running
// job, then asks it to stop and joins the worker.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace qor {

using DiagnosticsUploadJob = std::function<void()>;

struct DiagnosticsUploaderState {
  std::mutex mutex;                         // guards running and worker
  std::condition_variable idle;             // a job ended or a worker failed to start
  std::thread worker;                       // joinable after its job ended, until joined
  bool running = false;                     // a job is scheduled or running
  std::atomic<bool> cancel_requested{false};  // read by the job without the mutex
};

// The process-wide uploader (never destroyed, so an unjoined worker at exit
// does not end the process through std::terminate).
DiagnosticsUploaderState& diagnostics_uploader_state();

// Starts the worker with `job` unless a job is running; joins a finished
// worker first. Never throws: a worker that cannot start is logged ("upload
// worker start").
void schedule_diagnostics_upload(DiagnosticsUploadJob job);
// The worker thread's body.
void diagnostics_upload_worker(DiagnosticsUploadJob job);

// Recovers orphan crash dumps, then schedules an upload of the pending
// reports. Never throws.
void start_diagnostics_uploader();
// drain_diagnostics_uploader(15000). Never throws.
void stop_diagnostics_uploader();

// Waits up to `timeout_ms` (on the upload clock) for a running job; then sets
// cancel_requested, waits 2000 ms more and joins the worker (however long the
// job still takes). False only when a job still ran at the deadline without a
// worker to join. Joining from the worker itself raises a resource-deadlock
// error.
bool drain_diagnostics_uploader(std::int64_t timeout_ms);

}  // namespace qor
