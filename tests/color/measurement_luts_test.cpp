#include "color/cgats_reader.h"
#include "color/measurement_luts.h"
#include "curve_test_support.h"
#include "support/measurement_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace qor {
namespace {

void expect_sound_table(const std::vector<float>& lut, const char* what) {
  ASSERT_EQ(lut.size(), 256u) << what;
  EXPECT_EQ(lut[0], 0.0f) << what;
  for (std::size_t i = 1; i < lut.size(); ++i) {
    ASSERT_GE(lut[i], lut[i - 1]) << what << " at " << i;
    ASSERT_LE(lut[i], 255.0f) << what << " at " << i;
  }
}

using test::curve_of;

TEST(MeasurementLuts, ChartGivesSoundTablesAndKUsesLightness) {
  const CgatsParseResult parsed = parse_cgats_measurement(test::cgats_text(test::cmyk_lab_chart()));
  ASSERT_TRUE(parsed.ok) << parsed.error;
  const ChannelCurves printed_with{};
  const MeasurementLutResult r = build_channel_luts_from_measurement(parsed.result, printed_with);
  ASSERT_TRUE(r.ok) << r.error;
  for (std::size_t ch = 0; ch < 4; ++ch) expect_sound_table(r.luts[ch], "process");
  for (std::size_t ch = 4; ch < 20; ++ch) EXPECT_TRUE(r.luts[ch].empty()) << ch;  // paper only

  const MeasurementCurve& k = parsed.result.extra_curves[3];
  ASSERT_FALSE(measurement_curve_to_lut(k, printed_with[3]).empty());
  EXPECT_EQ(r.luts[3], measurement_curve_to_lightness_lut(k, printed_with[3], 95.0f));
  EXPECT_EQ(r.luts[0], measurement_curve_to_lut(parsed.result.extra_curves[0], printed_with[0]));

  // The synthetic inks fall fast at first, so mid levels need less than half the device range.
  EXPECT_LT(r.luts[3][128], 100.0f);
  EXPECT_GT(r.luts[3][255], 250.0f);

  // Printed under a 50 % limit, the chart's patches sit at half the device values.
  ChannelCurves limited{};
  for (ChannelCurve& c : limited) c.limit = 127.5f;
  const MeasurementLutResult half = build_channel_luts_from_measurement(parsed.result, limited);
  ASSERT_TRUE(half.ok);
  EXPECT_NEAR(half.luts[0][255], r.luts[0][255] / 2, 1.0);
  EXPECT_NEAR(half.luts[0][128], r.luts[0][128] / 2, 1.0);
}

TEST(MeasurementLuts, ProcessCurvesAloneAndPaperInsertion) {
  RxfParseResult m;
  m.process_curves[1] = curve_of({0, 50, 100}, {90, 55, 45}, {0, 30, 50}, {0, -5, -10});
  m.process_curves[2] = curve_of({0, 50, 100}, {90, 80, 70});  // no a*/b*: the L* table
  const MeasurementLutResult r = build_channel_luts_from_measurement(m, ChannelCurves{});
  ASSERT_TRUE(r.ok) << r.error;
  expect_sound_table(r.luts[1], "magenta");
  expect_sound_table(r.luts[2], "yellow");
  EXPECT_TRUE(r.luts[0].empty());
  // Paper lightness 90 from the largest L*: linear L* gives a straight table.
  EXPECT_NEAR(r.luts[2][128], 128.0f, 1.5f);

  // Without a patch at device value 0, paper goes in front; with one, none does.
  const ChannelCurve plain;
  const MeasurementCurve from_20 = curve_of({20, 50, 100}, {70, 55, 45});
  const MeasurementCurve with_paper = curve_of({0, 20, 50, 100}, {95, 70, 55, 45});
  EXPECT_EQ(measurement_curve_to_lightness_lut(from_20, plain, 95), measurement_curve_to_lightness_lut(with_paper, plain, 95));
  EXPECT_EQ(measurement_curve_to_lightness_lut(with_paper, plain, 95), measurement_curve_to_lightness_lut(with_paper, plain, 20));
}

TEST(MeasurementLuts, FlatOrMissingCurves) {
  const ChannelCurves plain{};
  const MeasurementCurve flat = curve_of({0, 50, 100}, {80, 80, 80}, {1, 1, 1}, {2, 2, 2});
  EXPECT_TRUE(measurement_curve_to_lut(flat, plain[0]).empty());
  EXPECT_TRUE(measurement_curve_to_lightness_lut(flat, plain[0], 80).empty());
  // Colour changes but L* does not: the colour-difference table still works.
  const MeasurementCurve hue = curve_of({0, 50, 100}, {80, 80, 80}, {0, 20, 40}, {0, 0, 0});
  expect_sound_table(measurement_curve_to_lut(hue, plain[0]), "hue");
  EXPECT_TRUE(measurement_curve_to_lightness_lut(hue, plain[0], 80).empty());
  EXPECT_TRUE(measurement_curve_to_lut(curve_of({0, 50}, {90, 50}, {0, 0}, {0, 0}), plain[0]).empty());
  EXPECT_TRUE(measurement_curve_to_lut(curve_of({0, 50, 100}, {90, 50, 20}, {0, 0}, {0, 0}), plain[0]).empty());

  RxfParseResult none;
  EXPECT_EQ(build_channel_luts_from_measurement(none, plain).error,
            "No single-channel measurement curves were provided.");
  none.error = "reader said no";
  EXPECT_EQ(build_channel_luts_from_measurement(none, plain).error, "reader said no");

  RxfParseResult flat_only;
  flat_only.extra_curves[6] = flat;
  flat_only.process_curves[3] = flat;
  const MeasurementLutResult r = build_channel_luts_from_measurement(flat_only, plain);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Measurement curves were parsed, but no usable LUT could be generated.");
  for (const auto& lut : r.luts) EXPECT_TRUE(lut.empty());
}

TEST(MeasurementLuts, DarkPaperReadsAsOneHundred) {
  RxfParseResult m;
  // K from 10 % on, every L* below 1: the paper point at 0 takes L* 100.
  m.extra_curves[3] = curve_of({10, 50, 100}, {0.9f, 0.5f, 0.1f});
  const MeasurementLutResult r = build_channel_luts_from_measurement(m, ChannelCurves{});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.luts[3], measurement_curve_to_lightness_lut(m.extra_curves[3], ChannelCurve{}, 100.0f));
  EXPECT_NE(r.luts[3], measurement_curve_to_lightness_lut(m.extra_curves[3], ChannelCurve{}, 0.9f));
  expect_sound_table(r.luts[3], "dark");
}

TEST(MeasurementLuts, ResponsesWithinATenThousandthKeepTheSmallerDeviceValue) {
  // L* flat between 40 % and 60 %: both map to one response, and the table
  // must not step back when the level passes it.
  const MeasurementCurve c = curve_of({0, 20, 40, 60, 80, 100}, {90, 70, 60, 60, 40, 30});
  const std::vector<float> lut = measurement_curve_to_lightness_lut(c, ChannelCurve{}, 90);
  expect_sound_table(lut, "plateau");
}

}  // namespace
}  // namespace qor
