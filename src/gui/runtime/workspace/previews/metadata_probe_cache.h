#pragma once

// Probe results kept across restarts: the metadata of every file probed, in
// "metadata_probe_cache.json" of the application cache folder, under the
// file's path, size and modification time (nanoseconds), the page and the
// auto-crop switch. A restart takes the metadata of unchanged files from
// here instead of probing them all again; a changed file misses and is
// probed. UI thread only; at most 20,000 entries, the oldest go first.
// The file is read on a thread of its own: a result stored while it is read
// never waits for it (a cache of thousands of entries takes a few hundred
// milliseconds to parse), a look-up or a save does.

#include "gui/runtime/workspace/workspace_task_records.h"
#include "settings/image_processing_settings.h"

#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qor::gui::runtime {

// The key of a page of a file as it is now; empty when the file cannot be read.
std::string metadata_probe_cache_key(const std::string& path, std::uint32_t page,
                                     const ImageProcessingSettings& settings);

class MetadataProbeCache {
 public:
  static constexpr std::size_t kMaxEntries = 20000;

  // The file read on first use; an empty path keeps the cache in memory only.
  explicit MetadataProbeCache(std::string file) : file_(std::move(file)) {}
  MetadataProbeCache(const MetadataProbeCache&) = delete;
  MetadataProbeCache& operator=(const MetadataProbeCache&) = delete;
  ~MetadataProbeCache();  // waits for a read in flight

  // Waits for the file's entries.
  std::optional<RuntimeFilePreviewMeta> find(const std::string& key);
  // A valid result only; a later one of the same key replaces it, also one
  // the file holds. Starts the file's read and never waits for it.
  void store(const std::string& key, const RuntimeFilePreviewMeta& meta);
  // Writes the file when something was stored since the last save; waits
  // for the file's entries first, so that none is lost.
  void save();

 private:
  struct FileEntries {
    std::vector<std::pair<std::string, RuntimeFilePreviewMeta>> entries;  // oldest first
    bool unreadable = false;
  };
  static FileEntries read_file(const std::string& file);
  void start_loading();
  // Takes the file's entries in once they are read (at once when `wait`).
  void take_loaded(bool wait);
  void trim();

  std::string file_;
  bool loaded_ = false;
  std::future<FileEntries> loading_;
  bool changed_ = false;
  std::map<std::string, RuntimeFilePreviewMeta> entries_;
  std::deque<std::string> order_;  // keys, oldest first
};

// "metadata_probe_cache.json" in the application cache folder.
std::string metadata_probe_cache_path();

}  // namespace qor::gui::runtime
