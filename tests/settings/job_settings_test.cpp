/*
 * Checks the rules that turn a job settings record into one a printer can use, with no files
 * involved. Defaults are built from application and colour settings, normalisation repairs values
 * and fits the print mode and channel map to the target, and an override changes selected fields
 * before the same repairs apply. The reverse step compares two records and keeps the differences
 * as an override. Most tests start from a normalised base, so that what changes can be put down to
 * the override. The closing tests cover the channel list used for linearization.
 */
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace qor {
namespace {

using C = OutputChannelCode;

// Gives the slot order as one string, which makes both the length and the order of a map visible
// in a single comparison.
std::string normalized_channel_names(const OutputChannelMap& map) {
  std::string out;
  for (C c : map) out += std::string(out.empty() ? "" : ",") + output_channel_code_name(c);
  return out;
}

TEST(JobSettings, DefaultRecordNormalized) {
  const JobSettings n = normalize_job_settings(JobSettings{});
  EXPECT_EQ(n.print_mode, default_i3200_print_mode());
  EXPECT_EQ(normalized_channel_names(n.output_channel_map), "K,C,M,Y,W,Off");
  EXPECT_FALSE(n.extra_output_channels_enabled);
  EXPECT_EQ(n.white_choke_algorithm, WhiteChokeAlgorithm::production);
}

TEST(JobSettings, MakeDefaultFromApplicationSettings) {
  RipSettings app;
  app.print_mode_id = "no_such_mode";
  app.sheet_width_in = -3.0f;
  app.nesting_gap_in = -1.0f;
  // NaN is neither below nor above a limit, so a plain comparison would let it through. It ends at
  // the lower limit of 0.01, not at the usual length.
  app.max_length_in = std::numeric_limits<float>::quiet_NaN();
  IccSettings icc;
  icc.output_profile = "/p/out.icc";
  const JobSettings d = make_default_job_settings(app, icc);
  EXPECT_EQ(d.print_mode.id, "720x1800_6pass");
  EXPECT_EQ(d.sheet_width_in, 0.01f);
  EXPECT_EQ(d.nesting_gap_in, 0.0f);
  EXPECT_EQ(d.max_length_in, 0.01f);
  EXPECT_EQ(d.icc.output_profile, "/p/out.icc");
  EXPECT_EQ(normalized_channel_names(d.output_channel_map), "K,C,M,Y,W,Off");
  // A mode the printer does have is carried over, so the fallback seen above is not applied
  // blindly.
  app.print_mode_id = "720x2400_8pass";
  EXPECT_EQ(make_default_job_settings(app, icc).print_mode.id, "720x2400_8pass");
}

TEST(JobSettings, NormalizeRepairsWhiteAndResampling) {
  JobSettings s;
  s.white_choke_algorithm = WhiteChokeAlgorithm::legacy_same_grid_distance_mask;
  s.white_choke_adaptive_min_width_dots = 40;
  // Unlike numbers out of range, which move to the nearest limit, NaN has no nearest limit and
  // gives 85.
  s.white_choke_adaptive_lightness_threshold = std::numeric_limits<float>::quiet_NaN();
  s.white_choke_amount_px_at_300dpi = 7.0f;
  s.color_resampling_mode = ResamplingMode::hard;
  s.color_resampling_linear_light = true;
  s.white_generation_mode = WhiteGenerationMode::InkBudget;
  // Spot2 stands where white normally goes. On this head it is replaced by W, and the six entries
  // are filled up to seven slots with Off.
  s.output_channel_map = {C::K, C::C, C::M, C::Y, C::Spot2, C::Off};
  s.print_head = PrintHead::xp600;  // no extra slots: spot inks are dropped
  const JobSettings n = normalize_job_settings(s);
  EXPECT_EQ(n.white_choke_algorithm, WhiteChokeAlgorithm::production);
  EXPECT_EQ(n.white_choke_adaptive_min_width_dots, 16);
  EXPECT_EQ(n.white_choke_adaptive_lightness_threshold, 85.0f);
  EXPECT_EQ(n.white_choke_amount_px_at_300dpi, 2.5f);
  EXPECT_FALSE(n.color_resampling_linear_light);
  EXPECT_TRUE(n.white_ink_limit_enabled);
  EXPECT_EQ(n.white_generation_mode, WhiteGenerationMode::SourceCoverage);
  EXPECT_FALSE(n.extra_output_channels_enabled);
  EXPECT_EQ(normalized_channel_names(n.output_channel_map), "K,C,M,Y,W,Off,Off");
  // Adaptive survives, so the change to production above is specific to the legacy value.
  s.white_choke_algorithm = WhiteChokeAlgorithm::adaptive;
  EXPECT_EQ(normalize_job_settings(s).white_choke_algorithm, WhiteChokeAlgorithm::adaptive);
}

TEST(JobSettings, SpotInkOnI3200TurnsExtrasOn) {
  JobSettings s;
  // The flag is left at its default; the spot ink in the seventh slot is what switches it on.
  s.output_channel_map = {C::K, C::C, C::M, C::Y, C::W, C::Off, C::Spot1};
  const JobSettings n = normalize_job_settings(s);
  EXPECT_TRUE(n.extra_output_channels_enabled);
  EXPECT_EQ(normalized_channel_names(n.output_channel_map), "K,C,M,Y,W,Off,Spot1");
}

TEST(JobSettings, OverrideWithNewTargetOnly) {
  const JobSettings base = normalize_job_settings(JobSettings{});
  JobSettingsOverride o;
  // Only the target is given, so mode and map must be chosen anew for it. Those of the base belong
  // to another head.
  o.target = PrinterTarget{DeviceBoard::Hoson, PrintHead::xp600};
  const JobSettings r = normalize_job_settings(base, o);
  EXPECT_EQ(r.print_mode.id, "xp600_720x720");
  EXPECT_EQ(normalized_channel_names(r.output_channel_map), "K,C,M,Y,W,Off,Off");
}

TEST(JobSettings, OverrideFieldRules) {
  const JobSettings base = normalize_job_settings(JobSettings{});
  JobSettingsOverride o;
  // A total above 100 is not cut to 100: the three ink limits go back together to 50, 100 and 60.
  o.total_ink_budget_pct = 150.0f;
  JobSettings r = normalize_job_settings(base, o);
  EXPECT_EQ(r.total_ink_budget_pct, 50.0f);
  EXPECT_EQ(r.max_white_pct, 100.0f);
  EXPECT_EQ(r.min_white_pct, 60.0f);

  o = {};
  // When the two limits cross, the maximum stands and the minimum comes down to it, from 90 to 80.
  o.min_white_pct = 90.0f;
  o.max_white_pct = 80.0f;
  r = normalize_job_settings(base, o);
  EXPECT_EQ(r.min_white_pct, 80.0f);
  EXPECT_EQ(r.max_white_pct, 80.0f);

  o = {};
  o.print_mode = PrintMode{"720x2400_8pass", "", 720, 2400, 0, 2};  // 0 passes: ignored
  EXPECT_EQ(normalize_job_settings(base, o).print_mode.id, "720x1800_6pass");
  // With the pass count filled in, the same mode is accepted, which shows that the zero was the
  // reason it was ignored.
  o.print_mode->passes = 8;
  EXPECT_EQ(normalize_job_settings(base, o).print_mode.id, "720x2400_8pass");

  o = {};
  o.sheet_width_in = -2.0f;
  o.sheet_margin_left_in = -1.0f;
  // The old mode in an override turns the ink limit on by itself, but an explicit false, set a few
  // lines below, takes precedence.
  o.white_generation_mode = WhiteGenerationMode::InkBudget;
  r = normalize_job_settings(base, o);
  EXPECT_EQ(r.sheet_width_in, 0.01f);
  EXPECT_EQ(r.sheet_margin_left_in, 0.0f);
  EXPECT_TRUE(r.white_ink_limit_enabled);
  o.white_ink_limit_enabled = false;
  EXPECT_FALSE(normalize_job_settings(base, o).white_ink_limit_enabled);

  JobSettings with_icc = base;
  with_icc.icc.enabled = true;
  with_icc.icc.output_profile = "out.icc";
  with_icc.icc.intent = 3;
  o = {};
  o.icc_mode = IccOverrideMode::Disable;
  r = normalize_job_settings(with_icc, o);
  EXPECT_FALSE(r.icc.enabled);
  // Disabling clears the flag alone; the profile and the intent stay in the record.
  EXPECT_EQ(r.icc.output_profile, "out.icc");
  EXPECT_EQ(r.icc.intent, 3);

  o = {};
  o.extra_output_channels_enabled = true;
  o.output_channel_map = OutputChannelMap{C::K, C::C, C::M, C::Y, C::Spot4, C::Off, C::FlRed};
  r = normalize_job_settings(base, o);
  EXPECT_TRUE(r.extra_output_channels_enabled);
  EXPECT_EQ(normalized_channel_names(r.output_channel_map), "K,C,M,Y,Spot4,Off,FL Red");
  // With extras refused, Spot4 gives way to W in the fifth slot, and the seventh slot with FL Red
  // is cut off, leaving six.
  o.extra_output_channels_enabled = false;
  r = normalize_job_settings(base, o);
  EXPECT_FALSE(r.extra_output_channels_enabled);
  EXPECT_EQ(normalized_channel_names(r.output_channel_map), "K,C,M,Y,W,Off");
}

TEST(JobSettings, MakeOverride) {
  const JobSettings base = normalize_job_settings(JobSettings{});
  EXPECT_FALSE(job_settings_override_is_set(make_job_settings_override(base, base)));

  JobSettings value = base;
  // The change is too small to count as a difference, so float noise does not produce an override.
  // The 0.01 step further down does count.
  value.nesting_gap_in = base.nesting_gap_in + 0.000005f;
  EXPECT_FALSE(job_settings_override_is_set(make_job_settings_override(base, value)));

  value.nesting_gap_in = base.nesting_gap_in + 0.01f;
  JobSettingsOverride o = make_job_settings_override(base, value);
  // Comparing with an otherwise empty override also proves that no other field was picked up.
  JobSettingsOverride expected;
  expected.nesting_gap_in = value.nesting_gap_in;
  EXPECT_EQ(o, expected);

  value = base;
  value.icc.output_profile = "other.icc";
  value.icc.enabled = false;
  JobSettings icc_base = base;
  icc_base.icc.enabled = true;
  o = make_job_settings_override(icc_base, value);
  EXPECT_EQ(o.icc_mode, IccOverrideMode::Disable);
  // The profile differs as well, but with colour management off in the value, only the switch is
  // recorded.
  EXPECT_FALSE(o.icc.has_value());
  value.icc.enabled = true;
  o = make_job_settings_override(icc_base, value);
  EXPECT_EQ(o.icc_mode, IccOverrideMode::Replace);
  // Here both records have it enabled, so the differing profile calls for the full replacement
  // record. The check must stop the test before the optional is dereferenced.
  ASSERT_TRUE(o.icc.has_value());
  EXPECT_EQ(o.icc->output_profile, "other.icc");

  value = base;
  value.white_generation_mode = WhiteGenerationMode::InkBudget;
  o = make_job_settings_override(base, value);
  // The value is compared in normalised form: the old mode becomes the limit flag, and the
  // generation mode then equals the base.
  EXPECT_EQ(o.white_ink_limit_enabled, std::optional<bool>(true));
  EXPECT_FALSE(o.white_generation_mode.has_value());

  value = base;
  value.print_head = PrintHead::xp600;
  o = make_job_settings_override(base, value);
  ASSERT_TRUE(o.target.has_value());
  EXPECT_EQ(o.target->print_head, PrintHead::xp600);
  // The value's effective map equals the xp600 default layout: no map held.
  EXPECT_FALSE(o.output_channel_map.has_value());
  // Applying the override to the base reproduces the value's normalised record.
  EXPECT_EQ(normalize_job_settings(base, o), normalize_job_settings(value));
}

TEST(JobSettings, LinearizationChannelList) {
  JobSettings s;
  s.output_channel_map = {C::K, C::C, C::M, C::Y, C::Spot3, C::Off, C::Spot3, C::FlRed, C::W, C::Off};
  s.extra_output_channels_enabled = true;
  // The list opens with 0 to 4 for the process inks and white. Spot3 adds 7 once despite its two
  // slots, FlRed adds 15, and Off adds nothing.
  EXPECT_EQ(linearization_channel_list(s), (std::vector<int>{0, 1, 2, 3, 4, 7, 15}));
  // The extras flag is still on, but the head has no room for them, so the target overrides the
  // flag.
  s.print_head = PrintHead::xp600;  // no extras on this head
  EXPECT_EQ(linearization_channel_list(s), (std::vector<int>{0, 1, 2, 3, 4}));
}

// The job's own flag decides, not the flag normalisation derives from the map:
// with extras off the list is C..W even when the map holds spot codes.
TEST(JobSettings, LinearizationChannelListFollowsTheJobsExtraChannelsFlag) {
  const struct {
    bool extras;
    OutputChannelMap map;
    std::vector<int> expected;
  } cases[] = {
      {false, {C::K, C::C, C::M, C::Y, C::W, C::Off, C::Spot3}, {0, 1, 2, 3, 4}},
      {false, {C::K, C::C, C::M, C::Y, C::Spot1, C::FlRed, C::W}, {0, 1, 2, 3, 4}},
      {false, {C::K, C::C, C::M, C::Y, C::W, C::Off}, {0, 1, 2, 3, 4}},
      {true, {C::K, C::C, C::M, C::Y, C::W, C::Off, C::Spot3}, {0, 1, 2, 3, 4, 7}},
      {true, {C::K, C::C, C::M, C::Y, C::W, C::Off}, {0, 1, 2, 3, 4}},
      // A code in two slots is listed once, where it first stands; C..W and Off add nothing.
      {true, {C::K, C::FlRed, C::M, C::Y, C::Spot1, C::FlRed, C::W, C::Off, C::C}, {0, 1, 2, 3, 4, 15, 5}},
  };
  for (const auto& c : cases) {
    JobSettings s;
    // The record goes in without normalisation, which would derive the flag from the map and hide
    // the difference under test.
    s.output_channel_map = c.map;
    s.extra_output_channels_enabled = c.extras;
    // The order of the list matters: in the last case 15 precedes 5, because extras follow their
    // slots and not their code numbers.
    EXPECT_EQ(linearization_channel_list(s), c.expected) << (c.extras ? "extras " : "no extras ") << normalized_channel_names(c.map);
  }
}

}  // namespace
}  // namespace qor
