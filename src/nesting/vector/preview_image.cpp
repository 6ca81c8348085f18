#include "nesting/vector/preview_image.h"

namespace qor::qtui {

bool preview_image_is_valid(const PreviewImage& image) {
  if (image.width <= 0 || image.height <= 0) return false;
  const std::uint64_t count =
      static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height);
  if (count == 0) return false;
  if (image.words().size() < count) return false;
  return static_cast<std::int64_t>(image.stride) >= 4 * static_cast<std::int64_t>(image.width);
}

}  // namespace qor::qtui
