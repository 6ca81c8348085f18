// What a sheet RIP settles before it looks at a sheet: options and settings in,
// a plan out, with no file written. The stage-hash and print-file tests prove
// that running a plan gives the bytes it gave before.

#include "rip/stream/internal/sheet_rip_plan.h"

#include "stream_rip_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor {
namespace {

using C = OutputChannelCode;

// The production choke with its adaptive parameters left at the options'.
StreamRipOptions choke_options() {
  // The options and the job hold different values for the same three parameters (5 and 9, true and
  // false, 70 and 40), so an expected value shows which of the two the plan read. Giving both the
  // same value would let a mix-up pass.
  StreamRipOptions o = test::i3200_options(22.0f, true);
  o.choke_min_width_dots = 5;
  o.choke_protect_light = true;
  o.choke_lightness_threshold = 70.0f;
  o.job.white_choke_adaptive_min_width_dots = 9;
  o.job.white_choke_adaptive_protect_light_enabled = false;
  o.job.white_choke_adaptive_lightness_threshold = 40.0f;
  return o;
}

// Each case edits a fresh set of choke options, plans it with default settings, and compares the
// plan's choke with the row. The engine and compositor settings in the same plan are then held to
// the same values, so the three cannot drift apart.
TEST(SheetRipPlan, TheChokeTakesItsAdaptiveParametersFromOnePlace) {
  struct Case {
    const char* name;
    std::function<void(StreamRipOptions&)> edit;
    bool adaptive;
    // The width after clamping; the cases put its range at 1 to 16 dots.
    std::int32_t min_width;
    // True only where the adaptive choke is on and its source asks for protection. The first case
    // expects false although the options ask for it, because that choke is not adaptive.
    bool light_protection;
    float threshold;
    bool active;
    // Kept apart from `active`, since the two can differ: with the choke switched off, the plan
    // still asks for occupancy as long as the colour mode is not hard.
    bool occupancy;
  };
  // NaN compares false with everything, so a bare pair of limit checks could let it through. The
  // plan has to turn it into a definite 0.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"production: the options' width, no light protection", [](StreamRipOptions&) {}, false, 5, false, 70.0f, true,
       true},
      {"the job's adaptive algorithm: every parameter from the job",
       [](StreamRipOptions& o) { o.job.white_choke_algorithm = WhiteChokeAlgorithm::adaptive; }, true, 9, false, 40.0f,
       true, true},
      {"adaptive by the options: every parameter from the options", [](StreamRipOptions& o) { o.adaptive_choke = true; },
       true, 5, true, 70.0f, true, true},
      {"width and threshold clamped", [](StreamRipOptions& o) {
         // Both values lie above their range: 40 dots come back as 16, and a threshold of 150 as
         // 100.
         o.choke_min_width_dots = 40;
         o.choke_lightness_threshold = 150.0f;
       }, false, 16, false, 100.0f, true, true},
      {"a width below 1 and a NaN threshold", [nan](StreamRipOptions& o) {
         // Without the adaptive algorithm the plan would read the options' 5 and 70, and the bad
         // job values below would never reach the clamp.
         o.job.white_choke_algorithm = WhiteChokeAlgorithm::adaptive;
         o.job.white_choke_adaptive_min_width_dots = 0;
         o.job.white_choke_adaptive_lightness_threshold = nan;
       }, true, 1, false, 0.0f, true, true},
      {"choke off, smooth colour still reads occupancy", [](StreamRipOptions& o) { o.job.white_choke_enabled = false; },
       false, 5, false, 70.0f, false, true},
      {"no amount and hard colour: no occupancy", [](StreamRipOptions& o) {
         // A zero amount makes the choke inactive even though it is still enabled. Hard colour is
         // needed as well before occupancy is dropped, as the case above shows.
         o.job.white_choke_amount_px_at_300dpi = 0.0f;
         o.job.color_resampling_mode = ResamplingMode::hard;
       }, false, 5, false, 70.0f, false, false},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that one edit does not carry over into the next.
    StreamRipOptions o = choke_options();
    c.edit(o);
    const SheetRipPlan plan = plan_sheet_rip(o, RipSettings{});
    const SheetChokePlan& k = plan.choke;
    EXPECT_EQ(k.adaptive, c.adaptive) << c.name;
    EXPECT_EQ(k.min_width_dots, c.min_width) << c.name;
    EXPECT_EQ(k.light_protection, c.light_protection) << c.name;
    EXPECT_FLOAT_EQ(k.lightness_threshold, c.threshold) << c.name;
    EXPECT_EQ(k.active, c.active) << c.name;
    EXPECT_EQ(k.occupancy_needed, c.occupancy) << c.name;
    // The engine screens with the same choke the plan names.
    EXPECT_EQ(plan.engine.adaptive_white_choke, c.adaptive ? 1 : 0) << c.name;
    EXPECT_EQ(plan.engine.min_width_dots, c.min_width) << c.name;
    EXPECT_EQ(plan.engine.light_protection, c.light_protection) << c.name;
    EXPECT_FLOAT_EQ(plan.engine.lightness_threshold, c.threshold) << c.name;
    // The strategy has no column in the table. It is compared with the plan's own choke, which
    // proves agreement between the parts and not a particular value.
    EXPECT_EQ(plan.engine.white_choke_strategy, k.strategy) << c.name;
    EXPECT_EQ(plan.compositor.white_choke_strategy, k.strategy) << c.name;
  }
}

TEST(SheetRipPlan, ModeChannelsAndConfigurations) {
  StreamRipOptions o = choke_options();
  // At 600 dpi the choke radius differs from the amount given at 300 dpi, so a missing conversion
  // would show.
  o.src_dpi = 600;
  o.strip_h_px = 256;
  o.job.white_choke_amount_px_at_300dpi = 1.0f;
  const SheetRipPlan plan = plan_sheet_rip(o, RipSettings{});
  EXPECT_EQ(plan.mode.id, "720x1800_6pass");
  EXPECT_EQ(plan.x_dpi, 720u);
  EXPECT_EQ(plan.y_dpi, 1800u);
  EXPECT_FLOAT_EQ(plan.choke.radius_px, 2.0f);  // 1 px at 300 dpi is 2 at 600
  EXPECT_TRUE(plan.upscale_before_rip);
  EXPECT_EQ(plan.compositor.dpi, 600u);
  EXPECT_EQ(plan.compositor.strip_height_px, 256u);
  EXPECT_EQ(plan.compositor.channel_count, plan.rip_codes.size());
  EXPECT_EQ(plan.compositor.channel_codes, plan.rip_codes);
  EXPECT_FALSE(plan.compositor.white_choke_in_source_grid);
  EXPECT_EQ(plan.engine.src_dpi, 600u);
  EXPECT_EQ(plan.engine.x_dpi, 720u);
  EXPECT_EQ(plan.engine.y_dpi, 1800u);
  EXPECT_EQ(plan.engine.n_channels, plan.rip_codes.size());
  // The sizes must match before the loop below, which indexes both lists by the same `i`.
  ASSERT_EQ(plan.engine.channel_codes.size(), plan.rip_codes.size());
  for (std::size_t i = 0; i < plan.rip_codes.size(); ++i) {
    // The engine holds plain code values where the plan holds enum codes, so each is converted
    // before the comparison; the order must be the same too.
    EXPECT_EQ(plan.engine.channel_codes[i], channel_code_value(plan.rip_codes[i]));
  }

  // An extended channel job rips more than five channels and no upscaled copies.
  o.job.output_channel_map = {C::C, C::M, C::Y, C::K, C::W, C::FlOrange};
  // `o` keeps its 600 dpi source and 720 x 1800 target from above, so the channel map alone is
  // what turns the upscaled copies off.
  const SheetRipPlan extended = plan_sheet_rip(o, RipSettings{});
  EXPECT_GT(extended.rip_codes.size(), 5u);
  EXPECT_FALSE(extended.upscale_before_rip);
  EXPECT_EQ(extended.compositor.channel_count, extended.rip_codes.size());

  // The job's colour management when it sets any, else the options'.
  o.icc.output_profile = "/options/out.icc";
  // The job has no profile yet, so the options' one is used. It stays set for the next check,
  // which therefore shows that the job wins over it and not merely that it fills a gap.
  EXPECT_EQ(plan_sheet_rip(o, RipSettings{}).icc.output_profile, "/options/out.icc");
  o.job.icc.output_profile = "/job/out.icc";
  EXPECT_EQ(plan_sheet_rip(o, RipSettings{}).icc.output_profile, "/job/out.icc");
}

// A refusal is an `std::invalid_argument` thrown while planning. The whole message is compared, so
// changing its wording means changing these cases.
TEST(SheetRipPlan, APlanThatCannotRunIsRefused) {
  struct Case {
    const char* name;
    std::function<void(StreamRipOptions&)> edit;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"no source resolution", [](StreamRipOptions& o) { o.src_dpi = 0; }, "StreamRip: src_dpi/x_dpi/y_dpi must be > 0"},
      {"no strip height", [](StreamRipOptions& o) { o.strip_h_px = 0; }, "StreamRip: strip_h_px must be > 0"},
      {"a resolution the target does not offer", [](StreamRipOptions& o) {
         // The mode has an empty id and label, so the message has to build "600x1200 4PASS" from
         // the numbers. The explicit values are changed along with it, since the fixture sets them
         // to 720, 1800 and 6.
         o.job.print_mode = PrintMode{"", "", 600, 1200, 4, 2};
         o.explicit_x_dpi = 600;
         o.explicit_y_dpi = 1200;
         o.explicit_passes = 4;
       }, "StreamRip: print mode 600x1200 4PASS (600x1200 dpi) is not available for Hoson i3200"},
  };
  for (const Case& c : cases) {
    StreamRipOptions o = choke_options();
    c.edit(o);
    try {
      (void)plan_sheet_rip(o, RipSettings{});
      // Reached only when planning did not throw. The failure is not fatal, so the remaining cases
      // still run.
      ADD_FAILURE() << c.name << ": no refusal";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace qor
