#pragma once

// The managed import cache: each ZIP archive version is extracted once into a
// folder of its own under "managed_imports" (beside the hot-folder settings),
// marked complete with ".ready", reused on the next import of the same
// version, and removed by the prune once nobody needs it.
//
// Within this process, extractions of one cache folder never overlap, and no
// extraction overlaps a prune of the same root; extractions of different
// folders run in parallel.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace qor {

inline constexpr const char* kManagedCacheMarkerName = ".ready";
inline constexpr const char* kManagedCacheMarkerText = "qor-managed-zip-cache-v2\n";

struct ManagedZipImportResult {
  bool ok = false;
  bool not_ready = false;          // the archive looks incomplete for now; try again later
  std::string extraction_dir;      // the cache folder, on success
  std::vector<std::string> images;  // supported image files inside it, full paths
  std::string error;
  // Entries of the archive that are not in the folder, each "<name> (<why>)",
  // in archive order; kept with the folder, so a reuse reports them too.
  std::vector<std::string> left_out;
};

inline constexpr const char* kManagedCacheLeftOutName = ".left_out";

struct ManagedImportPruneContext {
  std::set<std::string> protected_keys;
  std::set<std::string> processed_keys;  // version keys of processed sources
  std::set<std::string> released_keys;
  std::int32_t min_staging_age_seconds = 60;
};

struct ManagedImportPruneResult {
  std::int32_t removed_stale_staging = 0;
  std::int32_t removed_cache_dirs = 0;
  std::int32_t spared_protected = 0;
  std::vector<std::string> removed_paths;  // in removal order
};

// One entry of the hot folders' journal of processed files (kept in
// "hotfolder_state.json"); the prune keeps their cache folders' fate in step
// with it.
struct HotFolderProcessedSource {
  std::string source_path_norm;
  std::uint64_t size_bytes = 0;
  std::int64_t last_write_unix_seconds = 0;
  std::string content_signature;
};

// Whole Unix seconds; the prune takes it so tests can set "now".
using UnixSecondsClock = std::function<std::int64_t()>;

// "<settings folder>/managed_imports", created on demand (a failure to create
// is not reported here); empty when the path cannot be built.
std::string managed_import_cache_root();

// "zip_" + the key with every byte outside [A-Za-z0-9_-] turned into "_";
// "zip_archive" for an empty key.
std::string managed_zip_cache_dir_name(const std::string& archive_key);

// True when the file holds exactly the marker text.
bool read_managed_cache_marker(const std::string& marker_path);

// Supported image files below the folder (links not followed, ZIP junk left
// out), in walk order. Throws std::filesystem::filesystem_error when the walk
// fails.
std::vector<std::string> list_supported_images_recursive(const std::string& folder);

// Extracts the archive version named by `archive_key` into its cache folder,
// or reuses the complete folder. Every entry that can be stored is: a name
// this file system refuses is shortened (its extension kept), entries that
// would land on one file are kept apart ("name~2.png"), and an entry that
// cannot be written at all is listed in `left_out` while the others go on. May throw std::filesystem::filesystem_error
// from the image listing.
ManagedZipImportResult extract_zip_to_managed_cache(const std::string& archive_path,
                                                    const std::string& archive_key);

// Removes old staging folders, abandoned extractions and complete folders of
// processed or released keys that no protected key covers. Never follows a
// link. Throws std::filesystem::filesystem_error when the root walk fails.
ManagedImportPruneResult prune_managed_import_cache_dirs(const std::string& root,
                                                         const std::vector<HotFolderProcessedSource>& processed,
                                                         const std::set<std::string>& protected_keys,
                                                         const std::set<std::string>& released_keys,
                                                         std::int32_t min_staging_age_seconds = 60,
                                                         const UnixSecondsClock& now = {});

}  // namespace qor
