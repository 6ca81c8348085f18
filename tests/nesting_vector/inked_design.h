#pragma once

// A nest source made in memory: `w_px` x `h_px` at 100 pixels to the inch,
// opaque from row `ink_from` down and clear above it.

#include "nesting/vector/nest_build.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace qor::test {

inline NestSource inked_rows_design(const std::string& id, std::uint32_t w_px, std::uint32_t h_px,
                                    std::uint32_t ink_from, std::uint64_t signature) {
  NestSource s;
  s.id = id;
  s.title = id;
  s.path = "/art/" + id + ".png";
  s.width_in = static_cast<float>(w_px) / 100.0f;
  s.height_in = static_cast<float>(h_px) / 100.0f;
  s.source_width_px = w_px;
  s.source_height_px = h_px;
  s.rgba.assign(static_cast<std::size_t>(w_px) * h_px * 4, 0);
  for (std::uint32_t y = ink_from; y < h_px; ++y) {
    for (std::uint32_t x = 0; x < w_px; ++x) s.rgba[(static_cast<std::size_t>(y) * w_px + x) * 4 + 3] = 255;
  }
  s.rgba_width = w_px;
  s.rgba_height = h_px;
  s.rgba_signature = signature;
  return s;
}

}  // namespace qor::test
