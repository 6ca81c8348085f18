/*
 * Checks the arithmetic that carries source pixels to device dots: output sizes, strip bounds,
 * nearest indices, fixed-point box spans and coverage edges. A span entry names the first and last
 * source index under one device dot, and apply_fixed_span evaluates one entry on its own. That
 * plain form is the yardstick for the faster row and column routines, which must agree with it
 * exactly because the arithmetic is in integers. Random input comes from fixed seeds, so a failure
 * repeats.
 */
#include "rip/screening/resample.h"
#include "rip/screening/screen_rule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace qor {
namespace {

// Sizes are src * device_dpi / src_dpi, rounded: 1 * 720 / 300 = 2.4 gives 2. Strip bounds scale
// both ends, so rows 128 to 192 at a factor of 6 become 768 to 1152. A zero device size maps to
// index 0 instead of dividing by it.
TEST(Geometry, DeviceSizeStripRowsAndMapIndex) {
  EXPECT_EQ(device_size(300, 300, 720), 720u);
  EXPECT_EQ(device_size(1000, 300, 1800), 6000u);
  EXPECT_EQ(device_size(1, 300, 720), 2u);
  EXPECT_EQ(device_size(1, 300, 1800), 6u);
  EXPECT_EQ(device_size(1, 1200, 300), 1u);  // 0.25 rounds to 0, raised to 1
  EXPECT_EQ(strip_device_rows(128, 64, 1000, 300, 1800), (std::pair<std::uint32_t, std::uint32_t>{768, 1152}));
  EXPECT_EQ(strip_device_rows(990, 10, 1000, 300, 1800), (std::pair<std::uint32_t, std::uint32_t>{5940, 6000}));
  for (std::uint32_t x = 0; x < 2; ++x) EXPECT_EQ(map_index(x, 2, 1), 0u);
  EXPECT_EQ(map_index(0, 0, 10), 0u);
  EXPECT_EQ(map_index(5, 6, 1000), 916u);  // 1000/6*5.5-0.5 = 916.17
  EXPECT_EQ(map_index(11, 12, 2), 1u);
}

// At equal resolution each dot covers exactly one source pixel, so its span is a full kFixedOne
// and first equals last.
TEST(FixedSpans, EqualResolutionIsIdentity) {
  const auto t = build_x_span_table_fixed(50, 50, 300, 300);
  for (std::uint32_t i = 0; i < 50; ++i) {
    EXPECT_EQ(t[i].span, kFixedOne) << i;
    EXPECT_EQ(t[i].first, i);
    EXPECT_EQ(t[i].last, i);
  }
}

// The prepared two-tap form against the integer formula, for up- and
// downsampling ratios and random rows; the widths give rows shorter than two
// repeats of the column pattern, whole repeats ending at the row's last
// source pixel, and a partial repeat at the end.
TEST(FixedSpans, RowResamplerMatchesIntegerFormula) {
  std::mt19937 rng(11);
  std::vector<std::uint32_t> levels(256);
  for (auto& l : levels) l = rng() % (kFixedLevelMax + 1);
  // From 300 to 720 the column pattern repeats every 5 source pixels and 12 dots. Width 5 is
  // therefore one repeat, 500 is exactly 100, and 997 is 199 repeats with 2 pixels left over.
  const std::uint32_t ratios[][2] = {{300, 720}, {300, 1800}, {300, 300}, {300, 360}, {720, 300}, {1200, 300}, {7, 3}};
  for (const auto& r : ratios) {
    for (const std::uint32_t src_w : {5u, 13u, 500u, 997u}) {
      const std::uint32_t dev_w = device_size(src_w, r[0], r[1]);
      const FixedRowResampler xr(build_x_span_table_fixed(src_w, dev_w, r[0], r[1]));
      std::vector<std::uint8_t> src(src_w);
      for (auto& v : src) v = static_cast<std::uint8_t>(rng());
      std::vector<std::uint32_t> mapped(src_w), out(dev_w);
      // The resampler takes raw bytes and looks levels up itself, while the reference formula
      // needs them looked up beforehand.
      for (std::uint32_t i = 0; i < src_w; ++i) mapped[i] = levels[src[i]];
      xr.resample(src.data(), levels.data(), out.data());
      for (std::uint32_t x = 0; x < dev_w; ++x)
        ASSERT_EQ(out[x], apply_fixed_span(xr.spans()[x], mapped.data()))
            << r[0] << "/" << r[1] << " w=" << src_w << " x=" << x;
    }
  }
}

TEST(FixedSpans, VerticalBoxMatchesIntegerFormula) {
  std::mt19937 rng(5);
  const std::uint32_t width = 37, rows = 40;
  std::vector<std::uint32_t> plane(width * rows);
  for (auto& v : plane) v = rng() % (kFixedLevelMax + 1);
  std::vector<std::uint32_t> out(width);
  // The accumulator is reused for every row without being cleared here, so the routine must not
  // depend on what the last row left in it.
  std::vector<std::uint64_t> acc(width);
  const std::uint32_t ratios[][2] = {{300, 1800}, {300, 400}, {1200, 300}, {300, 300}};
  for (const auto& r : ratios) {
    // Source rows 20 to 60 of a 200-row sheet. At 300 to 1800 that is device rows 120 to 360, and
    // the span table is built for those rows but indexes the 40-row plane.
    const auto [d0, d1] = strip_device_rows(20, rows, 200, r[0], r[1]);
    const auto spans = build_y_span_table_fixed(rows, d1 - d0, d0, r[0], r[1], 20);
    for (std::uint32_t i = 0; i < d1 - d0; ++i) {
      vertical_box_row_fixed(plane.data(), width, spans[i], acc.data(), out.data());
      // The reference walks down column x, with the width as the stride between neighbouring rows.
      for (std::uint32_t x = 0; x < width; ++x)
        ASSERT_EQ(out[x], apply_fixed_span(spans[i], plane.data() + x, width)) << r[1] << " row " << i;
    }
  }
}

// Narrowed to 16 bits and clamped to full, for widths around the vector
// step and levels on both sides of full.
TEST(FixedSpans, NarrowedLevelsClampToFull) {
  for (const std::uint32_t width : {0u, 1u, 7u, 8u, 9u, 16u, 23u}) {
    std::vector<std::uint32_t> levels(width);
    for (std::uint32_t x = 0; x < width; ++x) levels[x] = (x % 3 == 0) ? kFixedLevelMax + x * 1000u : x * 2731u;
    // One extra element holding 7 stands behind the row, so a vector step that writes too far is
    // caught, even at width 0.
    std::vector<std::uint16_t> out(width + 1, 7);
    narrow_fixed_levels(levels.data(), width, out.data());
    for (std::uint32_t x = 0; x < width; ++x) EXPECT_EQ(out[x], std::min(levels[x], kFixedLevelMax)) << width << " x=" << x;
    EXPECT_EQ(out[width], 7) << "written past the row of " << width;
  }
}

TEST(FixedSpans, StripRowSpansAreStripRelative) {
  // 300 -> 1800: six device rows per source row, each inside one source row.
  const auto spans = build_y_span_table_fixed(64, 384, 768, 300, 1800, 128);
  for (std::uint32_t i = 0; i < 384; ++i) {
    EXPECT_EQ(spans[i].first, i / 6) << i;
    EXPECT_EQ(spans[i].last, i / 6) << i;
  }
}

TEST(CoverageEdge, RowFlagsMatchPointTest) {
  std::mt19937 rng(9);
  const std::uint32_t w = 23, h = 9;
  std::vector<std::uint8_t> plane(w * h);
  for (auto& v : plane) v = (rng() % 3 == 0) ? 0 : ((rng() % 2) ? 255 : 2);
  std::vector<std::uint8_t> flags(w);
  // The loop includes the first and last rows, where neighbours above or below are missing, as
  // they are at both ends of each row.
  for (std::uint32_t y = 0; y < h; ++y) {
    coverage_edge_row(plane.data(), w, h, y, flags.data());
    for (std::uint32_t x = 0; x < w; ++x) ASSERT_EQ(flags[x] != 0, is_coverage_edge(plane.data(), w, h, x, y));
  }
  std::vector<std::uint8_t> flat(9, 200);
  EXPECT_FALSE(is_coverage_edge(flat.data(), 3, 3, 1, 1));
  // A corner of the 3 x 3 plane is enough to make the centre an edge, so diagonal neighbours
  // count.
  flat[0] = 0;
  EXPECT_TRUE(is_coverage_edge(flat.data(), 3, 3, 1, 1));
  // A point outside the plane, here x = 3 with width 3, is not an edge, and neither is any point
  // asked of a null plane.
  EXPECT_FALSE(is_coverage_edge(flat.data(), 3, 3, 3, 1));
  EXPECT_FALSE(is_coverage_edge(nullptr, 3, 3, 1, 1));
}

}  // namespace
}  // namespace qor
