#pragma once

// The pure parts of the hot-folder runtime: the start-up check of restored
// intents and removals against the rows and the disk, the rows of a vanished
// source, and the plan and application of finishing the sources of removed
// rows. The runtime service's hot-folder methods are built on them.

#include "gui/runtime/hotfolder/hotfolder_source_row.h"
#include "hotfolder/hotfolder_records.h"
#include "hotfolder/hotfolder_runtime_state.h"
#include "hotfolder/hotfolder_runtime_store.h"

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qor::gui::runtime {

struct HotFolderStartupReconcileInput {
  bool root_available = true;
  std::vector<HotFolderSourceBackedRow> rows;
  std::vector<HotFolderPendingIntent> intents;
  std::vector<HotFolderDeferredRemoval> deferred_file_removals;
  std::vector<HotFolderDeferredRemoval> deferred_archive_removals;
  HotFolderSourceValidator validity_check;  // none: each source is probed on disk
};

struct HotFolderStartupReconcileResult {
  bool deferred = false;
  std::set<std::string> rows_to_remove;
  std::set<std::string> invalid_archive_keys;
  std::vector<HotFolderPendingIntent> kept_intents;
  std::vector<HotFolderDeferredRemoval> kept_file_removals;
  std::vector<HotFolderDeferredRemoval> kept_archive_removals;
  std::int32_t dropped_intents = 0;
  std::int32_t dropped_file_removals = 0;
  std::int32_t dropped_archive_removals = 0;
};

// False at once for a snapshot that is not source-backed; else true only
// when the source is valid (status 0).
bool revalidate_intent_source(const SourceIdentitySnapshot& snapshot, const HotFolderSourceValidator& check);

// With the root away everything is kept and the result is `deferred`.
// Otherwise rows whose source fails go into rows_to_remove, failing intents
// are dropped, and failing removals are carried out (a file removal's row is
// removed, an archive's key goes into invalid_archive_keys).
HotFolderStartupReconcileResult revalidate_runtime_intents_at_startup(const HotFolderStartupReconcileInput& input);

// The rows of the same kind whose path, or whose fingerprint, is the missing
// source's (each compared only when not empty); none when both are empty. A
// row under the same path whose fingerprint names another version stays.
std::set<std::string> rows_for_missing_source(const HotFolderMissingSource& missing,
                                              const std::vector<HotFolderSourceBackedRow>& rows);

// The archive key of a source: its fingerprint, else its normalised path.
const std::string& hotfolder_archive_key(const HotFolderReadyFile& source);

struct HotFolderSourceFinalizationPlan {
  std::vector<HotFolderReadyFile> ordinary_sources;
  std::vector<HotFolderReadyFile> completed_archives;
  std::map<std::string, std::int32_t> pending_archives;  // archive key -> rows that remain
};

struct HotFolderSourceFinalizationHandlers {
  std::function<bool(const HotFolderReadyFile&, std::string* error)> delete_source;
  std::function<bool(const HotFolderReadyFile&, std::string* error)> mark_processed;
  std::function<void(const std::set<std::string>& completed_keys, const std::string& label)> archive_completed;
};

struct HotFolderSourceFinalizationResult {
  std::int32_t ordinary = 0;
  std::int32_t archive = 0;
  std::int32_t failed = 0;
  std::set<std::string> completed_archive_keys;
};

// One source removed through several rows is finished once; an archive only
// when none of its rows remains.
HotFolderSourceFinalizationPlan plan_source_finalization(const std::set<std::string>& removed_row_ids,
                                                         const std::vector<HotFolderSourceBackedRow>& rows);
HotFolderSourceFinalizationResult apply_source_finalization_actions(const HotFolderSourceFinalizationPlan& plan,
                                                                    bool keep_and_mark_processed,
                                                                    const HotFolderSourceFinalizationHandlers& handlers,
                                                                    const std::string& label);

}  // namespace qor::gui::runtime
