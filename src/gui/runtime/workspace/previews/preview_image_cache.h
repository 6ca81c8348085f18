#pragma once

// Finished preview images by key: the detail previews and the processed
// previews. The images are large (up to 64,000,000 pixels), so a cache keeps
// at most a fixed amount of pixel bytes and drops the entries stored longest
// ago to make room.

#include "nesting/vector/preview_image.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace qor::gui::runtime {

inline constexpr std::uint64_t kPreviewImageCacheBytes = 1ull << 30;

class PreviewImageCache {
 public:
  explicit PreviewImageCache(std::uint64_t max_pixel_bytes = kPreviewImageCacheBytes)
      : max_pixel_bytes_(max_pixel_bytes) {}

  // The image stored under the key, or null.
  const qtui::PreviewImage* find(const std::string& key) const;
  // Stores (or replaces) the image as the newest entry, then drops the oldest
  // entries while the pixel bytes are over the limit; the new entry always stays.
  void store(const std::string& key, qtui::PreviewImage image);
  void clear();

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::uint64_t pixel_bytes() const { return pixel_bytes_; }

 private:
  struct Entry {
    qtui::PreviewImage image;
    std::uint64_t order = 0;
    std::uint64_t bytes = 0;
  };
  void erase(std::map<std::string, Entry>::iterator it);

  std::uint64_t max_pixel_bytes_;
  std::uint64_t pixel_bytes_ = 0;
  std::uint64_t next_order_ = 0;
  std::map<std::string, Entry> entries_;
  std::map<std::uint64_t, std::string> by_age_;
};

// Stores an image in the hint-adjusted preview cache: a full cache (the
// entry count reached) and an image that would take the cached pixel bytes
// past the limit empty it first.
inline constexpr std::size_t kHintImageCacheEntries = 65;
inline constexpr std::uint64_t kHintImageCacheBytes = 1ull << 30;
void store_hint_adjusted_image(std::map<std::string, qtui::PreviewImage>& cache, std::string key,
                               qtui::PreviewImage image, std::size_t max_entries = kHintImageCacheEntries,
                               std::uint64_t max_pixel_bytes = kHintImageCacheBytes);

}  // namespace qor::gui::runtime
