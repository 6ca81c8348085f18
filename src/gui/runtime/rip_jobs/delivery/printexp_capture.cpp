/*
 * Finds captures in a folder and checks one byte by byte against the file that was sent. A
 * candidate is either a single capture file or a subfolder of section files, and the listing gives
 * candidates newest first. A snapshot records their state, so that a later filter can keep the
 * ones that are new or changed since, with a session name to narrow them further. The comparison
 * reads a candidate's files in order as one continuous stream. Nothing is cached between calls:
 * sizes and times are those on disk when a candidate was made.
 */
#include "gui/runtime/rip_jobs/delivery/printexp_capture.h"

#include "core/ascii_text.h"
#include "core/file_paths.h"
#include "gui/runtime/rip_jobs/delivery/printexp_receive_log.h"
#include "gui/runtime/rip_jobs/delivery/tcp_output_file.h"
#include "platform/file_probe.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <system_error>

namespace qor::gui::runtime {
namespace {

namespace fs = std::filesystem;

// The lowest value, so an unknown time loses every std::max and sorts behind all known times in
// the newest-first list.
constexpr std::int64_t kUnknownTime = std::numeric_limits<std::int64_t>::min();

struct SizeAndTime {
  std::uint64_t size = 0;
  std::int64_t modified = kUnknownTime;
};

SizeAndTime size_and_time(const fs::path& path) {
  SizeAndTime out;
  std::uint64_t size = 0;
  std::int64_t time = 0;
  if (file_size_and_write_time(path.string(), size, time)) {
    out.size = size;
    out.modified = time;
  }
  return out;
}

std::string lower_file_name(const fs::path& path) { return to_lower_ascii(path_filename_utf8(path)); }

// Directory entries, links followed; unreadable folders and entries give none.
template <typename Visit>
void walk_folder(const fs::path& folder, Visit visit) {
  std::error_code ec;
  fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    std::error_code status_error;
    const fs::file_status status = it->status(status_error);
    if (status_error) continue;
    visit(it->path(), status);
  }
}

std::vector<PrintExpCaptureCandidate> prefer_session_candidates(std::vector<PrintExpCaptureCandidate> candidates,
                                                                const std::string& session) {
  // The session is a preference, not a condition: when no candidate carries it, the whole list
  // comes back instead of an empty one.
  if (session.empty()) return candidates;
  std::vector<PrintExpCaptureCandidate> same;
  for (const auto& c : candidates) {
    if (c.session == session) same.push_back(c);
  }
  return same.empty() ? candidates : same;
}

}  // namespace

bool is_capture_section_file(const fs::path& path) {
  const std::string name = lower_file_name(path);
  return name.find("section") != std::string::npos && name.ends_with(".prn");
}

bool is_capture_file(const fs::path& path) {
  // Section files also end in .prn, so they are ruled out first. One lying directly in the capture
  // folder is therefore no candidate at all; sections count only through their subfolder.
  if (is_capture_section_file(path)) return false;
  const std::string name = lower_file_name(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string extension = name.substr(dot);
  return extension == ".prt" || extension == ".prn" || extension == ".raw" || extension == ".bin";
}

std::uint32_t capture_section_number(const std::string& file_name) {
  // The search is for lower case, so callers pass a lowered name. Seven is the length of
  // "section", and anything between it and the first digit is skipped: "section_012.prn" gives 12.
  const std::size_t at = file_name.find("section");
  if (at == std::string::npos) return kNoCaptureSection;
  std::size_t i = at + 7;
  while (i < file_name.size() && (file_name[i] < '0' || file_name[i] > '9')) ++i;
  if (i == file_name.size()) return kNoCaptureSection;
  std::uint32_t value = 0;
  while (i < file_name.size() && file_name[i] >= '0' && file_name[i] <= '9') {
    value = value * 10 + static_cast<std::uint32_t>(file_name[i++] - '0');
  }
  return value;
}

bool capture_section_less(const fs::path& a, const fs::path& b) {
  const std::string name_a = path_filename_utf8(a);
  const std::string name_b = path_filename_utf8(b);
  const auto number_a = static_cast<std::int32_t>(capture_section_number(to_lower_ascii(name_a)));
  const auto number_b = static_cast<std::int32_t>(capture_section_number(to_lower_ascii(name_b)));
  // Comparing numbers instead of text puts section2 before section10. Equal numbers, such as 1 and
  // 01, fall back to the name as spelled, which keeps the order definite for std::sort.
  if (number_a != number_b) return number_a < number_b;
  return name_a < name_b;
}

PrintExpCaptureCandidate make_file_capture_candidate(const fs::path& path) {
  PrintExpCaptureCandidate c;
  const SizeAndTime st = size_and_time(path);
  c.files = {path};
  c.path = path;
  c.modified = st.modified;
  c.size = st.size;
  c.section_count = 1;
  c.kind = "file";
  // For a file directly in the capture folder this is the capture folder's own name.
  c.session = path_filename_utf8(path.parent_path());
  return c;
}

PrintExpCaptureCandidate make_sections_capture_candidate(const fs::path& folder) {
  PrintExpCaptureCandidate c;
  c.path = folder;
  c.kind = "sections";
  c.session = path_filename_utf8(folder);
  // The folder's own time is the starting point and the files can only raise it, so a section
  // rewritten in place still makes the candidate newer.
  c.modified = size_and_time(folder).modified;
  walk_folder(folder, [&](const fs::path& entry, const fs::file_status& status) {
    if (fs::is_regular_file(status) && is_capture_section_file(entry)) c.files.push_back(entry);
  });
  // Directory order is unspecified, while the gap check matches numbers to positions and the
  // comparison joins the files in this order.
  std::sort(c.files.begin(), c.files.end(), capture_section_less);
  for (const auto& file : c.files) {
    const SizeAndTime st = size_and_time(file);
    c.size += st.size;
    c.modified = std::max(c.modified, st.modified);
  }
  c.section_count = c.files.size();
  return c;
}

std::vector<PrintExpCaptureCandidate> list_printexp_capture_candidates(const std::string& capture_folder,
                                                                       std::uint64_t max_count) {
  std::vector<PrintExpCaptureCandidate> candidates;
  std::error_code ec;
  if (!fs::is_directory(capture_folder, ec)) return candidates;
  walk_folder(capture_folder, [&](const fs::path& entry, const fs::file_status& status) {
    if (fs::is_directory(status)) {
      PrintExpCaptureCandidate c = make_sections_capture_candidate(entry);
      // A subfolder without section files is dropped, even when it holds whole capture files,
      // since the walk goes no deeper.
      if (!c.files.empty()) candidates.push_back(std::move(c));
    } else if (fs::is_regular_file(status) && is_capture_file(entry)) {
      candidates.push_back(make_file_capture_candidate(entry));
    }
  });
  std::sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    if (a.modified != b.modified) return a.modified > b.modified;
    return a.size > b.size;
  });
  // Cutting after the sort keeps the newest candidates; zero means no limit.
  if (max_count != 0 && candidates.size() > max_count) candidates.resize(static_cast<std::size_t>(max_count));
  return candidates;
}

PrintExpCaptureEntry make_capture_snapshot_entry(const PrintExpCaptureCandidate& candidate) {
  PrintExpCaptureEntry e;
  e.name = candidate.path.string();
  e.size = candidate.size;
  // An unknown time becomes 0 here. capture_candidate_changed clamps in the same way; if only one
  // side did, a candidate without a readable time would count as changed at every check.
  e.write_time = std::max<std::int64_t>(candidate.modified, 0);
  e.file_count = candidate.section_count;
  e.kind = candidate.kind;
  e.detail = candidate.session;
  return e;
}

PrintExpCaptureSnapshot snapshot_printexp_capture(const PrintExpCaptureOptions& options) {
  PrintExpCaptureSnapshot snapshot;
  snapshot.enabled = options.enabled;
  if (!options.enabled) {
    snapshot.reason = "disabled";
    return snapshot;
  }
  std::string capture;
  std::string log;
  std::string error;
  if (!resolve_printexp_capture_folder(options.capture_folder, capture, log, &error)) {
    snapshot.reason = error.empty() ? "capture_folder_invalid" : error;
    return snapshot;
  }
  snapshot.location = capture;
  // No limit here, because a candidate left out of the snapshot would later look new. An empty
  // folder still gives a valid snapshot, against which each later candidate counts as changed.
  for (const auto& c : list_printexp_capture_candidates(capture, 0)) {
    snapshot.entries.push_back(make_capture_snapshot_entry(c));
  }
  snapshot.ok = true;
  snapshot.reason = "ok";
  return snapshot;
}

bool capture_candidate_changed(const PrintExpCaptureCandidate& candidate, const PrintExpCaptureSnapshot& snapshot) {
  // Without a valid snapshot nothing can be shown to be unchanged, so every candidate counts as
  // changed. Otherwise entries are found by path, and one more section is enough: 3 files before
  // and 4 now is a change.
  if (!snapshot.ok) return true;
  const std::string path = candidate.path.string();
  const auto it = std::find_if(snapshot.entries.begin(), snapshot.entries.end(),
                               [&](const PrintExpCaptureEntry& e) { return e.name == path; });
  if (it == snapshot.entries.end()) return true;
  return it->size != candidate.size || it->write_time != std::max<std::int64_t>(candidate.modified, 0) ||
         it->file_count != candidate.section_count || it->kind != candidate.kind;
}

std::vector<PrintExpCaptureCandidate> filter_capture_candidates(const std::vector<PrintExpCaptureCandidate>& candidates,
                                                                const PrintExpCaptureOptions& options,
                                                                const std::string& session) {
  std::vector<PrintExpCaptureCandidate> kept;
  // The first source present decides: named roots, then the snapshot, then the session alone. A
  // later one is not tried when an earlier one keeps nothing. With roots or a snapshot the session
  // only narrows the result; alone it is strict and may leave an empty list.
  if (!options.changed_roots.empty()) {
    for (const auto& c : candidates) {
      const std::string path = c.path.string();
      // Paths are compared as exact text, so a root must be spelled as the listing spells it.
      if (std::find(options.changed_roots.begin(), options.changed_roots.end(), path) != options.changed_roots.end()) {
        kept.push_back(c);
      }
    }
    return prefer_session_candidates(std::move(kept), session);
  }
  if (options.before_send.ok) {
    for (const auto& c : candidates) {
      if (capture_candidate_changed(c, options.before_send)) kept.push_back(c);
    }
    return prefer_session_candidates(std::move(kept), session);
  }
  if (!session.empty()) {
    for (const auto& c : candidates) {
      if (c.session == session) kept.push_back(c);
    }
    return kept;
  }
  return candidates;
}

bool find_missing_capture_section(const PrintExpCaptureCandidate& candidate, std::uint64_t& bytes_before) {
  bytes_before = 0;
  if (candidate.kind != "sections") return false;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < candidate.files.size(); ++i) {
    const std::string name = to_lower_ascii(path_filename_utf8(candidate.files[i]));
    // Sorted sections must be numbered 0, 1, 2 and so on, matching their positions. With sections
    // 0, 1 and 3 of 100 bytes each, position 2 holds number 3, so the gap starts at byte 200. A
    // repeated number trips this too; a section missing at the end does not, and is left to the
    // size comparison.
    if (capture_section_number(name) != i) {
      bytes_before = bytes;
      return true;
    }
    bytes += size_and_time(candidate.files[i]).size;
  }
  return false;
}

PrintExpCaptureComparison compare_capture_candidate(const std::string& sent_path,
                                                    const PrintExpCaptureCandidate& candidate) {
  PrintExpCaptureComparison out;
  out.source_size = file_size_or_zero(sent_path);
  out.candidate_size = candidate.size;
  out.size_match = out.source_size == out.candidate_size;

  std::uint64_t before_gap = 0;
  // Checked before any bytes are compared, since after a gap every later section would be held
  // against the wrong part of the sent file.
  if (find_missing_capture_section(candidate, before_gap)) {
    out.mismatch_offset = before_gap;
    out.result = "capture_sections_missing";
    return out;
  }
  TcpOutputFile source;
  if (!source.open(sent_path)) {
    out.result = "source_open_failed";
    return out;
  }
  std::vector<char> captured(kPrintExpCompareBufferBytes);
  std::vector<char> sent(kPrintExpCompareBufferBytes);
  std::uint64_t compared = 0;
  for (const auto& file : candidate.files) {
    TcpOutputFile capture;
    if (!capture.open(file.string())) {
      out.mismatch_offset = compared;
      out.result = "candidate_open_failed";
      return out;
    }
    for (;;) {
      const std::size_t got = capture.read(captured.data(), captured.size());
      if (got == 0) break;
      // Asking for exactly as many bytes as were captured keeps both streams in step across
      // section borders; the sent file stays open and is never rewound.
      const std::size_t have = source.read(sent.data(), got);
      if (have < got) {
        out.mismatch_offset = compared + have;
        out.result = "size_mismatch";
        return out;
      }
      if (std::memcmp(captured.data(), sent.data(), got) != 0) {
        // The exact position is looked up only once a block is known to differ. After 1000 equal
        // bytes, a difference at index 5 of the block gives offset 1005.
        const auto at = std::mismatch(captured.begin(), captured.begin() + static_cast<std::ptrdiff_t>(got),
                                      sent.begin());
        out.mismatch_offset = compared + static_cast<std::uint64_t>(at.first - captured.begin());
        out.result = "byte_mismatch";
        return out;
      }
      compared += got;
      if (capture.failed()) break;
    }
  }
  char extra = 0;
  // Equal bytes so far prove only that the capture is a prefix, so the sent file must also be at
  // its end. A single-file capture that stopped after 500 of 1000 bytes leaves bytes unread here
  // and ends as a size mismatch at 500.
  if (source.read(&extra, 1) == 0 && out.size_match) {
    out.exact = true;
    out.result = "exact_match";
    return out;
  }
  out.mismatch_offset = compared;
  out.result = "size_mismatch";
  return out;
}

}  // namespace qor::gui::runtime
