/*
 * Runs the transparency effect on small RGBA buffers and checks pixels and counters together. The
 * knockout lowers alpha by a pixel's colour distance to a key, and the halftone then turns partial
 * alpha into 0 or 255; with the halftone off, an optional cut-off clears faint pixels instead. The
 * settings builders start from these steps switched off, so a test sees just the ones it enables.
 * Further tests pin refusals, dot shapes, opaque density, the worker plan and equal results for
 * different worker counts.
 */
#include "rip/screening/transparency_effect.h"
#include "rip/screening/transparency_passes.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace qor {
namespace {

using Pixels = std::vector<std::uint8_t>;

// Every effect off: each test turns on what it checks.
ImageProcessingSettings effects_off() {
  ImageProcessingSettings s;
  s.post_upscale_alpha_cleanup_enabled = false;
  s.halftone_enabled = false;
  s.color_knockout_enabled = false;
  return s;
}

ImageProcessingSettings halftone(HalftonePattern pattern, float cell = 8.0f) {
  ImageProcessingSettings s = effects_off();
  s.halftone_enabled = true;
  s.halftone_pattern = pattern;
  s.halftone_cell_px = cell;
  return s;
}

// Colours and alphas that vary across the image, with runs of 0 and 255 and
// of the knockout key colour (black).
Pixels varied_image(std::uint32_t w, std::uint32_t h) {
  Pixels p(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &p[(std::size_t{y} * w + x) * 4];
      // Blocks of 5 by 3 pixels take the key colour while separate blocks of 9 by 11 set alpha.
      // The two grids drift against each other, so key pixels occur with zero, full and partial
      // alpha.
      const bool key = (x / 5 + y / 3) % 7 == 0;
      px[0] = key ? 0 : static_cast<std::uint8_t>(x * 3 + y);
      px[1] = key ? 0 : static_cast<std::uint8_t>(y * 5);
      px[2] = key ? 0 : static_cast<std::uint8_t>(x ^ y);
      const std::uint32_t band = (x / 9 + y / 11) % 5;
      px[3] = band == 0 ? 0 : band == 1 ? 255 : static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
    }
  return p;
}

Pixels uniform_image(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
  Pixels p(std::size_t{w} * h * 4, 128);
  for (std::size_t i = 3; i < p.size(); i += 4) p[i] = alpha;
  return p;
}

const HalftonePattern kAllPatterns[] = {
    HalftonePattern::grid,          HalftonePattern::grid_dots, HalftonePattern::lines,
    HalftonePattern::mesh_wave,     HalftonePattern::dot_mesh_wave, HalftonePattern::dot_wave,
    HalftonePattern::line_wave,     HalftonePattern::noise,
};

TEST(TransparencyEffect, RefusesBadDimensionsAndLeavesTheBufferAlone) {
  // An image of zero width needs zero bytes, which an empty buffer matches, so emptiness needs its
  // own check. The 2 x 2 cases are one byte either side of the required 16.
  struct Case {
    std::uint32_t w, h;
    std::size_t bytes;
    const char* text;
  } cases[] = {
      {0, 10, 0, "Empty image dimensions."},
      {10, 0, 40, "Empty image dimensions."},
      {2, 2, 15, "RGBA buffer size does not match image dimensions."},
      {2, 2, 17, "RGBA buffer size does not match image dimensions."},
  };
  ImageProcessingSettings s = halftone(HalftonePattern::grid);
  s.color_knockout_enabled = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " with " + std::to_string(c.bytes));
    Pixels p(c.bytes, 7);
    const Pixels before = p;
    TransparencyEffectStats stats;
    // A counter left over from earlier use must be reset on refusal as well.
    stats.halftone_opaque = 99;
    std::string error;
    EXPECT_FALSE(apply_transparency_effect(p, c.w, c.h, s, &stats, &error));
    EXPECT_EQ(error, c.text);
    EXPECT_EQ(p, before);
    EXPECT_EQ(stats, TransparencyEffectStats{});
    EXPECT_FALSE(apply_transparency_effect(p, c.w, c.h, s));
    EXPECT_EQ(p, before);
  }
}

TEST(TransparencyEffect, CutOffClearsFaintPixelsColourIncluded) {
  // 80 % of 255 is 204, so alpha 203 is cleared and 204 is kept. A pixel already at alpha 0 keeps
  // its colour and is not counted, which leaves two cleared out of four in the first case.
  struct Case {
    float pct;
    Pixels in, out;
    std::uint64_t cleared;
  } cases[] = {
      {80.0f, {10, 20, 30, 203, 10, 20, 30, 204, 1, 2, 3, 0, 9, 9, 9, 1}, {0, 0, 0, 0, 10, 20, 30, 204, 1, 2, 3, 0, 0, 0, 0, 0}, 2},
      {0.0f, {10, 20, 30, 1, 1, 2, 3, 0}, {10, 20, 30, 1, 1, 2, 3, 0}, 0},
      {100.0f, {10, 20, 30, 254, 1, 2, 3, 255}, {0, 0, 0, 0, 1, 2, 3, 255}, 1},
  };
  // The body is a lambda because a failed ASSERT returns from the enclosing function: here it ends
  // one case and the loop goes on.
  for (const auto& c : cases) [&] {
    SCOPED_TRACE(c.pct);
    ImageProcessingSettings s = effects_off();
    s.post_upscale_alpha_cleanup_enabled = true;
    s.post_upscale_alpha_cutoff_pct = c.pct;
    Pixels p = c.in;
    TransparencyEffectStats stats;
    ASSERT_TRUE(apply_transparency_effect(p, static_cast<std::uint32_t>(p.size() / 4), 1, s, &stats));
    EXPECT_EQ(p, c.out);
    EXPECT_EQ(stats.cleared_alpha, c.cleared);
  }();
  // The cut-off belongs to the halftone-off path only.
  ImageProcessingSettings s = halftone(HalftonePattern::lines);
  s.post_upscale_alpha_cleanup_enabled = true;
  Pixels p = {10, 20, 30, 203};
  TransparencyEffectStats stats;
  ASSERT_TRUE(apply_transparency_effect(p, 1, 1, s, &stats));
  EXPECT_EQ(stats.cleared_alpha, 0u);
  // The cut-off would have zeroed the colour too.
  EXPECT_EQ(p[0], 10);
}

TEST(TransparencyEffect, GridDotsThresholdAtOnePixel) {
  // Pixel (3, 3) of an 8 px cell sits 0.125 from the cell centre (scaled).
  ImageProcessingSettings s = halftone(HalftonePattern::grid_dots, 8.0f);
  // No rotation and no centring keep pixel (3, 3) of the image at (3, 3) of a cell.
  s.halftone_angle_degrees = 0.0f;
  s.halftone_from_center = false;
  // 0.125 squared is 0.0156, between 3 / 255 (0.0118) and 4 / 255 (0.0157), so alpha 4 is the
  // first that turns opaque here.
  for (const auto& [alpha, want] : {std::pair<std::uint8_t, std::uint8_t>{4, 255}, {3, 0}}) {
    Pixels p = uniform_image(8, 8, 0);
    p[(3 * 8 + 3) * 4 + 3] = alpha;
    TransparencyEffectStats stats;
    ASSERT_TRUE(apply_transparency_effect(p, 8, 8, s, &stats));
    EXPECT_EQ(p[(3 * 8 + 3) * 4 + 3], want) << int(alpha);
    // The other 63 pixels have alpha 0 and are not counted.
    EXPECT_EQ(stats.halftone_opaque + stats.halftone_transparent, 1u);
  }
}

TEST(TransparencyEffect, NoiseDotFootprint) {
  struct Case {
    float cell;
    // Cell 1 gives the same count as cell 2, and 2.6 the same as 3. At cell 8 the count of 52 is
    // close to the area of a disc 8 px across, about 50.
    std::size_t k;
  } cases[] = {{2.0f, 4}, {3.0f, 9}, {8.0f, 52}, {1.0f, 4}, {2.6f, 9}};
  for (const auto& c : cases) EXPECT_EQ(transparency::noise_dot_footprint(c.cell).size(), c.k) << c.cell;
  // Cell 2: the dot covers the 2 x 2 block up and to the left of its pixel.
  const std::vector<std::pair<int, int>> block = {{-1, -1}, {0, -1}, {-1, 0}, {0, 0}};
  EXPECT_EQ(transparency::noise_dot_footprint(2.0f), block);
}

TEST(TransparencyEffect, HalftoneTouchesOnlyPartialPixelsAndCountsEachOnce) {
  const std::uint32_t w = 97, h = 61;
  const Pixels source = varied_image(w, h);
  for (const HalftonePattern pattern : kAllPatterns) [&] {
    for (const bool centred : {false, true}) {
      SCOPED_TRACE(std::string(halftone_pattern_name(pattern)) + (centred ? " centred" : ""));
      ImageProcessingSettings s = halftone(pattern, 5.0f);
      s.halftone_from_center = centred;
      s.halftone_wave_amplitude_px = 20.0f;
      s.color_knockout_enabled = true;
      s.knockout_tolerance_pct = 5.0f;
      s.knockout_softness_pct = 30.0f;

      ImageProcessingSettings knock_only = s;
      // With the halftone off the cut-off could run, but effects_off() disabled it, so this run
      // yields the exact alphas the halftone receives.
      knock_only.halftone_enabled = false;
      Pixels knocked = source;
      ASSERT_TRUE(apply_transparency_effect(knocked, w, h, knock_only));

      Pixels p = source;
      TransparencyEffectStats stats;
      std::string error;
      ASSERT_TRUE(apply_transparency_effect(p, w, h, s, &stats, &error)) << error;
      std::uint64_t partial = 0, opaque = 0;
      for (std::size_t i = 0; i < p.size(); i += 4) {
        ASSERT_EQ(0, std::memcmp(&p[i], &knocked[i], 3)) << "colour changed at " << i / 4;
        const std::uint8_t before = knocked[i + 3];
        // Judged on the alpha after the knockout: a pixel it cleared counts as settled, even if
        // the source alpha was partial.
        if (before == 0 || before == 255) {
          ASSERT_EQ(p[i + 3], before) << "settled pixel changed at " << i / 4;
          continue;
        }
        ++partial;
        ASSERT_TRUE(p[i + 3] == 0 || p[i + 3] == 255) << "pixel " << i / 4 << " left at " << int(p[i + 3]);
        if (p[i + 3] == 255) ++opaque;
      }
      EXPECT_GT(stats.knockout_cleared, 0u);
      EXPECT_EQ(stats.halftone_opaque, opaque);
      EXPECT_EQ(stats.halftone_transparent, partial - opaque);
      // Both results must occur, or the checks above would also pass for a halftone that fills or
      // clears everything.
      EXPECT_GT(opaque, 0u);
      EXPECT_LT(opaque, partial);
    }
  }();
}

TEST(TransparencyEffect, OpaqueDensityFollowsAlpha) {
  const std::uint32_t w = 160, h = 160;
  auto opaque_share = [&](HalftonePattern pattern, std::uint8_t alpha) {
    Pixels p = uniform_image(w, h, alpha);
    TransparencyEffectStats stats;
    std::string error;
    // EXPECT and not ASSERT, because ASSERT returns without a value, which a lambda returning
    // double cannot do.
    EXPECT_TRUE(apply_transparency_effect(p, w, h, halftone(pattern, 6.0f), &stats, &error)) << error;
    return static_cast<double>(stats.halftone_opaque) / (double{w} * h);
  };
  for (const HalftonePattern pattern : kAllPatterns) {
    SCOPED_TRACE(halftone_pattern_name(pattern));
    const double low = opaque_share(pattern, 64), high = opaque_share(pattern, 192);
    EXPECT_LT(low, high);
    // Line patterns cover exactly the coverage; dots (pi / 2 of it at low
    // alpha) and spread-out blue-noise dots (fewer overlaps) cover more.
    if (pattern == HalftonePattern::grid || pattern == HalftonePattern::lines ||
        pattern == HalftonePattern::mesh_wave || pattern == HalftonePattern::line_wave) {
      EXPECT_NEAR(low, 64.0 / 255, 0.03);
      EXPECT_NEAR(high, 192.0 / 255, 0.03);
    } else {
      // At alpha 64 the coverage is 0.251, so round dots cover about 0.251 * pi / 2 = 0.394, which
      // stays under the 0.45 limit.
      EXPECT_GT(low, 64.0 / 255 - 0.03);
      EXPECT_LT(low, 0.45);
      EXPECT_GT(high, 192.0 / 255);
    }
  }
}

TEST(TransparencyEffect, SameResultOnEveryRunAndWorkerCount) {
  // Above the single-thread size, so the planned count is the real split.
  const std::uint32_t w = 1030, h = 530;
  const Pixels source = varied_image(w, h);
  for (const HalftonePattern pattern : kAllPatterns) [&] {
    SCOPED_TRACE(halftone_pattern_name(pattern));
    ImageProcessingSettings s = halftone(pattern, 7.0f);
    s.halftone_angle_degrees = 30.0f;
    s.color_knockout_enabled = true;
    Pixels one = source, twelve = source, planned = source;
    TransparencyEffectStats s1, s12, sp;
    ASSERT_TRUE(apply_transparency_effect_with_workers(1, one, w, h, s, &s1));
    // The plan wants 64 rows for each worker, so 530 rows allow 8 at most; asking for 12 goes
    // beyond what it would pick.
    ASSERT_TRUE(apply_transparency_effect_with_workers(12, twelve, w, h, s, &s12));
    ASSERT_TRUE(apply_transparency_effect(planned, w, h, s, &sp));
    EXPECT_TRUE(one == twelve);
    EXPECT_TRUE(one == planned);
    EXPECT_EQ(s1, s12);
    EXPECT_EQ(s1, sp);
  }();
  // The cut-off path too.
  ImageProcessingSettings s = effects_off();
  s.post_upscale_alpha_cleanup_enabled = true;
  s.color_knockout_enabled = true;
  Pixels one = source, twelve = source;
  TransparencyEffectStats s1, s12;
  ASSERT_TRUE(apply_transparency_effect_with_workers(1, one, w, h, s, &s1));
  ASSERT_TRUE(apply_transparency_effect_with_workers(12, twelve, w, h, s, &s12));
  EXPECT_TRUE(one == twelve);
  EXPECT_EQ(s1, s12);
  // Without cleared pixels the comparison above would say nothing about the cut-off.
  EXPECT_GT(s1.cleared_alpha, 0u);
}

TEST(TransparencyEffect, WorkerPlan) {
  // The wanted count is the smallest of 12, the thread count and the rows divided by 64, but 1 for
  // images with fewer pixels than 1024 x 512. At 4096 x 4096 with 32 threads that is min(12, 32,
  // 64) = 12. A thread count of 0 gives 2.
  struct Case {
    std::uint32_t w, h, hw, want;
  } cases[] = {
      {0, 4096, 16, 1},      // no width
      {100000, 63, 16, 1},   // under 64 rows
      {1024, 511, 16, 1},    // 523,264 pixels
      {1024, 512, 16, 8},    // 64 rows each
      {4096, 4096, 32, 12},  // at most 12
      {4096, 4096, 4, 4},    // the machine's threads
      {4096, 4096, 0, 2},    // count unknown
      {8192, 100, 16, 1},    // one band of 64 rows
  };
  for (const auto& c : cases)
    EXPECT_EQ(plan_transparency_effect_threads(c.w, c.h, c.hw), c.want) << c.w << "x" << c.h << " hw " << c.hw;
  EXPECT_EQ(transparency_effect_thread_count(4096, 63), 1u);
  // Without a given thread count the result depends on the machine, so only its range is checked.
  EXPECT_GE(transparency_effect_thread_count(4096, 4096), 1u);
  EXPECT_LE(transparency_effect_thread_count(4096, 4096), 12u);
}

TEST(TransparencyEffect, KnockoutByDistanceToTheKey) {
  // 441.67294 is 255 * sqrt(3), the distance from black to white. Dividing by it scales distances
  // to 0 to 1 and puts pure red at 0.577.
  const float d_red = 255.0f / 441.67294f;  // (255, 0, 0) from black
  struct Case {
    const char* name;
    std::uint32_t key;
    // Both are percentages of that full distance. In the halving case the tolerance ends at 0.4
    // and the softness is 35.5 %, so red sits 0.177 into a band 0.355 wide and alpha 200 becomes
    // 100.
    float tol, soft;
    Pixels in;
    std::vector<std::uint8_t> alpha_out;
    std::uint64_t cleared, softened;
  } cases[] = {
      {"tolerance 0: the exact key only", 0x102030, 0.0f, 0.0f,
       {16, 32, 48, 200, 17, 32, 48, 200, 16, 32, 49, 9}, {0, 200, 9}, 1, 0},
      {"alpha 0 is skipped", 0x102030, 0.0f, 50.0f, {16, 32, 48, 0}, {0}, 0, 0},
      {"middle of the soft band halves alpha", 0x000000, 40.0f, (d_red - 0.4f) * 200.0f,
       {255, 0, 0, 200, 255, 0, 0, 64}, {100, 32}, 0, 2},
      {"beyond the band: unchanged", 0x000000, 10.0f, 20.0f, {255, 0, 0, 200}, {200}, 0, 0},
      {"inside the tolerance", 0x000000, 60.0f, 20.0f, {255, 0, 0, 200}, {0}, 1, 0},
  };
  for (const auto& c : cases) [&] {
    SCOPED_TRACE(c.name);
    ImageProcessingSettings s = effects_off();
    s.color_knockout_enabled = true;
    s.knockout_color_rgb = c.key;
    s.knockout_tolerance_pct = c.tol;
    s.knockout_softness_pct = c.soft;
    Pixels p = c.in;
    TransparencyEffectStats stats;
    ASSERT_TRUE(apply_transparency_effect(p, static_cast<std::uint32_t>(p.size() / 4), 1, s, &stats));
    for (std::size_t i = 0; i < c.alpha_out.size(); ++i) {
      EXPECT_EQ(p[i * 4 + 3], c.alpha_out[i]) << "pixel " << i;
      // The knockout writes alpha only, unlike the cut-off, which also zeroes the colour.
      EXPECT_EQ(0, std::memcmp(&p[i * 4], &c.in[i * 4], 3)) << "colour of pixel " << i;
    }
    EXPECT_EQ(stats.knockout_cleared, c.cleared);
    EXPECT_EQ(stats.knockout_softened, c.softened);
  }();
}

TEST(TransparencyEffect, SharedMasksLoadFromTheProgramFolder) {
  std::string error;
  const MaskCache* masks = shared_halftone_mask_cache(&error);
  // The noise pattern depends on these masks, so the tests over all patterns in this program need
  // them too.
  ASSERT_NE(masks, nullptr) << error;
  EXPECT_TRUE(masks->loaded());
  EXPECT_EQ(masks->n_masks(), 6);
  // A later call hands out the same object and does not build another.
  EXPECT_EQ(shared_halftone_mask_cache(), masks);
}

}  // namespace
}  // namespace qor
