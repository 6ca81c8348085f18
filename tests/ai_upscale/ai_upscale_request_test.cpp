/*
 * Checks the choices made before an upscale program is started: whether a print is coarse enough
 * to need one, which output size and scale fit the limits, which models to try, and where the
 * source size comes from. Many tests pass plain numbers to one function and compare exact results,
 * messages included, so a change of wording fails here too. The source size and cache folder tests
 * also touch the disk, one through a small PNG and one through the folder beside the settings
 * file.
 */
#include "ai/upscale/ai_upscale_request.h"

#include "imaging/png/png_io.h"
#include "settings/rip_settings_file.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <filesystem>
#include <limits>

namespace qor {
namespace {

// Settings and the forced flag keep their defaults here, so a test that depends on them must set
// them on the returned input.
AiUpscaleDecisionInput decision_input(std::uint32_t w, std::uint32_t h, double win, double hin) {
  AiUpscaleDecisionInput input;
  input.source_width_px = w;
  input.source_height_px = h;
  input.print_width_in = win;
  input.print_height_in = hin;
  return input;
}

// The order of the checks matters: missing pixels beat a forced request, and a forced request
// beats both the disabled setting and the threshold. On a 10 x 10 in print, 1000 x 500 px gives 50
// dpi and upscales at the default threshold, while 1200 x 1200 px gives 120 dpi and does not.
TEST(AiUpscaleDecision, FixedReasonsInOrder) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    AiUpscaleDecisionInput input;
    bool enabled;
    bool forced;
    bool upscale;
    const char* reason;
  };
  const Case cases[] = {
      {decision_input(1000, 500, 10, 10), true, false, true, "Effective DPI is below threshold."},
      {decision_input(1200, 1200, 10, 10), true, false, false, "Effective DPI is at or above threshold."},
      {decision_input(1000, 500, 10, 10), false, false, false, "AI upscale disabled."},
      {decision_input(4000, 4000, 10, 10), false, true, true, "Forced AI upscale."},
      {decision_input(0, 500, 10, 10), false, true, false, "Missing source pixels or print size."},
      {decision_input(1000, 500, 10, -1), true, false, false, "Missing source pixels or print size."},
      {decision_input(1000, 500, nan, 10), true, false, false, "Invalid effective DPI."},
      // A NaN height ratio loses to the width ratio: only a NaN width makes the dpi invalid.
      {decision_input(1000, 500, 10, nan), true, true, true, "Forced AI upscale."},
  };
  for (const Case& c : cases) {
    AiUpscaleDecisionInput input = c.input;
    input.settings.ai_upscale_enabled = c.enabled;
    input.forced = c.forced;
    const AiUpscaleDecision d = decide_ai_upscale(input);
    EXPECT_EQ(d.upscale, c.upscale) << c.reason;
    EXPECT_EQ(d.reason, c.reason) << input.source_width_px << " " << input.print_width_in;
  }
}

// The lower of the two ratios is stored: 1000 / 10 is 100 dpi across, 500 / 10 is 50 dpi down, so
// the result is 50.
TEST(AiUpscaleDecision, HeightGovernsAndNanDpiIsStored) {
  AiUpscaleDecisionInput input = decision_input(1000, 500, 10, 10);
  input.settings.ai_upscale_enabled = true;
  EXPECT_DOUBLE_EQ(decide_ai_upscale(input).effective_dpi, 50.0);
  input.print_width_in = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(decide_ai_upscale(input).effective_dpi));
  // The threshold is the normalised float widened to double: equality does not upscale.
  input = decision_input(1505, 1505, 10, 10);
  // The input was replaced just above, so the setting must be switched on again. Otherwise the
  // disabled setting would give the same false and equality would go untested.
  input.settings.ai_upscale_enabled = true;
  input.settings.ai_upscale_below_dpi = 150.5f;
  EXPECT_FALSE(decide_ai_upscale(input).upscale);
}

// Zero limits select the defaults. 8000 x 4 is 32000 per side, and 32000 squared is exactly
// 1,024,000,000 pixels, so a plan that meets the limit still passes.
TEST(AiUpscalePlan, LimitsAndScales) {
  const AiUpscaleOutputPlan at_limit = plan_ai_upscale_output(8000, 8000, 4, 0, 0);
  EXPECT_TRUE(at_limit.ok);
  EXPECT_EQ(at_limit.output_pixels, 1'024'000'000ULL);
  EXPECT_EQ(at_limit.max_output_pixels, 1'024'000'000ULL);
  EXPECT_EQ(at_limit.max_output_side_px, 65535U);
  EXPECT_TRUE(at_limit.message.empty());

  // 16384 x 4 is 65536, one past the side limit, and the 4,294,967,296 pixels are past the pixel
  // limit as well.
  const AiUpscaleOutputPlan too_large = plan_ai_upscale_output(16384, 16384, 4, 0, 0);
  EXPECT_FALSE(too_large.ok);
  EXPECT_EQ(too_large.message,
            "AI upscale output would be too large: 65536x65536 (4295.0 MP) exceeds the safe limit of 65535 px per "
            "side and 1024.0 MP.");

  // A scale below 1 is planned as 1, so the output keeps the source size instead of failing or
  // collapsing to zero.
  for (std::int32_t scale : {0, -3, 1}) {
    const AiUpscaleOutputPlan p = plan_ai_upscale_output(300, 200, scale, 0, 0);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.output_width_px, 300U) << scale;
    EXPECT_EQ(p.output_height_px, 200U) << scale;
  }
  EXPECT_EQ(plan_ai_upscale_output(0, 10, 4, 0, 0).message, "AI upscale source dimensions are missing.");
  // Twice 0xFFFFFFFF does not fit in 32 bits. This must be reported as an overflow, not wrapped
  // into a small size that passes the limits.
  EXPECT_EQ(plan_ai_upscale_output(0xFFFFFFFFU, 1, 2, 0, 0).message,
            "AI upscale output dimensions overflow the supported range.");
  // A side past the side limit fails even with few pixels; given limits are used as they are.
  EXPECT_FALSE(plan_ai_upscale_output(20000, 1, 4, 0, 0).ok);
  // 100 x 2 gives 200 per side and 40000 pixels, exactly on both limits. The next two checks lower
  // one limit by one each, which shows that either alone can refuse the plan.
  const AiUpscaleOutputPlan custom = plan_ai_upscale_output(100, 100, 2, 40000, 200);
  EXPECT_TRUE(custom.ok);
  EXPECT_FALSE(plan_ai_upscale_output(100, 100, 2, 39999, 200).ok);
  EXPECT_FALSE(plan_ai_upscale_output(100, 100, 2, 40000, 199).ok);
}

TEST(AiUpscalePlan, MegapixelTextIgnoresLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // Copied at once, because a later setlocale call may overwrite the string behind the returned
  // pointer.
  const std::string saved = old ? old : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // may be missing; the text must not depend on it
  EXPECT_EQ(format_megapixels(1'024'000'000ULL), "1024.0 MP");
  EXPECT_EQ(format_megapixels(4'294'967'296ULL), "4295.0 MP");
  EXPECT_EQ(format_megapixels(0), "0.0 MP");
  EXPECT_EQ(format_megapixels(1'440'000ULL), "1.4 MP");
  // "%.1f" rounds the quotient as stored: an exact tie goes to the even
  // digit, a quotient stored just above its tie goes up.
  EXPECT_EQ(format_megapixels(1'250'000ULL), "1.2 MP");
  EXPECT_EQ(format_megapixels(1'350'000ULL), "1.4 MP");
  // 2.75 is exact in binary, so this is a true tie and goes up to the even 8, just as 1.25 goes
  // down to the even 2.
  EXPECT_EQ(format_megapixels(2'750'000ULL), "2.8 MP");
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(AiUpscaleScale, ChoiceWalksDownToTheMinimum) {
  // Side limit 2500 on a 1000 px source: 4 and 3 fail, 2 fits.
  const AiUpscaleScaleChoice strict = choose_ai_upscale_scale(1000, 1000, 4, 4, 0, 2500);
  // The minimum equals the requested scale, so there is nothing to step down to: 4000 is past 2500
  // and the choice fails.
  EXPECT_FALSE(strict.ok);
  EXPECT_NE(strict.error.find("4000x4000"), std::string::npos) << strict.error;
  EXPECT_FALSE(strict.plan.ok);
  EXPECT_EQ(strict.plan.output_pixels, 0U);

  // A request for 9 is first cut to 4, then 4000 and 3000 are refused and 2000 fits.
  const AiUpscaleScaleChoice reduced = choose_ai_upscale_scale(1000, 1000, 9, 0, 0, 2500);
  EXPECT_TRUE(reduced.ok);
  EXPECT_EQ(reduced.scale, 2);
  EXPECT_TRUE(reduced.scale_reduced);
  EXPECT_EQ(reduced.plan.output_width_px, 2000U);
  EXPECT_EQ(reduced.model, "realesrgan-x4plus-anime");

  const AiUpscaleScaleChoice full = choose_ai_upscale_scale(1000, 1000, 9, 0, 0, 0);
  EXPECT_TRUE(full.ok);
  EXPECT_EQ(full.scale, 4);
  // Cutting 9 to the highest scale, 4, does not count as a reduction; the flag reports only a step
  // down forced by the limits.
  EXPECT_FALSE(full.scale_reduced);

  // Nothing fits: the smallest scale's message is reported.
  const AiUpscaleScaleChoice none = choose_ai_upscale_scale(1000, 1000, 4, 1, 0, 900);
  EXPECT_FALSE(none.ok);
  EXPECT_NE(none.error.find("1000x1000"), std::string::npos) << none.error;
  EXPECT_EQ(choose_ai_upscale_scale(0, 5, 4, 1, 0, 0).error, "AI upscale source dimensions are missing.");
}

TEST(AiUpscaleRequest, DefaultsAndModelCandidates) {
  AiUpscaleRequest request;
  EXPECT_EQ(request.model, "realesrgan-x4plus-anime");
  EXPECT_EQ(request.scale, 4);
  EXPECT_EQ(request.gpu_id, -1);
  EXPECT_TRUE(request.allow_default_model_fallback);
  EXPECT_TRUE(request.auto_probe_gpus);
  EXPECT_FALSE(request.runtime.found);
  EXPECT_EQ(request.settings, ImageProcessingSettings{});
  EXPECT_FALSE(request.cancel_requested);

  using List = std::vector<std::string>;
  EXPECT_EQ(ai_upscale_model_candidates(request), List{"realesrgan-x4plus-anime"});
  request.model = "custom-x4";
  // The extra parentheses keep the macro from splitting the braced list at its comma. The
  // requested model comes first, the default after it.
  EXPECT_EQ(ai_upscale_model_candidates(request), (List{"custom-x4", "realesrgan-x4plus-anime"}));
  request.allow_default_model_fallback = false;
  EXPECT_EQ(ai_upscale_model_candidates(request), List{"custom-x4"});
  request.model.clear();
  // An empty name yields the default model even with the fallback off, so there is still a model
  // to try.
  EXPECT_EQ(ai_upscale_model_candidates(request), List{"realesrgan-x4plus-anime"});
}

TEST(AiUpscaleRequest, SourceDimensionsFromRequestOrFile) {
  const std::filesystem::path dir = test::make_temp_dir("dims");
  const std::string png = (dir / "src.png").string();
  ASSERT_TRUE(write_png_rgba(png, 7, 5, 96.0f, std::vector<std::uint8_t>(7 * 5 * 4, 255), nullptr));

  AiUpscaleRequest request;
  request.input_path = png;
  request.source_width_px = 300;  // only one side known: both come from the file
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  std::string error;
  ASSERT_TRUE(read_upscale_source_dimensions(request, w, h, error)) << error;
  EXPECT_EQ(w, 7U);
  EXPECT_EQ(h, 5U);

  request.source_height_px = 200;
  request.input_path = (dir / "missing.png").string();
  // With both sides known the file is not needed: the path is missing and the call still succeeds.
  ASSERT_TRUE(read_upscale_source_dimensions(request, w, h, error));
  EXPECT_EQ(w, 300U);
  EXPECT_EQ(h, 200U);

  request.source_height_px = 0;
  // Cleared so that the text checked below can only come from this call.
  error.clear();
  EXPECT_FALSE(read_upscale_source_dimensions(request, w, h, error));
  EXPECT_EQ(error.rfind("AI upscale cannot read source dimensions", 0), 0U) << error;
}

TEST(AiUpscaleRequest, CacheFolderBesideSettings) {
  const std::filesystem::path expected =
      std::filesystem::path(rip_settings_path()).parent_path() / "ai_upscale_cache";
  EXPECT_EQ(ai_upscale_cache_dir(), expected.string());
  // Checked after the call above, since callers need a folder that exists and not just its name.
  EXPECT_TRUE(std::filesystem::is_directory(expected));
}

}  // namespace
}  // namespace qor
