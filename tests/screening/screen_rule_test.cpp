/*
 * Checks the rule that turns a dot's level and an 8-bit threshold into one of four output levels,
 * 0 to 3. The fixed-point rule is first held against plain integer arithmetic, then serves as the
 * reference for the base and gate tables and for the row kernel. The float rule is the reference
 * for its own folded base and gate form.
 */
#include "rip/screening/screen_kernels.h"
#include "rip/screening/screen_rule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace qor {
namespace {

TEST(ScreenRule, FixedFormIsExactOverEveryLevelAndThreshold) {
  init_screening_quantization_tables();
  std::uint64_t mismatches = 0;
  for (std::uint32_t i = 0; i <= kFixedLevelMax + 300; ++i) {
    for (std::uint32_t t = 0; t < 256; ++t) {
      std::uint32_t k = i / kFixedBand;
      // A level steps up when its fraction of the band exceeds t / 255, cross-multiplied to stay
      // in integers. For i = 10880 with a band of 21760, t = 127 gives 2763520 < 2774400 and steps
      // up, while t = 128 gives 2785280 and does not.
      if (std::uint64_t{t} * kFixedBand < std::uint64_t{i % kFixedBand} * 255) ++k;
      // Above the third band a non-zero fraction would step to 4, so the level is capped.
      if (k > 3) k = 3;
      if (screen_level_fixed(i, static_cast<std::uint8_t>(t)) != k) ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(ScreenRule, GateTableMatchesFixedRule) {
  const std::uint8_t* base = screen_base_table();
  const std::uint8_t* gate = screen_gate_table();
  // The gate is the number of thresholds that step up. Threshold 255 never does, because the
  // fraction stays below a full band, so the number fits in a byte.
  for (std::uint32_t i = 0; i <= kFixedLevelMax; ++i)
    for (std::uint32_t t = 0; t < 256; ++t)
      ASSERT_EQ(base[i] + (t < gate[i] ? 1 : 0), screen_level_fixed(i, static_cast<std::uint8_t>(t))) << i << " " << t;
}

TEST(ScreenRule, TableEdges) {
  const std::uint16_t* f = screen_fraction_threshold_table();
  const std::uint8_t* b = screen_base_table();
  EXPECT_EQ(f[1], 0);
  // 254 is the highest threshold that still steps up at level 21759. One level later the fraction
  // is zero and the entry is 256, beyond any byte.
  EXPECT_EQ(f[21759], 254);
  EXPECT_EQ(f[21760], 256);
  EXPECT_EQ(f[65280], 256);
  EXPECT_EQ(b[65280], 3);
  EXPECT_EQ(screen_level_fixed(21760, 0), 1);
}

TEST(ScreenRule, BandsAndHalfBand) {
  for (int t = 0; t < 256; ++t) {
    const auto th = static_cast<std::uint8_t>(t);
    EXPECT_EQ(screen_level_float(0.0f, th), 0);
    EXPECT_EQ(screen_level_float(85.0f, th), 1);
    EXPECT_EQ(screen_level_float(170.0f, th), 2);
    EXPECT_EQ(screen_level_float(255.0f, th), 3);
    EXPECT_EQ(screen_level_fixed(0, th), 0);
    EXPECT_EQ(screen_level_fixed(255 * 256, th), 3);
    EXPECT_EQ(screen_level_float(42.5f, th), t <= 127 ? 1 : 0);
    EXPECT_EQ(screen_level_fixed(10880, th), t <= 127 ? 1 : 0);
  }
  EXPECT_EQ(level_to_fixed(42.5f), 10880u);
  EXPECT_EQ(level_to_fixed(300.0f), 65280u);
  EXPECT_EQ(level_to_fixed(-4.0f), 0u);
  EXPECT_EQ(level_to_fixed(std::nanf("")), 0u);
}

// The folded float form must reproduce the float rule bit for bit.
TEST(ScreenRule, FloatGateMatchesFloatRule) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> any(0.0f, 255.0f);
  std::vector<float> levels;
  for (std::uint32_t i = 0; i <= kFixedLevelMax; i += 7) levels.push_back(static_cast<float>(i) / 256.0f);
  for (int i = 0; i < 20000; ++i) levels.push_back(any(rng));
  for (float v : {-1.0f, 0.0f, 1e-7f, 84.99999f, 85.0f, 254.9999f, 255.0f, 256.0f, std::nanf("")}) levels.push_back(v);
  for (float v : levels) {
    std::uint8_t b = 0, g = 0;
    float_level_base_gate(v, b, g);
    for (int t = 0; t < 256; ++t)
      ASSERT_EQ(b + (t < g ? 1 : 0), screen_level_float(v, static_cast<std::uint8_t>(t))) << v << " " << t;
  }
}

TEST(ScreenKernels, GatedRowMatchesPerDotRuleAcrossTileSeams) {
  std::mt19937 rng(3);
  const std::uint32_t width = 1000, tile_w = 96;
  std::vector<std::uint32_t> levels(width);
  for (auto& l : levels) l = rng() % (kFixedLevelMax + 1);
  std::vector<std::uint8_t> mask(tile_w);
  for (auto& m : mask) m = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> base(width), gate(width), out(width, 9), null_out(width, 9);
  quantize_fixed_row(levels.data(), width, base.data(), gate.data());
  // The range starts inside a tile, yet the mask is still indexed by absolute x. The fill value 9
  // is outside 0 to 3, so a stray write shows.
  screen_gated_row(base.data(), gate.data(), mask.data(), tile_w, 5, width - 3, out.data());
  screen_gated_row(base.data(), gate.data(), nullptr, tile_w, 0, width, null_out.data());
  for (std::uint32_t x = 0; x < width; ++x) {
    if (x < 5 || x >= width - 3) {
      EXPECT_EQ(out[x], 9) << x;  // outside the range nothing is written
    } else {
      EXPECT_EQ(out[x], screen_level_fixed(levels[x], mask[x % tile_w])) << x;
    }
    EXPECT_EQ(null_out[x], screen_level_fixed(levels[x], 0)) << x;
  }
}

}  // namespace
}  // namespace qor
