/*
 * Checks how a single output dot gets its level and mask threshold under the choke, in fixed-point
 * and in float form. Two tests fill a 9 x 9 context by hand, so the expected values can be read
 * off the planes, while the random test takes its context from the engine and holds the fast forms
 * to the reference ones. A sample is a pair: when the level comes from another dot, the threshold
 * can come from that dot too, so both are checked. Fixed levels are 256 times the float ones.
 */
#include "rip/screening/choke_sample.h"
#include "rip/screening/rip_engine.h"
#include "rip/screening/screen_rule.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace qor {
namespace {

RipEngineConfig sample_config() {
  RipEngineConfig c;
  c.src_dpi = 300;
  c.x_dpi = 720;
  c.y_dpi = 1800;
  c.choke_amount_px_at_300 = 2.0f;
  return c;
}

// A 9 x 9 production context spreading one dot along the diagonals.
ChokeContext diagonal_context() {
  ChokeContext c;
  c.width = c.height = 9;
  c.radius_in = 1.0f;
  c.radius_px_x = c.radius_px_y = 1.0f;
  // The radii are set before this call, which works from the context alone. The planes below hold
  // 9 * 9 = 81 dots, and spread_reach starts at 255 everywhere so that a test can close single
  // dots.
  build_choke_offsets(c);
  c.occupied.assign(81, 0);
  c.white_source.assign(81, 0);
  c.core_level.assign(81, 0);
  c.spread_mask.assign(81, 0);
  c.spread_reach.assign(81, 255);
  return c;
}

TEST(ChokeSample, BlendTakesTheNeighbourOrKeepsItsOwn) {
  RipEngine e(sample_config());
  const MaskCache& masks = e.masks();
  // p is the dot under test, (4, 4) at index 40, and n its diagonal neighbour (5, 5) at index 50.
  const std::uint32_t w = 9, h = 9, x = 4, y = 4, p = y * w + x, n = (y + 1) * w + (x + 1);
  struct Case {
    const char* name;
    float own, neighbour;
    std::uint8_t core;
    bool white_source, reach;
    float want;
    bool neighbour_threshold;
  };
  const Case cases[] = {
      {"empty dot takes the neighbour", 0, 200, 0, false, true, 200, true},
      {"core 85 weakens the neighbour", 0, 255, 85, false, true, 170, true},
      {"solid core keeps its own", 10, 200, 255, false, true, 10, false},
      {"white source keeps its own", 0, 200, 0, true, true, 0, false},
      {"outside the reach stays empty", 0, 200, 0, false, false, 0, false},
      {"own level blends toward the neighbour", 85, 255, 0, false, true, 85 + 170, false},
  };
  // Core 85 lets through 1 - 85 / 255 = 2/3 of the neighbour, so 255 arrives as 170 and brings the
  // neighbour's threshold along. A dot with 85 of its own ends at 255 yet keeps its own threshold.
  for (const Case& k : cases) {
    ChokeContext c = diagonal_context();
    c.core_level[p] = k.core;
    c.white_source[p] = k.white_source ? 255 : 0;
    c.spread_reach[p] = k.reach ? 255 : 0;
    std::vector<float> lf(81, 0.0f);
    std::vector<std::uint32_t> lx(81, 0);
    lf[p] = k.own;
    lf[n] = k.neighbour;
    lx[p] = static_cast<std::uint32_t>(k.own * 256);
    lx[n] = static_cast<std::uint32_t>(k.neighbour * 256);
    const std::uint8_t own_t = masks.threshold_at(0, x, 7 + y);
    const std::uint8_t want_t = k.neighbour_threshold ? masks.threshold_at(0, x + 1, 7 + y + 1) : own_t;
    const ChokeSampleFloat f = choke_sample_float(lf.data(), masks, 0, w, h, 7, x, y, c);
    const ChokeSampleFixed q = choke_sample_fixed(lx.data(), masks, 0, masks.threshold_row(0, 7 + y), w, h, 7, x, y, c);
    // One fixed step is 1 / 256, about 0.0039, so the 0.01 tolerance lets the integer form be off
    // by two steps but not by three.
    EXPECT_NEAR(f.level, k.want, 0.01f) << k.name;
    EXPECT_NEAR(q.level / 256.0, k.want, 0.01) << k.name;
    if (k.want > 0) {
      EXPECT_EQ(f.threshold, want_t) << k.name;
      EXPECT_EQ(q.threshold, want_t) << k.name;
    }
  }
}

TEST(ChokeSample, FastFormsEqualTheirReferencesOnRandomPlanes) {
  RipEngine e(sample_config());
  const MaskCache& masks = e.masks();
  const std::uint32_t sw = 30, sh = 12;
  std::mt19937 rng(11);
  std::vector<std::uint8_t> occ(sw * sh), ws(sw * sh);
  for (std::size_t i = 0; i < occ.size(); ++i) {
    occ[i] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 250 + rng() % 6 : rng() % 4);
    ws[i] = rng() % 13 == 0 ? 255 : 0;
  }
  const ChokeContext c = e.build_choke_context(occ.data(), sw, sh, 0, sh, ws.data(), nullptr, nullptr);
  ASSERT_FALSE(c.offsets.empty());
  const std::uint32_t w = c.width, h = c.height;
  std::vector<std::uint32_t> lx(std::size_t{w} * h);
  std::vector<float> lf(lx.size());
  for (std::size_t i = 0; i < lx.size(); ++i) {
    // The largest value, 65280, is 255 * 256, a full level. Dividing by 256 is exact in float over
    // this range, so both forms see the same levels.
    lx[i] = rng() % 4 == 0 ? 0 : rng() % 65281;
    lf[i] = static_cast<float>(lx[i]) / 256.0f;
  }
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const ChokeSampleFixed a = choke_sample_fixed(lx.data(), masks, 1, masks.threshold_row(1, 40 + y), w, h, 40, x, y, c);
      const ChokeSampleFixed b = choke_sample_fixed_reference(lx.data(), masks, 1, w, h, 40, x, y, c);
      // The fixed form is held to equal codes and levels, not to equal thresholds; the float form
      // below must match in the threshold as well.
      ASSERT_EQ(screen_level_fixed(a.level, a.threshold), screen_level_fixed(b.level, b.threshold)) << x << "," << y;
      ASSERT_EQ(a.level, b.level) << x << "," << y;
      const ChokeSampleFloat f = choke_sample_float(lf.data(), masks, 1, w, h, 40, x, y, c);
      const ChokeSampleFloat g = choke_sample_float_reference(lf.data(), masks, 1, w, h, 40, x, y, c);
      ASSERT_EQ(f.level, g.level) << x << "," << y;
      ASSERT_EQ(f.threshold, g.threshold) << x << "," << y;
    }
}

TEST(ChokeSample, SeedCopyRepeatsTheSeedDot) {
  RipEngine e(sample_config());
  const MaskCache& masks = e.masks();
  ChokeContext c = diagonal_context();
  c.adaptive = true;
  c.seed.assign(81, -1);
  // The spread dot (4, 4) names (6, 2), index 24, as its seed. The occupied dot (3, 3) is spread
  // too but has seed -1, so it keeps its own 30000.
  const std::uint32_t spread = 4 * 9 + 4, seed = 2 * 9 + 6, occupied = 3 * 9 + 3;
  c.spread_mask[spread] = c.spread_mask[occupied] = 255;
  c.occupied[occupied] = 255;
  c.seed[spread] = static_cast<std::int32_t>(seed);
  std::vector<std::uint32_t> lx(81, 30000);
  lx[seed] = 40000;
  const ChokeSampleFixed s = choke_sample_fixed(lx.data(), masks, 2, nullptr, 9, 9, 5, 4, 4, c);
  EXPECT_EQ(s.level, 40000u);
  EXPECT_EQ(s.threshold, masks.threshold_at(2, 6, 5 + 2));
  const ChokeSampleFixed own = choke_sample_fixed(lx.data(), masks, 2, nullptr, 9, 9, 5, 3, 3, c);
  EXPECT_EQ(own.level, 30000u);
  EXPECT_EQ(own.threshold, masks.threshold_at(2, 3, 5 + 3));
  EXPECT_EQ(choke_sample_fixed(lx.data(), masks, 2, nullptr, 9, 9, 5, 0, 0, c).level, 0u);  // not spread
}

}  // namespace
}  // namespace qor
