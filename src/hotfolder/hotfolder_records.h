#pragma once

// The plain records that the scan pass, the service, the history and the
// runtime pass between them.

#include <array>
#include <cstdint>
#include <string>

namespace qor {

enum class HotFolderEventLevel : std::int32_t { info = 0, warning = 1, error = 2 };

enum class HotFolderEventKind : std::int32_t {
  detected = 0,
  settling = 1,
  locked_not_ready = 2,
  imported = 3,
  queued = 4,
  dropped_invalid = 5,
  dropped_duplicate = 6,
  source_removed_externally = 7,
  finalized_by_manual_remove = 8,
  archive_pending_remain = 9,
  deleted_source = 10,
  marked_processed = 11,
  path_unavailable = 12,
  path_recovered = 13,
  other = 14,
};

struct HotFolderEvent {
  std::int64_t unix_seconds = 0;
  HotFolderEventLevel level = HotFolderEventLevel::info;
  HotFolderEventKind kind = HotFolderEventKind::other;
  std::string source_path;
  std::string archive_fingerprint;
  std::string file_id;
  std::string nest_id;
  std::string message;
};

// Source kinds share the values of SourceIdentitySnapshot::kind.
inline constexpr std::int32_t kHotFolderSourceImage = 0;
inline constexpr std::int32_t kHotFolderSourceZip = 1;

struct HotFolderReadyFile {
  std::int32_t kind = kHotFolderSourceImage;
  std::string path;             // as found in the folder
  std::string normalized_path;  // absolute, lexically normal
  std::uint64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
  std::string fingerprint;        // make_source_version_key
  std::string content_signature;  // empty when it could not be computed
};

struct HotFolderMissingSource {
  std::int32_t kind = kHotFolderSourceImage;
  std::string path;  // normalized
  std::string archive_fingerprint;
};

// A file that was in the watched folder when the processed-source journal was
// found unreadable: it may have been printed already, so it waits for the
// operator before it is taken (a changed file is another version and goes on).
struct HotFolderHeldSource {
  std::string normalized_path;
  std::uint64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
};

enum class HotFolderCounterKind : std::int32_t {
  detected = 0,
  imported = 1,
  queued_for_rip = 2,
  processed = 3,
  deleted_source = 4,
  marked_processed = 5,
  deferred = 6,
  dropped_invalid = 7,
  dropped_duplicate = 8,
  zip_not_ready_yet = 9,
  path_unavailable_events = 10,
};

inline constexpr std::size_t kHotFolderCounterCount = 11;
using HotFolderCounters = std::array<std::uint64_t, kHotFolderCounterCount>;

inline std::size_t counter_index(HotFolderCounterKind kind) { return static_cast<std::size_t>(kind); }

struct HotFolderServiceStatus {
  bool running = false;
  bool paused = false;
  std::string watched_path;
  std::int64_t last_scan_unix_seconds = 0;
  double last_scan_duration_ms = 0.0;
  double avg_scan_duration_ms = 0.0;
  std::uint64_t scan_pass_count = 0;
  std::uint64_t processed_entries_count = 0;
  std::uint64_t pending_candidates_count = 0;
  std::uint64_t files_enumerated_last_scan = 0;
  std::uint64_t files_processed_last_scan = 0;
  std::uint64_t ready_emitted_last_scan = 0;
  std::uint64_t deferred_by_limits_last_scan = 0;
  std::uint64_t deferred_by_limits_total = 0;
  bool path_available = true;
  // This program holds the watched folder's claim: only then are files taken.
  bool watched_folder_claimed = false;
  std::string last_warning_or_error;
  HotFolderCounters counters{};
};

}  // namespace qor
