/*
 * Paints flat rectangles into a row-by-row byte buffer, each replacing what lies under it, and
 * builds the ready test canvases from them.
 */
#include "support/rgba_canvas.h"

namespace qor::test {

void RgbaCanvas::fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1,
                      std::array<std::uint8_t, 3> rgb, std::uint8_t alpha) {
  // Clipped at the right and bottom edges; x1 <= x0 paints nothing.
  for (std::uint32_t y = y0; y < y1 && y < height; ++y) {
    for (std::uint32_t x = x0; x < x1 && x < width; ++x) {
      std::uint8_t* px = pixel(x, y);
      px[0] = rgb[0];
      px[1] = rgb[1];
      px[2] = rgb[2];
      px[3] = alpha;
    }
  }
}

RgbaCanvas rgba_canvas(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> rgb) {
  // Widened before multiplying, so a 64-bit build does not wrap the byte count at 32 bits.
  RgbaCanvas canvas{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  canvas.fill(0, 0, width, height, rgb);
  return canvas;
}

RgbaCanvas letter_on_white() {
  auto canvas = rgba_canvas(40, 40, {255, 255, 255});
  canvas.fill(10, 10, 30, 30, {0, 0, 0});
  // Painted after the black square, which would otherwise cover it; 400 - 64 = 336 pixels stay
  // black.
  canvas.fill(16, 16, 24, 24, {255, 255, 255});
  return canvas;
}

}  // namespace qor::test
