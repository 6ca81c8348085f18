#pragma once

// The body of the printer send task: every file of every item in order
// through the installed TCP sender, with the cancel check, the optional check
// of what the printer's receiving software saved, progress for the UI thread
// and trace lines. Runs on the task's own thread and touches nothing of the
// service; its callbacks run on the same thread, called by the sender.

#include "gui/runtime/rip_jobs/rip_job_records.h"
#include "gui/runtime/rip_jobs/tcp_send/tcp_delivery_seam.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qor::gui::runtime {

inline constexpr std::uint64_t kEarlyCaptureSnapshotBytes = 8ull * 1024 * 1024;


// What the task keeps for the file being sent.
struct TcpSendFileWork {
  std::size_t item_index = 0;
  std::size_t file_index = 0;
  std::uint64_t item_sent_bytes = 0;  // files of this item that finished
  std::uint64_t size = 0;             // read before; the sender's total once it reports one
  bool handed_over = false;           // all bytes written; the controller's answer is awaited
  std::uint64_t acknowledged = 0;     // bytes of the file the controller acknowledged, as last reported
  std::uint64_t connection_number = 0;  // this file's connection, counted over the task
  bool connection_reported = false;     // the report right after the connect was handled
  bool send_complete = false;         // the sender passed its end-of-transfer checks
  std::string end_stage;              // the stage that ended the wait for the controller
  bool early_snapshot_taken = false;
  PrintExpCaptureSnapshot before_send;
  PrintExpCaptureSnapshot early;
  std::vector<std::string> changed_names;
  std::int32_t last_logged_step = -1;
};

// Sent, and the controller closed or reset the connection after the whole file.
bool tcp_send_file_confirmed(const TcpSendFileWork& work);

// The progress callback of one file: the early capture snapshot, the item and
// file percents, the whole progress record under the progress mutex, a
// refresh request after 250 ms and a trace line per 10 % step.
void on_tcp_output_send_progress(const TcpOutputSendJob& job, const TcpDeliveryOperations& ops, TcpSendFileWork& work,
                                 const TcpOutputProgress& progress);

// Never throws for a failing file: failures are recorded in the completion.
RuntimeTcpOutputSendCompletion run_tcp_output_send_task(TcpOutputSendJob job, const TcpDeliveryOperations& ops);

}  // namespace qor::gui::runtime
