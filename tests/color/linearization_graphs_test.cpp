/*
 * Checks how measured ink ramps become graph points, curves, tooltips and status text. A loaded
 * measurement is turned into one sample set per channel, with tints moved to device values through
 * the printing curves. The measured graph reads such a set at a device percentage, while the final
 * graph first sends the request through the final curve. Both fall back on the raw measurement
 * when a set is empty. Synthetic ramps with simple formulas let the expected lightness and tone be
 * worked out by hand.
 */
#include "color/linearization_graphs.h"

#include "color/channel_curves.h"
#include "curve_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace qor {
namespace {

using test::curve_of;
using test::map;
using test::tints_by;

// L* 95 at paper down to 15 at full ink.
MeasurementCurve grey_ramp() {
  const std::vector<float> xs = tints_by(10);
  // Tint 50 gives L* 55 and tint 25 gives 75. No a* or b* is passed, so this ramp has lightness
  // only.
  return curve_of(xs, map(xs, [](float t) { return 95.0f - 0.8f * t; }));
}

// L* falling linearly while a* grows with the square of the tint.
MeasurementCurve coloured_ramp() {
  const std::vector<float> xs = tints_by(10);
  // Full ink is L* 60 and a* 100. The constant b* of 2 cancels out in any distance from paper.
  return curve_of(xs, map(xs, [](float t) { return 90.0f - 0.3f * t; }), map(xs, [](float t) { return t * t / 100; }),
                  std::vector<float>(xs.size(), 2.0f));
}

// With the default printing curves, tint and device percentage coincide, which keeps expected
// values simple.
LinearizationGraphModel loaded(const RxfParseResult& m, const ChannelCurves& printing = {}) {
  LinearizationGraphModel model;
  model.load_measurement("/m/final.txt", m, printing);
  return model;
}

TEST(LinearizationGraphs, ChannelCurveChoiceAndLoadedCount) {
  RxfParseResult m;
  m.process_curves[0] = grey_ramp();                  // C from the process curve: its extra one is short
  m.extra_curves[0] = curve_of({0, 100}, {90, 20});
  m.extra_curves[1] = coloured_ramp();                // M from its own extra curve
  // Both sources are usable for channel 1 here, and the extra curve must win.
  m.process_curves[1] = grey_ramp();
  m.extra_curves[7] = grey_ramp();
  EXPECT_EQ(&measurement_channel_curve(m, 0), &m.process_curves[0]);
  EXPECT_EQ(&measurement_channel_curve(m, 1), &m.extra_curves[1]);
  EXPECT_EQ(&measurement_channel_curve(m, 2), &m.process_curves[2]);
  EXPECT_EQ(&measurement_channel_curve(m, 4), &m.extra_curves[4]);  // never a process curve from W on
  // An index outside the channel range yields an empty curve instead of reading past the arrays.
  EXPECT_TRUE(measurement_channel_curve(m, 20).ink_percent.empty());
  EXPECT_TRUE(measurement_channel_curve(m, -1).ink_percent.empty());
  // Channels 0, 1 and 7 count. The process curve of channel 1 is shadowed by its extra curve and
  // adds nothing.
  EXPECT_EQ(loaded_channel_count(m), 3);
}

TEST(LinearizationGraphs, SampleSetMergesTintsThePrintingCurveMapsTogether) {
  ChannelCurve flat_stretch;
  // The table is the identity apart from a plateau from 100 to 160. Tints 40, 50 and 60 look up
  // 102, 127.5 and 153, which all fall on it.
  for (int i = 0; i < 256; ++i) flat_stretch.lut.push_back(i < 100 ? float(i) : i <= 160 ? 100.0f : float(i));
  const MeasurementCurve c = coloured_ramp();  // tints 40, 50, 60 land at device 100
  const MeasurementSampleSet set = build_measurement_sample_set(c, flat_stretch);
  // Three of the eleven tints merge into one sample, leaving nine.
  ASSERT_EQ(set.device.size(), c.ink_percent.size() - 2);
  ASSERT_EQ(set.lab_a.size(), set.device.size());
  EXPECT_FLOAT_EQ(set.device[4], 100.0f);
  // Merged samples are averaged: L* 78, 75 and 72 give 75. Keeping all three would leave several
  // lightness values at one device value.
  EXPECT_FLOAT_EQ(set.lab_l[4], (c.lab_l[4] + c.lab_l[5] + c.lab_l[6]) / 3);
  EXPECT_FLOAT_EQ(set.lab_a[4], (c.lab_a[4] + c.lab_a[5] + c.lab_a[6]) / 3);
  EXPECT_FLOAT_EQ(set.device[5], 70.0f / 100.0f * 255.0f);
  for (std::size_t i = 1; i < set.device.size(); ++i) EXPECT_LT(set.device[i - 1], set.device[i]);

  // A decreasing printing table still gives a set sorted by device value.
  ChannelCurve reversed;
  for (int i = 0; i < 256; ++i) reversed.lut.push_back(255.0f - float(i));
  const MeasurementSampleSet back = build_measurement_sample_set(c, reversed);
  EXPECT_FLOAT_EQ(back.device.front(), 0.0f);
  // Full tint looks up entry 255, which holds 0, so the full-ink lightness of 60 moves to the
  // front.
  EXPECT_FLOAT_EQ(back.lab_l.front(), c.lab_l.back());

  // A two-point curve is too short to form a sample set.
  EXPECT_TRUE(build_measurement_sample_set(curve_of({0, 100}, {90, 10}), ChannelCurve{}).device.empty());
  const MeasurementSampleSet grey = build_measurement_sample_set(grey_ramp(), ChannelCurve{127.5f, 1.0f, {}});
  EXPECT_TRUE(grey.lab_a.empty());
  EXPECT_FLOAT_EQ(grey.device.back(), 127.5f);
  // With a limit of 127.5, device 63.75 is where tint 50 was printed, hence L* 55.
  EXPECT_FLOAT_EQ(sample_set_lightness_at(grey, 63.75f), 55.0f);
  EXPECT_FLOAT_EQ(sample_set_color_distance_at(grey, 63.75f), 0.0f);  // no a*/b*
  EXPECT_FLOAT_EQ(sample_set_lightness_at(MeasurementSampleSet{}, 10.0f), 0.0f);
}

TEST(LinearizationGraphs, FinalPointReadsTheSampleSetThroughTheFinalCurve) {
  RxfParseResult m;
  m.extra_curves[0] = coloured_ramp();
  m.extra_curves[3] = coloured_ramp();
  ChannelCurves printing;
  // Limit and gamma differ from the final curves below, so mixing up the two sets of curves would
  // change the results.
  printing[0] = {200.0f, 1.3f, {}};
  printing[3] = printing[0];
  const LinearizationGraphModel model = loaded(m, printing);

  ChannelCurves final_curves;
  final_curves[0] = {180.0f, 1.6f, {}};
  final_curves[3] = final_curves[0];
  for (std::int32_t c : {0, 3}) {
    for (float request : {0.0f, 30.0f, 65.0f, 100.0f}) {
      const LinearizationGraphPoint f = final_graph_point(model, final_curves, c, request);
      ASSERT_TRUE(f.valid);
      // The curve returns a device value from 0 to 255; the graphs take and report percentages.
      // Reading the measured graph at that same device value must give the same lightness.
      const float d = evaluate_channel_curve(final_curves[static_cast<std::size_t>(c)], request);
      EXPECT_FLOAT_EQ(f.device_percent, d / 255.0f * 100.0f);
      const LinearizationGraphPoint measured = measured_graph_point(model, c, d / 255.0f * 100.0f);
      ASSERT_TRUE(measured.valid);
      EXPECT_NEAR(f.lightness, measured.lightness, 1e-4f) << c << " " << request;
      EXPECT_FLOAT_EQ(measured.device_percent, measured.percent);
    }
    // The final graph is normalised to what a 100 % request prints.
    EXPECT_FLOAT_EQ(final_graph_point(model, final_curves, c, 100).tone_percent, 100.0f);
    EXPECT_FLOAT_EQ(final_graph_point(model, final_curves, c, 0).tone_percent, 0.0f);
  }

  // K reads tone from L* alone; C from its colour distance, which grows
  // with the square of the tint here.
  const float device = evaluate_channel_curve(printing[0], 50);
  const LinearizationGraphPoint c_mid = measured_graph_point(model, 0, device / 255.0f * 100.0f);
  const LinearizationGraphPoint k_mid = measured_graph_point(model, 3, device / 255.0f * 100.0f);
  EXPECT_FLOAT_EQ(k_mid.lightness, c_mid.lightness);
  // K falls from 90 to 75 out of a full drop to 60, so 15 / 30 gives 50 %.
  EXPECT_NEAR(k_mid.tone_percent, 50.0f, 1e-3f);
  const float full = std::sqrt(30.0f * 30.0f + 100.0f * 100.0f);
  // At tint 50 the colour distance combines 15 in L* and 25 in a*, about 29.2 of 104.4, so C shows
  // roughly 27.9 % tone.
  EXPECT_NEAR(c_mid.tone_percent, std::sqrt(15.0f * 15.0f + 25.0f * 25.0f) / full * 100.0f, 1e-3f);
}

TEST(LinearizationGraphs, PointsWithoutASampleSetOrACurve) {
  RxfParseResult m;
  m.extra_curves[0] = grey_ramp();
  m.extra_curves[1] = coloured_ramp();
  LinearizationGraphModel model = loaded(m);
  // Emptying the sets after loading forces the fallback on the raw curves, which stay in the
  // model.
  model.sample_sets[0] = {};
  model.sample_sets[1] = {};

  const LinearizationGraphPoint grey = measured_graph_point(model, 0, 25);
  EXPECT_TRUE(grey.valid);
  // Without a set the measured point has no device value, and -1 marks that.
  EXPECT_FLOAT_EQ(grey.device_percent, -1.0f);
  EXPECT_FLOAT_EQ(grey.lightness, 75.0f);  // straight from the raw curve at tint 25
  EXPECT_FLOAT_EQ(grey.tone_percent, 25.0f);
  // The raw curve's colour distance serves a colour channel without a set.
  const LinearizationGraphPoint coloured = measured_graph_point(model, 1, 50);
  const float full = std::sqrt(30.0f * 30.0f + 100.0f * 100.0f);
  EXPECT_NEAR(coloured.tone_percent, std::sqrt(15.0f * 15.0f + 25.0f * 25.0f) / full * 100.0f, 1e-3f);
  ChannelCurves half;
  half[1] = {127.5f, 1.0f, {}};
  const LinearizationGraphPoint final_raw = final_graph_point(model, half, 1, 100);
  EXPECT_FLOAT_EQ(final_raw.device_percent, 50.0f);
  // The request of 100 % becomes device 50 %, and the raw curve is read at tint 50: 90 - 15 = 75.
  // Tone is still 100 because it is relative to the full request.
  EXPECT_FLOAT_EQ(final_raw.lightness, 75.0f);
  EXPECT_FLOAT_EQ(final_raw.tone_percent, 100.0f);

  // Channels 2 and 19 have no measurement, and 20 and -1 are out of range. All give an invalid
  // point, yet the request of 150 is still clamped to 100.
  for (std::int32_t c : {2, 19, 20, -1}) {
    for (const LinearizationGraphPoint& p :
         {measured_graph_point(model, c, 150), final_graph_point(model, ChannelCurves{}, c, 150)}) {
      EXPECT_FALSE(p.valid);
      EXPECT_FLOAT_EQ(p.percent, 100.0f);
      EXPECT_FLOAT_EQ(p.lightness, -1.0f);
      EXPECT_FLOAT_EQ(p.tone_percent, -1.0f);
      EXPECT_FLOAT_EQ(p.device_percent, -1.0f);
    }
  }
  const auto points = graph_points_at(model, LinearizationGraphKind::after_final, ChannelCurves{}, 40);
  EXPECT_TRUE(points[0].valid);
  EXPECT_FALSE(points[2].valid);
  EXPECT_FLOAT_EQ(points[0].device_percent, 40.0f);
}

TEST(LinearizationGraphs, CurveSteps) {
  RxfParseResult m;
  m.extra_curves[0] = grey_ramp();
  LinearizationGraphModel model = loaded(m);
  const ChannelCurves neutral;
  for (LinearizationGraphKind kind : {LinearizationGraphKind::measured_current, LinearizationGraphKind::after_final}) {
    const std::vector<CurvePoint> curve = linearization_graph_curve(model, kind, neutral, 0, 120);
    // 120 steps have 121 end points, with x = 100 * i / 120, so point 1 sits at 0.8333 and point
    // 60 at 50.
    ASSERT_EQ(curve.size(), 121u);
    EXPECT_FLOAT_EQ(curve[0].x, 0.0f);
    EXPECT_NEAR(curve[1].x, 0.8333f, 1e-4f);
    EXPECT_FLOAT_EQ(curve[120].x, 100.0f);
    EXPECT_FLOAT_EQ(curve[60].y, 50.0f);
    EXPECT_TRUE(linearization_graph_curve(model, kind, neutral, 0, 0).empty());
    EXPECT_TRUE(linearization_graph_curve(model, kind, neutral, 1, 120).empty());
    EXPECT_TRUE(linearization_graph_curve(model, kind, neutral, 20, 120).empty());
  }
  // Hiding a channel suppresses its curve although its data stays loaded.
  model.channel_visible[0] = false;
  EXPECT_TRUE(linearization_graph_curve(model, LinearizationGraphKind::after_final, neutral, 0, 120).empty());
}

TEST(LinearizationGraphs, TooltipAndStatus) {
  RxfParseResult m;
  // Channel 4 is measured but is not in the default channel list, so the first tooltip leaves it
  // out.
  for (int c : {0, 1, 3, 4}) m.extra_curves[c] = grey_ramp();
  m.extra_curves[2] = curve_of({0, 100}, {90, 20});  // Y unusable
  const ChannelCurves neutral;
  LinearizationGraphModel model = loaded(m);
  EXPECT_EQ(linearization_graph_tooltip(model, LinearizationGraphKind::measured_current, neutral, 50),
            "Measurement under current limit/gamma device=50.0%: C L*=55.0 tone=50.0% M L*=55.0 tone=50.0% "
            "K L*=55.0 tone=50.0%");
  model.channel_visible[1] = false;
  ChannelCurves final_curves;
  // A request of 50 % on K becomes device 25 %, where L* is 75. Full request reaches only L* 55,
  // so tone is 20 / 40 = 50 %.
  final_curves[3] = {127.5f, 1.0f, {}};
  EXPECT_EQ(linearization_graph_tooltip(model, LinearizationGraphKind::after_final, final_curves, 50),
            "After final curves request=50.0%: C L*=55.0 tone=50.0% dev=50.0% K L*=75.0 tone=50.0% dev=25.0%"
            " | requested->final curves->printed.");
  // The out-of-range 22 and the repeated 4 are dropped, and the remaining order decides the order
  // in the tooltip.
  model.set_channel_indices({4, 22, 4, 0});
  EXPECT_EQ(model.channel_indices, (std::vector<std::int32_t>{4, 0}));
  EXPECT_EQ(linearization_graph_tooltip(model, LinearizationGraphKind::measured_current, neutral, 100),
            "Measurement under current limit/gamma device=100.0%: W L*=15.0 tone=100.0% C L*=15.0 tone=100.0%");

  const std::string ending =
      " | Final graph predicts requested->correction->printed response (y normalized to effective corrected max).";
  // Both slash styles count as separators on every platform, even mixed in one path. The count of
  // 4 covers all usable channels, including hidden M and those outside the current list.
  for (const char* path : {"C:\\m\\final.txt", "/m/final.txt", "final.txt", "C:\\m/x\\final.txt"}) {
    model.measurement_path = path;
    EXPECT_EQ(linearization_graph_status_text(model), "Measurement: final.txt | channels loaded: 4" + ending);
  }
  EXPECT_EQ(linearization_graph_status_text(LinearizationGraphModel{}),
            "Import measurement to view imported/final channel graphs.");
}

TEST(LinearizationGraphs, LoadKeepsChannelChoicesAndRebuildsSets) {
  LinearizationGraphModel model;
  // With no indices set, the effective list falls back on the first four channels.
  EXPECT_EQ(model.effective_channel_indices(), (std::vector<std::int32_t>{0, 1, 2, 3}));
  EXPECT_FALSE(linearization_graph_has_data(model));
  model.set_channel_indices({1, 5});
  model.channel_visible[5] = false;

  RxfParseResult m;
  // Channel 6 is usable but not listed, so the model holds a measurement while the graph has
  // nothing to draw.
  m.extra_curves[6] = grey_ramp();
  model.load_measurement("/m/a.txt", m, ChannelCurves{});
  EXPECT_TRUE(model.has_measurement);
  EXPECT_FALSE(linearization_graph_has_data(model));  // nothing of the listed channels
  EXPECT_EQ(model.channel_indices, (std::vector<std::int32_t>{1, 5}));
  EXPECT_FALSE(model.channel_visible[5]);
  EXPECT_EQ(model.measurement_path, "/m/a.txt");

  m.extra_curves[5] = grey_ramp();
  model.load_measurement("/m/b.txt", m, ChannelCurves{});
  // Channel 5 was hidden above; having data depends on the listed channels, not on their
  // visibility.
  EXPECT_TRUE(linearization_graph_has_data(model));
  EXPECT_FLOAT_EQ(model.sample_sets[5].device.back(), 255.0f);
  EXPECT_TRUE(model.sample_sets[1].device.empty());

  ChannelCurves lower;
  lower[5] = {102.0f, 1.0f, {}};
  // Sets can be rebuilt for new printing curves without loading again. The lower limit compresses
  // device values to 0 to 102 but leaves the measured lightness as it was.
  build_graph_sample_sets(model, lower);
  EXPECT_FLOAT_EQ(model.sample_sets[5].device.back(), 102.0f);
  EXPECT_EQ(model.sample_sets[5].lab_l, m.extra_curves[5].lab_l);

  // Loading an empty result must also clear the earlier sets, or the graph would keep showing the
  // previous measurement.
  model.load_measurement("/m/none.txt", RxfParseResult{}, ChannelCurves{});
  EXPECT_FALSE(model.has_measurement);
  EXPECT_TRUE(model.sample_sets[5].device.empty());
}

}  // namespace
}  // namespace qor
