#pragma once

// RGBA test pictures for background removal: flat canvases with rectangles
// painted on them, read back by pixel.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qor::test {

struct RgbaCanvas {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // row by row, 4 bytes a pixel

  // Paints [x0, x1) x [y0, y1) with one colour and alpha.
  void fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::array<std::uint8_t, 3> rgb,
            std::uint8_t alpha = 255);
  std::size_t index(std::uint32_t x, std::uint32_t y) const { return static_cast<std::size_t>(y) * width + x; }
  const std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) const { return rgba.data() + index(x, y) * 4; }
  std::uint8_t* pixel(std::uint32_t x, std::uint32_t y) { return rgba.data() + index(x, y) * 4; }
  std::uint8_t alpha(std::uint32_t x, std::uint32_t y) const { return pixel(x, y)[3]; }
  std::array<std::uint8_t, 4> at(std::uint32_t x, std::uint32_t y) const {
    const std::uint8_t* p = pixel(x, y);
    return {p[0], p[1], p[2], p[3]};
  }
};

// A width x height canvas of one opaque colour.
RgbaCanvas rgba_canvas(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> rgb);

// A 40 x 40 white canvas with a black 20 x 20 letter whose 8 x 8 white counter
// sits in its middle (16..23).
RgbaCanvas letter_on_white();

}  // namespace qor::test
