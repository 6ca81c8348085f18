#pragma once

// The UI-thread state of hot-folder automation inside the runtime service:
// the queue of automatic-RIP intents and its key index, the intents restored
// without a row, the deferred source removals, a mirror of the service's
// counters and scan telemetry, the recent events and resolved outputs, and
// the figures of the last start-up restore. `snapshot` turns it into the
// record "hotfolder_runtime_state.json" holds.

#include "hotfolder/hotfolder_history.h"
#include "hotfolder/hotfolder_records.h"
#include "imaging/source_identity.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qor {

class HotFolderService;

// Any value other than nest counts as a loose file wherever the kind is tested.
enum class HotFolderIntentKind : std::int32_t { loose_file = 0, nest = 1 };

struct HotFolderPendingIntent {
  HotFolderIntentKind kind = HotFolderIntentKind::loose_file;
  std::string id;  // the preparation row to rip (the nest, or the file row)
  SourceIdentitySnapshot source_snapshot;
  std::int64_t created_at_unix_seconds = 0;
};

struct HotFolderDeferredRemoval {
  std::string key;  // the file row id, or the archive fingerprint
  SourceIdentitySnapshot source_snapshot;
  std::int64_t created_at_unix_seconds = 0;
};

struct HotFolderResolvedOutput {
  std::int64_t unix_seconds = 0;
  std::string source_label;
  std::string output_path;
  bool deconflict_applied = false;
};

struct HotFolderTelemetry {
  std::int64_t last_scan_unix_seconds = 0;
  double last_scan_duration_ms = 0.0;
  double avg_scan_duration_ms = 0.0;
  std::uint64_t scan_pass_count = 0;
  std::uint64_t files_enumerated_last_scan = 0;
  std::uint64_t files_processed_last_scan = 0;
  std::uint64_t ready_emitted_last_scan = 0;
  std::uint64_t deferred_by_limits_last_scan = 0;
  std::uint64_t deferred_by_limits_total = 0;
  std::uint64_t dropped_by_limits_total = 0;
  bool path_available = true;
  std::string last_warning_or_error;
};

struct HotFolderRuntimeState {
  std::int64_t saved_at_unix_seconds = 0;
  HotFolderCounters counters{};
  HotFolderTelemetry telemetry;
  std::vector<HotFolderResolvedOutput> recent_resolved_outputs;
  std::vector<HotFolderPendingIntent> pending_intents;
  std::vector<HotFolderDeferredRemoval> deferred_file_removals;
  std::vector<HotFolderDeferredRemoval> deferred_archive_removals;
  // Files held since the journal was lost, and the kept copy of the journal
  // the warning names (both empty in normal running).
  std::vector<HotFolderHeldSource> held_sources;
  std::string held_journal_copy;
};

inline constexpr std::size_t kHotFolderResolvedOutputLimit = 40;

// The scan numbers and the path flag of a service status (not the text,
// not dropped_by_limits_total).
void copy_status_telemetry(HotFolderTelemetry& telemetry, const HotFolderServiceStatus& status);

// "N:" + id for a nest, "F:" + id for anything else.
std::string make_hotfolder_intent_key(const HotFolderPendingIntent& intent);

struct HotFolderRuntimeStore {
  static constexpr std::size_t recent_event_capacity = 300;

  std::deque<HotFolderPendingIntent> pending_intents;  // arrival order; the automatic RIP takes the front
  std::set<std::string> intent_keys;                   // make_hotfolder_intent_key of every queued intent
  std::map<std::string, SourceIdentitySnapshot> deferred_file_removals;     // by file row id
  std::map<std::string, SourceIdentitySnapshot> deferred_archive_removals;  // by archive fingerprint
  // Restored intents whose row is not in the list but whose source is
  // source-backed; not in the key index.
  std::vector<HotFolderPendingIntent> unresolved_intents;
  HotFolderCounters counters{};
  // The scan telemetry as last copied from the service or restored. Its
  // `dropped_by_limits_total` and `last_warning_or_error` are not used: the
  // store's own members below hold those.
  HotFolderTelemetry telemetry;
  std::string last_warning_or_error;  // closes the telemetry; the diagnostics reset empties it
  HotFolderEventLog recent_events{recent_event_capacity, {}};
  std::deque<HotFolderResolvedOutput> recent_resolved_outputs;  // oldest first, at most 40
  std::int32_t restored_intents = 0;
  std::int32_t restore_dropped_stale = 0;
  std::int32_t restore_dropped_invalid = 0;
  std::int32_t restore_unresolved = 0;
  bool root_available_at_restore = true;
  // Intents refused by the backlog limit; never taken from the service.
  std::uint64_t dropped_by_limits_total = 0;
  // While the journal is lost: the files that were in the watched folder
  // then (by normalized path), the kept copy of the journal, and those of
  // them the scan has handed over, waiting for the operator's release (not
  // saved: the next run's scan hands them over again).
  std::map<std::string, HotFolderHeldSource> held_sources;
  std::string held_journal_copy;
  std::vector<HotFolderReadyFile> held_ready_files;

  // Adds to counter `kind` (0..10), then passes the addition on to `service`
  // when one is given. An amount of 0 does nothing at all; any other kind
  // changes no counter here but still reaches the service.
  void add_counter(HotFolderService* service, std::int32_t kind, std::uint64_t amount);

  // Stamps a non-positive event time with `now_unix_seconds`, then appends
  // (the oldest event goes when the list is full).
  void add_event(HotFolderEvent event, std::int64_t now_unix_seconds);

  // Takes the intent's key out of the index; the queue entry is the caller's.
  void erase_intent(const HotFolderPendingIntent& intent);
  // The keys of the queued intents, front to back (unresolved ones left out).
  void rebuild_intent_index();
  // Zeroes the scan numbers and dropped_by_limits_total (the path flag and
  // the text stay), then the service's scan statistics.
  void reset_perf(HotFolderService* service);
  void reset_counters(HotFolderService* service);
  // Entries without an output path are skipped; the newest 40 stay.
  void set_recent_resolved_outputs(const std::vector<HotFolderResolvedOutput>& outputs);
  void append_resolved_output(HotFolderResolvedOutput output);

  // The saved form at `now`: a given service's status replaces the counters
  // and the scan telemetry (dropped_by_limits_total stays the store's); every
  // deferred removal carries `now` as its time. The store does not change.
  HotFolderRuntimeState snapshot(std::int64_t now_unix_seconds, const HotFolderService* service) const;

  std::size_t pending_intent_total() const { return pending_intents.size() + unresolved_intents.size(); }
};

}  // namespace qor
