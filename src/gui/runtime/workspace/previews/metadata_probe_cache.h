#pragma once

// Probe results kept across restarts: the metadata of every file probed, in
// "metadata_probe_cache.json" of the application cache folder, under the
// file's path, size and modification time (nanoseconds), the page and the
// auto-crop switch. A restart takes the metadata of unchanged files from
// here instead of probing them all again; a changed file misses and is
// probed. UI thread only; at most 20,000 entries, the oldest go first.

#include "gui/runtime/runtime_task_records.h"
#include "settings/image_processing_settings.h"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>

namespace qor::gui::runtime {

// The key of a page of a file as it is now; empty when the file cannot be read.
std::string metadata_probe_cache_key(const std::string& path, std::uint32_t page,
                                     const ImageProcessingSettings& settings);

class MetadataProbeCache {
 public:
  static constexpr std::size_t kMaxEntries = 20000;

  // The file read on first use; an empty path keeps the cache in memory only.
  explicit MetadataProbeCache(std::string file) : file_(std::move(file)) {}

  std::optional<RuntimeFilePreviewMeta> find(const std::string& key);
  // A valid result only; a later one of the same key replaces it.
  void store(const std::string& key, const RuntimeFilePreviewMeta& meta);
  // Writes the file when something was stored since the last save.
  void save();

 private:
  void load();

  std::string file_;
  bool loaded_ = false;
  bool changed_ = false;
  std::map<std::string, RuntimeFilePreviewMeta> entries_;
  std::deque<std::string> order_;  // keys, oldest first
};

// "metadata_probe_cache.json" in the application cache folder.
std::string metadata_probe_cache_path();

}  // namespace qor::gui::runtime
