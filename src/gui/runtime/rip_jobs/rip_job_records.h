#pragma once

// Records of the RIP queue, the RIP output list and the printer send that the
// runtime service holds as whole values: the requests and the running jobs,
// the outputs' records, and what a send is started with, shares with the UI
// thread while it runs and hands back. The RIP-jobs code adds the fields its
// own work needs; the defaults here are the ones the runtime relies on.

#include "gui/runtime/rip_jobs/delivery/printexp_records.h"
#include "gui/runtime/rip_jobs/delivery/tcp_output_records.h"
#include "gui/runtime/runtime_task_records.h"
#include "imaging/import/managed_import_cache.h"
#include "nesting/nesting_records.h"
#include "nesting/vector/nest_build.h"
#include "nesting/vector/preview_image.h"
#include "rip/stream/rip_thread_policy.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"
#include "update/update_manager.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qor::gui::runtime {

// A nest file that a nest job does not print, and why in the operator's words.
struct LeftOutRow {
  std::string row_id;
  std::string reason;
};

struct RuntimeRipJobRequest {
  std::uint64_t job_number = 0;  // the job id
  std::string queue_row_id;  // "queue:" followed by a number
  std::string row_id;  // the preparation row the job was made from
  std::string title;
  bool single_image = false;  // one image ripped alone; else laid-out sheets
  std::vector<std::string> source_paths;  // single image: the file to rip is the first
  std::string output_path;  // single image: the print file
  std::vector<NestingSheet> sheets;  // sheet job: the layout
  std::string output_base_path;  // sheet job: without extension
  float item_width_in = 0.0f;   // single image: printed size
  float item_height_in = 0.0f;
  float sheet_width_in = 0.0f;  // the request builder stores at least 0.01
  RipSettings rip_settings;
  JobSettings job_settings;
  bool send_to_printer = false;  // the files go to the printer over TCP
  bool output_path_changed = false;  // set by the output path planning
  TcpOutputEndpoint endpoint;
  std::int32_t copies = 1;
  double scale = 1.0;
  std::vector<qtui::PreviewSheet> preview_sheets;  // handed on to the output's preview store
  // Sheet job: the sources of the designs on the preview sheets that had no
  // thumbnail yet; the RIP task decodes them.
  std::vector<NestSource> preview_thumbnail_sources;
  // Sheet job: each design the layout could not place, "<name> (<why>)".
  std::vector<std::string> left_out;
  // Nest job: the nest files among them, which stay in the list when the
  // nest leaves it.
  std::vector<LeftOutRow> left_out_rows;
  // Set when queued; until then that of one sheet without pixels.
  RipJobLoad load = make_rip_job_load(false, 1, 0);

  // The file a single image is ripped from; empty when there is none.
  const std::string& source_path() const {
    static const std::string none;
    return source_paths.empty() ? none : source_paths.front();
  }
};

// The file a row is ripped from, as the RIP jobs prepare it.
struct ResolvedRipSource {
  std::string source_path;
  std::int32_t page = 0;
  std::int32_t page_count = 1;
  CropRect crop;  // all 0: no crop
  // The pixel size of the image at source_path that `crop` is measured on;
  // 0 when it is not known.
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  // The image is already cut to the row's processed crop: it is the whole
  // print area of the row.
  bool cut_to_print_area = false;
  std::string error;  // empty on success
};

struct RuntimeRipJobCompletion {
  std::uint64_t job_number = 0;
  std::string queue_row_id;
  std::string row_id;
  std::string title;
  bool ok = false;  // the job finished with its outputs
  bool cancelled = false;
  std::string error;  // the exception text of a failed or cancelled job
  std::string message;  // the summary of a successful job
  std::string status_text = "ready";
  std::int32_t state = 1;
  bool sendable = true;  // the request's send-to-printer flag
  bool save_to_folder = false;
  bool output_path_changed = false;
  bool auto_send = false;  // send to printer with the automatic TCP send on
  std::vector<std::string> output_paths;  // in the runner's order
  std::vector<qtui::PreviewSheet> preview_sheets;
  std::vector<std::string> log_lines;
  std::vector<std::string> left_out;  // the request's designs that are not on the sheets
  std::vector<LeftOutRow> left_out_rows;  // the request's nest files among them
  // A sheet job that failed or was cancelled while it ran keeps the sheets
  // it finished: their files, their sheet numbers (from 1), and "sheets
  // written: 1, 2 of 4; not written: 3, 4" (empty for a job of one file).
  // Its `preview_sheets` are then those of the kept sheets.
  std::vector<std::string> kept_output_paths;
  std::vector<std::uint32_t> kept_sheet_numbers;
  std::string sheets_account;
};

// Whether the held RIP requests may be queued under the update policy:
// allowed unless a mandatory update is required.
struct PreRipPolicyGuardResult {
  bool allowed = true;
  UpdateGuardResult guard;
};

struct ActiveRipJob {
  std::uint64_t job_number = 0;
  std::string queue_row_id;
  std::string row_id;
  std::string title;
  SharedFlag cancel;
  std::shared_ptr<std::atomic<int>> progress;
  std::shared_ptr<std::mutex> status_mutex;
  std::shared_ptr<std::string> status;  // "Starting RIP..." when started
  std::int32_t state = -1;
  std::string state_text;
  std::int32_t copies = 1;
  std::int32_t sheets = 1;
  std::uint64_t started_order = 0;
  double scale = 1.0;
  // The 5 % step and the status text last written to the message ring.
  std::int32_t last_logged_progress = -1;
  std::string last_logged_status;
  RipJobLoad load = make_rip_job_load(false, 1, 0);  // the request's, for the dispatch
  std::future<RuntimeRipJobCompletion> result;
};
using RuntimeActiveRipJob = ActiveRipJob;

struct RuntimeRipOutputRecord {
  std::vector<std::string> output_paths;
  std::vector<qtui::PreviewSheet> preview_sheets;
  std::vector<std::string> child_ids;
  std::string preview_title;
  std::string record_kind;
  std::string record_parent_id;
  std::uint64_t order = 0;
  bool prepared_for_tcp = false;
  bool sendable = true;
  bool save_to_folder = false;
  // How far the latest send of the output got with the printer: when it
  // connected (local time, "2026-12-28T01:02:03"; empty while it has not), the bytes the printer
  // had acknowledged and the bytes of the send. Written to "state.json"
  // while the send runs, so a start after a kill can say how far it got.
  std::string send_connected_at;
  std::uint64_t send_taken_bytes = 0;
  std::uint64_t send_total_bytes = 0;
  // The files of a group its latest send delivered whole; a resend of the
  // group sends only the others.
  std::vector<std::string> sent_files;
  // The output of a job that failed or was cancelled after finishing some of
  // its sheets: the job's sheet number (from 1) of each output path, and
  // "sheets written: 1, 3 of 4; not written: 2, 4". Both empty for the
  // output of a job that completed.
  std::vector<std::uint32_t> sheet_numbers;
  std::string sheets_account;
  // Registered for the automatic send, which has not begun: a start after a
  // kill sends it (when the automatic send is on). Cleared by every send
  // state but "Queued".
  bool auto_send = false;
  // The hot-folder source versions the output was made from, in the same
  // write of the state file that first lists it: whatever stops the program
  // after that write, the next start knows them printed.
  std::vector<HotFolderProcessedSource> sources;
};

// One RIP output of a printer send. The send task's field names hold where
// the item builder speaks of `row_ids` (here `output_ids`) and
// `file_owner_ids` (here `file_output_ids`).
struct TcpOutputSendItem {
  std::string id;                       // the output id the item was built from
  std::vector<std::string> output_ids;  // the rows this item stands for: id with its group's rows
  std::string title;                    // the output's title, else id
  std::vector<std::string> files;       // print files in order; none twice in one send
  // One list per file: the outputs the file belongs to (a group's children
  // that list it, else the item's own id).
  std::vector<std::vector<std::string>> file_output_ids;
  std::uint64_t total_bytes = 0;
};

// Shared by the UI thread and the send task; ids are only ever added.
struct RuntimeTcpOutputSendCancelState {
  std::mutex mutex;
  std::set<std::string> cancelled_ids;  // item ids and output ids
  std::uint64_t requests = 0;
};

struct RuntimeTcpOutputSendProgress {
  std::uint64_t revision = 0;  // the updates count after the update that wrote it
  std::string item_id;
  std::vector<std::string> output_ids;
  std::vector<std::vector<std::string>> file_output_ids;
  std::string title;
  std::string file_name;
  std::uint64_t item_number = 0;  // from 1
  std::uint64_t item_count = 0;
  std::uint64_t file_number = 0;  // from 1, within the item
  std::uint64_t file_count = 0;
  std::uint64_t item_bytes = 0;
  std::uint64_t item_total_bytes = 0;
  std::uint64_t file_bytes = 0;
  std::uint64_t file_total_bytes = 0;
  std::int32_t item_percent = 0;
  std::int32_t file_percent = 0;
  bool waiting = false;  // the whole file is written; the controller's answer is awaited
  bool connected = false;  // the connection for the file is up
  std::uint64_t connection_number = 0;  // from 1, one per file the task connected for
  std::uint64_t item_taken_bytes = 0;  // bytes of the item the printer acknowledged
  std::uint64_t file_taken_bytes = 0;  // bytes of the file the printer acknowledged
};

// Shared by the send task (writer) and the UI thread (reader).
struct RuntimeTcpOutputSendProgressState {
  std::mutex mutex;
  std::uint64_t updates = 0;
  RuntimeTcpOutputSendProgress progress;
  // The UI thread's answer to a new connection: the connection number it has
  // recorded in "state.json". The task sends no byte of a file before its
  // connection is recorded (or a short wait has passed), so a start after a
  // kill tells a send that never put a byte out from one that may have.
  std::uint64_t connections_recorded = 0;
  std::condition_variable recorded;
};

// The outcome of one item of a send.
struct TcpOutputSendItemResult {
  TcpOutputSendItem item;
  bool ok = false;         // no file failed
  bool cancelled = false;  // some file was cancelled
  std::string error;
  std::string failed_file;
  std::uint64_t sent_files = 0;
  std::uint64_t failed_file_index = 0;
  std::vector<bool> file_sent;       // one per file
  std::vector<bool> file_cancelled;  // cancelled before it was written completely
  // Sent, and the controller closed or reset the connection after the whole
  // file: only such files may be deleted after the send.
  std::vector<bool> file_confirmed;
  // The whole file went out, but the connection ended before the printer
  // acknowledged its last bytes: it may have printed it, or not.
  std::vector<bool> file_unconfirmed;
  std::vector<std::uint64_t> file_taken_bytes;  // what the printer acknowledged of each file
  bool unreachable = false;  // the failed file found no printer to connect to
};

struct TcpOutputVerificationRecord {
  TcpOutputSendItem item;
  std::uint64_t file_index = 0;
  PrintExpCaptureVerification verification;
};

struct RuntimeTcpOutputSendCompletion {
  bool ok = true;  // no file failed or was cancelled
  bool cancelled = false;
  std::vector<TcpOutputSendItemResult> results;          // one per item reached
  std::vector<TcpOutputVerificationRecord> verifications;  // in send order
};

// Everything the send task works with, copied into it when it starts.
struct TcpOutputSendJob {
  TcpOutputEndpoint endpoint;
  std::string endpoint_text;  // host + ":" + port
  std::vector<TcpOutputSendItem> items;
  PrintExpCaptureOptions capture;
  std::shared_ptr<RuntimeTcpOutputSendCancelState> cancel_state;
  std::shared_ptr<RuntimeTcpOutputSendProgressState> progress_state;
  // The UI thread records each connection (the service's sends): the first
  // byte of a file waits this long at most for that record (see
  // `connections_recorded`); 0: nothing records, nothing waits.
  std::chrono::milliseconds connection_record_wait{0};
};

// The one send in progress. It is running while `completion` is valid and
// not ready.
struct RuntimeTcpOutputSendSlot {
  std::string endpoint_text;
  std::vector<TcpOutputSendItem> items;
  bool delete_after_send = false;
  std::shared_ptr<RuntimeTcpOutputSendCancelState> cancel_state;
  std::shared_ptr<RuntimeTcpOutputSendProgressState> progress_state;
  std::uint64_t applied_revision = 0;
  std::future<RuntimeTcpOutputSendCompletion> completion;
};

}  // namespace qor::gui::runtime
