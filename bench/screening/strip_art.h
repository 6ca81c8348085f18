#pragma once
// The artwork of the screening benchmarks: ramps and flat areas with hard
// edges in blocks of 211 x 37 source pixels, and its occupancy (255 inside
// the artwork, 0 outside).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qor::bench {

struct StripArt {
  std::vector<std::uint8_t> plane;
  std::vector<std::uint8_t> occupancy;
};

inline StripArt make_strip_art(std::uint32_t width, std::uint32_t rows) {
  StripArt art;
  art.plane.resize(std::size_t{width} * rows);
  art.occupancy.resize(art.plane.size());
  for (std::uint32_t y = 0; y < rows; ++y)
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool inside = ((x / 211 + y / 37) % 4) != 0;
      const std::size_t i = std::size_t{y} * width + x;
      art.plane[i] = inside ? static_cast<std::uint8_t>((x / 7 + y * 3) % 256) : 0;
      art.occupancy[i] = inside ? 255 : 0;
    }
  return art;
}

}  // namespace qor::bench
