/*
 * Decides whether a sent file arrived unchanged by comparing it with the captures over several
 * passes. The receive log is read once beforehand, and its latest session with the sent size helps
 * to narrow the candidates. An exact match ends the search at once; otherwise the best-ranked near
 * miss of all passes is reported. The log has the last word in both cases: its totals can turn a
 * match into a failure or replace the code of a near miss. Only an exact match sets ok.
 */
#include "gui/runtime/rip_jobs/delivery/printexp_verify.h"

#include "core/file_paths.h"
#include "gui/runtime/rip_jobs/delivery/printexp_capture.h"
#include "gui/runtime/rip_jobs/delivery/printexp_receive_log.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

namespace qor::gui::runtime {
namespace {

namespace fs = std::filesystem;

std::string receive_log_path(const std::string& log_folder) { return (fs::path(log_folder) / "rp.log").string(); }

// The larger size comes first because the unsigned difference would otherwise wrap.
std::uint64_t size_distance(const PrintExpCaptureComparison& c) {
  return c.source_size > c.candidate_size ? c.source_size - c.candidate_size : c.candidate_size - c.source_size;
}

struct RankedCandidate {
  PrintExpCaptureCandidate candidate;
  PrintExpCaptureComparison comparison;
};

// True when `next` ranks strictly above `best`; on a full tie the earlier
// one stays.
bool ranks_above(const RankedCandidate& next, const RankedCandidate& best) {
  // Equal size outweighs the length of the matching start: a candidate of the right size that
  // differs at byte 10 beats a longer one that differs at byte 5000. After that come the later
  // mismatch, the closer size and the newer file.
  if (next.comparison.size_match != best.comparison.size_match) return next.comparison.size_match;
  if (next.comparison.mismatch_offset != best.comparison.mismatch_offset) {
    return next.comparison.mismatch_offset > best.comparison.mismatch_offset;
  }
  const std::uint64_t next_distance = size_distance(next.comparison);
  const std::uint64_t best_distance = size_distance(best.comparison);
  if (next_distance != best_distance) return next_distance < best_distance;
  return next.candidate.modified > best.candidate.modified;
}

// Changes only the code, for outcomes where ok is already false. The total is tested first, so it
// is the one named when both numbers differ.
void check_receive_disagreement(PrintExpCaptureVerification& v) {
  if (v.has_receive_total && v.receive_total != v.source_size) {
    v.result = "receive_log_total_mismatch";
  } else if (v.has_saved_total && v.saved_total != v.source_size) {
    v.result = "receive_log_saved_size_mismatch";
  }
}

}  // namespace

void PrintExpCaptureVerification::apply_candidate(const PrintExpCaptureCandidate& candidate,
                                                  const PrintExpCaptureComparison& comparison) {
  found_candidate = true;
  exact_match = comparison.exact;
  size_match = comparison.size_match;
  candidate_size = comparison.candidate_size;
  mismatch_offset = comparison.mismatch_offset;
  section_count = candidate.section_count;
  candidate_kind = candidate.kind;
  // Replaces any earlier session name, so this has to run before apply_receive_log, which looks
  // its record up by that name.
  session_name = candidate.session;
  candidate_name = path_filename_utf8(candidate.files.empty() ? candidate.path : candidate.files.front());
}

// Copies only what the record holds, so a size missing from the log stays distinct from a logged
// 0. A session name taken from a candidate is kept.
void PrintExpCaptureVerification::apply_receive_record(const PrintExpReceiveRecord& record) {
  if (session_name.empty()) session_name = record.session;
  if (record.has_total) {
    has_receive_total = true;
    receive_total = record.total;
  }
  if (record.has_saved) {
    has_saved_total = true;
    saved_total = record.saved;
  }
}

void PrintExpCaptureVerification::apply_receive_log(const std::vector<PrintExpReceiveRecord>& records) {
  if (log_folder.empty() || session_name.empty()) return;
  // Held in a named local because `list` may refer to it. An empty `records` can mean that the log
  // had no session at the first reading, so it is read once more.
  const std::vector<PrintExpReceiveRecord> read_again =
      records.empty() ? read_printexp_receive_log(receive_log_path(log_folder)) : std::vector<PrintExpReceiveRecord>{};
  const std::vector<PrintExpReceiveRecord>& list = records.empty() ? read_again : records;
  // Searching backwards finds the latest record when a session occurs more than once.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (it->session == session_name) {
      apply_receive_record(*it);
      return;
    }
  }
}

// Can take back a success: ok becomes false while exact_match stays true, so the two flags may
// differ.
void PrintExpCaptureVerification::check_receive_totals() {
  if (has_receive_total && receive_total != source_size) {
    ok = false;
    result = "receive_log_total_mismatch";
  } else if (has_saved_total && saved_total != source_size) {
    ok = false;
    result = "receive_log_saved_size_mismatch";
  }
}

PrintExpCaptureVerification verify_printexp_capture(const std::string& sent_path,
                                                    const PrintExpCaptureOptions& options) {
  return verify_printexp_capture(sent_path, options,
                                 [](std::chrono::milliseconds span) { std::this_thread::sleep_for(span); });
}

PrintExpCaptureVerification verify_printexp_capture(const std::string& sent_path,
                                                    const PrintExpCaptureOptions& options, const PrintExpWait& wait) {
  PrintExpCaptureVerification v;
  v.enabled = options.enabled;
  if (!v.enabled) {
    v.result = "disabled";
    return v;
  }
  v.source_name = file_name_utf8(sent_path);
  std::error_code ec;
  // A directory or a path that cannot be examined also counts as a missing source.
  if (sent_path.empty() || !fs::is_regular_file(sent_path, ec)) {
    v.result = "source_missing";
    return v;
  }
  v.source_size = file_size_or_zero(sent_path);

  std::string error;
  if (!resolve_printexp_capture_folder(options.capture_folder, v.capture_folder, v.log_folder, &error)) {
    v.result = error.empty() ? "capture_folder_invalid" : error;
    return v;
  }
  // Must outlive `hint`, which points into it. Without a log folder the check goes on with no
  // records and no hint.
  const std::vector<PrintExpReceiveRecord> records =
      v.log_folder.empty() ? std::vector<PrintExpReceiveRecord>{} : read_printexp_receive_log(receive_log_path(v.log_folder));
  const PrintExpReceiveRecord* hint = nullptr;
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    if (it->has_total && it->total == v.source_size) {
      hint = &*it;
      break;
    }
  }
  const std::string hint_session = hint != nullptr ? hint->session : std::string();

  const std::int32_t passes = std::max<std::int32_t>(1, options.attempts);
  std::optional<RankedCandidate> best;
  for (std::int32_t pass = 0; pass < passes; ++pass) {
    // Listed anew on each pass, so captures that appear or grow during the waits are seen.
    const auto listed = list_printexp_capture_candidates(v.capture_folder, options.max_candidates);
    for (const auto& candidate : filter_capture_candidates(listed, options, hint_session)) {
      RankedCandidate next{candidate, compare_capture_candidate(sent_path, candidate)};
      if (next.comparison.exact) {
        v.apply_candidate(next.candidate, next.comparison);
        v.ok = true;
        v.result = "exact_match";
        // The order matters: the candidate supplies the session, the log then supplies its totals,
        // and the check of those totals may clear the ok set above.
        v.apply_receive_log(records);
        v.check_receive_totals();
        return v;
      }
      // The best is kept across passes, so the reported numbers may come from an earlier pass than
      // the last.
      if (!best || ranks_above(next, *best)) best = std::move(next);
    }
    // There is no wait after the last pass: 8 attempts at 250 ms wait seven times, 1750 ms in all.
    // With an empty `wait` the passes follow each other directly.
    if (pass + 1 < passes && options.attempt_delay_ms > 0 && wait) {
      wait(std::chrono::milliseconds(options.attempt_delay_ms));
    }
  }

  if (best) {
    v.apply_candidate(best->candidate, best->comparison);
    v.apply_receive_log(records);
    // A near miss keeps its own code if its size matches or its mismatch lies at or beyond this
    // offset. For a source of 1000000 bytes that is 65536: with a different size, a mismatch at
    // 70000 counts as close and one at 300 as unmatched. For a source of 2000 bytes the limit is
    // 2000.
    const std::uint64_t close_offset = std::min<std::uint64_t>(best->comparison.source_size, kPrintExpCompareBufferBytes);
    if (best->comparison.size_match || best->comparison.mismatch_offset >= close_offset) {
      v.result = best->comparison.result.empty() ? "capture_mismatch" : best->comparison.result;
    } else {
      v.result = "capture_candidate_unmatched";
    }
    check_receive_disagreement(v);
    return v;
  }
  v.result = "capture_not_found";
  // The hint was chosen because its total equals the source size, so here only its saved size can
  // change the code.
  if (hint != nullptr) {
    v.apply_receive_record(*hint);
    check_receive_disagreement(v);
  }
  return v;
}

}  // namespace qor::gui::runtime
