/*
 * Checks how job settings turn loosely written text and out-of-range numbers into usable values.
 * Different spellings of a token lead to the same enum value, and a miss either returns false or
 * gives a fallback, with a warning line from some parsers. The numeric tests cover the clamps and
 * the half-pixel choke steps, and the last one sends three linked limits through a single in-place
 * pass over JobSettings.
 */
#include "settings/job_settings.h"
#include "settings/job_tokens.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qor {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(JobTokens, Normalizer) {
  EXPECT_EQ(normalize_job_token("Align_Center.\t"), "aligncenter");
  EXPECT_EQ(normalize_job_token(" - - "), "");
  EXPECT_EQ(normalize_job_token("RIP-domain (experimental)"), "ripdomain(experimental)");
  // The control byte is dropped while the two bytes above 0x7F pass unchanged, so UTF-8 letters
  // stay whole and just the ASCII Z is lowered.
  EXPECT_EQ(normalize_job_token("\xD0\x9A\x01Z"), "\xD0\x9Az");
}

TEST(JobTokens, Enumerations) {
  ResamplingMode r = ResamplingMode::smooth;
  EXPECT_TRUE(parse_resampling_mode("Nearest-Neighbour", r));
  EXPECT_EQ(r, ResamplingMode::hard);
  // A failed parse leaves hard in r; a slide back to smooth would show in the next check.
  EXPECT_FALSE(parse_resampling_mode("cubic", r));
  EXPECT_EQ(r, ResamplingMode::hard);
  EXPECT_EQ(parse_resampling_mode_token("nearest neighbor", "k", ResamplingMode::smooth), ResamplingMode::hard);
  {
    // The capture starts after the successful parse above, so it must hold exactly the three
    // fallbacks below, in call order.
    test::LogCapture log;
    EXPECT_EQ(parse_resampling_mode_token("cubic", "white_resampling", ResamplingMode::smooth),
              ResamplingMode::smooth);
    EXPECT_EQ(parse_sheet_placement_mode_key("middle"), SheetPlacementMode::AlignCenter);
    EXPECT_EQ(parse_white_choke_algorithm_key("legacy_same_grid_distance_mask"), WhiteChokeAlgorithm::baseline);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "JobSettings: unknown white_resampling token 'cubic'; using smooth.",
                                  "JobSettings: unknown sheet_placement_mode token 'middle'; using AlignCenter.",
                                  "JobSettings: unknown white_choke_algorithm token "
                                  "'legacy_same_grid_distance_mask'; using baseline.",
                              }));
  }

  EXPECT_EQ(parse_sheet_placement_mode_key("Centre"), SheetPlacementMode::AlignCenter);
  EXPECT_EQ(parse_sheet_placement_mode_key("ALIGN-RIGHT"), SheetPlacementMode::AlignRight);
  EXPECT_EQ(parse_sheet_placement_mode_key("middle"), SheetPlacementMode::AlignCenter);
  EXPECT_STREQ(sheet_placement_mode_name(static_cast<SheetPlacementMode>(9)), "AlignCenter");

  // The enumerator's own name is an unknown token and gives baseline; distance-mask is a token
  // that does reach it.
  EXPECT_EQ(parse_white_choke_algorithm_key("legacy_same_grid_distance_mask"), WhiteChokeAlgorithm::baseline);
  EXPECT_EQ(parse_white_choke_algorithm_key("distance-mask"), WhiteChokeAlgorithm::legacy_same_grid_distance_mask);
  EXPECT_EQ(parse_white_choke_algorithm_key("Default"), WhiteChokeAlgorithm::production);
  EXPECT_EQ(parse_white_choke_algorithm_key("RIP domain experimental"), WhiteChokeAlgorithm::production);
  EXPECT_EQ(parse_white_choke_algorithm_key("Adaptive White Choke"), WhiteChokeAlgorithm::adaptive);
  EXPECT_STREQ(white_choke_algorithm_name(static_cast<WhiteChokeAlgorithm>(8)), "production");

  WhiteGenerationMode g = WhiteGenerationMode::InkBudget;
  // Case matters to this parser, and unlike the resampling one it overwrites the output on
  // failure: g goes from InkBudget to SourceCoverage.
  EXPECT_FALSE(parse_white_generation_mode("sourcecoverage", g));
  EXPECT_EQ(g, WhiteGenerationMode::SourceCoverage);
  EXPECT_TRUE(parse_white_generation_mode("InkBudget", g));
  EXPECT_EQ(g, WhiteGenerationMode::InkBudget);
}

TEST(JobTokens, ChokeLevelAndClamps) {
  EXPECT_EQ(choke_level_to_px(-3), 0.0f);
  // One level is half a pixel and levels are held to 0..5, so 9 becomes 5 and gives 2.5.
  EXPECT_EQ(choke_level_to_px(3), 1.5f);
  EXPECT_EQ(choke_level_to_px(9), 2.5f);
  // Pixels are divided by 0.5 and halves round up: 0.25 gives 0.5 and so 1, 0.74 gives 1.48 and so
  // 1, 0.75 gives 1.5 and so 2.
  EXPECT_EQ(choke_px_to_level(0.25f, true), 1);
  EXPECT_EQ(choke_px_to_level(0.74f, true), 1);
  EXPECT_EQ(choke_px_to_level(0.75f, true), 2);
  EXPECT_EQ(choke_px_to_level(2.6f, true), 5);
  EXPECT_EQ(choke_px_to_level(1.0f, false), 0);
  EXPECT_EQ(choke_px_to_level(kNaN, true), 0);
  EXPECT_EQ(choke_px_to_level(kInf, true), 5);
  // Infinity is not clamped to 100 but takes the fallback, 0 or 85; finite values go to the nearer
  // bound.
  EXPECT_EQ(clamp_percent(kInf), 0.0f);
  EXPECT_EQ(clamp_percent_or_85(kInf), 85.0f);
  EXPECT_EQ(clamp_percent_or_85(-4.0f), 0.0f);
  EXPECT_EQ(clamp_percent_or_85(130.0f), 100.0f);
  EXPECT_EQ(clamp_choke_level(0), 1);
  EXPECT_EQ(clamp_choke_level(17), 16);
  // NaN passes through this clamp, and as NaN never equals itself the check needs isnan.
  EXPECT_TRUE(std::isnan(clamp_white_choke_px(kNaN)));
  EXPECT_EQ(clamp_white_choke_px(3.0f), 2.5f);
}

TEST(JobTokens, NormalizeWhiteLimits) {
  struct Case {
    float total, max, min;
    float e_total, e_max, e_min;
  };
  // A minimum above the maximum is pulled down to it (90 to 70), and a negative or NaN total
  // becomes 0. In the first row the total 80 turns into 50 along with the limits, though the same
  // 80 survives in the second.
  const Case cases[] = {
      {80, 101, 0, 50, 100, 60},
      {80, 70, 90, 80, 70, 70},
      {-10, 100, 60, 0, 100, 60},
      {kNaN, 100, 60, 0, 100, 60},
  };
  for (const Case& c : cases) {
    JobSettings s;
    s.total_ink_budget_pct = c.total;
    s.max_white_pct = c.max;
    s.min_white_pct = c.min;
    normalize_white_limits(s);
    EXPECT_EQ(s.total_ink_budget_pct, c.e_total);
    EXPECT_EQ(s.max_white_pct, c.e_max);
    EXPECT_EQ(s.min_white_pct, c.e_min);
  }
}

}  // namespace
}  // namespace qor
