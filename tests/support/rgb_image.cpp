/*
 * Measures colours by comparing packed pixels as whole integers, and splits them into bytes only
 * to write a PNG.
 */
#include "support/rgb_image.h"

#include "support/png_fixtures.h"

#include <algorithm>

namespace qor::test {

double colour_fraction(const RgbImage& image, std::uint32_t rgb) {
  if (image.pixels.empty()) return 0.0;
  // Only `rgb` is masked: a stored pixel with a nonzero top byte matches no colour.
  const auto count = std::count(image.pixels.begin(), image.pixels.end(), rgb & 0xFFFFFFu);
  return static_cast<double>(count) / static_cast<double>(image.pixels.size());
}

bool is_single_colour(const RgbImage& image) {
  // All pixels are equal exactly when no two neighbours differ.
  return std::adjacent_find(image.pixels.begin(), image.pixels.end(), std::not_equal_to<>()) ==
         image.pixels.end();
}

void save_png(const RgbImage& image, const std::string& path) {
  PngFixture png;
  png.width = static_cast<std::uint32_t>(image.width);
  png.height = static_cast<std::uint32_t>(image.height);
  png.color = PngColor::rgb;
  png.data.reserve(image.pixels.size() * 3);
  for (std::uint32_t p : image.pixels) {
    // Each cast keeps the low 8 bits: 0x123456 gives 0x12, 0x34, 0x56.
    png.data.push_back(static_cast<std::uint8_t>(p >> 16));
    png.data.push_back(static_cast<std::uint8_t>(p >> 8));
    png.data.push_back(static_cast<std::uint8_t>(p));
  }
  write_png_fixture(path, png);
}

}  // namespace qor::test
