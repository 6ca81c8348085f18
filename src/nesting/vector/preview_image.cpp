/*
 * Checks that the size, stride and word count of a preview image fit together, and hashes valid
 * images into a signature.
 */
#include "nesting/vector/preview_image.h"

#include "core/fnv1a.h"

namespace qor::qtui {

bool preview_image_is_valid(const PreviewImage& image) {
  if (image.width <= 0 || image.height <= 0) return false;
  // Widened before multiplying, because the product of two 32-bit sizes can overflow 32 bits.
  const std::uint64_t count =
      static_cast<std::uint64_t>(image.width) * static_cast<std::uint64_t>(image.height);
  if (count == 0) return false;
  if (image.words().size() < count) return false;
  return static_cast<std::int64_t>(image.stride) >= 4 * static_cast<std::int64_t>(image.width);
}

std::uint64_t preview_image_signature(const PreviewImage& image) {
  if (!preview_image_is_valid(image)) return 0;
  std::uint64_t h = kFnv1a64SeededStart;
  const auto step = [&h](std::uint64_t v) { h = fnv1a64_word(h, v); };
  for (const std::int32_t v : {image.width, image.height, image.stride, image.reserved_kind, image.reserved_flags}) {
    step(static_cast<std::uint64_t>(static_cast<std::int64_t>(v)));
  }
  const auto& words = image.words();
  const auto count = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height);
  // Words beyond width times height do not count, so two images that differ only there get the
  // same signature.
  for (std::size_t i = 0; i < count; ++i) step(words[i]);
  return h;
}

}  // namespace qor::qtui
