#include "rip/compose/composed_strip.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

using C = OutputChannelCode;

StripCompositorConfig config_of(float width_in, std::uint32_t dpi, std::vector<C> codes, std::uint32_t count) {
  StripCompositorConfig c;
  c.sheet_width_in = width_in;
  c.dpi = dpi;
  c.channel_codes = std::move(codes);
  c.channel_count = count;
  return c;
}

TEST(ComposedStrip, StartsSizedZeroedAndPadded) {
  ComposedStrip fresh;
  EXPECT_EQ(fresh.channel_count, 5u);
  EXPECT_TRUE(fresh.planes.empty());

  const ComposedStrip s = start_composed_strip(40, 3, config_of(1.0f, 10, {C::C, C::M, C::Y, C::K, C::W}, 7));
  EXPECT_EQ(s.width, 10u);
  EXPECT_EQ(s.height, 3u);
  EXPECT_EQ(s.y0, 40u);
  EXPECT_EQ(s.channel_codes, (std::vector<C>{C::C, C::M, C::Y, C::K, C::W, C::Off, C::Off}));
  ASSERT_EQ(s.planes.size(), 7u);
  for (const auto& p : s.planes) EXPECT_EQ(p, std::vector<std::uint8_t>(30, 0));
  EXPECT_EQ(s.white_source_mask.size(), 30u);
  EXPECT_TRUE(s.pre_underbase_white.empty());

  const ComposedStrip empty_codes = start_composed_strip(0, 1, config_of(1.0f, 4, {}, 5));
  EXPECT_EQ(empty_codes.channel_codes, (std::vector<C>{C::C, C::M, C::Y, C::K, C::W}));

  const ComposedStrip zero = start_composed_strip(0, 5, config_of(0.0f, 300, {}, 5));
  EXPECT_EQ(zero.width, 0u);
  for (const auto& p : zero.planes) EXPECT_TRUE(p.empty());
}

// Storage of an earlier strip, taller, shorter or of the same size and full
// of stale bytes, comes back zeroed; strips this large clear by row blocks.
TEST(ComposedStrip, UsedStorageStartsZeroed) {
  const StripCompositorConfig config = config_of(1.0f, 600, {C::C, C::M, C::Y, C::K, C::W}, 5);
  for (const std::uint32_t used_rows : {700u, 512u, 100u}) {
    ComposedStrip used;
    used.planes.assign(5, std::vector<std::uint8_t>(std::size_t{600} * used_rows, 0xAB));
    used.white_source_mask.assign(std::size_t{600} * used_rows, 0xCD);
    used.pre_underbase_white.assign(16, 0xEF);
    const ComposedStrip s = start_composed_strip(0, 512, config, std::move(used));
    ASSERT_EQ(s.planes.size(), 5u);
    for (const auto& p : s.planes) EXPECT_EQ(p, std::vector<std::uint8_t>(std::size_t{600} * 512, 0)) << used_rows;
    EXPECT_EQ(s.white_source_mask, std::vector<std::uint8_t>(std::size_t{600} * 512, 0)) << used_rows;
    EXPECT_TRUE(s.pre_underbase_white.empty());
  }
}

TEST(ComposedStrip, RowViewAndStampPixelMax) {
  ComposedStrip s = start_composed_strip(100, 2, config_of(1.0f, 4, {}, 5));
  EXPECT_TRUE(s.row_view(2).empty());
  ComposedStripRow row = s.row_view(1);
  ASSERT_EQ(row.planes.size(), 5u);
  EXPECT_EQ(row.planes[0], s.planes[0].data() + 4);
  s.planes[3].resize(4);  // too short for row 1
  EXPECT_EQ(s.row_view(1).planes[3], nullptr);
  s.planes[3].resize(8, 0);

  s.stamp_pixel_max(1, 101, 255, 0, 0, 0, 128);
  EXPECT_EQ(s.planes[0][5], 128);
  EXPECT_EQ(s.planes[4][5], 128);
  EXPECT_EQ(s.planes[1][5], 0);
  s.planes[0][6] = 200;
  s.stamp_pixel_max(2, 101, 255, 0, 0, 0, 128);
  EXPECT_EQ(s.planes[0][6], 200);  // larger value stays
  const std::vector<std::uint8_t> before = s.planes[0];
  s.stamp_pixel_max(1, 99, 255, 255, 255, 255, 255);   // above the strip
  s.stamp_pixel_max(-1, 100, 255, 255, 255, 255, 255);
  s.stamp_pixel_max(4, 100, 255, 255, 255, 255, 255);
  s.stamp_pixel_max(0, 102, 255, 255, 255, 255, 255);
  s.stamp_pixel_max(0, 100, 255, 255, 255, 255, 0);
  EXPECT_EQ(s.planes[0], before);
}

// One dot strip with C, M, Y, K, W and the given colour and white.
ComposedStrip dot_strip(std::uint8_t c, std::uint8_t m, std::uint8_t y, std::uint8_t k, std::uint8_t w) {
  ComposedStrip s = start_composed_strip(0, 1, config_of(1.0f, 1, {}, 5));
  s.planes[0][0] = c;
  s.planes[1][0] = m;
  s.planes[2][0] = y;
  s.planes[3][0] = k;
  s.planes[4][0] = w;
  return s;
}

WhiteUnderbaseSettings limit(float tac) {
  WhiteUnderbaseSettings u;
  u.white_ink_limit_enabled = true;
  u.tac_pct = tac;
  return u;
}

TEST(WhiteUnderbase, InkLimitFollowsTotalInk) {
  struct Case {
    std::uint8_t c, m, y, k, orig, expected;
  } cases[] = {
      {255, 127, 0, 0, 255, 255},    // ~150 % of 300: below the budget
      {255, 255, 64, 0, 255, 204},   // ~225 %: c = 80
      {255, 255, 255, 0, 255, 153},  // 300 %: min white
      {255, 255, 255, 255, 255, 153},
      {255, 255, 255, 0, 128, 77},
  };
  for (const Case& cs : cases) {
    ComposedStrip s = dot_strip(cs.c, cs.m, cs.y, cs.k, cs.orig);
    // A second dot keeps the white plane from being 255 everywhere.
    s.build_white_underbase(300, limit(300.0f));
    EXPECT_EQ(s.planes[4][0], cs.expected) << int(cs.c) << "," << int(cs.m) << "," << int(cs.y);
    EXPECT_EQ(s.pre_underbase_white, std::vector<std::uint8_t>{cs.orig});
  }
}

TEST(WhiteUnderbase, AreaKeepAndOff) {
  // Four dots: colour without white, white without colour, nothing, white-source.
  ComposedStrip s = start_composed_strip(0, 1, config_of(4.0f, 1, {}, 5));
  s.planes[1][0] = 255;
  s.planes[4][0] = 0;
  s.planes[4][1] = 200;
  s.planes[0][3] = 255;
  s.planes[1][3] = 255;
  s.planes[2][3] = 255;
  s.planes[3][3] = 255;
  s.planes[4][3] = 90;
  s.white_source_mask[3] = 255;
  s.build_white_underbase(300, limit(0.0f));  // no TAC: m = 400
  EXPECT_EQ(s.planes[4][0], 0);    // orig 0 under colour: p = 0
  EXPECT_EQ(s.planes[4][1], 200);  // white under no colour, light ink
  EXPECT_EQ(s.planes[4][2], 0);
  EXPECT_EQ(s.planes[4][3], 90);   // white source keeps its white exactly

  // White 255 everywhere carries no shape: a colourless dot loses it.
  ComposedStrip flat = start_composed_strip(0, 1, config_of(2.0f, 1, {}, 5));
  flat.planes[4] = {255, 255};
  flat.planes[0][0] = 255;
  flat.planes[1][0] = 255;
  flat.build_white_underbase(300, limit(0.0f));  // C = M = 255 of 400: a = 50
  EXPECT_EQ(flat.planes[4][0], 255);
  EXPECT_EQ(flat.planes[4][1], 0);

  ComposedStrip off = dot_strip(255, 255, 255, 0, 255);
  WhiteUnderbaseSettings u = limit(300.0f);
  u.white_ink_limit_enabled = false;
  off.build_white_underbase(300, u);
  EXPECT_EQ(off.planes[4][0], 255);
  EXPECT_TRUE(off.pre_underbase_white.empty());
}

TEST(WhiteUnderbase, SettingsEdges) {
  // min above max: the white never rises with ink.
  ComposedStrip s = dot_strip(255, 255, 255, 0, 255);
  WhiteUnderbaseSettings u = limit(300.0f);
  u.max_white_pct = 50.0f;
  u.min_white_pct = 90.0f;
  s.build_white_underbase(300, u);
  EXPECT_EQ(s.planes[4][0], 128);  // 50 % of 255, rounded

  ComposedStrip full_budget = dot_strip(255, 255, 255, 0, 255);
  u = limit(300.0f);
  u.total_ink_budget_pct = 100.0f;
  full_budget.build_white_underbase(300, u);
  EXPECT_EQ(full_budget.planes[4][0], 153);

  // No white plane: nothing happens.
  StripCompositorConfig c = config_of(1.0f, 1, {C::C, C::M, C::Y, C::K, C::Spot1}, 5);
  ComposedStrip no_white = start_composed_strip(0, 1, c);
  no_white.planes[4][0] = 77;
  no_white.build_white_underbase(300, limit(300.0f));
  EXPECT_EQ(no_white.planes[4][0], 77);
  EXPECT_TRUE(no_white.pre_underbase_white.empty());

  EXPECT_EQ(clamp_percent_finite(150.0f), 100.0f);
  EXPECT_EQ(clamp_percent_finite(-3.0f), 0.0f);
  EXPECT_EQ(clamp_percent_finite(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST(WhiteUnderbase, ColourCoverageCountsColourPlanesOnly) {
  StripCompositorConfig c = config_of(1.0f, 1, {C::K, C::C, C::M, C::Y, C::W, C::Spot1, C::Off}, 7);
  ComposedStrip s = start_composed_strip(0, 1, c);
  for (auto& p : s.planes) p[0] = 100;
  s.planes[6][0] = 250;  // Off plane: not colour
  s.planes[4][0] = 240;  // white: not colour
  s.planes[5][0] = 200;  // Spot1 counts
  const ColourCoverage cov = strip_colour_coverage(s, true);
  EXPECT_EQ(cov.max_coverage[0], 200);
  EXPECT_NEAR(cov.total_ink_pct[0], (400 + 200) * 0.39215687f, 0.01f);
  EXPECT_TRUE(strip_colour_coverage(s, false).total_ink_pct.empty());
}

}  // namespace
}  // namespace qor
