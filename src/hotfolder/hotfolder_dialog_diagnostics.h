#pragma once

// What the hot-folder dialogs show: the service's status, the runtime's
// counts and the limits of the settings. The runtime fills it; the policy of
// which operator actions are offered reads it. Beside it, the fuller record
// the status report and the operational snapshot are made from.

#include <cstdint>
#include <string>
#include <vector>

#include "hotfolder/hotfolder_records.h"
#include "hotfolder/hotfolder_runtime_store.h"
#include "hotfolder/hotfolder_settings.h"

namespace qor {

struct HotFolderDialogDiagnostics {
  bool running = false;
  bool paused = false;
  std::string watched_path;

  std::int64_t last_scan_unix_seconds = 0;
  std::int64_t processed_entry_count = 0;
  std::int64_t pending_candidate_count = 0;
  double last_scan_duration_ms = 0.0;
  double avg_scan_duration_ms = 0.0;
  std::int64_t scan_pass_count = 0;
  std::int64_t files_enumerated_last_scan = 0;
  std::int64_t files_processed_last_scan = 0;
  std::int64_t ready_emitted_last_scan = 0;
  std::int64_t deferred_by_limits_last_scan = 0;
  std::int64_t deferred_by_limits_total = 0;

  std::int64_t pending_intent_count = 0;
  std::int64_t deferred_file_removal_count = 0;
  std::int64_t deferred_archive_removal_count = 0;
  std::int64_t dropped_by_limits_total = 0;

  bool path_available = true;
  std::string last_warning_or_error;

  std::int64_t detected = 0;
  std::int64_t imported = 0;
  std::int64_t queued_for_rip = 0;
  std::int64_t processed = 0;
  std::int64_t deleted_source = 0;
  std::int64_t marked_processed = 0;
  std::int64_t deferred = 0;
  std::int64_t dropped_invalid = 0;
  std::int64_t dropped_duplicate = 0;
  std::int64_t zip_not_ready_yet = 0;
  std::int64_t path_unavailable_events = 0;

  std::int32_t max_files_per_scan = 256;
  std::int32_t max_ready_per_scan = 64;
  std::int32_t max_pending_auto_rip_intents = 1024;
  std::int32_t stale_intent_ttl_seconds = 86400;

  std::string recent_events_text;
  // Files held since the journal was lost (their paths, in path order), and
  // the journal's kept copy.
  std::int64_t held_source_count = 0;
  std::vector<std::string> held_source_paths;
  std::string held_journal_copy;
};

// One pending intent ("nest", "loose_file") or deferred removal ("file", "archive").
struct HotFolderRuntimeDiagnosticsLine {
  std::string kind;
  std::string id;  // row id or archive fingerprint
  std::int64_t created_at_unix_seconds = 0;
  SourceIdentitySnapshot source_snapshot;
};

struct HotFolderOutputPolicy {
  bool custom_output_folder_enabled = false;
  std::string effective_output_folder;
  std::vector<HotFolderResolvedOutput> latest_resolved_output_entries;
  std::vector<std::string> latest_resolved_outputs;
};

struct HotFolderRuntimeDiagnostics {
  HotFolderSettings settings;
  HotFolderServiceStatus status;
  std::uint64_t pending_intent_count = 0;
  std::uint64_t deferred_file_removal_count = 0;
  std::uint64_t deferred_archive_removal_count = 0;
  std::uint64_t dropped_by_limits_total = 0;
  std::vector<HotFolderRuntimeDiagnosticsLine> pending_intent_lines;
  std::vector<HotFolderRuntimeDiagnosticsLine> deferred_removal_lines;
  HotFolderOutputPolicy output_policy;
  std::vector<HotFolderEvent> recent_events;
  std::string history_text;
  std::uint64_t held_source_count = 0;
  std::string held_journal_copy;
};

}  // namespace qor
