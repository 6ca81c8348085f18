#pragma once

// Small stateless decisions the runtime and the maintenance dialog share.

#include <cstdint>
#include <string>

#include "hotfolder/hotfolder_dialog_diagnostics.h"
#include "hotfolder/hotfolder_records.h"
#include "hotfolder/hotfolder_settings.h"
#include "imaging/import/managed_import_cache.h"
#include "imaging/source_identity.h"

namespace qor {

struct HotFolderActionAvailability {
  bool pause = false;
  bool resume = false;
  bool scan_now = false;
  bool open_watched_folder = false;
  bool open_managed_folder = false;
  bool clear_processed_journal = false;
  bool prune_managed_cache = false;
  bool flush_deferred_removals = false;
  bool drop_stale_intents = false;
  bool reset_counters = false;
  bool reset_perf = false;
  bool reset_runtime_diagnostics = false;
  bool release_held_sources = false;
};

// Whether the configured folder is usable at start-up. An off hot folder has
// nothing to check (true). A watched folder that is itself a symbolic link is
// refused (the scan would follow it). A mount root is accepted: network shares
// and removable disks are mount roots here.
bool classify_hotfolder_path(const HotFolderSettings& settings);

std::int32_t hotfolder_backlog_limit(const HotFolderSettings& settings);
bool hotfolder_backlog_limit_reached(const HotFolderSettings& settings, std::uint64_t pending_intents);

// Stale only when the TTL and both times are positive and the age exceeds the TTL.
bool is_hotfolder_intent_stale(std::int64_t created_unix_seconds, std::int64_t now_unix_seconds,
                               std::int64_t ttl_seconds);

bool should_defer_hotfolder_source_removal(bool rip_job_active, bool source_in_active_jobs);

enum class HotFolderSourceDeleteOutcome : std::int32_t { deleted, already_gone, another_version, failed };

// The identity of a ready file as the hot-folder scan saw it.
SourceIdentitySnapshot source_identity_from_ready_file(const HotFolderReadyFile& file);
// A recorded version (journal, output or folder record) as a ready file, for
// finishing it: its path is the recorded normalized path.
HotFolderReadyFile ready_file_of_recorded_version(const HotFolderProcessedSource& version);

// Removes the file at the ready file's `path`, but only while it is still the
// version the ready file describes (size, modification time and content
// signature, as far as they are known): a file put under the same name since
// is another version and is left alone. A file that is already gone counts as
// done; any other failure to read its status or to remove it is `failed`,
// with the system's text, so nothing is journalled as deleted.
HotFolderSourceDeleteOutcome delete_hotfolder_source_version(const HotFolderReadyFile& file,
                                                             std::string* error = nullptr);
// The same, as done (true) or failed.
bool delete_hotfolder_source_file(const HotFolderReadyFile& file, std::string* error = nullptr);

HotFolderActionAvailability hotfolder_actions_available(const HotFolderSettings& settings,
                                                        const HotFolderDialogDiagnostics& diagnostics);

}  // namespace qor
