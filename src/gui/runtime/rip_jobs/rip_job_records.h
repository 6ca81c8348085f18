#pragma once

// Records of the RIP queue and the printer send that the runtime service holds
// as whole values. The RIP-jobs code adds the fields its own work needs; the
// defaults here are the ones the runtime relies on.

#include "nesting/nesting_records.h"
#include "nesting/vector/preview_image.h"
#include "rip/stream/rip_thread_policy.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"
#include "update/update_manager.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qor::gui::runtime {

struct TcpOutputEndpoint {
  std::string host = "127.0.0.1";
  std::uint16_t port = 9100;
  bool safe_transfer_speed = true;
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
};

// What the sender reports after each piece of one file it wrote.
struct TcpOutputProgress {
  std::uint64_t bytes = 0;  // bytes of the file handed to the socket so far
  std::uint64_t total = 0;  // the file's size at the start; 0 while unknown
  float percent = 0.0f;     // at most 100; 100 when the total is 0
};

struct TcpOutputDiagnostic {
  std::string stage;
  std::uint64_t bytes = 0;
  std::uint64_t socket_bytes = 0;
  std::uint64_t total = 0;
  std::uint64_t size_before = 0;
  std::uint64_t size_after = 0;
  std::uint64_t chunks = 0;
  std::uint64_t writes = 0;
  std::int32_t socket_error = 0;
  std::int64_t write_before = 0;  // file write times, 0 when unknown
  std::int64_t write_after = 0;
  std::string detail;
};

// One entry of the printer's receiving software's capture folder.
struct PrintExpCaptureEntry {
  std::string name;
  std::uint64_t size = 0;
  std::int64_t write_time = 0;
  std::uint64_t file_count = 0;
  std::string kind;
  std::string detail;
};

// What the capture folder held at one moment.
struct PrintExpCaptureSnapshot {
  bool enabled = false;
  bool ok = false;
  std::string reason;  // "disabled" when not enabled
  std::string location;
  std::vector<PrintExpCaptureEntry> entries;
};

// The comparison of a sent print file with what the printer's receiving
// software saved.
struct PrintExpCaptureVerification {
  bool enabled = false;
  bool ok = false;
  bool found_candidate = false;
  bool exact_match = false;
  bool size_match = false;
  std::string result;
  std::string source_name;
  std::string candidate_name;
  std::string candidate_kind;  // "file" or "sections"
  std::string session_name;
  std::string capture_folder;
  std::string log_folder;
  std::uint64_t source_size = 0;
  std::uint64_t candidate_size = 0;
  std::uint64_t mismatch_offset = 0;
  std::uint64_t section_count = 0;
  bool has_receive_total = false;
  bool has_saved_total = false;
  std::uint64_t receive_total = 0;
  std::uint64_t saved_total = 0;
};

// Whether the held RIP requests may be queued under the update policy:
// allowed unless a mandatory update is required.
struct PreRipPolicyGuardResult {
  bool allowed = true;
  UpdateGuardResult guard;
};

}  // namespace qor::gui::runtime
