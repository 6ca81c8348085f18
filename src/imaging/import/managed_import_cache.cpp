#include "imaging/import/managed_import_cache.h"

#include "core/unix_time.h"
#include "imaging/loaded_image.h"
#include "imaging/source_identity.h"
#include "imaging/zip/zip_archive.h"
#include "platform/file_probe.h"
#include "settings/sibling_files.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>

namespace qor {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarkerText = kManagedCacheMarkerText;

// Keeps work on one cache root apart inside the process. A folder moved into
// place always carries its marker, but a prune running between an
// extraction's first steps would still take its staging folder for an old
// one, and two extractions of one folder would share one staging folder. So:
// one extraction per cache folder at a time, and a prune waits until no
// extraction of its root runs (and holds new ones back until it is done).
class CacheRootGate {
 public:
  static CacheRootGate& instance() {
    static CacheRootGate gate;
    return gate;
  }

  void enter_extraction(const std::string& root, const std::string& folder) {
    std::unique_lock lock(mutex_);
    RootState& s = roots_[root];
    ++s.users;
    changed_.wait(lock, [&] { return !s.pruning && s.prunes_waiting == 0 && !s.busy.contains(folder); });
    s.busy.insert(folder);
  }

  void leave_extraction(const std::string& root, const std::string& folder) {
    std::lock_guard lock(mutex_);
    RootState& s = roots_[root];
    s.busy.erase(folder);
    release(root, s);
  }

  void enter_prune(const std::string& root) {
    std::unique_lock lock(mutex_);
    RootState& s = roots_[root];
    ++s.users;
    ++s.prunes_waiting;
    changed_.wait(lock, [&] { return !s.pruning && s.busy.empty(); });
    --s.prunes_waiting;
    s.pruning = true;
  }

  void leave_prune(const std::string& root) {
    std::lock_guard lock(mutex_);
    RootState& s = roots_[root];
    s.pruning = false;
    release(root, s);
  }

 private:
  struct RootState {
    int users = 0;  // threads inside or waiting; the state goes when it drops to 0
    int prunes_waiting = 0;
    bool pruning = false;
    std::set<std::string> busy;  // cache folder names being extracted
  };

  void release(const std::string& root, RootState& s) {
    if (--s.users == 0) roots_.erase(root);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, RootState> roots_;
};

// The same root reached through different spellings shares one gate.
std::string gate_key(const std::string& root) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(root), ec);
  if (ec) p = fs::path(root);
  std::string key = p.lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

class ExtractionTicket {
 public:
  ExtractionTicket(std::string root, std::string folder) : root_(std::move(root)), folder_(std::move(folder)) {
    CacheRootGate::instance().enter_extraction(root_, folder_);
  }
  ~ExtractionTicket() { CacheRootGate::instance().leave_extraction(root_, folder_); }
  ExtractionTicket(const ExtractionTicket&) = delete;
  ExtractionTicket& operator=(const ExtractionTicket&) = delete;

 private:
  std::string root_, folder_;
};

class PruneTicket {
 public:
  explicit PruneTicket(std::string root) : root_(std::move(root)) { CacheRootGate::instance().enter_prune(root_); }
  ~PruneTicket() { CacheRootGate::instance().leave_prune(root_); }
  PruneTicket(const PruneTicket&) = delete;
  PruneTicket& operator=(const PruneTicket&) = delete;

 private:
  std::string root_;
};

void remove_tree_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);  // does not follow links
}

bool write_marker(const fs::path& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(kMarkerText.data(), static_cast<std::streamsize>(kMarkerText.size()));
  out.close();
  return static_cast<bool>(out);
}

ManagedZipImportResult failed(ManagedZipImportResult result, std::string error, const char* fallback) {
  result.ok = false;
  result.error = error.empty() ? fallback : std::move(error);
  return result;
}

// The longest file name the usual Linux file systems store, in bytes.
constexpr std::size_t kMaxStoredNameBytes = 255;
// Room kept in a shortened name for a "~N" that keeps it apart.
constexpr std::size_t kNameSuffixRoom = 8;

// The name's extension with its dot, when it has a short one.
std::string_view name_extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || name.size() - dot > 16) return {};
  return name.substr(dot);
}

// `name` cut to at most `limit` bytes on a UTF-8 character boundary, its
// extension kept.
std::string shortened_name(std::string_view name, std::size_t limit) {
  if (name.size() <= limit) return std::string(name);
  const std::string_view ext = name_extension(name);
  std::size_t keep = limit > ext.size() ? limit - ext.size() : 0;
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return std::string(name.substr(0, keep)) + std::string(ext);
}

// The entry's relative path with every segment short enough to store.
std::string storable_relative_path(const std::string& relative) {
  std::string out;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string_view segment(relative.data() + start, end - start);
    if (!out.empty()) out.push_back('/');
    out += segment.size() > kMaxStoredNameBytes ? shortened_name(segment, kMaxStoredNameBytes - kNameSuffixRoom)
                                                : std::string(segment);
    start = end + 1;
  }
  return out;
}

// `path` itself when unused, else "<stem>~N<ext>" with the first free N.
std::string unused_relative_path(const std::string& path, const std::set<std::string>& used) {
  if (!used.contains(path)) return path;
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string ext(name_extension(name));
  std::string stem = name.substr(0, name.size() - ext.size());
  if (stem.size() + ext.size() > kMaxStoredNameBytes - kNameSuffixRoom)
    stem = shortened_name(stem, kMaxStoredNameBytes - kNameSuffixRoom - ext.size());
  for (int n = 2;; ++n) {
    std::string candidate = folder + stem + "~" + std::to_string(n) + ext;
    if (!used.contains(candidate)) return candidate;
  }
}

// One entry a line; a line feed inside a name would split it, so it goes.
void write_left_out_list(const fs::path& path, const std::vector<std::string>& left_out) {
  if (left_out.empty()) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (std::string line : left_out) {
    std::replace(line.begin(), line.end(), '\n', ' ');
    out << line << '\n';
  }
}

std::vector<std::string> read_left_out_list(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

ManagedZipImportResult extract_locked(const std::string& archive_path, const fs::path& cache_dir) {
  ManagedZipImportResult result;
  const fs::path marker = cache_dir / kManagedCacheMarkerName;
  std::error_code ec;
  if (fs::exists(marker, ec) && read_managed_cache_marker(marker.string())) {
    result.extraction_dir = cache_dir.string();
    result.images = list_supported_images_recursive(result.extraction_dir);
    result.left_out = read_left_out_list(cache_dir / kManagedCacheLeftOutName);
    result.ok = true;
    return result;
  }

  ZipArchive archive;
  std::string error;
  // Names Windows refuses are ordinary names here.
  if (!ZipArchive::load(archive_path, archive, error, ZipNameRules::host)) {
    result.not_ready = zip_error_means_not_ready(error) == static_cast<std::int32_t>(ZipProbeStatus::not_ready);
    return failed(std::move(result), std::move(error), "ZIP parse failed");
  }

  const fs::path staging(cache_dir.string() + "_tmp");
  remove_tree_quietly(staging);
  fs::create_directories(staging, ec);
  if (ec || !fs::is_directory(fs::symlink_status(staging, ec)))
    return failed(std::move(result), "Cannot create temp extraction directory", "");

  for (const ZipSkippedEntry& skipped : archive.skipped)
    result.left_out.push_back(skipped.name + " (" + skipped.reason + ")");
  // The marker files are ours.
  std::set<std::string> used{kManagedCacheMarkerName, kManagedCacheLeftOutName};
  for (const ZipEntry& entry : archive.entries) {
    const std::string stored = unused_relative_path(storable_relative_path(entry.name), used);
    std::string written;
    error.clear();
    if (archive.extract_entry(entry, staging.string(), stored, written, error)) {
      used.insert(stored);
      continue;
    }
    // An entry whose file cannot be made here (a file where its folder
    // should be, a name still refused) is left out with its cause; damaged
    // data, a full disk or an archive still being copied in fail the whole.
    if (zip_error_means_target_refused(error)) {
      result.left_out.push_back(entry.name + " (" + error + ")");
      continue;
    }
    remove_tree_quietly(staging);
    result.not_ready = zip_error_means_not_ready(error) == static_cast<std::int32_t>(ZipProbeStatus::not_ready);
    return failed(std::move(result), std::move(error), "ZIP entry extract failed");
  }
  write_left_out_list(staging / kManagedCacheLeftOutName, result.left_out);
  // The marker goes in before the move, so a folder in place is always
  // complete. Not reported when it fails: the folder is then rebuilt next time.
  write_marker(staging / kManagedCacheMarkerName);

  fs::remove_all(cache_dir, ec);
  if (ec) {
    remove_tree_quietly(staging);
    return failed(std::move(result), "Cannot replace stale extraction directory", "");
  }
  fs::rename(staging, cache_dir, ec);
  if (ec) {
    remove_tree_quietly(staging);
    return failed(std::move(result), "Cannot finalize extraction directory", "");
  }
  result.extraction_dir = cache_dir.string();
  result.images = list_supported_images_recursive(result.extraction_dir);
  result.ok = true;
  return result;
}

// ---- prune steps ----

std::set<std::string> cache_dir_names_of_keys(const std::set<std::string>& keys) {
  std::set<std::string> names;
  for (const auto& key : keys)
    if (!key.empty()) names.insert(managed_zip_cache_dir_name(key));
  return names;
}

// A key without a content signature covers the folders of the same path,
// size and time with any signature.
std::vector<std::string> unsigned_key_dir_prefixes(const std::set<std::string>& keys) {
  std::vector<std::string> prefixes;
  for (const auto& key : keys)
    if (!key.empty() && key.find("|sig:") == std::string::npos)
      prefixes.push_back(managed_zip_cache_dir_name(key + "|sig:"));
  return prefixes;
}

std::set<std::string> processed_source_version_keys(const std::vector<HotFolderProcessedSource>& sources) {
  std::set<std::string> keys;
  for (const auto& s : sources)
    if (!s.source_path_norm.empty())
      keys.insert(make_source_version_key(s.source_path_norm, s.size_bytes, s.last_write_unix_seconds,
                                          s.content_signature));
  return keys;
}

struct CacheDirSet {
  std::set<std::string> names;
  std::vector<std::string> prefixes;
  explicit CacheDirSet(const std::set<std::string>& keys)
      : names(cache_dir_names_of_keys(keys)), prefixes(unsigned_key_dir_prefixes(keys)) {}
};

bool matches_cache_dir_set(const std::string& name, const CacheDirSet& set) {
  if (set.names.contains(name)) return true;
  for (const auto& prefix : set.prefixes)
    if (prefix.size() < name.size() && name.starts_with(prefix)) return true;
  return false;
}

bool remove_cache_dir(const fs::path& path, ManagedImportPruneResult& result) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec || st.type() == fs::file_type::not_found) return false;
  fs::remove_all(path, ec);
  if (ec) return false;
  result.removed_paths.push_back(path.string());
  return true;
}

void prune_managed_cache_root(const std::string& root, const ManagedImportPruneContext& context,
                              const UnixSecondsClock& clock, ManagedImportPruneResult& result) {
  if (root.empty()) return;
  std::error_code ec;
  // A linked root is never walked: removing through it would reach folders
  // that are not ours.
  const fs::file_status root_status = fs::symlink_status(root, ec);
  if (ec || root_status.type() != fs::file_type::directory) return;
  const std::int64_t now = clock ? clock() : current_unix_seconds();
  const CacheDirSet protected_set(context.protected_keys);
  const CacheDirSet processed_set(context.processed_keys);
  const CacheDirSet released_set(context.released_keys);

  // Listed first, so removals do not disturb the walk.
  std::vector<fs::path> folders;
  for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
    // Judged by the entry's own status: a link named like a cache folder is
    // not a folder of ours.
    if (entry.symlink_status().type() == fs::file_type::directory) folders.push_back(entry.path());
  }
  for (const fs::path& folder : folders) {
    const std::string name = folder.filename().string();
    if (name.ends_with("_tmp")) {
      std::error_code mtime_error;
      const auto written = static_cast<std::int64_t>(file_mtime_seconds(folder, &mtime_error));
      if (!mtime_error && now - written >= context.min_staging_age_seconds && remove_cache_dir(folder, result))
        ++result.removed_stale_staging;
      continue;
    }
    if (!name.starts_with("zip_")) continue;
    if (matches_cache_dir_set(name, protected_set)) {
      ++result.spared_protected;
      continue;
    }
    std::error_code marker_error;
    const bool ready = fs::symlink_status(folder / kManagedCacheMarkerName, marker_error).type() !=
                           fs::file_type::not_found &&
                       !marker_error;
    // A folder without marker is an abandoned extraction.
    const bool remove = !ready || matches_cache_dir_set(name, processed_set) ||
                        matches_cache_dir_set(name, released_set);
    if (remove && remove_cache_dir(folder, result)) ++result.removed_cache_dirs;
  }
}

}  // namespace

std::string managed_import_cache_root() {
  try {
    const fs::path root = fs::path(hotfolder_settings_path()).parent_path() / "managed_imports";
    std::error_code ec;
    fs::create_directories(root, ec);
    return root.string();
  } catch (const std::exception&) {
    return {};
  }
}

std::string managed_zip_cache_dir_name(const std::string& archive_key) {
  if (archive_key.empty()) return "zip_archive";
  std::string name = "zip_";
  name.reserve(4 + archive_key.size());
  for (const char c : archive_key) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
    name.push_back(keep ? c : '_');
  }
  return name;
}

bool read_managed_cache_marker(const std::string& marker_path) {
  std::ifstream in(marker_path, std::ios::binary);
  if (!in) return false;
  // One byte more than the marker is enough to tell a longer file.
  std::string content(kMarkerText.size() + 1, '\0');
  in.read(content.data(), static_cast<std::streamsize>(content.size()));
  content.resize(static_cast<std::size_t>(in.gcount()));
  return content == kMarkerText;
}

std::vector<std::string> list_supported_images_recursive(const std::string& folder) {
  std::vector<std::string> images;
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return images;
  const fs::path base(folder);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(base)) {
    if (entry.symlink_status().type() != fs::file_type::regular) continue;
    const std::string relative = entry.path().lexically_relative(base).generic_string();
    if (!relative.empty() && is_zip_junk_path(relative)) continue;
    const std::string path = entry.path().string();
    if (is_supported_image_path(path)) images.push_back(path);
  }
  return images;
}

ManagedZipImportResult extract_zip_to_managed_cache(const std::string& archive_path,
                                                    const std::string& archive_key) {
  ManagedZipImportResult result;
  if (!is_zip_path(archive_path)) return failed(std::move(result), "Not a ZIP archive", "");
  const std::string root = managed_import_cache_root();
  if (root.empty()) return failed(std::move(result), "Managed import cache root is unavailable", "");
  const std::string folder = managed_zip_cache_dir_name(archive_key);
  const ExtractionTicket ticket(gate_key(root), folder);
  return extract_locked(archive_path, fs::path(root) / folder);
}

ManagedImportPruneResult prune_managed_import_cache_dirs(const std::string& root,
                                                         const std::vector<HotFolderProcessedSource>& processed,
                                                         const std::set<std::string>& protected_keys,
                                                         const std::set<std::string>& released_keys,
                                                         std::int32_t min_staging_age_seconds,
                                                         const UnixSecondsClock& now) {
  ManagedImportPruneContext context;
  context.protected_keys = protected_keys;
  context.released_keys = released_keys;
  context.processed_keys = processed_source_version_keys(processed);
  context.min_staging_age_seconds = min_staging_age_seconds < 0 ? 0 : min_staging_age_seconds;
  ManagedImportPruneResult result;
  if (root.empty()) return result;
  const PruneTicket ticket(gate_key(root));
  prune_managed_cache_root(root, context, now, result);
  return result;
}

}  // namespace qor
