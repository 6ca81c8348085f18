#pragma once

// Where a print file puts ink, read back dot by dot as the printer reads it:
// the header gives the device size and resolution, the body holds one row
// cycle per dot row, the sheet's bottom row first, each slot packing four
// 2-bit drop codes per byte (the first dot in the high bits). A dot is inked
// when any slot has a drop there. Header-only; the program that uses it links
// the print-file format of rip/stream.

#include "rip/stream/print_file_format.h"
#include "support/text_file.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor::test {

struct PrintedInk {
  std::uint32_t width = 0;   // dots across
  std::uint32_t height = 0;  // dot rows along the sheet
  double x_dpi = 0.0;
  double y_dpi = 0.0;
  std::vector<std::uint8_t> inked;  // 1 per inked dot, the sheet's top row first

  double width_in() const { return width / x_dpi; }
  bool at(std::uint32_t x, std::uint32_t y) const { return inked[static_cast<std::size_t>(y) * width + x] != 0; }
};

// Ink of a box on the sheet, in inches from the sheet's top left corner.
struct InkBox {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  double area_sq_in = 0.0;  // inked dots times the area of one dot
  bool inked = false;
};

inline PrintedInk read_printed_ink(const std::string& path) {
  const PrintFileHeaderInfo info = read_print_file_header(path);
  if (!info.decoded || !info.body_size_ok) throw std::runtime_error("not a whole print file: " + path + ": " + info.error);
  const std::string bytes = read_text(path);
  PrintedInk ink;
  ink.width = info.width;
  ink.height = info.height;
  ink.x_dpi = info.x_dpi;
  ink.y_dpi = info.y_dpi;
  ink.inked.assign(static_cast<std::size_t>(ink.width) * ink.height, 0);
  const std::size_t cycle = static_cast<std::size_t>(info.stride) * info.slot_count;
  for (std::uint32_t r = 0; r < ink.height; ++r) {
    const std::uint32_t y = ink.height - 1 - r;
    const char* row = bytes.data() + info.header_bytes + r * cycle;
    for (std::uint32_t s = 0; s < info.slot_count; ++s) {
      const auto* block = reinterpret_cast<const std::uint8_t*>(row + static_cast<std::size_t>(s) * info.stride);
      for (std::uint32_t x = 0; x < ink.width; ++x) {
        if (((block[x / 4] >> (6 - 2 * (x % 4))) & 3u) != 0) ink.inked[static_cast<std::size_t>(y) * ink.width + x] = 1;
      }
    }
  }
  return ink;
}

// The bounds and area of the ink inside the box x, y, width, height (inches);
// the whole sheet with the default box.
inline InkBox ink_within(const PrintedInk& ink, double x = 0.0, double y = 0.0, double width = 1e9,
                         double height = 1e9) {
  const auto dots = [](double inches, double dpi, std::uint32_t limit) {
    return static_cast<std::uint32_t>(std::clamp(inches * dpi, 0.0, static_cast<double>(limit)));
  };
  const std::uint32_t x0 = dots(x, ink.x_dpi, ink.width), x1 = dots(x + width, ink.x_dpi, ink.width);
  const std::uint32_t y0 = dots(y, ink.y_dpi, ink.height), y1 = dots(y + height, ink.y_dpi, ink.height);
  std::uint32_t left = x1, right = 0, top = y1, bottom = 0;
  std::uint64_t count = 0;
  for (std::uint32_t row = y0; row < y1; ++row) {
    for (std::uint32_t col = x0; col < x1; ++col) {
      if (!ink.at(col, row)) continue;
      ++count;
      left = std::min(left, col);
      right = std::max(right, col + 1);
      top = std::min(top, row);
      bottom = std::max(bottom, row + 1);
    }
  }
  InkBox box;
  if (count == 0) return box;
  box.inked = true;
  box.x = left / ink.x_dpi;
  box.y = top / ink.y_dpi;
  box.width = (right - left) / ink.x_dpi;
  box.height = (bottom - top) / ink.y_dpi;
  box.area_sq_in = static_cast<double>(count) / (ink.x_dpi * ink.y_dpi);
  return box;
}

}  // namespace qor::test
