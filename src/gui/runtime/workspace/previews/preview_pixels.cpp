/*
 * Converts preview pixels between premultiplied words and straight RGBA bytes, and builds, copies
 * and masks such images. Code that reads an image goes through preview_row_pitch_words, so padded
 * and packed buffers both come out as packed rows. Bytes return to an image through
 * premultiply_rgba_to_bgra and then scale_preview_image, which turns an empty result of the first
 * into an empty image. One lookup table, built on first use and then only read, serves both the
 * byte conversion and the hint pass.
 */
#include "gui/runtime/workspace/previews/preview_pixels.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace qor::gui::runtime {
namespace {

// unpremultiply[a][c]: the straight value of premultiplied channel c at alpha a.
struct UnpremultiplyTable {
  // Row 0 stays zero because the loop starts at alpha 1, which also avoids a division by zero;
  // apply_hint_mask_words reads that row for transparent pixels.
  std::array<std::array<std::uint8_t, 256>, 256> value{};
  UnpremultiplyTable() {
    for (unsigned a = 1; a < 256; ++a) {
      // Adding a / 2 rounds to nearest: c = 64 at a = 128 gives (64 + 16320) / 128 = 128. A
      // channel above its alpha would pass 255, so c = 200 at a = 128 gives 398 and is held at
      // 255.
      for (unsigned c = 0; c < 256; ++c) value[a][c] = static_cast<std::uint8_t>(std::min(255u, (a / 2 + c * 255) / a));
    }
  }
};

const UnpremultiplyTable& unpremultiply_table() {
  // A local static is initialised once, even when several threads make the first call.
  static const UnpremultiplyTable table;
  return table;
}

}  // namespace

std::size_t preview_row_pitch_words(const qtui::PreviewImage& image) {
  const auto width = static_cast<std::size_t>(std::max(image.width, 0));
  const auto height = static_cast<std::size_t>(std::max(image.height, 0));
  const std::size_t pitch = static_cast<std::size_t>(std::max(image.stride, 0)) / 4;
  if (pitch <= width || height == 0) return width;
  // The last row needs no padding. With width 100, height 10 and stride 416 the pitch is 104, and
  // 104 * 9 + 100 = 1036 words suffice; a shorter buffer is read as packed, at 100.
  return image.words().size() >= pitch * (height - 1) + width ? pitch : width;
}

std::vector<std::uint8_t> preview_image_to_rgba(const qtui::PreviewImage& image) {
  if (!qtui::preview_image_is_valid(image)) return {};
  const auto& table = unpremultiply_table().value;
  const auto width = static_cast<std::size_t>(image.width);
  const auto height = static_cast<std::size_t>(image.height);
  const std::size_t pitch = preview_row_pitch_words(image);
  const auto& words = image.words();
  std::vector<std::uint8_t> rgba(width * height * 4);
  std::uint8_t* out = rgba.data();
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint32_t* row = words.data() + y * pitch;
    for (std::size_t x = 0; x < width; ++x, out += 4) {
      const std::uint32_t w = row[x];
      const std::uint32_t a = w >> 24;
      if (a == 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
        continue;
      }
      out[0] = table[a][(w >> 16) & 0xFF];
      out[1] = table[a][(w >> 8) & 0xFF];
      out[2] = table[a][w & 0xFF];
      out[3] = static_cast<std::uint8_t>(a);
    }
  }
  return rgba;
}

std::vector<std::uint32_t> premultiply_rgba_to_bgra(const std::vector<std::uint8_t>& rgba, std::int32_t width,
                                                    std::int32_t height) {
  if (width <= 0 || height <= 0) return {};
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Surplus bytes are accepted and ignored; only a short buffer is refused.
  if (rgba.size() < count * 4) return {};
  std::vector<std::uint32_t> words(count);
  const std::uint8_t* p = rgba.data();
  for (std::size_t i = 0; i < count; ++i, p += 4) {
    const std::uint32_t a = p[3];
    // The rounded product never exceeds a, so no channel spills into its neighbour: 128 at alpha
    // 128 gives (16384 + 127) / 255 = 64, which the table turns back into 128.
    words[i] = a << 24 | ((p[0] * a + 127) / 255) << 16 | ((p[1] * a + 127) / 255) << 8 | ((p[2] * a + 127) / 255);
  }
  return words;
}

qtui::PreviewImage preview_image_from_rgba(const std::vector<std::uint8_t>& rgba, std::int32_t width,
                                           std::int32_t height, const qtui::PreviewImage& templ) {
  return scale_preview_image(premultiply_rgba_to_bgra(rgba, width, height), width, height, templ);
}

qtui::PreviewImage make_preview_image(std::shared_ptr<const std::vector<std::uint32_t>> pixels, std::int32_t width,
                                      std::int32_t height) {
  // Neither the size nor the buffer length is checked here, so the caller must pass pixels that
  // fill width x height.
  qtui::PreviewImage image;
  image.width = width;
  image.height = height;
  image.stride = width > 0 ? width * 4 : 0;
  image.shared_pixels = std::move(pixels);
  return image;
}

std::vector<std::uint32_t> copy_preview_pixels(const qtui::PreviewImage& image) {
  if (!qtui::preview_image_is_valid(image)) return {};
  const auto width = static_cast<std::size_t>(image.width);
  const auto height = static_cast<std::size_t>(image.height);
  const std::size_t pitch = preview_row_pitch_words(image);
  const auto& words = image.words();
  if (pitch == width) return {words.begin(), words.begin() + static_cast<std::ptrdiff_t>(width * height)};
  std::vector<std::uint32_t> out(width * height);
  for (std::size_t y = 0; y < height; ++y) {
    std::copy_n(words.data() + y * pitch, width, out.data() + y * width);
  }
  return out;
}

// The words must already be laid out at the new size, as nothing is resampled. The vector comes by
// value so that it can be moved into the shared buffer.
qtui::PreviewImage scale_preview_image(std::vector<std::uint32_t> pixels, std::int32_t width, std::int32_t height,
                                       const qtui::PreviewImage& templ) {
  if (width <= 0 || height <= 0 ||
      pixels.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return {};
  }
  qtui::PreviewImage image = templ;
  image.width = width;
  image.height = height;
  image.stride = width * 4;
  // The template's own vector is emptied, so its old pixels do not travel along with the new
  // shared buffer.
  image.pixels.clear();
  image.shared_pixels = std::make_shared<const std::vector<std::uint32_t>>(std::move(pixels));
  return image;
}

bool apply_hint_mask_words(const std::uint32_t* source, std::size_t source_pitch, const std::uint32_t* processed,
                           std::size_t processed_pitch, const std::uint8_t* mask, std::uint32_t width,
                           std::uint32_t height, std::vector<std::uint32_t>& out) {
  const auto& table = unpremultiply_table().value;
  out.resize(static_cast<std::size_t>(width) * height);
  std::uint32_t* dst = out.data();
  std::uint32_t differs = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t* src = source + static_cast<std::size_t>(y) * source_pitch;
    const std::uint32_t* proc = processed + static_cast<std::size_t>(y) * processed_pitch;
    const std::uint8_t* m = mask + static_cast<std::size_t>(y) * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      // A source word 0x80400000, alpha 128 with premultiplied red 64, becomes the opaque
      // 0xFF800000 when kept.
      const std::uint32_t s = src[x];
      const auto& row = table[s >> 24];
      // A transparent source pixel has colour 0 (row 0 of the table is all zero).
      const std::uint32_t keep = 0xFF000000u | static_cast<std::uint32_t>(row[(s >> 16) & 0xFF]) << 16 |
                                 static_cast<std::uint32_t>(row[(s >> 8) & 0xFF]) << 8 | row[s & 0xFF];
      // Each test becomes a word of all ones or all zeros, so the loop selects without branching.
      // Mask 2 leaves both selectors zero and gives 0; a value such as 3 keeps the processed word.
      const std::uint32_t keep_sel = 0u - static_cast<std::uint32_t>(m[x] == 1);
      const std::uint32_t proc_sel = 0u - static_cast<std::uint32_t>(m[x] != 1 && m[x] != 2);
      const std::uint32_t w = (keep & keep_sel) | (proc[x] & proc_sel);
      // Gathers differing bits over the whole image, so a kept pixel equal to the processed one
      // does not count as a change.
      differs |= w ^ proc[x];
      dst[x] = w;
    }
    dst += width;
  }
  return differs != 0;
}

}  // namespace qor::gui::runtime
