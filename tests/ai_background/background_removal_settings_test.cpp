/*
 * Pins down how raw background removal settings and device strings become values that later stages
 * can rely on. A settings record goes through normalize_background_removal_settings, which clamps
 * numbers, repairs pairs that contradict each other, cleans the hint mask and brings the device
 * string to its canonical form; a second pass must change nothing. Mode tokens are parsed to
 * enumerators and named back, with unknown text falling to a default instead of raising an error.
 * The device tests check the canonical forms directly, and the adapter index that can be read from
 * them.
 */
#include "ai/background/background_removal_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ai/background/gpu_device_request.h"

namespace qor {
namespace {

TEST(BackgroundRemovalSettingsTest, DefaultRecordNormalisesToItself) {
  const BackgroundRemovalSettings defaults;
  const auto n = normalize_background_removal_settings(defaults);
  EXPECT_EQ(n.min_edge_alpha, 191);
  EXPECT_EQ(n.device, "auto");
  EXPECT_EQ(n.min_opacity, defaults.min_opacity);
  EXPECT_EQ(n.tolerance, defaults.tolerance);
  EXPECT_EQ(n.soft_alpha_low, defaults.soft_alpha_low);
  EXPECT_EQ(n.soft_alpha_high, defaults.soft_alpha_high);
  EXPECT_EQ(n.edge_feather_px, 1);
  EXPECT_EQ(n.edge_choke_px, 1);
  EXPECT_EQ(n.mode, BackgroundRemovalMode::automatic);
}

TEST(BackgroundRemovalSettingsTest, ClampsAndDerivesRangedFields) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct OpacityCase {
    float min_opacity;
    std::int32_t min_edge_alpha;
    float want_opacity;
    std::int32_t want_edge_alpha;
  };
  // Opacity is held to 0.75..1, and NaN becomes 0.75. An edge alpha of zero or less is derived
  // from the clamped opacity: 0.8 * 255 = 204, and 1.5 with -4 becomes 1.0 and then 255. A
  // positive edge alpha is clamped to 191..255 by itself, which is why 1.5 with 191 keeps 191, 100
  // rises to 191 and 300 drops to 255.
  for (const auto& c : {OpacityCase{nan, 191, 0.75f, 191}, OpacityCase{0.5f, 191, 0.75f, 191},
                        OpacityCase{1.5f, 191, 1.0f, 191}, OpacityCase{0.8f, 0, 0.8f, 204},
                        OpacityCase{0.75f, 300, 0.75f, 255}, OpacityCase{0.75f, 100, 0.75f, 191},
                        OpacityCase{1.5f, -4, 1.0f, 255}}) {
    BackgroundRemovalSettings s;
    s.min_opacity = c.min_opacity;
    s.min_edge_alpha = c.min_edge_alpha;
    const auto n = normalize_background_removal_settings(s);
    EXPECT_EQ(n.min_opacity, c.want_opacity) << c.min_opacity;
    EXPECT_EQ(n.min_edge_alpha, c.want_edge_alpha) << c.min_opacity << " " << c.min_edge_alpha;
  }

  // Each field here starts out of range and ends at its nearest limit, except the infinite
  // tolerance, which goes to 18 and not to the upper limit of 120.
  BackgroundRemovalSettings s;
  s.edge_choke_px = -3;
  s.edge_feather_px = 12;
  s.max_hole_pixels = 250000;
  s.max_speck_pixels = -1;
  s.tolerance = inf;
  s.ai_threshold = 2.0f;
  auto n = normalize_background_removal_settings(s);
  EXPECT_EQ(n.edge_choke_px, 0);
  EXPECT_EQ(n.edge_feather_px, 8);
  EXPECT_EQ(n.max_hole_pixels, 100000);
  EXPECT_EQ(n.max_speck_pixels, 0);
  EXPECT_EQ(n.tolerance, 18.0f);
  EXPECT_EQ(n.ai_threshold, 0.99f);
  // Finite tolerances do go to the nearest limit, 1 or 120. The record still holds its other bad
  // fields, which must not influence this one.
  for (const auto& [in, want] : {std::pair{0.2f, 1.0f}, std::pair{500.0f, 120.0f}}) {
    s.tolerance = in;
    EXPECT_EQ(normalize_background_removal_settings(s).tolerance, want);
  }

  struct SoftCase {
    float low, high, want_low, want_high;
  };
  // A low limit above the high one resets both to 0.35 and 0.65, so 0.7 with 0.6 keeps neither
  // number. NaN first becomes 0.35, which then lies above 0.2 and triggers the same reset. For -1
  // with 0, low is clamped to 0 and high is raised to 0.01, so the two never meet and the span
  // between them stays above zero.
  for (const auto& c : {SoftCase{0.7f, 0.6f, 0.35f, 0.65f}, SoftCase{0.99f, 1.0f, 0.99f, 1.0f},
                        SoftCase{nan, 0.2f, 0.35f, 0.65f}, SoftCase{-1.0f, 0.0f, 0.0f, 0.01f}}) {
    BackgroundRemovalSettings soft;
    soft.soft_alpha_low = c.low;
    soft.soft_alpha_high = c.high;
    const auto out = normalize_background_removal_settings(soft);
    EXPECT_EQ(out.soft_alpha_low, c.want_low) << c.low << " " << c.high;
    EXPECT_EQ(out.soft_alpha_high, c.want_high) << c.low << " " << c.high;
  }
}

TEST(BackgroundRemovalSettingsTest, HintMaskIsCutAndSanitisedOrDropped) {
  BackgroundRemovalSettings s;
  s.hint_mask_width = 3;
  s.hint_mask_height = 2;
  // Eight bytes for 3 x 2 = 6 pixels: the last two are cut. Of the six that remain, 3 and 7 are no
  // known hints and become 0, while 1 and 2 stay.
  s.hint_mask = {1, 2, 3, 0, 1, 7, 2, 2};
  auto n = normalize_background_removal_settings(s);
  EXPECT_EQ(n.hint_mask, (std::vector<std::uint8_t>{1, 2, 0, 0, 1, 0}));
  EXPECT_EQ(n.hint_mask_width, 3u);
  EXPECT_EQ(n.hint_mask_height, 2u);

  // One byte too few drops the whole mask instead of padding it, and the width and height go to
  // zero with it, so that size and data still agree.
  s.hint_mask = {1, 2, 3, 0, 1};
  n = normalize_background_removal_settings(s);
  EXPECT_TRUE(n.hint_mask.empty());
  EXPECT_EQ(n.hint_mask_width, 0u);
  EXPECT_EQ(n.hint_mask_height, 0u);

  // A zero width asks for no pixels at all, so the mask is dropped although it holds valid hint
  // values.
  s.hint_mask_width = 0;
  s.hint_mask = {1, 2};
  EXPECT_TRUE(normalize_background_removal_settings(s).hint_mask.empty());
}

// The input makes the first pass derive, clamp, reset and cut, so that each result is fed back in
// as ordinary input. The derived edge alpha is the delicate one: it must already lie in its range,
// or the second pass would change it again.
TEST(BackgroundRemovalSettingsTest, NormalisationIsIdempotent) {
  BackgroundRemovalSettings s;
  s.min_opacity = 0.83f;
  s.min_edge_alpha = 0;
  s.tolerance = 0.1f;
  s.soft_alpha_low = 0.9f;
  s.soft_alpha_high = 0.4f;
  s.device = " GPU:3 ";
  s.hint_mask_width = 2;
  s.hint_mask_height = 2;
  s.hint_mask = {9, 1, 2, 5, 1};
  const auto once = normalize_background_removal_settings(s);
  const auto twice = normalize_background_removal_settings(once);
  EXPECT_EQ(twice.min_opacity, once.min_opacity);
  EXPECT_EQ(twice.min_edge_alpha, once.min_edge_alpha);
  EXPECT_EQ(twice.tolerance, once.tolerance);
  EXPECT_EQ(twice.soft_alpha_low, once.soft_alpha_low);
  EXPECT_EQ(twice.soft_alpha_high, once.soft_alpha_high);
  EXPECT_EQ(twice.device, "gpu3");
  EXPECT_EQ(twice.hint_mask, once.hint_mask);
  EXPECT_EQ(twice.hint_mask, (std::vector<std::uint8_t>{0, 1, 2, 0}));
}

TEST(BackgroundRemovalSettingsTest, CopyKeepsCallableAndMoveEmptiesSource) {
  int calls = 0;
  BackgroundRemovalSettings s;
  s.ai_model_path = "/models/m.onnx";
  s.device = "cpu";
  s.hint_mask_width = 1;
  s.hint_mask_height = 1;
  s.hint_mask = {1};
  // The lambda holds a reference to calls, so a copied callable still counts in the same variable.
  // One call through each record therefore gives 2, and a copy that lost its callable would fail
  // before that.
  s.cancel_check = [&calls] { return ++calls > 0; };

  const BackgroundRemovalSettings copy(s);
  ASSERT_TRUE(copy.cancel_check);
  ASSERT_TRUE(s.cancel_check);
  EXPECT_TRUE(copy.cancel_check());
  EXPECT_TRUE(s.cancel_check());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(copy.ai_model_path, "/models/m.onnx");

  // The standard leaves a moved-from string valid but with unspecified content. These settings
  // promise more: path, device and mask of the source are empty afterwards.
  BackgroundRemovalSettings moved(std::move(s));
  EXPECT_EQ(moved.ai_model_path, "/models/m.onnx");
  EXPECT_EQ(moved.device, "cpu");
  EXPECT_EQ(moved.hint_mask, std::vector<std::uint8_t>{1});
  EXPECT_TRUE(moved.cancel_check);
  EXPECT_TRUE(s.ai_model_path.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(s.device.empty());
  EXPECT_TRUE(s.hint_mask.empty());

  // Assignment is a separate member from the move constructor and has to keep the same promise, so
  // it is checked on its own.
  BackgroundRemovalSettings target;
  target = std::move(moved);
  EXPECT_EQ(target.device, "cpu");
  EXPECT_TRUE(moved.device.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(moved.ai_model_path.empty());
  EXPECT_TRUE(moved.hint_mask.empty());
}

TEST(BackgroundRemovalSettingsTest, TokensParseAndName) {
  struct ModeCase {
    const char* text;
    BackgroundRemovalMode want;
  };
  // Matching is case-sensitive and nothing is rejected: "LOGO" is not "logo" and ends as
  // automatic, just like an empty string. The tokens that name other models select ai_ben2_base.
  for (const auto& c : {ModeCase{"flat_background", BackgroundRemovalMode::flat_background},
                        ModeCase{"logo", BackgroundRemovalMode::flat_background},
                        ModeCase{"logo_flat", BackgroundRemovalMode::flat_background},
                        ModeCase{"ai_ben2_base", BackgroundRemovalMode::ai_ben2_base},
                        ModeCase{"ai_ben2", BackgroundRemovalMode::ai_ben2_base},
                        ModeCase{"ben2_base", BackgroundRemovalMode::ai_ben2_base},
                        ModeCase{"ben2", BackgroundRemovalMode::ai_ben2_base},
                        ModeCase{"ai_birefnet", BackgroundRemovalMode::ai_ben2_base},
                        ModeCase{"birefnet", BackgroundRemovalMode::ai_ben2_base},
                        ModeCase{"ai_u2net", BackgroundRemovalMode::ai_ben2_base},
                        ModeCase{"u2net", BackgroundRemovalMode::ai_ben2_base},
                        ModeCase{"ai", BackgroundRemovalMode::ai_ben2_base},
                        ModeCase{"ai_object", BackgroundRemovalMode::ai_ben2_base},
                        ModeCase{"manual_color", BackgroundRemovalMode::manual_color},
                        ModeCase{"auto", BackgroundRemovalMode::automatic},
                        ModeCase{"Auto", BackgroundRemovalMode::automatic},
                        ModeCase{"LOGO", BackgroundRemovalMode::automatic},
                        ModeCase{"", BackgroundRemovalMode::automatic}}) {
    EXPECT_EQ(parse_background_removal_mode(c.text), c.want) << c.text;
  }
  for (const char* t : {"hard_binary", "hard", "binary"}) {
    EXPECT_EQ(parse_background_edge_mode(t), BackgroundEdgeMode::hard_binary) << t;
  }
  // "Hard" differs from "hard" only in case and still counts as unknown, which gives the soft
  // mode.
  for (const char* t : {"Hard", "soft", "", "qor_safe_soft_edge"}) {
    EXPECT_EQ(parse_background_edge_mode(t), BackgroundEdgeMode::qor_safe_soft_edge) << t;
  }
  EXPECT_EQ(parse_background_sample_mode("corners"), BackgroundSampleMode::corners);
  EXPECT_EQ(parse_background_sample_mode("border_ring"), BackgroundSampleMode::border_ring);
  EXPECT_EQ(parse_background_sample_mode("eyedropper"), BackgroundSampleMode::eyedropper);
  EXPECT_EQ(parse_background_sample_mode("Corners"), BackgroundSampleMode::auto_edges);

  // Names must parse back to the enumerator they came from, or a stored setting would change its
  // meaning when read again. The older aliases are accepted as input but are not needed for this.
  for (const auto m : {BackgroundRemovalMode::automatic, BackgroundRemovalMode::flat_background,
                       BackgroundRemovalMode::ai_ben2_base, BackgroundRemovalMode::manual_color}) {
    EXPECT_EQ(parse_background_removal_mode(background_removal_mode_name(m)), m);
  }
  for (const auto m : {BackgroundSampleMode::auto_edges, BackgroundSampleMode::corners,
                       BackgroundSampleMode::border_ring, BackgroundSampleMode::eyedropper}) {
    EXPECT_EQ(parse_background_sample_mode(background_sample_mode_name(m)), m);
  }
  EXPECT_EQ(background_edge_mode_name(BackgroundEdgeMode::hard_binary), "hard_binary");
  // Values outside the enumerators get the name of the mode that the parser falls back to, so
  // naming and parsing agree on the default.
  EXPECT_EQ(background_edge_mode_name(static_cast<BackgroundEdgeMode>(7)), "qor_safe_soft_edge");
  EXPECT_EQ(background_removal_mode_name(static_cast<BackgroundRemovalMode>(9)), "auto");
  EXPECT_EQ(background_sample_mode_name(static_cast<BackgroundSampleMode>(-1)), "auto_edges");

  // Automatic counts as a possible AI user because it turns to the model when the border is too
  // uncertain for the classical method.
  EXPECT_TRUE(background_removal_mode_may_use_ai(BackgroundRemovalMode::automatic));
  EXPECT_TRUE(background_removal_mode_may_use_ai(BackgroundRemovalMode::ai_ben2_base));
  EXPECT_FALSE(background_removal_mode_may_use_ai(BackgroundRemovalMode::flat_background));
  EXPECT_FALSE(background_removal_mode_may_use_ai(BackgroundRemovalMode::manual_color));
}

TEST(GpuDeviceRequestTest, NormalisesToCanonicalForms) {
  struct Case {
    const char* request;
    const char* want;
  };
  // After trimming and lower-casing, "gpu" may be followed by one separator and then digits alone;
  // leading zeros go, so "gpu007" is "gpu7". A malformed index gives "auto" and not plain "gpu".
  // The same holds for 2147483648, one more than a signed 32-bit integer can hold.
  for (const auto& c : {Case{" GPU:1 ", "gpu1"}, Case{"gpu0", "gpu0"}, Case{"gpu_12", "gpu12"},
                        Case{"gpu-2", "gpu2"}, Case{"gpu 3", "gpu3"}, Case{"gpu007", "gpu7"},
                        Case{"directml", "gpu"}, Case{"DML", "gpu"}, Case{"winml", "gpu"},
                        Case{"windows_ml", "gpu"}, Case{"windowsml", "gpu"}, Case{"high_performance", "gpu"},
                        Case{"max_performance", "gpu"}, Case{"gpu", "gpu"}, Case{"CPU", "cpu"},
                        Case{"gpu1x", "auto"}, Case{"gpu:", "auto"}, Case{"gpu:-1", "auto"},
                        Case{"gpu2147483648", "auto"}, Case{"", "auto"}, Case{"cuda", "auto"}}) {
    EXPECT_EQ(normalize_gpu_device_request(c.request), c.want) << '"' << c.request << '"';
  }
}

TEST(GpuDeviceRequestTest, ParsesAdapterIndexAndRecognisesGpuRequests) {
  std::int32_t index = -5;
  EXPECT_TRUE(parse_gpu_device_id("gpu2147483647", index));
  EXPECT_EQ(index, 2147483647);
  EXPECT_TRUE(parse_gpu_device_id(" Gpu:4", index));
  EXPECT_EQ(index, 4);
  // The index is set to -5 before each call to show that a failed parse leaves the caller's
  // variable alone. Plain "gpu" is a valid request but carries no index, so it fails here too;
  // "gpu::1" fails on its second separator.
  for (const char* bad : {"gpu", "gpu_", "gpu::1", "gpu1.0", "cpu1", "1", "gpu99999999999"}) {
    index = -5;
    EXPECT_FALSE(parse_gpu_device_id(bad, index)) << bad;
    EXPECT_EQ(index, -5) << bad;
  }
  // Aliases and indexed forms count as GPU requests. "gpux" does not, so a matching prefix is not
  // enough.
  EXPECT_TRUE(is_gpu_device_request("gpu"));
  EXPECT_TRUE(is_gpu_device_request("directml"));
  EXPECT_TRUE(is_gpu_device_request("GPU:2"));
  EXPECT_FALSE(is_gpu_device_request("cpu"));
  EXPECT_FALSE(is_gpu_device_request("gpux"));
  EXPECT_FALSE(is_gpu_device_request(""));
}

}  // namespace
}  // namespace qor
