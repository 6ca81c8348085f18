/*
 * Keeps images within a byte budget: entries_ holds them by key, and by_age_ maps store order to
 * key, so its first element is the next to drop. Lookups do not renew an entry's age.
 */
#include "gui/runtime/workspace/previews/preview_image_cache.h"

#include <utility>

namespace qor::gui::runtime {

const qtui::PreviewImage* PreviewImageCache::find(const std::string& key) const {
  const auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second.image;
}

void PreviewImageCache::erase(std::map<std::string, Entry>::iterator it) {
  pixel_bytes_ -= it->second.bytes;
  by_age_.erase(it->second.order);
  entries_.erase(it);
}

void PreviewImageCache::store(const std::string& key, qtui::PreviewImage image) {
  if (const auto old = entries_.find(key); old != entries_.end()) erase(old);
  Entry entry;
  entry.bytes = static_cast<std::uint64_t>(image.words().size()) * 4;
  entry.order = next_order_++;
  entry.image = std::move(image);
  // With a limit of 100 and entries of 60 and 30 bytes, storing 50 drops the older 60 and ends at
  // 80.
  while (!by_age_.empty() && pixel_bytes_ + entry.bytes > max_pixel_bytes_) {
    erase(entries_.find(by_age_.begin()->second));
  }
  pixel_bytes_ += entry.bytes;
  by_age_.emplace(entry.order, key);
  entries_.emplace(key, std::move(entry));
}

void PreviewImageCache::clear() {
  entries_.clear();
  by_age_.clear();
  pixel_bytes_ = 0;
}

}  // namespace qor::gui::runtime
