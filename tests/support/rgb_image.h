#pragma once

// A picture as 0xRRGGBB pixels, for checking screenshots in code: which
// colours it holds and how much of each, saved as PNG for people to look at.

#include <cstdint>
#include <string>
#include <vector>

namespace qor::test {

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // row by row, 0xRRGGBB
};

// Share of the pixels that are exactly `rgb`, 0 for an empty picture.
double colour_fraction(const RgbImage& image, std::uint32_t rgb);

// True for an empty picture or one that holds a single colour.
bool is_single_colour(const RgbImage& image);

// Writes the picture as an 8-bit RGB PNG.
void save_png(const RgbImage& image, const std::string& path);

}  // namespace qor::test
