#pragma once

// The records the runtime service keeps for its background work: what a task
// is started with, the slot of a running task, what it hands back to the UI
// thread, and the finished RIP outputs and printer sends. Plain values; the
// tasks that fill them come with the workspace, RIP-jobs and update code.

#include "ai/background/background_removal_settings.h"
#include "ai/upscale/ai_upscale_run.h"
#include "gui/runtime/rip_jobs/rip_job_records.h"
#include "gui/runtime/workspace/previews/shown_nest_layout.h"
#include "imaging/import/managed_import_cache.h"
#include "imaging/source_identity.h"
#include "nesting/vector/nest_build.h"
#include "nesting/vector/preview_image.h"
#include "settings/image_processing_settings.h"

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <future>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qor::gui::runtime {

using SteadyTime = std::chrono::steady_clock::time_point;
using SharedFlag = std::shared_ptr<std::atomic<bool>>;

// The one waiting nesting preview (a newer request replaces it).
struct PendingNestingPreview {
  std::uint64_t generation = 0;
  std::string row_id;
  std::string source_text;  // the row's title
  std::int64_t mode = 0;    // non-zero: the sources carry their preview rasters
  std::uint64_t max_sheets = 0;
  SteadyTime queued_at{};
  SteadyTime due_at{};
};

// The nest build of a preview: at most 8 sheets, ungrouped, no cancel hook.
NestBuildRequest default_nesting_preview_build();

// A self-contained nest build of one preparation row (a nest, or a file in
// several copies): everything the build reads is copied in, so it can run
// on any thread. It is also what the nesting preview task is started with.
struct RowNestBuildRequest {
  std::string row_id;
  std::string row_title;
  bool vector = false;          // nest mode "vector" or "vector_grouped"
  std::int64_t prepare_ms = 0;  // time spent making this request
  NestBuildRequest request = default_nesting_preview_build();
};
using RuntimeNestingPreviewTaskRequest = RowNestBuildRequest;

// Sees each nest build of a row on the thread that ran it: the request, and
// the result before the runtime uses it. Empty in the program; tests count,
// hold or reshape builds through it.
using NestBuildHook = std::function<void(const RowNestBuildRequest&, NestBuildResult&)>;

struct ScheduledNestingPreview {
  std::uint64_t generation = 0;
  SharedFlag cancel;  // created on start when absent
  SteadyTime queued_at{};
  RuntimeNestingPreviewTaskRequest request;
};

struct RuntimeNestingPreviewCompletion {
  std::uint64_t generation = 0;
  std::string row_id;
  std::string row_title;
  NestBuildResult result;
};

// How far the running nest build has come: the nester's passes, written by
// the build's thread, read by the snapshot.
struct NestPassProgress {
  std::atomic<int> done{0};
  std::atomic<int> passes{0};
};

struct NestingPreviewTaskSlot {
  ScheduledNestingPreview scheduled;
  SharedFlag cancel;
  std::shared_ptr<NestPassProgress> passes;
  SteadyTime queued_at{};
  SteadyTime started_at{};
  std::future<RuntimeNestingPreviewCompletion> result;
  std::future<void> runner;  // what the preview task launcher returned
  NestLayoutBasis layout_basis;  // what the task's build was made from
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

struct PreviewCacheEntry {
  bool ready = false;
  bool loading = false;
  std::uint64_t generation = 0;  // raised on every reset so a late result is recognised
  std::string key;
  std::string label;
  qtui::PreviewImage image;
};

struct PreviewEffectState {
  ImageProcessingSettings image_processing;
  BackgroundRemovalSettings background_removal;
  std::uint64_t hint_revision = 0;
  bool background_removal_enabled = false;
  bool halftone_enabled = false;
  bool knockout_enabled = false;
  bool processed_crop_enabled = false;
};

using PixelRect = std::array<std::uint32_t, 4>;  // x, y, width, height

// What the metadata probe found out about one page of a source file.
struct RuntimeFilePreviewMeta {
  std::string path;
  std::uint32_t page = 0;
  std::uint32_t page_count = 1;
  std::uint8_t source_format = 0;  // the image probe's format code; 3 is a PDF page
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  float dpi_x = 96.0f;
  float dpi_y = 96.0f;
  float width_in = 0.0f;  // of the active crop when there is one
  float height_in = 0.0f;
  std::uint8_t channel_count = 0;
  std::uint8_t channel_flag = 0;    // the probe's byte after the count, carried unchanged
  bool has_extra_channels = false;  // white, spot or more than four channels: not printable as probed
  PixelRect detected_crop{0, 0, 0, 0};  // visible content, when smaller than the page
  PixelRect active_crop{0, 0, 0, 0};    // the same box while auto crop is on
  SourceIdentitySnapshot identity;
  bool identity_pinned = false;  // the row's first recorded identity, kept across later probes
  bool hotfolder_source = false;  // the row came from the hot folder; kept with the identity
  bool valid = false;            // set when width_in and height_in are both above 0
  std::string error;             // why the file could not be probed (the reader's text)
};

// One decoded preview raster, or why there is none.
struct RuntimeThumbnailPreview {
  qtui::PreviewImage image;
  bool has_transparency = false;       // an alpha or white channel, or a pixel not fully opaque
  bool has_soft_alpha = false;         // some alpha from 15 to 240; never for PDF pages
  float soft_alpha_percent = 0.0f;     // of the pixels that are not fully transparent
  PixelRect content_box{0, 0, 0, 0};  // visible pixels in source pixels, when smaller than the image
  bool ok = false;
  std::string error;
  std::uint32_t decoded_width = 0;  // the image's size
  std::uint32_t decoded_height = 0;
  bool scaled = false;  // smaller than the source
  bool from_cache = false;
  std::int32_t decode_ms = 0;  // reading and sampling
  std::int32_t scale_ms = 0;   // converting and packing
  std::int32_t total_ms = 0;
  std::int64_t source_pixels = 0;
  std::int64_t decoded_pixels = 0;
  std::string label;
};

struct RuntimeFilePreviewCompletion {
  RuntimeFilePreviewMeta meta;
  RuntimeThumbnailPreview thumbnail;
  bool is_thumbnail = false;  // true "thumbnail", false "metadata"
};

// What one AI-upscaled preview run hands back: `ok` when `image` holds the
// decoded upscaled file at `output_path`; `message` says why not.
struct RuntimeAiUpscaleCompletion {
  std::uint64_t generation = 0;  // the run's generation; a stale one is dropped
  std::string row_id;
  std::string output_path;
  bool ok = false;
  bool from_cache = false;  // read from the upscale cache, the upscaler not run
  std::string message;
  qtui::PreviewImage image;
  AiUpscaleRunResult run;  // what the upscaler reported
};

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

// The AI-pack download plan of the install worker.
struct AiPackDownloadPlan {
  std::string download_url;
  std::string fallback_url;
  std::string destination_path;
  std::string source_label = "primary";  // "rf_fallback" when retried from the mirror
  std::string fallback_label = "rf_fallback";
  std::function<void(const std::string&, std::uint64_t, std::uint64_t, double)> progress;
  std::function<bool()> cancel;
};

}  // namespace qor::gui::runtime
