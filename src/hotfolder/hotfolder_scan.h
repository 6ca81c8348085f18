#pragma once

// One pass of the hot-folder watcher: decides, file by file, when a file that
// arrived in the watched folder may be taken (supported, not a partial
// download, not already processed or handed over, unchanged between two
// passes, settled, not held open by a writer, and for an archive a complete
// ZIP). It never imports, moves or deletes anything.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hotfolder/hotfolder_records.h"
#include "hotfolder/hotfolder_settings.h"
#include "hotfolder/hotfolder_state.h"
#include "imaging/zip/zip_archive.h"

namespace qor {

struct HotFolderScanEntry {
  std::string native_path;  // the bytes the system gave; UTF-8 here
  std::string path;
  std::string normalized_path;
};

struct HotFolderCandidate {
  std::uint64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
  // The full modification time, in memory only: a rewrite to the same size
  // within one second must still count as a change.
  std::int64_t last_write_nanoseconds = 0;
  std::int32_t archive_not_ready_count = 0;
  std::string fingerprint;  // empty only for an entry just created
  std::string last_stage;
};

// The scanner's memory; belongs to the worker thread.
struct HotFolderScanState {
  std::unordered_map<std::string, HotFolderCandidate> candidates;
  std::unordered_map<std::string, std::string> handed_over;       // path -> fingerprint
  std::unordered_map<std::string, std::string> dropped_archives;  // path -> fingerprint
  bool path_unavailable_reported = false;
  bool batching_reported = false;
  std::uint64_t last_enumerated_count = 0;
  std::uint64_t batch_cursor = 0;
  // Names that are not UTF-8, already reported once (raw bytes).
  std::unordered_set<std::string> reported_bad_names;
  // Folders inside the watched folder, already told as left alone.
  std::unordered_set<std::string> reported_folders;
};

// The outside probes; an empty one is replaced by its default for the pass.
struct HotFolderScanProbes {
  std::function<std::int64_t()> clock;                         // wall clock, Unix seconds
  // probe_file_readable_exclusive: a read lease, else a /proc scan. A writer
  // on another machine (a network share) is invisible to it; only the settle
  // time protects against that one.
  std::function<bool(const std::string&)> ready_probe;
  std::function<ZipProbeResult(const std::string&)> zip_probe;  // probe_zip_archive
  // Asked between two entries; true cuts the pass short (it then delivers
  // nothing). Empty: never.
  std::function<bool()> stop_requested;
};

struct HotFolderScanResult {
  std::vector<std::string> log_lines;
  std::vector<HotFolderEvent> events;
  std::vector<HotFolderReadyFile> ready_files;
  std::vector<HotFolderMissingSource> missing_sources;
  HotFolderCounters counters{};
  bool path_available = false;
  bool cancelled = false;
  std::uint64_t pending_candidates_count = 0;
  std::uint64_t files_enumerated_last_scan = 0;
  std::uint64_t files_processed_last_scan = 0;
  std::uint64_t ready_emitted_last_scan = 0;
  std::uint64_t deferred_by_limits_last_scan = 0;
};

void scan_hotfolder_once(const HotFolderSettings& settings, const HotFolderProcessedJournal& journal,
                         HotFolderScanState& state, HotFolderScanResult& result, const HotFolderScanProbes& probes);

// "~$..." or ".~lock" anywhere, or ending ".tmp", ".part", ".partial",
// ".crdownload", ".download" (ASCII case ignored).
bool is_partial_download_name(const std::string& path);

// Absolute and lexically normal, links not resolved, "/" separators.
std::string normalize_hotfolder_entry_path(const std::string& native_path);

void emit_hotfolder_scan_event(HotFolderScanResult& result, std::int64_t now, HotFolderEventLevel level,
                               HotFolderEventKind kind, const std::string& message, const std::string& source_path,
                               const std::string& fingerprint);

void raise_candidate_stage(HotFolderCandidate& candidate, const std::string& stage, HotFolderScanResult& result,
                           std::int64_t now, HotFolderEventLevel level, HotFolderEventKind kind,
                           const std::string& message, const std::string& source_path,
                           const std::string& fingerprint);

void drop_invalid_hotfolder_archive(HotFolderScanState& state, HotFolderScanResult& result, std::int64_t now,
                                    const std::string& normalized_path, const std::string& path,
                                    const std::string& fingerprint, const std::string& detail);

// The files of the folder (not its subfolders) that a scan could take, with
// the normalized paths the scan gives them; empty when it cannot be listed.
std::vector<HotFolderHeldSource> list_hotfolder_sources_present(const std::string& folder);

// Bytes outside printable ASCII as "\xNN", so a name that is not UTF-8 can be
// shown and stored.
std::string escape_path_bytes(const std::string& path);

}  // namespace qor
