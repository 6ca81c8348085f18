/*
 * Covers the classical method from its colour arithmetic up to the finished picture. Border pixels
 * are sampled and compared in Lab space to find the background colour, a tolerance and a
 * confidence; remove_background_classical then marks matching pixels as candidates, cleans up the
 * mask and writes the alpha. The later tests each change one thing in that chain, such as a picked
 * colour, a hint mask, transparent input or hard edges. Settings are normalised before they go to
 * the removal itself.
 */
#include "ai/background/classical_removal.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/log_capture.h"
#include "support/rgba_canvas.h"

namespace qor {
namespace {

using test::letter_on_white;
using test::RgbaCanvas;
constexpr auto canvas = test::rgba_canvas;

TEST(ClassicalRemovalTest, LabConversionAndPercentile) {
  const auto white = srgb_to_lab({255, 255, 255});
  EXPECT_NEAR(white[0], 100.0f, 0.01f);
  EXPECT_NEAR(white[1], 0.0f, 0.01f);
  EXPECT_NEAR(white[2], 0.0f, 0.01f);
  const auto red = srgb_to_lab({255, 0, 0});
  EXPECT_NEAR(red[0], 53.24f, 0.05f);
  EXPECT_NEAR(red[1], 80.09f, 0.1f);
  EXPECT_NEAR(red[2], 67.20f, 0.1f);
  EXPECT_NEAR(srgb_to_lab({0, 0, 0})[0], 0.0f, 0.01f);
  std::vector<float> values{5, 1, 4, 2, 3};
  // A percentile is one of the values, not a blend: 95 percent of the last index 4 is 3.8, cut to
  // 3, and the sorted value there is 4. A percentage below zero counts as zero, and an empty list
  // gives 0 instead of reading past its end.
  EXPECT_EQ(percentile_of(values, 95.0f), 4.0f);
  EXPECT_EQ(percentile_of(values, 100.0f), 5.0f);
  EXPECT_EQ(percentile_of(values, -5.0f), 1.0f);
  std::vector<float> none;
  EXPECT_EQ(percentile_of(none, 50.0f), 0.0f);
}

// The widths fit 3 percent of the shorter side, held between 1 and 12. A side of 100 gives 3, 20
// would give 0.6 and is raised to 1, and 1000 would give 30 and stops at 12.
TEST(ClassicalRemovalTest, BandWidthFollowsTheShorterSide) {
  EXPECT_EQ(border_band_width(100, 100), 3);
  EXPECT_EQ(border_band_width(20, 400), 1);
  EXPECT_EQ(border_band_width(1000, 1000), 12);
}

TEST(ClassicalRemovalTest, FlatAndMixedBordersAreAnalysed) {
  const auto logo = letter_on_white();
  const BackgroundRemovalSettings s;
  const auto flat = analyze_border_colors(logo.rgba, logo.width, logo.height, s);
  EXPECT_EQ(flat.dominant_fraction, 1.0f);
  EXPECT_EQ(flat.p95_distance, 0.0f);
  // With no spread in the samples the measured tolerance sinks to its floor of 6, so that slight
  // colour differences still count as background.
  EXPECT_EQ(flat.tolerance, 6.0f);
  EXPECT_EQ(flat.confidence, 1.0f);
  EXPECT_EQ(flat.reason, "dominant flat border color");

  // The border is half white and half black, so the dominant colour holds exactly 0.5 of the
  // samples.
  auto halves = canvas(40, 40, {255, 255, 255});
  halves.fill(0, 20, 40, 40, {0, 0, 0});
  const auto mixed = analyze_border_colors(halves.rgba, halves.width, halves.height, s);
  EXPECT_EQ(mixed.dominant_fraction, 0.5f);
  EXPECT_NEAR(mixed.confidence, 0.15f, 1e-5f);
  EXPECT_EQ(mixed.reason, "complex or inconsistent border");

  // A fully transparent border is still sampled, by colour.
  auto clear = canvas(10, 10, {0, 0, 255});
  for (std::size_t i = 3; i < clear.rgba.size(); i += 4) clear.rgba[i] = 0;
  EXPECT_FALSE(collect_border_samples(clear.rgba, 10, 10, s).empty());
  EXPECT_EQ(analyze_border_colors(clear.rgba, 10, 10, s).color, (std::array<std::uint8_t, 3>{0, 0, 255}));
}

// The white counter is cut off from the outer background by the letter, so removing it depends on
// remove_holes; the outer background goes either way.
TEST(ClassicalRemovalTest, RemovesTheFlatBackgroundAndOptionallyEnclosedHoles) {
  const auto logo = letter_on_white();
  const auto s = normalize_background_removal_settings(BackgroundRemovalSettings{});
  const auto r = remove_background_classical(logo.rgba, logo.width, logo.height, s, BackgroundRemovalMode::automatic);
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.provider, "classical_flat_background");
  EXPECT_EQ(r.method, BackgroundRemovalMode::automatic);
  EXPECT_EQ(r.tolerance, 6.0f);
  EXPECT_TRUE(r.messages.empty());
  RgbaCanvas out{logo.width, logo.height, r.rgba};
  EXPECT_EQ(out.alpha(0, 0), 0);
  EXPECT_EQ(out.alpha(20, 20), 0);  // the counter goes too
  EXPECT_EQ(out.alpha(12, 12), 255);
  EXPECT_EQ(r.layers.size(), 2u);

  auto keep_holes = s;
  keep_holes.remove_holes = false;
  const auto k = remove_background_classical(logo.rgba, logo.width, logo.height, keep_holes,
                                             BackgroundRemovalMode::flat_background);
  RgbaCanvas kept{logo.width, logo.height, k.rgba};
  EXPECT_EQ(kept.alpha(0, 0), 0);
  // Only asks that something is left, since edge softening may lower the alpha of kept pixels.
  EXPECT_GT(kept.alpha(20, 20), 0);
}

TEST(ClassicalRemovalTest, ComplexBorderNoteAndInvalidSize) {
  auto halves = canvas(40, 40, {255, 255, 255});
  halves.fill(0, 20, 40, 40, {0, 0, 0});
  const auto s = normalize_background_removal_settings(BackgroundRemovalSettings{});
  // Called directly, this stage adds just the complex-border note. The messages about the missing
  // model come from remove_background.
  const auto r = remove_background_classical(halves.rgba, 40, 40, s, BackgroundRemovalMode::automatic);
  EXPECT_EQ(r.border_reason, "complex or inconsistent border");
  EXPECT_EQ(r.messages, std::vector<std::string>{
                            "Auto mode fell back to classical removal on a complex border because AI removal is unavailable."});
  const std::vector<std::uint8_t> short_buffer(399, 7);
  const auto bad = remove_background_classical(short_buffer, 10, 10, s, BackgroundRemovalMode::flat_background);
  EXPECT_FALSE(bad.success);
  EXPECT_EQ(bad.error, "RGBA buffer size does not match image dimensions.");
  EXPECT_EQ(bad.rgba, short_buffer);
}

// The strip starts at alpha 90, which hard edges may not pass on: a pixel is either gone or fully
// opaque, and the alpha has to agree with keep_mask at every position.
TEST(ClassicalRemovalTest, HardBinaryMakesEveryKeptPixelOpaque) {
  auto logo = letter_on_white();
  logo.fill(10, 10, 14, 30, {0, 0, 0}, 90);  // half-transparent strip of the letter
  auto s = normalize_background_removal_settings(BackgroundRemovalSettings{});
  s.alpha_mode = BackgroundEdgeMode::hard_binary;
  const auto r = remove_background_classical(logo.rgba, logo.width, logo.height, s, BackgroundRemovalMode::flat_background);
  ASSERT_TRUE(r.success);
  RgbaCanvas out{logo.width, logo.height, r.rgba};
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      const auto a = out.alpha(x, y);
      ASSERT_TRUE(a == 0 || a == 255) << x << "," << y;
      EXPECT_EQ(a == 255, r.keep_mask[out.index(x, y)] == 255);
    }
  }
  EXPECT_EQ(out.alpha(12, 20), 255);
  EXPECT_EQ(r.alpha_stats.alpha_weak + r.alpha_stats.alpha_edge, 0u);
}

// Manual mode takes the colour from the settings only when has_manual_color is set. Otherwise the
// white in manual_color would remove the square and leave the blue border.
TEST(ClassicalRemovalTest, ManualModeWithoutAPickedColourAnalysesTheBorder) {
  auto img = canvas(40, 40, {0, 90, 200});  // blue canvas
  img.fill(12, 12, 28, 28, {250, 250, 250});
  auto s = normalize_background_removal_settings(BackgroundRemovalSettings{});
  s.mode = BackgroundRemovalMode::manual_color;
  s.manual_color = {250, 250, 250};  // not picked: ignored
  const auto r = remove_background_classical(img.rgba, 40, 40, s, BackgroundRemovalMode::manual_color);
  EXPECT_EQ(r.method, BackgroundRemovalMode::manual_color);
  EXPECT_EQ(r.background_color, (std::array<std::uint8_t, 3>{0, 90, 200}));
  EXPECT_EQ(r.border_reason, "dominant flat border color");
  RgbaCanvas out{40, 40, r.rgba};
  EXPECT_EQ(out.alpha(0, 0), 0);
  EXPECT_EQ(out.alpha(20, 20), 255);

  s.has_manual_color = true;  // picked: the white square is now the background
  s.auto_tolerance = false;
  const auto picked = remove_background_classical(img.rgba, 40, 40, s, BackgroundRemovalMode::manual_color);
  // A picked colour needs no measurement, so the reason is fixed and the confidence is 1 whatever
  // the border looks like.
  EXPECT_EQ(picked.border_reason, "manual background color");
  EXPECT_EQ(picked.border_confidence, 1.0f);
  RgbaCanvas out2{40, 40, picked.rgba};
  EXPECT_EQ(out2.alpha(20, 20), 0);
  EXPECT_EQ(out2.alpha(5, 5), 255);  // (the image edge itself is eroded)
}

// Transparent input is normally a candidate for removal, but a single such pixel enclosed by the
// letter is a hole small enough to fill. It then becomes opaque with the colour it carried, unlike
// in the AI flow, where transparent input stays transparent.
TEST(ClassicalRemovalTest, FilledHoleOfTransparentInputEndsOpaqueWithItsColour) {
  auto img = canvas(40, 40, {255, 255, 255});
  img.fill(10, 10, 30, 30, {0, 0, 0});
  img.fill(20, 20, 21, 21, {10, 20, 30}, 0);  // transparent pixel inside the letter: a candidate
  const auto s = normalize_background_removal_settings(BackgroundRemovalSettings{});
  const auto r = remove_background_classical(img.rgba, 40, 40, s, BackgroundRemovalMode::flat_background);
  RgbaCanvas out{40, 40, r.rgba};
  EXPECT_EQ(r.layers[0][out.index(20, 20)], 255);  // candidate ...
  EXPECT_EQ(out.at(20, 20), (std::array<std::uint8_t, 4>{10, 20, 30, 255}));  // ... but its hole was filled
}

TEST(ClassicalRemovalTest, KeepHintOnBackgroundColourSurvivesTheCleanUp) {
  const auto logo = letter_on_white();
  auto s = normalize_background_removal_settings(BackgroundRemovalSettings{});
  s.hint_mask_width = 40;
  s.hint_mask_height = 40;
  s.hint_mask.assign(1600, 0);
  // The mask is indexed as row * width + column, so (3, 3) is entry 123 and (12, 12) is entry 492.
  // Each hint contradicts what the colour alone would decide.
  s.hint_mask[3 * 40 + 3] = 1;    // white background pixel: keep
  s.hint_mask[12 * 40 + 12] = 2;  // black letter pixel: remove
  test::LogCapture log;
  const auto r = remove_background_classical(logo.rgba, 40, 40, s, BackgroundRemovalMode::flat_background);
  RgbaCanvas out{40, 40, r.rgba};
  EXPECT_EQ(out.at(3, 3), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
  EXPECT_EQ(out.at(12, 12), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  // The lone kept pixel fell to speck removal and the lone removed one was
  // filled as a hole; the second pass restored both.
  EXPECT_EQ(log.starting_with("Background removal hint mask applied: "),
            std::vector<std::string>{"Background removal hint mask applied: method=classical pixels=2"});
}

}  // namespace
}  // namespace qor
