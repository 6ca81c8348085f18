#include "color/draft_linearization.h"

#include "curve_test_support.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace qor {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

using test::curve_of;
using test::map;
using test::tints_by;

// A channel read straight from its raw vectors (no smoothing), so the rules
// see exactly the values written here.
DraftChannelData raw_channel(const MeasurementCurve& c) {
  DraftChannelData row;
  row.ink_percent = c.ink_percent;
  row.lab_l = c.lab_l;
  row.lab_a = c.lab_a;
  row.lab_b = c.lab_b;
  row.density = c.density;
  row.has_data = true;
  return row;
}

// Polar a*/b*: chroma and hue in degrees.
struct Ab {
  float a, b;
};
Ab polar(float chroma, float hue) {
  const float r = hue * 3.14159265358979f / 180.0f;
  return {chroma * std::cos(r), chroma * std::sin(r)};
}

// Loads `curve` as channel `index` alone and analyses it.
DraftChannelData analysed_alone(std::int32_t index, const MeasurementCurve& curve) {
  RxfParseResult m;
  m.extra_curves[static_cast<std::size_t>(index)] = curve;
  DraftLinearizationData data;
  data.set_channel_indices({index});
  EXPECT_TRUE(data.load_measurement(m));
  EXPECT_EQ(data.analyze_measurement(), 1);
  EXPECT_TRUE(data.analysed);
  return data.channels[static_cast<std::size_t>(index)];
}

TEST(DraftLinearization, InitFromCurvesClampsLimitAndGammaAndKeepsData) {
  DraftLinearizationData data;
  EXPECT_FLOAT_EQ(data.channels[7].limit_percent, 85.0f);
  EXPECT_FLOAT_EQ(data.channels[7].gamma, 1.5f);

  ChannelCurves curves;
  curves[0] = {300.0f, 0.05f, {}};
  curves[1] = {-20.0f, 9.0f, {}};
  curves[2] = {kNaN, kNaN, {}};
  curves[3] = {127.5f, 2.2f, std::vector<float>(256, 3.0f)};  // a table does not matter here
  data.channels[5].ink_percent = {0, 50, 100};
  data.channels[5].has_data = true;
  data.init_from_channel_curves(curves);
  const float expected[][2] = {{100, 0.1f}, {0, 5}, {100, 5}, {50, 2.2f}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_FLOAT_EQ(data.channels[i].limit_percent, expected[i][0]) << i;
    EXPECT_FLOAT_EQ(data.channels[i].gamma, expected[i][1]) << i;
  }
  EXPECT_TRUE(data.channels[5].has_data);
  EXPECT_EQ(data.channels[5].ink_percent.size(), 3u);

  const RipSettings defaults;
  data.init_from_channel_curves(defaults.channel_curves);
  EXPECT_NEAR(data.channels[0].limit_percent, 86.27f, 0.005f);
  EXPECT_FLOAT_EQ(data.channels[0].limit_percent, 220.0f / 255.0f * 100.0f);
  EXPECT_FLOAT_EQ(data.channels[0].gamma, 1.2f);
  EXPECT_FLOAT_EQ(data.channels[4].limit_percent, 100.0f);
  EXPECT_EQ(data.status_text, "Load measurement file. Recommendations come from single-channel measurement data.");
}

TEST(DraftLinearization, LoadPicksEachChannelsCurveAndSmoothsIt) {
  const std::vector<float> xs = tints_by(10);
  // L* with a bump that the smoothing must flatten into a falling curve.
  std::vector<float> l = map(xs, [](float t) { return 95.0f - 0.7f * t; });
  l[5] += 10.0f;
  const MeasurementCurve noisy = curve_of(xs, l, map(xs, [](float t) { return -0.4f * t; }),
                                          map(xs, [](float t) { return -0.5f * t; }), map(xs, [](float t) { return t / 50; }));
  const MeasurementCurve other = curve_of({0, 50, 100}, {90, 60, 30});

  RxfParseResult m;
  m.extra_curves[0] = noisy;                          // C: its own curve wins over the process curve
  m.process_curves[0] = other;
  m.extra_curves[1] = curve_of({0, 100}, {90, 40});   // M: too short, the process curve serves
  m.process_curves[1] = other;
  m.extra_curves[4] = curve_of({0, 100}, {90, 40});   // W: too short, and no process curve exists for it
  m.extra_curves[9] = curve_of({0, 50, 100}, {90, 60}, {1, 2, 3}, {1, 2});  // L* too short: unusable

  DraftLinearizationData data;
  data.channels[0].limit_percent = 64.0f;
  data.channels[6].has_data = true;  // stale data from an earlier load
  data.channels[6].lab_l = {1, 2, 3};
  ASSERT_TRUE(data.load_measurement(m));
  EXPECT_EQ(data.status_text, "Measurement data loaded. Draft recommendations available for matched channels.");

  const DraftChannelData& c = data.channels[0];
  EXPECT_TRUE(c.has_data);
  EXPECT_EQ(c.ink_percent, xs);
  EXPECT_EQ(c.lab_l, l);
  EXPECT_FLOAT_EQ(c.limit_percent, 64.0f);  // loading leaves limits alone
  ASSERT_EQ(c.smoothed_ink_percent.size(), xs.size());
  for (std::size_t i = 1; i < c.smoothed_lab_l.size(); ++i) EXPECT_LE(c.smoothed_lab_l[i], c.smoothed_lab_l[i - 1]);
  EXPECT_FLOAT_EQ(c.smoothed_lab_l[5], (l[4] + l[5]) / 2);
  ASSERT_EQ(c.smoothed_lab_a.size(), xs.size());
  ASSERT_EQ(c.smoothed_density.size(), xs.size());
  EXPECT_FLOAT_EQ(c.smoothed_lab_a[3], -12.0f);
  EXPECT_FLOAT_EQ(c.smoothed_density[10], 2.0f);

  EXPECT_EQ(data.channels[1].ink_percent, other.ink_percent);
  EXPECT_TRUE(data.channels[1].lab_a.empty());
  EXPECT_FALSE(data.channels[4].has_data);
  EXPECT_FALSE(data.channels[9].has_data);
  EXPECT_FALSE(data.channels[6].has_data);
  EXPECT_TRUE(data.channels[6].lab_l.empty());

  // Only a* without b*, or density of another length, is dropped on its own.
  RxfParseResult partial;
  partial.extra_curves[2] = curve_of(xs, l, map(xs, [](float t) { return t; }), {}, {1, 2});
  ASSERT_TRUE(data.load_measurement(partial));
  EXPECT_TRUE(data.channels[2].lab_a.empty());
  EXPECT_TRUE(data.channels[2].density.empty());
  EXPECT_FALSE(data.channels[2].has_lab());
  EXPECT_FALSE(data.channels[0].has_data);
}

TEST(DraftLinearization, LoadFailsWhenNoListedChannelMatched) {
  RxfParseResult m;
  m.extra_curves[6] = curve_of({0, 50, 100}, {90, 60, 30});
  DraftLinearizationData data;
  data.set_channel_indices({0, 1, 2, 3, 4});
  EXPECT_FALSE(data.load_measurement(m));
  EXPECT_EQ(data.status_text, "Measurement data parsed, but no single-channel patch sets were matched.");
  EXPECT_TRUE(data.channels[6].has_data);  // the data is there, only unlisted

  m.error = "CGATS: no usable channel columns.";
  EXPECT_FALSE(data.load_measurement(m));
  EXPECT_EQ(data.status_text, m.error);
  EXPECT_EQ(data.analyze_measurement(), 0);
  EXPECT_FALSE(data.analysed);
}

TEST(DraftLinearization, BlackLimitFollowsWhereTheToneStopsRising) {
  const std::vector<float> xs = tints_by(5);
  const auto saturating_at = [&](float knee) {
    return curve_of(xs, map(xs, [](float t) { return 95.0f - 0.8f * t; }), {}, {},
                    map(xs, [knee](float t) { return std::min(t, knee) / knee * 2.0f; }));
  };
  EXPECT_FLOAT_EQ(analysed_alone(3, saturating_at(70)).limit_percent, 80.0f);
  EXPECT_FLOAT_EQ(analysed_alone(3, saturating_at(55)).limit_percent, 75.0f);  // 65 is below the K minimum
  EXPECT_FLOAT_EQ(analysed_alone(3, saturating_at(100)).limit_percent, 100.0f);
  // No tone at all: flat L* and no density.
  EXPECT_FLOAT_EQ(analysed_alone(3, curve_of(xs, std::vector<float>(xs.size(), 90.0f))).limit_percent, 85.0f);
  // A chart that stops at 60 % is still judged against 75.
  const std::vector<float> short_xs = tints_by(10, 60);
  EXPECT_FLOAT_EQ(
      analysed_alone(3, curve_of(short_xs, map(short_xs, [](float t) { return 95.0f - t; }))).limit_percent, 75.0f);
}

TEST(DraftLinearization, ColourLimitFromChroma) {
  const std::vector<float> xs = tints_by(10);
  // Chroma rising to the last tint: the last tint, within the channel's floor.
  for (const auto& [last, expected] : std::vector<std::pair<float, float>>{{100, 100}, {90, 90}, {80, 85}}) {
    const std::vector<float> t = tints_by(10, last);
    const MeasurementCurve rising = curve_of(t, map(t, [](float v) { return 90.0f - 0.4f * v; }),
                                             map(t, [](float v) { return 0.7f * v; }),
                                             map(t, [](float v) { return -0.1f * v; }));
    EXPECT_FLOAT_EQ(analysed_alone(1, rising).limit_percent, expected) << last;
  }

  // Chroma peaks at 80 % (48) and the hue turns at 100 %; the 90 % patch
  // keeps `share` of the peak chroma at `turn` degrees off its hue.
  const auto over_inked = [&](float share, float turn) {
    std::vector<float> a, b;
    for (float t : xs) {
      Ab p = t <= 80 ? polar(0.6f * t, 230) : t < 95 ? polar(48 * share, 230 + turn) : polar(40, 250);
      a.push_back(p.a);
      b.push_back(p.b);
    }
    DraftChannelData row = raw_channel(curve_of(xs, map(xs, [](float t) { return 90.0f - 0.3f * t; }), a, b));
    return row;
  };
  struct Case {
    float share, turn;
    std::int32_t channel;
    float expected;
  } cases[] = {
      // ratio 0.965 and 8 degrees for C, 0.98 and 5 for Y, 0.98 and 8 for the rest
      {0.99f, 6, 0, 93}, {0.99f, 6, 1, 93}, {0.99f, 6, 2, 90}, {0.99f, 6, 5, 93},
      {0.97f, 3, 0, 93}, {0.97f, 3, 1, 85}, {0.97f, 3, 2, 90}, {0.97f, 3, 5, 83},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(recommend_color_limit(over_inked(c.share, c.turn), c.channel), c.expected)
        << c.share << " " << c.turn << " channel " << c.channel;
  }

  // Colourless patches (chroma never above 1) give the top.
  EXPECT_FLOAT_EQ(recommend_color_limit(raw_channel(curve_of(xs, map(xs, [](float t) { return 90 - t / 2; }),
                                                             std::vector<float>(xs.size(), 0.5f),
                                                             std::vector<float>(xs.size(), 0.5f))),
                                        5),
                  100.0f);
}

TEST(DraftLinearization, LimitFromLightnessKnee) {
  const std::vector<float> xs = tints_by(10);
  const auto saturating_at = [&](float knee) {
    return raw_channel(curve_of(xs, map(xs, [knee](float t) { return 95.0f - 80.0f * std::min(t, knee) / knee; })));
  };
  struct Case {
    DraftChannelData row;
    std::int32_t channel;
    float expected;
  } cases[] = {
      {saturating_at(80), 0, 92},   // knee at the first flat tint past 30
      {saturating_at(40), 0, 75},   // knee at 50, raised to the C minimum
      {saturating_at(40), 5, 72},
      {saturating_at(100), 0, 100},  // no knee: the first tint of 92 % tone is the last
      {raw_channel(curve_of(xs, std::vector<float>(xs.size(), 60.0f))), 2, 90},  // no fall at all
      {raw_channel(curve_of({0, 50}, {90, 40})), 1, 85},                           // too few tints
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(recommend_limit_from_lightness(c.row, c.channel), c.expected);

  // A yellow without a*/b* whose L* falls by less than 0.001 gets its minimum.
  const MeasurementCurve flat = curve_of(xs, map(xs, [](float t) { return 88.0f - t * 0.000005f; }));
  EXPECT_FLOAT_EQ(analysed_alone(2, flat).limit_percent, 90.0f);
}

TEST(DraftLinearization, GammaFromTheResponseShape) {
  const std::vector<float> xs = tints_by(10);
  const std::vector<float> fine = tints_by(1);
  // The response is the a* distance from paper; L* and b* stay put.
  const auto responding = [](const std::vector<float>& t, const std::function<float(float)>& f) {
    return raw_channel(curve_of(t, std::vector<float>(t.size(), 80.0f), map(t, f), std::vector<float>(t.size(), 0.0f)));
  };
  EXPECT_FLOAT_EQ(recommend_gamma(responding(xs, [](float t) { return 0.5f * t; }), 5, 100), 1.0f);
  EXPECT_NEAR(recommend_gamma(responding(fine, [](float t) { return 60.0f * std::sqrt(t / 100); }), 1, 100), 2.0f,
              0.02f);
  // Limit 50: only the response up to 50 % counts.
  EXPECT_NEAR(recommend_gamma(responding(fine, [](float t) { return 60.0f * std::sqrt(std::min(t, 50.0f) / 50); }),
                              1, 50),
              2.0f, 0.02f);

  // Linear to 50 %, flat, then a jump at the last tint: the upper levels land
  // beside the limit and are dropped. Two usable levels give 1.8, three do not.
  std::vector<float> jump_xs = xs;
  jump_xs.insert(jump_xs.end() - 1, 99.99f);
  const auto stepped = [&](float at_half) {
    return responding(jump_xs, [at_half](float t) { return t >= 100 ? 1.0f : std::min(t, 50.0f) / 50 * at_half; });
  };
  EXPECT_FLOAT_EQ(recommend_gamma(stepped(0.4f), 0, 100), 1.8f);
  EXPECT_NEAR(recommend_gamma(stepped(0.55f), 0, 100), 1.09f, 0.01f);

  const DraftChannelData linear = responding(xs, [](float t) { return t; });
  EXPECT_FLOAT_EQ(recommend_gamma(linear, 0, 0.001f), 1.8f);
  EXPECT_FLOAT_EQ(recommend_gamma(linear, 0, kNaN), 1.8f);
  DraftChannelData no_data = linear;
  no_data.has_data = false;
  EXPECT_FLOAT_EQ(recommend_gamma(no_data, 0, 100), 1.8f);
  // K answers from its tone, never from a*/b*: a flat L* has no response.
  EXPECT_FLOAT_EQ(recommend_gamma(linear, 3, 100), 1.8f);
}

TEST(DraftLinearization, AnalysisWritesOnlyListedMeasuredChannels) {
  const std::vector<float> xs = tints_by(10);
  RxfParseResult m;
  m.extra_curves[1] = curve_of(xs, map(xs, [](float t) { return 90.0f - 0.4f * t; }), map(xs, [](float t) { return 0.7f * t; }),
                               map(xs, [](float t) { return -0.1f * t; }));
  m.extra_curves[6] = m.extra_curves[1];
  DraftLinearizationData data;
  data.set_channel_indices({1, 2});
  ASSERT_TRUE(data.load_measurement(m));
  EXPECT_EQ(data.analyze_measurement(), 1);
  EXPECT_FLOAT_EQ(data.channels[1].limit_percent, 100.0f);
  EXPECT_NEAR(data.channels[1].gamma, 1.0f, 1e-3f);
  EXPECT_FLOAT_EQ(data.channels[2].limit_percent, 85.0f);  // listed, not measured
  EXPECT_FLOAT_EQ(data.channels[6].limit_percent, 85.0f);  // measured, not listed
  EXPECT_FLOAT_EQ(data.channels[6].gamma, 1.5f);
}

TEST(DraftLinearization, ApplyResetAndChannelList) {
  DraftLinearizationData data;
  data.set_channel_indices({3, 25, -1, 3, 0, 19, 20});
  EXPECT_EQ(data.channel_indices, (std::vector<std::int32_t>{3, 0, 19}));
  EXPECT_TRUE(data.has_channel(19));
  EXPECT_FALSE(data.has_channel(1));
  EXPECT_FALSE(data.has_channel(20));
  EXPECT_FALSE(data.has_channel(-1));

  ChannelCurves curves;
  for (ChannelCurve& c : curves) c = {10.0f, 3.0f, std::vector<float>(256, 1.0f)};
  data.channels[0].limit_percent = 100.0f;
  data.channels[0].gamma = 1.25f;
  data.apply_rows_to_channel_curves(curves);
  EXPECT_EQ(curves[0], (ChannelCurve{255.0f, 1.25f, {}}));
  EXPECT_EQ(curves[3], (ChannelCurve{85.0f / 100.0f * 255.0f, 1.5f, {}}));
  EXPECT_EQ(curves[1].lut.size(), 256u);  // not listed: untouched

  data.set_channel_indices({});
  EXPECT_EQ(data.effective_channel_indices().size(), 20u);
  EXPECT_TRUE(data.has_channel(7));
  data.apply_rows_to_channel_curves(curves);
  for (std::size_t i = 0; i < curves.size(); ++i) {
    EXPECT_TRUE(curves[i].lut.empty()) << i;
    EXPECT_FLOAT_EQ(curves[i].limit, data.channels[i].limit_percent / 100.0f * 255.0f);
  }
  EXPECT_FLOAT_EQ(curves[0].limit, 255.0f);

  data.set_channel_indices({2, 4});
  data.measurement_path = "/m/draft.txt";
  data.channel_visible[2] = false;
  data.analysed = true;
  data.channels[2].has_data = true;
  data.channels[2].lab_l = {1, 2, 3};
  data.reset_draft_values();
  EXPECT_EQ(data.channel_indices, (std::vector<std::int32_t>{2, 4}));
  EXPECT_TRUE(data.measurement_path.empty());
  EXPECT_FALSE(data.analysed);
  for (std::size_t i = 0; i < data.channels.size(); ++i) {
    EXPECT_FLOAT_EQ(data.channels[i].limit_percent, 100.0f);
    EXPECT_FLOAT_EQ(data.channels[i].gamma, 1.0f);
    EXPECT_FALSE(data.channels[i].has_data);
    EXPECT_TRUE(data.channels[i].lab_l.empty());
    EXPECT_TRUE(data.channel_visible[i]);
  }
  EXPECT_EQ(data.status_text,
            "Reset draft limit/gamma values to 100%, gamma 1.00. Load measurement data or edit values manually.");
}

TEST(DraftLinearization, GraphPoints) {
  const std::vector<float> xs = tints_by(10);
  const MeasurementCurve grey = curve_of(xs, map(xs, [](float t) { return 95.0f - 0.5f * t; }));
  DraftChannelData row = raw_channel(grey);
  row.limit_percent = 80.0f;
  row.gamma = 2.0f;

  DraftGraphPoint p = draft_graph_point(row, DraftLinearizationGraphKind::after_draft, 50, 0);
  EXPECT_FLOAT_EQ(p.request_percent, 50.0f);
  EXPECT_FLOAT_EQ(p.ink_level, 20.0f);   // 0.5^2 * 80
  EXPECT_FLOAT_EQ(p.lightness, 85.0f);
  EXPECT_FLOAT_EQ(p.tone_percent, 25.0f);  // 10 of the 40 L* down to the limit
  p = draft_graph_point(row, DraftLinearizationGraphKind::after_draft, 130, 0);
  EXPECT_FLOAT_EQ(p.request_percent, 100.0f);
  EXPECT_FLOAT_EQ(p.tone_percent, 100.0f);

  // The measured graph shows the raw samples against their own extremes.
  p = draft_graph_point(row, DraftLinearizationGraphKind::measurement_sample, 25, 3);
  EXPECT_FLOAT_EQ(p.ink_level, 25.0f);
  EXPECT_FLOAT_EQ(p.lightness, 82.5f);
  EXPECT_FLOAT_EQ(p.tone_percent, 25.0f);

  // With a*/b* a colour channel's tone is its colour distance share; K keeps L*.
  const std::vector<float> bright(xs.size(), 0.0f);
  DraftChannelData coloured = raw_channel(curve_of(xs, std::vector<float>(xs.size(), 80.0f),
                                                   map(xs, [](float t) { return t * t / 100; }), bright));
  coloured.limit_percent = 100.0f;
  coloured.gamma = 1.0f;
  EXPECT_FLOAT_EQ(draft_graph_point(coloured, DraftLinearizationGraphKind::after_draft, 50, 1).tone_percent, 25.0f);
  EXPECT_FLOAT_EQ(draft_graph_point(coloured, DraftLinearizationGraphKind::measurement_sample, 50, 1).tone_percent,
                  25.0f);
  EXPECT_FLOAT_EQ(draft_graph_point(coloured, DraftLinearizationGraphKind::after_draft, 50, 3).tone_percent, 0.0f);
  EXPECT_FLOAT_EQ(draft_graph_point(DraftChannelData{}, DraftLinearizationGraphKind::after_draft, 50, 1).lightness,
                  95.0f);
}

TEST(DraftLinearization, TooltipListsVisibleMeasuredChannelsInCLocale) {
  EXPECT_EQ(draft_graph_tooltip(nullptr, DraftLinearizationGraphKind::after_draft, 10),
            "Load measurement file to inspect graph values.");
  const std::vector<float> xs = tints_by(10);
  RxfParseResult m;
  for (int i : {0, 1, 3}) m.extra_curves[i] = curve_of(xs, map(xs, [](float t) { return 95.0f - 0.5f * t; }));
  DraftLinearizationData data;
  ASSERT_TRUE(data.load_measurement(m));
  for (float at : {0.0f, 50.0f, 100.0f}) {
    EXPECT_EQ(draft_graph_tooltip(&data, DraftLinearizationGraphKind::measurement_sample, at),
              "Load measurement file to inspect graph values.");
  }
  data.analysed = true;
  for (int i : {0, 1, 3}) data.channels[i].limit_percent = 80, data.channels[i].gamma = 1;
  data.channel_visible[1] = false;

  const std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char* name : {"C", "de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
    if (!std::setlocale(LC_ALL, name)) continue;
    EXPECT_EQ(draft_graph_tooltip(&data, DraftLinearizationGraphKind::after_draft, 50),
              "After draft limit/gamma request=50.0%:  C L*=75.0 tone=50.0% ink=40.0%  K L*=75.0 tone=50.0% ink=40.0%")
        << name;
    EXPECT_EQ(draft_graph_tooltip(&data, DraftLinearizationGraphKind::measurement_sample, 12.04f),
              "Measurement file sample ink=12.0%:  C L*=89.0 tone=12.0%  K L*=89.0 tone=12.0%")
        << name;
  }
  std::setlocale(LC_ALL, saved.c_str());
}

}  // namespace
}  // namespace qor
