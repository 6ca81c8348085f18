/*
 * Checks the default rip settings and what is derived from them: channel curves expanded to
 * 256-entry tables, tables arranged by output slot, and the output target text. A curve holds a
 * top value, a gamma and an optional explicit table, and the tests show which of these decides and
 * how bad numbers are repaired. The per-slot test uses the single-curve function as its reference,
 * so it relies on what CurveEvaluation checks.
 */
#include "settings/rip_settings.h"

#include <gtest/gtest.h>

#include <limits>

namespace qor {
namespace {

using C = OutputChannelCode;

TEST(RipSettings, Defaults) {
  const RipSettings s;
  EXPECT_EQ(s.channel_curves[0], (ChannelCurve{220.0f, 1.2f, {}}));
  EXPECT_EQ(s.channel_curves[2], (ChannelCurve{190.0f, 1.4f, {}}));
  EXPECT_EQ(s.channel_curves[3], (ChannelCurve{150.0f, 1.5f, {}}));
  EXPECT_EQ(s.channel_curves[4], ChannelCurve{});
  EXPECT_EQ(s.channel_curves[19], ChannelCurve{});
  EXPECT_EQ(s.print_mode_id, "720x1800_6pass");
  EXPECT_EQ(s.output_tcp_port, 9100u);
  EXPECT_EQ(s.filename_copies.markers.size(), 3u);
  EXPECT_STREQ(ink_curve_channel_name(5), "Orange");
  EXPECT_STREQ(ink_curve_channel_name(19), "FL Purple");
  EXPECT_STREQ(ink_curve_channel_name(20), "");
  EXPECT_STREQ(ink_curve_channel_name(-1), "");
}

TEST(RipSettings, CurveEvaluation) {
  const RipSettings s;
  const ChannelCurveTable c = channel_curve_lut(s.channel_curves[0]);
  ASSERT_EQ(c.size(), 256u);
  EXPECT_EQ(c[0], 0.0f);
  // Entry i is top * (i / 255) ^ gamma: (128 / 255) ^ 1.2 is about 0.4373, and times 220 that
  // gives 96.21.
  EXPECT_NEAR(c[128], 96.211f, 1e-3);
  EXPECT_EQ(c[255], 220.0f);

  // A table of exactly 256 entries overrides top value and gamma, so the 0 here has no effect. Its
  // entries are held to 0..255, and NaN becomes 0.
  ChannelCurve lut_wins{0.0f, 1.0f, std::vector<float>(256, 10.0f)};
  lut_wins.lut[1] = 300.0f;
  lut_wins.lut[2] = -1.0f;
  lut_wins.lut[3] = std::numeric_limits<float>::quiet_NaN();
  const ChannelCurveTable l = channel_curve_lut(lut_wins);
  EXPECT_EQ(l[0], 10.0f);
  EXPECT_EQ(l[1], 255.0f);
  EXPECT_EQ(l[2], 0.0f);
  EXPECT_EQ(l[3], 0.0f);
  // With one entry too few or too many the table is ignored and the top value of 100 counts again.
  for (std::size_t n : {255u, 257u}) {
    const ChannelCurve wrong{100.0f, 1.0f, std::vector<float>(n, 10.0f)};
    EXPECT_EQ(channel_curve_lut(wrong)[255], 100.0f);
  }

  EXPECT_EQ(channel_curve_lut({std::numeric_limits<float>::quiet_NaN(), 1.0f, {}})[255], 255.0f);
  EXPECT_EQ(channel_curve_lut({-3.0f, 1.0f, {}})[255], 0.0f);
  EXPECT_FLOAT_EQ(channel_curve_lut({255.0f, 0.0f, {}})[51], 51.0f);  // gamma 0 means straight line
  EXPECT_EQ(channel_curve_lut({255.0f, 0.05f, {}}), channel_curve_lut({255.0f, 0.1f, {}}));
  EXPECT_EQ(channel_curve_lut({255.0f, 7.0f, {}}), channel_curve_lut({255.0f, 5.0f, {}}));
}

TEST(RipSettings, CurveTablesPerSlot) {
  const RipSettings s;
  // The map sets the order of the tables while the channel picks the curve, so K in slot 0 takes
  // curve 3. Off gets the identity table.
  const auto tables = build_channel_curve_tables(s.channel_curves, {C::K, C::C, C::M, C::Y, C::W, C::Off});
  ASSERT_EQ(tables.size(), 6u);
  EXPECT_EQ(tables[0], channel_curve_lut(s.channel_curves[3]));
  EXPECT_EQ(tables[1], channel_curve_lut(s.channel_curves[0]));
  EXPECT_EQ(tables[2], channel_curve_lut(s.channel_curves[1]));
  EXPECT_EQ(tables[3], channel_curve_lut(s.channel_curves[2]));
  EXPECT_EQ(tables[4], channel_curve_lut(s.channel_curves[4]));
  for (int i = 0; i < 256; ++i) EXPECT_EQ(tables[5][static_cast<std::size_t>(i)], static_cast<float>(i));
}

TEST(RipSettings, OutputTarget) {
  EXPECT_EQ(normalize_output_target("NetWork"), "tcp");
  EXPECT_EQ(normalize_output_target("PORT"), "tcp");
  EXPECT_EQ(normalize_output_target(" tcp"), "file");
  EXPECT_EQ(normalize_output_target(""), "file");
  RipSettings s;
  s.output_target = "port";
  // This check ignores case but does not resolve aliases; "port" counts as tcp only after
  // normalize_output_target.
  EXPECT_FALSE(output_target_is_tcp(s));
  s.output_target = "TCP";
  EXPECT_TRUE(output_target_is_tcp(s));
  EXPECT_EQ(product_display_name(), "ZELVO");
}

}  // namespace
}  // namespace qor
