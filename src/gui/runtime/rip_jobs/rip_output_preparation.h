#pragma once

// The small decisions between "Send to RIP" and the print files that the RIP
// jobs, the printer send and the hot-folder code hand their work to: which
// verdict refuses a source, how a restored hot-folder source is judged, how
// a worker's progress reaches the window and the trace file, when one file
// send counts as cancelled, the socket trace of a send and which files count
// as sent. The output path planning, the layout sources and the managed
// imports prune are methods of the runtime service.

#include "gui/runtime/rip_jobs/rip_job_records.h"
#include "imaging/source_identity.h"
#include "rip/stream/stream_rip.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qor::gui::runtime {

// Fills message and key from the verdict (1 entry missing, 2 disappeared,
// 3 replaced or updated; any other verdict counts as 1), with ": " + detail
// when there is one, and answers false: the request may not be ripped.
using RipSourceGuardFailure = std::function<bool(std::int32_t verdict, const std::string& detail)>;
RipSourceGuardFailure describe_rip_source_guard_failure(std::string& message, std::string& key);

// The source validator of the hot-folder restore. It probes nothing: with the
// start-up root unavailable the revalidation is deferred (valid), otherwise
// the source counts as not source-backed.
using HotFolderRestoreSourceValidator = std::function<SourceValidityResult(const SourceIdentitySnapshot&)>;
HotFolderRestoreSourceValidator make_hotfolder_restore_source_validator(bool startup_root_unavailable);

// 0 for a value that is not finite, else rounded (halves away from zero) and clamped to 0..100.
std::int32_t clamp_progress_percent(float percent);

// What one RIP worker shares with the UI thread; either part may be absent.
struct RipWorkerProgressShared {
  std::shared_ptr<std::atomic<int>> percent;
  std::shared_ptr<std::mutex> status_mutex;
  std::shared_ptr<std::string> status;
};

// Stores the clamped percent, then the text under the mutex.
void report_rip_worker_progress(const RipWorkerProgressShared& shared, float percent, std::string text);

// The worker's progress callback: the report above with the message (or
// "Ripping..."), then one "event=rip_worker_progress" trace line per 10 %
// step below 90 %, per percent from 90 % on, and per change of a text naming
// "Finalizing" or "Writing" or being "Done". The trace state lives in the
// callback, one per job.
std::function<void(const ProgressInfo&)> make_rip_worker_progress_callback(RipWorkerProgressShared shared,
                                                                           std::uint64_t job_id,
                                                                           SteadyTime job_started);

// True when the item's output id, or any id listed for this file, was
// cancelled; never without a cancel state.
bool tcp_output_send_cancelled(const std::shared_ptr<RuntimeTcpOutputSendCancelState>& cancel,
                               const TcpOutputSendItem& item, std::size_t file_index);

// One "event=tcp_output_send_socket" trace line per diagnostic of one file.
using TcpOutputSocketTraceSink = std::function<void(const TcpOutputDiagnostic&)>;
TcpOutputSocketTraceSink make_tcp_output_socket_trace_sink(std::size_t item_index, std::size_t item_count,
                                                           std::size_t file_index, std::size_t file_count,
                                                           std::string file_path);

// Appends the finished item, then its sent files: all of them unless there is
// exactly one sent flag per file, else those flagged, in file order.
void collect_sent_output_files(std::vector<TcpOutputSendItemResult>& sent_items,
                               std::vector<std::string>& sent_files, const TcpOutputSendItemResult& item);

}  // namespace qor::gui::runtime
