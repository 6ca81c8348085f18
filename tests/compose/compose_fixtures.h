/*
 * Builds the inputs for compositor tests and flattens the output for comparison. PNG writers
 * return the path they wrote, so a call can feed place directly; sheet_of then gathers the
 * placements into a sheet. compose_rows runs a compositor over a range of rows in strips and joins
 * the pieces, so that results from different strip heights can be compared byte for byte.
 */
#pragma once

// Small sheets and item files for the compositor tests, written in code.

#include "nesting/nesting_records.h"
#include "rip/compose/strip_compositor.h"
#include "support/png_fixtures.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/tiff_fixtures.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace qor::test {

// An RGB (alpha false) or RGBA PNG whose pixels come from px(x, y, rgba).
inline std::string write_item_png(const std::string& path, std::uint32_t w, std::uint32_t h, bool alpha,
                                  const std::function<void(std::uint32_t, std::uint32_t, std::uint8_t*)>& px) {
  PngFixture f;
  f.width = w;
  f.height = h;
  f.color = alpha ? PngColor::rgba : PngColor::rgb;
  const std::uint32_t ch = alpha ? 4 : 3;
  f.data.resize(static_cast<std::size_t>(w) * h * ch);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Each pixel starts as opaque black, so a callback may set only the channels it needs. For
      // an RGB file the fourth byte is computed but not stored.
      std::uint8_t rgba[4] = {0, 0, 0, 255};
      px(x, y, rgba);
      for (std::uint32_t c = 0; c < ch; ++c) f.data[(static_cast<std::size_t>(y) * w + x) * ch + c] = rgba[c];
    }
  }
  write_png_fixture(path, f);
  return path;
}

// A negative alpha writes an RGB file with no alpha channel. Zero or more writes RGBA, so 255
// still differs from the default in file format, though the pixels are just as opaque.
inline std::string solid_png(const std::string& path, std::uint32_t w, std::uint32_t h, std::uint8_t r,
                             std::uint8_t g, std::uint8_t b, int alpha = -1) {
  return write_item_png(path, w, h, alpha >= 0, [&](std::uint32_t, std::uint32_t, std::uint8_t* p) {
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = static_cast<std::uint8_t>(alpha >= 0 ? alpha : 255);
  });
}

// A colourful RGBA pattern with transparent patches and soft edges.
inline std::string pattern_png(const std::string& path, std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  return write_item_png(path, w, h, true, [&](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
    p[0] = static_cast<std::uint8_t>((x * 7 + seed * 31) & 255);
    p[1] = static_cast<std::uint8_t>((y * 5 + x * 3 + seed) & 255);
    p[2] = static_cast<std::uint8_t>((x * y + seed * 13) & 255);
    // Alpha changes in 8 x 8 blocks along diagonals. With seed 1, block (0, 0) gives q = 1 and
    // alpha 128, and the block at x = 32 gives 5 % 5 = 0, fully transparent.
    const std::uint32_t q = (x / 8 + y / 8 + seed) % 5;
    p[3] = q == 0 ? 0 : q == 1 ? 128 : 255;
  });
}

inline NestingPlacement place(const std::string& path, float x, float y, float w, float h) {
  NestingPlacement p;
  p.source_path = path;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  return p;
}

inline NestingSheet sheet_of(std::vector<NestingPlacement> placements) {
  NestingSheet s;
  s.placements = std::move(placements);
  // The sheet must reach the lowest bottom edge: an item at y = 3.95 with height 0.3 needs 4.25.
  // The loop reads s.placements because the parameter has been moved from.
  for (const auto& p : s.placements) s.used_length = std::max(s.used_length, p.y + p.height);
  return s;
}

inline StripCompositorConfig small_config(float width_in, std::uint32_t dpi) {
  StripCompositorConfig c;
  c.sheet_width_in = width_in;
  c.dpi = dpi;
  return c;
}

// All planes and the mask of a strip, concatenated.
inline std::vector<std::uint8_t> strip_bytes(const ComposedStrip& s) {
  std::vector<std::uint8_t> out;
  for (const auto& p : s.planes) out.insert(out.end(), p.begin(), p.end());
  out.insert(out.end(), s.white_source_mask.begin(), s.white_source_mask.end());
  return out;
}

// Rows [0, rows) composed strip by strip, planes and mask stacked per plane.
inline std::vector<std::vector<std::uint8_t>> compose_rows(StripCompositor& comp, std::uint32_t rows,
                                                           std::uint32_t strip_rows) {
  std::vector<std::vector<std::uint8_t>> planes;
  // strip_rows must be above 0 or the loop never advances. The last strip is cut to fit: 400 rows
  // in strips of 150 give 150, 150 and 100.
  for (std::uint32_t y = 0; y < rows; y += strip_rows) {
    const ComposedStrip s = comp.compose_strip(y, std::min(strip_rows, rows - y));
    // Sized from the first strip, with one extra entry at the back for the mask, so five planes
    // give six entries. Later strips must have the same number of planes.
    if (planes.empty()) planes.resize(s.planes.size() + 1);
    for (std::size_t p = 0; p < s.planes.size(); ++p) planes[p].insert(planes[p].end(), s.planes[p].begin(), s.planes[p].end());
    planes.back().insert(planes.back().end(), s.white_source_mask.begin(), s.white_source_mask.end());
  }
  return planes;
}

}  // namespace qor::test
