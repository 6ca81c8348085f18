#pragma once

// BMP files built byte by byte: every header size, palettes, bit fields, RLE
// streams, top-down rows, and damaged layouts (offsets, sizes and counts are
// all overridable).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qor::test {

struct BmpFixture {
  std::uint32_t header_size = 40;  // 12, 40, 52, 56, 108, 124 (or anything, to test refusals)
  std::int32_t width = 4;
  std::int32_t height = 3;         // negative: rows stored top-down
  std::uint16_t bpp = 24;
  std::uint32_t compression = 0;   // 0 RGB, 1 RLE8, 2 RLE4, 3 bit fields, 4 JPEG, 5 PNG, 6 alpha bit fields
  // Red, green, blue, alpha. Written inside headers of 52 bytes and more (alpha from 56),
  // after a 40-byte header for compression 3 (three) and 6 (four).
  std::array<std::uint32_t, 4> masks{};
  std::int32_t ppm_x = 0;
  std::int32_t ppm_y = 0;
  std::uint32_t colours_used = 0;
  std::vector<std::array<std::uint8_t, 3>> palette;  // RGB; stored as BGR0 (BGR for header 12)
  std::optional<std::uint32_t> data_offset;          // default: right after the palette
  std::vector<std::uint8_t> data;                    // the pixel array or RLE stream as stored
};

std::vector<std::uint8_t> bmp_fixture_bytes(const BmpFixture& f);
void write_bmp_fixture(const std::string& path, const BmpFixture& f);

// Uncompressed rows for f (its width, height sign and bpp), each padded to 4
// bytes: `value(x, y)` gives the stored value of the pixel at image row y (top
// first): a palette index, a 16-bit word, 0xRRGGBB for 24 bits, the 32-bit
// word for 32 bits.
std::vector<std::uint8_t> bmp_rows(const BmpFixture& f, const std::function<std::uint32_t(std::uint32_t x,
                                                                                        std::uint32_t y)>& value);

}  // namespace qor::test
