/*
 * Holds preview images and missed-ink lists in maps by key; lookups return pointers into those
 * maps, which last until the entry is erased or its map cleared.
 */
#include "gui/runtime/workspace/previews/preview_images.h"

#include <utility>

namespace qor::gui::runtime {

const qtui::PreviewImage* PreviewImages::find_hint_adjusted(const std::string& key) const {
  const auto it = hint_adjusted_.find(key);
  return it == hint_adjusted_.end() ? nullptr : &it->second;
}

void PreviewImages::store_hint_adjusted(std::string key, qtui::PreviewImage image) {
  store_hint_adjusted_image(hint_adjusted_, std::move(key), std::move(image));
}

void PreviewImages::publish_upscaled(const std::string& row_id, PreviewCacheEntry entry) {
  upscaled_.insert_or_assign(row_id, std::move(entry));
}

void PreviewImages::rename_upscaled(const std::string& from, const std::string& to) {
  // Extracting moves the entry out without copying its pixels. When nothing is stored under the
  // old id, an image already under the new one stays.
  auto node = upscaled_.extract(from);
  if (node.empty()) return;
  upscaled_.insert_or_assign(to, std::move(node.mapped()));
}

const std::vector<std::uint32_t>* PreviewImages::find_missed_ink(const std::string& key) const {
  const auto it = missed_ink_.find(key);
  return it == missed_ink_.end() ? nullptr : &it->second;
}

const std::vector<std::uint32_t>& PreviewImages::keep_missed_ink(const std::string& key,
                                                                 std::vector<std::uint32_t> pixels) {
  // An empty list is stored too, so a later lookup can tell "nothing missed" from "not looked
  // for".
  return missed_ink_.insert_or_assign(key, std::move(pixels)).first->second;
}

}  // namespace qor::gui::runtime
