#pragma once

// The workspace's finished preview images: the processed (effect) previews
// by processed key and the detail previews by cache key (each a cache
// bounded by its pixel bytes), the hint-adjusted images (bounded by count and
// bytes, store_hint_adjusted_image), the AI-upscaled images under their row
// ids (what find_cached_preview finds), and the ink the sampling of a
// preview raster missed, by source cache key, page and raster size.
//
// UI thread only: the workspace's owner builds it, calls it and destroys it.
// No task touches it; a task's result is stored here by the poll that takes it.

#include "gui/runtime/workspace/previews/preview_image_cache.h"
#include "gui/runtime/workspace/previews/processed_previews.h"
#include "gui/runtime/workspace/workspace_task_records.h"
#include "nesting/vector/preview_image.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace qor::gui::runtime {

class PreviewImages {
 public:
  // The processed previews and the detail previews.
  PreviewImageCache& processed() { return processed_; }
  const PreviewImageCache& processed() const { return processed_; }
  PreviewImageCache& detail() { return detail_; }
  const PreviewImageCache& detail() const { return detail_; }

  // The hint-adjusted image under the key, or null.
  const qtui::PreviewImage* find_hint_adjusted(const std::string& key) const;
  // Stores it under the cache's bounds (store_hint_adjusted_image).
  void store_hint_adjusted(std::string key, qtui::PreviewImage image);
  void clear_hint_adjusted() { hint_adjusted_.clear(); }
  const std::map<std::string, qtui::PreviewImage>& hint_adjusted() const { return hint_adjusted_; }

  // The AI-upscaled images by row id, each there exactly while its preview
  // is on, not busy and valid.
  const std::map<std::string, PreviewCacheEntry>& upscaled() const { return upscaled_; }
  void publish_upscaled(const std::string& row_id, PreviewCacheEntry entry);
  void drop_upscaled(const std::string& row_id) { upscaled_.erase(row_id); }
  // The row's image follows its new id, replacing any under that id.
  void rename_upscaled(const std::string& from, const std::string& to);
  void clear_upscaled() { upscaled_.clear(); }

  // The missed ink found for the key, or null when it was not looked for yet.
  const std::vector<std::uint32_t>* find_missed_ink(const std::string& key) const;
  // Keeps what was found for the key; answers the kept pixels.
  const std::vector<std::uint32_t>& keep_missed_ink(const std::string& key, std::vector<std::uint32_t> pixels);
  void clear_missed_ink() { missed_ink_.clear(); }
  bool missed_ink_empty() const { return missed_ink_.empty(); }

 private:
  PreviewImageCache processed_{kProcessedImageCacheBytes};
  std::map<std::string, qtui::PreviewImage> hint_adjusted_;
  std::map<std::string, PreviewCacheEntry> upscaled_;
  PreviewImageCache detail_;
  std::map<std::string, std::vector<std::uint32_t>> missed_ink_;
};

}  // namespace qor::gui::runtime
