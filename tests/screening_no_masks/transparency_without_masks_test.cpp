/*
 * Runs the noise halftone in a program whose folder holds no mask sets. The shared mask cache
 * fails to load, the effect refuses before it changes a pixel, and later calls return the same
 * message without reporting it again. A pattern that needs no masks must still work afterwards.
 */
#include "rip/screening/transparency_effect.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qor {
namespace {

TEST(TransparencyEffectWithoutMasks, NoiseFailsOnceAndLeavesTheImageAlone) {
  ASSERT_FALSE(std::filesystem::exists(MaskCache::executable_dir() / "bn_cache"))
      << "this program must run from a folder without mask sets";
  // Capture has to start before the first request for masks, because the failure is logged only
  // once.
  test::LogCapture log;

  // Black pixels the knockout would clear, partial ones the halftone would set.
  std::vector<std::uint8_t> image;
  // Alphas run from 1 to 253 in steps of 4, so all 64 pixels are partial and a write by either
  // step would show.
  for (int i = 0; i < 64; ++i) image.insert(image.end(), {0, 0, 0, static_cast<std::uint8_t>(i * 4 + 1)});
  const std::vector<std::uint8_t> before = image;

  ImageProcessingSettings s;
  s.color_knockout_enabled = true;
  s.knockout_color_rgb = 0x000000;
  s.halftone_enabled = true;
  s.halftone_pattern = HalftonePattern::noise;

  const std::string prefix =
      "Blue noise halftone requires bundled bn_cache: MaskCache: required blue-noise mask resource missing or "
      "invalid:";
  std::string first, second;
  TransparencyEffectStats stats;
  EXPECT_FALSE(apply_transparency_effect(image, 8, 8, s, &stats, &first));
  // rfind from position 0 tests for a prefix; the text after it is left open.
  EXPECT_EQ(first.rfind(prefix, 0), 0u) << first;
  EXPECT_EQ(image, before);
  EXPECT_EQ(stats, TransparencyEffectStats{});

  EXPECT_FALSE(apply_transparency_effect(image, 8, 8, s, nullptr, &second));
  EXPECT_EQ(second, first);
  EXPECT_FALSE(apply_transparency_effect(image, 8, 8, s));
  EXPECT_EQ(image, before);

  std::string direct;
  EXPECT_EQ(shared_halftone_mask_cache(&direct), nullptr);
  EXPECT_EQ(direct, first);

  // Searched and reported once: the cache's own line and ours.
  EXPECT_EQ(log.starting_with("MaskCache: required blue-noise mask resource missing").size(), 1u);
  // Four calls have failed by now, yet the message may appear once.
  const auto ours = log.starting_with("Blue noise halftone requires bundled bn_cache");
  ASSERT_EQ(ours.size(), 1u);
  EXPECT_EQ(ours[0], first);
  for (const auto& line : log.entries())
    if (line.message == first) {
      EXPECT_EQ(line.level, LogLevel::error);
    }

  // The other patterns need no masks.
  s.halftone_pattern = HalftonePattern::grid_dots;
  EXPECT_TRUE(apply_transparency_effect(image, 8, 8, s, &stats));
  EXPECT_GT(stats.knockout_cleared, 0u);
}

}  // namespace
}  // namespace qor
