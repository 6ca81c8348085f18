#pragma once

// Records of the check of what PrintExp, the printer's receiving program,
// captured of a sent print file. PrintExp runs outside this system; its
// folder is only ever read. Outcomes are short lower-case codes beside an
// `ok` flag: file-system problems become codes, never exceptions.
//
// The records shared with the printer send keep the send's field names:
// the options' capture_folder, attempt_delay_ms, before_send and
// changed_roots are the configured folder, the wait between passes, the
// snapshot taken before the send and the capture paths found changed early
// in the send. A snapshot keeps its outcome code in `reason` and the
// resolved capture folder in `location`; an entry's `name` is the capture's
// path, `write_time` its clamped modification time, `file_count` its number
// of section files and `detail` its session.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace qor::gui::runtime {

// One capture as a snapshot remembers it.
struct PrintExpCaptureEntry {
  std::string name;  // the capture's path
  std::uint64_t size = 0;
  std::int64_t write_time = 0;  // file-time ticks, negative times stored as 0
  std::uint64_t file_count = 0;
  std::string kind;    // "file" or "sections"
  std::string detail;  // the session
};

// What the capture folder held at one moment.
struct PrintExpCaptureSnapshot {
  bool enabled = false;
  bool ok = false;
  std::string reason;    // "disabled", "ok" or a folder code
  std::string location;  // the resolved capture folder
  std::vector<PrintExpCaptureEntry> entries;
};

// The options of one check.
// The send task's names hold where the check speaks of `folder`
// (`capture_folder`), `delay_ms` (`attempt_delay_ms`), `before_send_snapshot`
// (`before_send`) and `changed_paths` (`changed_roots`).
struct PrintExpCaptureOptions {
  bool enabled = false;
  std::string capture_folder;  // as configured: the PrintExp root, its "temp" or its "Log"
  std::int32_t attempts = 8;   // passes; fewer than 1 make one
  std::int32_t attempt_delay_ms = 250;
  std::uint64_t max_candidates = 40;  // per pass; 0 = no limit
  PrintExpCaptureSnapshot before_send;     // per file: taken before it was sent
  std::vector<std::string> changed_roots;  // per file: capture paths the early snapshot found changed
};

// One session of the receive log "rp.log".
struct PrintExpReceiveRecord {
  std::string session;
  bool has_total = false;
  bool has_saved = false;
  std::uint64_t total = 0;
  std::uint64_t saved = 0;
};

// One capture that may hold the sent file.
struct PrintExpCaptureCandidate {
  std::vector<std::filesystem::path> files;  // in comparison order
  std::filesystem::path path;                // the capture file or the session folder
  std::int64_t modified = std::numeric_limits<std::int64_t>::min();  // file-time ticks
  std::uint64_t size = 0;
  std::uint64_t section_count = 0;
  std::string kind;
  std::string session;
};

struct PrintExpCaptureComparison {
  bool exact = false;
  bool size_match = false;
  std::uint64_t source_size = 0;
  std::uint64_t candidate_size = 0;
  std::uint64_t mismatch_offset = 0;
  std::string result;
};

// The outcome of one check.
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

  // The candidate's findings; source_size, ok and result stay.
  void apply_candidate(const PrintExpCaptureCandidate& candidate, const PrintExpCaptureComparison& comparison);
  void apply_receive_record(const PrintExpReceiveRecord& record);
  // The last record of session_name, read again from log_folder when
  // `records` is empty; only with a log folder and a session.
  void apply_receive_log(const std::vector<PrintExpReceiveRecord>& records);
  // A receive total or a saved size other than source_size fails the check.
  void check_receive_totals();
};

}  // namespace qor::gui::runtime
