#pragma once

// "hotfolder_runtime_state.json" beside "settings.json": the saved
// HotFolderRuntimeState (pending intents, deferred removals, counters, scan
// telemetry, recent resolved outputs), read once at start-up, and the check
// of its entries against the files on disk before they are restored.

#include "hotfolder/hotfolder_runtime_store.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qor {

inline constexpr std::uint64_t kHotFolderRuntimeStateCapBytes = 8388608;

std::string hotfolder_runtime_state_path();

// Never fail: a missing file gives the defaults silently; an unreadable,
// oversized or unparsable one gives the defaults and one error line; a
// member of the wrong JSON type is ignored alone.
HotFolderRuntimeState load_hotfolder_runtime_state();
HotFolderRuntimeState parse_hotfolder_runtime_state(const std::string& path);

// All seven members, always (arrays too when empty), and "held_sources" only
// while files are held; indent 2, written atomically. False, with one error
// line and the old file kept, on failure.
bool save_hotfolder_runtime_state_file(const HotFolderRuntimeState& state);
bool write_hotfolder_runtime_state(const std::string& path, const HotFolderRuntimeState& state);

// The counters live under "telemetry" and the scan telemetry under
// "diagnostics": the names of the members and of the records cross over.
HotFolderCounters read_hotfolder_counters_json(const nlohmann::json& value);
nlohmann::json write_hotfolder_counters_json(const HotFolderCounters& counters);
HotFolderTelemetry read_hotfolder_telemetry_json(const nlohmann::json& value);
nlohmann::json write_hotfolder_telemetry_json(const HotFolderTelemetry& telemetry);
HotFolderResolvedOutput read_resolved_output_json(const nlohmann::json& value);
nlohmann::json write_resolved_output_json(const HotFolderResolvedOutput& output);
// A missing or mistyped member keeps the default of a new snapshot.
SourceIdentitySnapshot read_hotfolder_source_snapshot_json(const nlohmann::json& value);

using HotFolderSourceValidator = std::function<SourceValidityResult(const SourceIdentitySnapshot&)>;

struct HotFolderRuntimeRevalidation {
  std::vector<HotFolderPendingIntent> pending_intents;
  std::vector<HotFolderDeferredRemoval> deferred_file_removals;
  std::vector<HotFolderDeferredRemoval> deferred_archive_removals;
  std::int32_t dropped_stale = 0;
  std::int32_t dropped_invalid = 0;
};

// Drops entries older than `ttl_seconds` (strictly; 0 disables), intents
// whose source is invalidated and removals whose source is back. Entries
// that are not source-backed are kept unchecked. Without a validator each
// source is probed on disk (validate_source_identity).
HotFolderRuntimeRevalidation revalidate_hotfolder_runtime_state(const HotFolderRuntimeState& state,
                                                                std::int64_t now_unix_seconds,
                                                                std::int64_t ttl_seconds,
                                                                const HotFolderSourceValidator& validator = {});
bool revalidate_pending_intent(const HotFolderPendingIntent& intent, const HotFolderSourceValidator& validator,
                               std::int32_t& dropped_invalid);
bool revalidate_deferred_removal(const HotFolderDeferredRemoval& removal, const HotFolderSourceValidator& validator,
                                 std::int32_t& dropped_invalid);

}  // namespace qor
