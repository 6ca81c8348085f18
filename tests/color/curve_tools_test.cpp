/*
 * Checks the numeric helpers behind linearization: evaluating and resetting channel curves, then
 * cleaning, smoothing and interpolating measured points. Expected values are small enough to work
 * out by hand. Much of the coverage is for awkward input such as NaN, duplicate positions, unequal
 * lengths and too few points, where each helper has a fixed answer that callers may rely on.
 */
#include "color/channel_curves.h"
#include "color/curve_tools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qor {
namespace {

constexpr float kCurveNaN = std::numeric_limits<float>::quiet_NaN();

// The table falls as the index rises, while limit and gamma give a rising curve, so the two
// sources cannot be confused.
ChannelCurve ramp_table(std::size_t size) {
  ChannelCurve curve;
  curve.limit = 10.0f;  // shows whether limit/gamma or the table answered
  for (std::size_t i = 0; i < size; ++i) curve.lut.push_back(255.0f - static_cast<float>(i) * 0.5f);
  return curve;
}

TEST(ChannelCurves, EvaluateFromLimitGammaOrFromTable) {
  ChannelCurve plain;
  ChannelCurve shaped;
  shaped.limit = 229.5f;
  shaped.gamma = 2.0f;
  const ChannelCurve short_table = ramp_table(255);
  const ChannelCurve table = ramp_table(256);
  // For the shaped curve 50 % gives 0.5 squared times 229.5 = 57.375. A table of 255 entries is
  // one short and is ignored, so the limit of 10 answers. With 256 entries, 50 % falls at position
  // 127.5, halfway between two entries, giving 191.25. Requests outside 0 to 100 are clamped, and
  // NaN counts as full ink.
  struct Case {
    const ChannelCurve* curve;
    float percent;
    float expected;
  } cases[] = {
      {&plain, 50, 127.5f},  {&plain, 150, 255},     {&plain, -10, 0},         {&plain, kCurveNaN, 255},
      {&shaped, 50, 57.375f}, {&short_table, 100, 10}, {&short_table, 50, 5},   {&table, 100, table.lut[255]},
      {&table, 0, 255},       {&table, 50, 255.0f - 127.5f * 0.5f},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(evaluate_channel_curve(*c.curve, c.percent), c.expected) << c.percent;
  EXPECT_TRUE(channel_curve_uses_limit_gamma(short_table));
  EXPECT_FALSE(channel_curve_uses_limit_gamma(table));

  ChannelCurve wild;  // stored values are used as they are, the result is clamped
  wild.limit = 400.0f;
  EXPECT_FLOAT_EQ(evaluate_channel_curve(wild, 100), 255.0f);
  // A NaN limit ends at the upper bound instead of passing NaN on.
  wild.limit = kCurveNaN;
  EXPECT_FLOAT_EQ(evaluate_channel_curve(wild, 30), 255.0f);
}

TEST(ChannelCurves, ResetRestoresEveryCurveAndWarnsFirst) {
  ChannelCurves curves;
  // Makes limit, gamma and table all differ from the defaults. The table matters most: if it were
  // left behind, it would still take precedence over the restored limit and gamma.
  for (ChannelCurve& c : curves) c = ramp_table(256), c.gamma = 2.5f;
  reset_channel_curves(curves);
  for (const ChannelCurve& c : curves) {
    EXPECT_EQ(c, ChannelCurve{});
    EXPECT_TRUE(channel_curve_uses_limit_gamma(c));
  }
  EXPECT_EQ(std::string(reset_linearization_warning_text()),
            "Reset Linearization will clear current LUT/linearization settings for all channels and restore "
            "limit=100%, gamma=1.00.\n\nAfter reset, color output may be incorrect until you reconfigure "
            "linearization.\n\nDo you want to continue?");
}

// The last two arguments are the fallback value and the least number of points needed. Positions
// outside the samples take the nearest end value instead of being extrapolated.
TEST(CurveTools, InterpolateLinear) {
  const std::vector<float> xs{0, 10, 20};
  const std::vector<float> ys{100, 80, 40};
  EXPECT_FLOAT_EQ(interpolate_linear(xs, ys, 5, -1, 1), 90);
  EXPECT_FLOAT_EQ(interpolate_linear(xs, ys, 15, -1, 1), 60);
  EXPECT_FLOAT_EQ(interpolate_linear(xs, ys, -3, -1, 1), 100);
  EXPECT_FLOAT_EQ(interpolate_linear(xs, ys, 30, -1, 1), 40);
  EXPECT_FLOAT_EQ(interpolate_linear(xs, ys, 5, 95, 4), 95);                 // too few points
  EXPECT_FLOAT_EQ(interpolate_linear(xs, {1, 2}, 5, 7, 1), 7);                // lengths differ
  EXPECT_FLOAT_EQ(interpolate_linear({0, 5, 5, 10}, {0, 1, 3, 4}, 5, -1, 1), 1);  // zero-width segment
  // The step from 20 down to 10 is passed over, so 25 is found between 10 and 30: 2 + 15/20 =
  // 2.75.
  EXPECT_FLOAT_EQ(interpolate_linear({0, 20, 10, 30}, {0, 1, 2, 3}, 25, -1, 1), 2.75f);  // first rising segment
  EXPECT_FLOAT_EQ(interpolate_linear(xs, ys, kCurveNaN, -1, 1), 40);  // in no segment
}

TEST(CurveTools, RelativeTonePercent) {
  // 55 lies 40 below the start of 95, out of a full range of 80, which is 50 %.
  EXPECT_FLOAT_EQ(relative_tone_percent(95, 15, 55), 50);
  // Equal ends leave no range to divide by, so the answer is 0.
  EXPECT_FLOAT_EQ(relative_tone_percent(40, 40, 10), 0);
  EXPECT_FLOAT_EQ(relative_tone_percent(95, 15, 0), 100);
  EXPECT_FLOAT_EQ(relative_tone_percent(95, 15, 99), 0);
  EXPECT_FLOAT_EQ(relative_tone_percent(95, 15, kCurveNaN), 100);
}

// Points with a non-finite x or y are dropped, the rest are sorted by x, and points sharing an x
// are averaged: 50 and 52 at x = 10 become 51. Seven points leave four.
TEST(CurveTools, CleanCurvePoints) {
  const auto cleaned =
      clean_curve_points({{10, 50}, {10, 52}, {kCurveNaN, 1}, {5, 60}, {7, INFINITY}, {12, 1}, {12.5f, 2}});
  ASSERT_EQ(cleaned.size(), 4u);
  EXPECT_FLOAT_EQ(cleaned[0].x, 5);
  EXPECT_FLOAT_EQ(cleaned[0].y, 60);
  EXPECT_FLOAT_EQ(cleaned[1].x, 10);
  EXPECT_FLOAT_EQ(cleaned[1].y, 51);
  EXPECT_FLOAT_EQ(cleaned[2].x, 12);   // 0.5 apart stays apart
  EXPECT_FLOAT_EQ(cleaned[3].x, 12.5f);
  EXPECT_TRUE(clean_curve_points({}).empty());
}

TEST(CurveTools, FitNonincreasingPoolsViolators) {
  EXPECT_EQ(fit_nonincreasing({90, 80, 85, 70}), (std::vector<float>{90, 82.5f, 82.5f, 70}));
  // Pooling has to reach back: 1 and 2 become 1.5, then 3 is still higher and joins them. The mean
  // is weighted by count, (2 * 1.5 + 3) / 3 = 2.
  EXPECT_EQ(fit_nonincreasing({1, 2, 3}), (std::vector<float>{2, 2, 2}));
  EXPECT_EQ(fit_nonincreasing({5, 4, 4, 1}), (std::vector<float>{5, 4, 4, 1}));
  EXPECT_TRUE(fit_nonincreasing({}).empty());
}

TEST(CurveTools, LowessKeepsLinesAndResistsOutliers) {
  const CurveSmoothingParams params{0.25f, 2};
  // Two points are too few to fit, so their values come back unchanged.
  EXPECT_EQ(lowess_smooth({{0, 3}, {5, -1}}, params), (std::vector<float>{3, -1}));
  EXPECT_TRUE(lowess_smooth({}, params).empty());
  const auto line = lowess_smooth({{0, 10}, {1, 8}, {2, 6}}, params);
  ASSERT_EQ(line.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(line[static_cast<std::size_t>(i)], 10 - 2 * i, 1e-4);

  // A slightly noisy line with one wild point: the robustness passes pull the
  // fit next to it back onto the line.
  std::vector<CurvePoint> points;
  for (int i = 0; i < 21; ++i)
    points.push_back({static_cast<float>(i * 5), 100.0f - static_cast<float>(i * 4) + (i % 2 ? 1.0f : -1.0f)});
  // The point at x = 50 moves from 59 to 99, while the line there is at 60.
  points[10].y += 40.0f;
  const auto robust = lowess_smooth(points, params);
  const auto plain = lowess_smooth(points, CurveSmoothingParams{0.25f, 0});
  for (std::size_t i : {9u, 11u}) {
    const float on_line = 100.0f - static_cast<float>(i * 4);
    EXPECT_NEAR(robust[i], on_line, 1.0) << i;
    // Without the robustness passes the neighbours must be clearly off the line; otherwise the
    // check above would prove nothing about those passes.
    EXPECT_GT(std::fabs(plain[i] - on_line), 5.0f) << i;
  }
  // Degenerate parameters still give one finite value per point.
  for (const CurveSmoothingParams p : {CurveSmoothingParams{kCurveNaN, -3}, CurveSmoothingParams{0.0f, 0}}) [&] {
    const auto out = lowess_smooth(points, p);
    ASSERT_EQ(out.size(), points.size());
    for (float v : out) EXPECT_TRUE(std::isfinite(v));
  }();
}

// The input is unsorted, has a duplicate at 20, a NaN, and a rise from 50 to 52 between 60 and 80.
// Eight points therefore become six, and the rise has to be levelled out.
TEST(CurveTools, SmoothMeasuredCurveIsCleanAndNonincreasing) {
  std::vector<CurvePoint> points{{40, 60}, {0, 95}, {20, 75}, {20, 77}, {60, 50}, {80, 52}, {100, 30}, {kCurveNaN, 3}};
  const auto smoothed = smooth_measured_curve(points, CurveSmoothingParams{0.25f, 2});
  ASSERT_EQ(smoothed.size(), 6u);
  const float xs[] = {0, 20, 40, 60, 80, 100};
  for (std::size_t i = 0; i < smoothed.size(); ++i) {
    EXPECT_FLOAT_EQ(smoothed[i].x, xs[i]);
    if (i > 0) {
      // Equal neighbours are allowed, since pooled points share one value.
      EXPECT_LE(smoothed[i].y, smoothed[i - 1].y) << i;
    }
  }
  const auto two = smooth_measured_curve({{5, 1}, {1, 2}}, {});
  ASSERT_EQ(two.size(), 2u);  // too few to smooth: only cleaned
  EXPECT_FLOAT_EQ(two[0].x, 1);
  EXPECT_FLOAT_EQ(two[1].y, 1);
}

TEST(CurveTools, InterpolateSampleSet) {
  const std::vector<float> xs{0, 50, 100};
  const std::vector<float> ys{100, 60, 20};
  EXPECT_FLOAT_EQ(interpolate_sample_set(xs, ys, 50), 60);
  EXPECT_FLOAT_EQ(interpolate_sample_set(xs, ys, 25), 80);
  EXPECT_FLOAT_EQ(interpolate_sample_set(xs, ys, -5), 100);
  EXPECT_FLOAT_EQ(interpolate_sample_set(xs, ys, 500), 20);
  EXPECT_FLOAT_EQ(interpolate_sample_set(xs, ys, kCurveNaN), 20);  // read no slope past the end
  for (float x : {0.5f, 25.0f, 49.9f}) EXPECT_FLOAT_EQ(interpolate_sample_set({0, 50, 50}, ys, x), 60) << x;
  // No samples or unequal lengths give 0, and a single sample answers for any position.
  EXPECT_FLOAT_EQ(interpolate_sample_set({}, {}, 1), 0);
  EXPECT_FLOAT_EQ(interpolate_sample_set({3}, {7}, 1), 7);
  EXPECT_FLOAT_EQ(interpolate_sample_set({0, 10}, {0, 1, 2}, 5), 0);
  EXPECT_FLOAT_EQ(interpolate_sample_set({0, 10}, {0, 20}, 2.5f), 5);

  // Monotone data never overshoots, even across a sharp knee.
  const std::vector<float> kx{0, 10, 20, 30, 40};
  const std::vector<float> ky{0, 1, 2, 50, 51};
  float last = 0;
  // A step of 0.25 is exact in binary, so the loop lands on 40 itself. The slope jumps from 0.1 to
  // 4.8 at x = 20, where an ordinary cubic would swing past the data.
  for (float x = 0; x <= 40; x += 0.25f) {
    const float y = interpolate_sample_set(kx, ky, x);
    EXPECT_GE(y, last - 1e-4f) << x;
    EXPECT_LE(y, 51.0f) << x;
    last = y;
  }
}

// The arguments are two segment widths and their slopes, d0 being the one at the end. The estimate
// is ((2 * h0 + h1) * d0 - h0 * d1) / (h0 + h1). The second case gives (3 - 4) / 2 = -0.5, against
// the sign of d0, so it becomes 0. The third gives 8 and is cut to 6.
TEST(CurveTools, MonotoneCubicEndSlope) {
  EXPECT_FLOAT_EQ(monotone_cubic_end_slope(1, 1, 1, 1), 1);
  EXPECT_FLOAT_EQ(monotone_cubic_end_slope(1, 1, 1, 4), 0);     // sign flips: flat end
  EXPECT_FLOAT_EQ(monotone_cubic_end_slope(1, 1, 2, -10), 6);   // limited to 3 * d0
  EXPECT_FLOAT_EQ(monotone_cubic_end_slope(1, 1, 2, -1), 3.5f); // within the limit
}

}  // namespace
}  // namespace qor
