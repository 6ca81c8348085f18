#pragma once

// Records of the RIP queue and the printer send that the runtime service holds
// as whole values. The RIP-jobs code adds the fields its own work needs; the
// defaults here are the ones the runtime relies on.

#include "nesting/nesting_records.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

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
  std::string queue_row_id;  // "queue:" followed by a number
  std::string row_id;
  std::string title;
  bool single_image = false;  // one image ripped alone; else laid-out sheets
  std::vector<std::string> source_paths;
  std::string output_path;  // single image: the print file
  std::vector<NestingSheet> sheets;  // sheet job: the layout
  std::string output_base_path;  // sheet job: without extension
  RipSettings rip_settings;
  JobSettings job_settings;
  bool send_to_printer = false;  // the files go to the printer over TCP
  bool output_path_changed = false;  // set by the output path planning
  TcpOutputEndpoint endpoint;
  std::int32_t copies = 1;
  std::uint64_t job_number = 0;
  double scale = 1.0;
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
  std::string queue_row_id;
  std::string row_id;
  std::string title;
  std::string message;
  std::string status_text = "ready";
  std::int32_t state = 1;
  std::vector<std::string> output_paths;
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

// Whether the held RIP requests may be queued under the update policy.
struct PreRipPolicyGuardResult {
  bool allowed = true;
  std::int32_t guard_state = 0;
  std::string message;
};

}  // namespace qor::gui::runtime
