#pragma once

// PNG files written in code for the imaging tests: every colour type, bit
// depth, Adam7, palettes with tRNS, pHYs variants and damaged files.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qor::test {

// Values as in the PNG header.
enum class PngColor : int { gray = 0, rgb = 2, palette = 3, gray_alpha = 4, rgba = 6 };

struct PngPhys {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  int unit = 1;  // 1 metre, 0 unknown
};

struct PngFixture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PngColor color = PngColor::rgba;
  int bit_depth = 8;
  bool interlaced = false;
  int compression_level = 6;
  bool filter_none = false;
  // Rows as the PNG stores them (16-bit samples big-endian, sub-byte depths packed).
  std::vector<std::uint8_t> data;
  std::vector<std::array<std::uint8_t, 3>> palette;
  std::vector<std::uint8_t> palette_alpha;  // tRNS for palette images
  std::optional<std::uint16_t> trns_gray;   // tRNS for gray images
  std::optional<PngPhys> phys;
};

// Bytes per stored row of a fixture.
std::size_t png_fixture_row_bytes(const PngFixture& f);

// Writes f; throws std::runtime_error on failure.
void write_png_fixture(const std::string& path, const PngFixture& f);

// Writes a non-interlaced fixture whose rows come from `row` (f.data unused),
// so huge images never exist in memory.
void write_png_fixture_streamed(const std::string& path, const PngFixture& f,
                                const std::function<void(std::uint32_t y, std::uint8_t* row)>& row);

// Deterministic RGBA noise (compresses badly, so file offsets track rows).
std::vector<std::uint8_t> noise_rgba(std::uint32_t width, std::uint32_t height, std::uint32_t seed = 1);

// Cuts a file down to `size` bytes.
void truncate_file(const std::string& path, std::uint64_t size);

}  // namespace qor::test
