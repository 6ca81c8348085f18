/*
 * Checks the removal flow from its entry point down to the AI post-processing. remove_background
 * passes disabled input through, refuses buffers of the wrong size, and then picks the classical
 * or the AI method by mode and, for Auto, by how uniform the border is. Where no model can be
 * found, the AI mode fails while Auto falls back to the classical result and explains this in its
 * messages. The AI tests hand ready-made probabilities to remove_background_ai, so masks, alpha
 * and hints are tested without a model.
 */
#include "ai/background/background_removal.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/rgba_canvas.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qor {
namespace {

using test::RgbaCanvas;

// No AI pack and no model anywhere: the provider cannot be configured.
constexpr const char* kNotConfigured = "AI background removal model file is missing.";
// Comes before kNotConfigured in the messages: first what was done instead, then why.
constexpr const char* kFallback = "AI background removal unavailable; Auto used classical fallback.";
// Comes first when present. The classical stage adds it, and only for a border it finds complex,
// so a merely doubtful border goes without it.
constexpr const char* kComplexNote =
    "Auto mode fell back to classical removal on a complex border because AI removal is unavailable.";

// Must exist before the removal call it is meant for, since a pack found on the machine would let
// the AI mode succeed.
struct WithoutAiPack {
  test::ScopedEnv env;
  WithoutAiPack() {
    env.set("ZELVO_BG_AI_PACK_DIR", std::nullopt).set("XDG_DATA_HOME", test::make_temp_dir("data").string());
  }
};

// A default record is disabled and would make remove_background return its input untouched, so
// every test of real work starts from here.
BackgroundRemovalSettings enabled(BackgroundRemovalMode mode) {
  BackgroundRemovalSettings s;
  s.enabled = true;
  s.mode = mode;
  return s;
}

// Passing through still fills the alpha statistics. Of the 4 x 2 = 8 pixels one has alpha 0, one
// has 150 and counts as weak, and six are opaque.
TEST(BackgroundRemovalEntryTest, DisabledOrInvalidInputPassesThrough) {
  auto img = test::rgba_canvas(4, 2, {10, 20, 30});
  img.fill(0, 0, 1, 1, {1, 2, 3}, 0);
  img.fill(1, 0, 2, 1, {1, 2, 3}, 150);
  const auto off = remove_background(img.rgba, 4, 2, BackgroundRemovalSettings{});
  EXPECT_TRUE(off.success);
  EXPECT_EQ(off.rgba, img.rgba);
  EXPECT_EQ(off.alpha_stats.alpha_zero, 1u);
  EXPECT_EQ(off.alpha_stats.alpha_weak, 1u);
  EXPECT_EQ(off.alpha_stats.alpha_solid, 6u);

  const auto empty = remove_background({}, 0, 0, BackgroundRemovalSettings{});
  EXPECT_TRUE(empty.success);
  EXPECT_TRUE(empty.rgba.empty());

  // One byte short of 10 * 10 * 4 = 400. The size is checked before a method is chosen, so even
  // the AI mode reports the size and not a missing model, and the caller gets the input back.
  const std::vector<std::uint8_t> short_buffer(399, 9);
  for (const auto mode : {BackgroundRemovalMode::automatic, BackgroundRemovalMode::ai_ben2_base,
                          BackgroundRemovalMode::flat_background}) {
    const auto bad = remove_background(short_buffer, 10, 10, enabled(mode));
    EXPECT_FALSE(bad.success);
    EXPECT_EQ(bad.error, "RGBA buffer size does not match image dimensions.");
    EXPECT_EQ(bad.rgba, short_buffer);
    EXPECT_TRUE(bad.messages.empty());
  }
}

TEST(BackgroundRemovalEntryTest, ModesChooseTheMethod) {
  const auto logo = test::letter_on_white();
  const auto automatic = remove_background(logo.rgba, 40, 40, enabled(BackgroundRemovalMode::automatic));
  ASSERT_TRUE(automatic.success);
  EXPECT_EQ(automatic.method, BackgroundRemovalMode::automatic);
  EXPECT_EQ(automatic.provider, "classical_flat_background");
  EXPECT_GE(automatic.border_confidence, 0.55f);
  EXPECT_TRUE(automatic.messages.empty());

  // Auto and the flat mode share the classical method on a plain border: the pixels are identical
  // and only the reported method differs.
  const auto flat = remove_background(logo.rgba, 40, 40, enabled(BackgroundRemovalMode::flat_background));
  EXPECT_EQ(flat.method, BackgroundRemovalMode::flat_background);
  EXPECT_EQ(flat.rgba, automatic.rgba);

  // No model: the AI mode fails plainly, with no image.
  WithoutAiPack no_pack;
  const auto ai = remove_background(logo.rgba, 40, 40, enabled(BackgroundRemovalMode::ai_ben2_base));
  EXPECT_FALSE(ai.success);
  // Unlike a size error, which hands back the input, a failed AI run returns no pixels, so the
  // original cannot be mistaken for a result.
  EXPECT_TRUE(ai.rgba.empty());
  EXPECT_EQ(ai.error, kNotConfigured);
  EXPECT_EQ(ai.messages, std::vector<std::string>{kNotConfigured});
  EXPECT_EQ(ai.method, BackgroundRemovalMode::ai_ben2_base);
}

TEST(BackgroundRemovalEntryTest, AutoOnABusyBorderFallsBackToClassicalWithEachNoteOnce) {
  // A quarter of the border black: confidence about 0.39, below the AI
  // threshold but above the complex-border note.
  WithoutAiPack no_pack;
  auto busy = test::rgba_canvas(40, 40, {255, 255, 255});
  busy.fill(0, 0, 1, 40, {0, 0, 0});
  busy.fill(15, 15, 25, 25, {200, 0, 0});
  const auto r = remove_background(busy.rgba, 40, 40, enabled(BackgroundRemovalMode::automatic));
  ASSERT_TRUE(r.success);
  EXPECT_GT(r.border_confidence, 0.35f);
  EXPECT_LT(r.border_confidence, 0.55f);
  // The method stays the one that was asked for; provider is the field that tells which way was
  // really taken.
  EXPECT_EQ(r.method, BackgroundRemovalMode::automatic);
  EXPECT_EQ(r.provider, "classical_flat_background");
  EXPECT_EQ(r.messages, (std::vector<std::string>{kFallback, kNotConfigured}));

  // Half the border is white and half black, so neither colour dominates. Confidence drops to
  // 0.15, under the 0.35 limit for the extra note, and all three messages appear in order.
  auto halves = test::rgba_canvas(40, 40, {255, 255, 255});
  halves.fill(0, 20, 40, 40, {0, 0, 0});
  const auto complex = remove_background(halves.rgba, 40, 40, enabled(BackgroundRemovalMode::automatic));
  EXPECT_NEAR(complex.border_confidence, 0.15f, 1e-5f);
  EXPECT_EQ(complex.border_reason, "complex or inconsistent border");
  EXPECT_EQ(complex.messages, (std::vector<std::string>{kComplexNote, kFallback, kNotConfigured}));
}

TEST(BackgroundRemovalEntryTest, FailureRecordCarriesTheMessageOnce) {
  auto s = normalize_background_removal_settings(enabled(BackgroundRemovalMode::ai_ben2_base));
  // Set after normalisation to show that the record copies the settings as given. The method
  // likewise comes from the argument, automatic, and not from the mode inside s.
  s.edge_choke_px = 3;
  const auto f = make_background_removal_failure(BackgroundRemovalMode::automatic, s, "boom");
  EXPECT_FALSE(f.success);
  EXPECT_TRUE(f.rgba.empty());
  EXPECT_EQ(f.error, "boom");
  EXPECT_EQ(f.messages, std::vector<std::string>{"boom"});
  EXPECT_EQ(f.method, BackgroundRemovalMode::automatic);
  EXPECT_EQ(f.edge_choke_px, 3);
  EXPECT_EQ(f.min_edge_alpha, 191);

  // No WithoutAiPack is needed: with disabled settings the provider call succeeds by returning its
  // one pixel, whether or not a model exists.
  const auto off = run_ben2_provider({1, 2, 3, 4}, 1, 1, BackgroundRemovalSettings{});
  EXPECT_TRUE(off.success);
  EXPECT_EQ(off.rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

// An opaque saturated picture (the matte clean-up stays out) of 12 x 4 whose
// plane holds 0.5 in columns 0..3, 0.34 in 4..7 and 0.65 in 8..11.
struct PlaneCase {
  RgbaCanvas image = test::rgba_canvas(12, 4, {0, 160, 40});
  // One value per pixel, 12 * 4 = 48. RgbaCanvas::index counts pixels and not bytes, so the same
  // index serves the plane, the hint mask and the result masks.
  std::vector<float> probability = std::vector<float>(48);
  PlaneCase() {
    for (std::uint32_t y = 0; y < 4; ++y)
      for (std::uint32_t x = 0; x < 12; ++x) probability[image.index(x, y)] = x < 4 ? 0.5f : x < 8 ? 0.34f : 0.65f;
  }
};

// Passes automatic as the method, yet the result reports ai_ben2_base, because by then the AI path
// has really been taken. The confidence of 0.2 and the border reason are only carried through to
// the result.
BackgroundRemovalResult run_ai(const PlaneCase& c, BackgroundRemovalSettings s) {
  return remove_background_ai(c.image.rgba, c.image.width, c.image.height, std::move(s), c.probability,
                              BackgroundRemovalMode::automatic, "", "", 0.2f, "complex or inconsistent border");
}

TEST(BackgroundRemovalAiTest, SoftAlphaFollowsTheProbability) {
  const PlaneCase c;
  auto s = enabled(BackgroundRemovalMode::ai_ben2_base);
  // With the default choke of 1 the edges of the kept area would shrink and disturb the exact
  // counts below. The soft range is 0.35..0.65: 0.5 lies halfway and gives 223, 0.34 falls just
  // below and is removed, 0.65 reaches the top and is opaque.
  s.edge_choke_px = 0;
  const auto r = run_ai(c, s);
  ASSERT_TRUE(r.success) << r.error;
  EXPECT_EQ(r.method, BackgroundRemovalMode::ai_ben2_base);
  EXPECT_EQ(r.provider, "ben2");
  EXPECT_EQ(r.model, "BEN2 Base FP16");
  EXPECT_EQ(r.border_confidence, 0.2f);
  EXPECT_EQ(r.border_reason, "complex or inconsistent border");
  RgbaCanvas out{12, 4, r.rgba};
  EXPECT_EQ(out.at(1, 1), (std::array<std::uint8_t, 4>{0, 160, 40, 223}));  // lroundf(64 * 0.5 + 191)
  EXPECT_EQ(out.at(5, 1), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(out.at(9, 1), (std::array<std::uint8_t, 4>{0, 160, 40, 255}));
  EXPECT_EQ(r.keep_mask[out.index(5, 1)], 0);
  EXPECT_EQ(r.removed_mask[out.index(5, 1)], 255);
  // A removed pixel also loses its probability, 0.34 becoming 0, so the returned plane agrees with
  // the mask. Kept pixels retain theirs.
  EXPECT_EQ(r.probability[out.index(5, 1)], 0.0f);
  EXPECT_EQ(r.probability[out.index(1, 1)], 0.5f);
  ASSERT_EQ(r.layers.size(), 2u);
  EXPECT_EQ(r.layers[0], r.keep_mask);
  EXPECT_EQ(r.layers[1][out.index(1, 1)], 223);
  // Each band is 4 columns by 4 rows, hence 16 pixels in each class.
  EXPECT_EQ(r.alpha_stats.alpha_zero, 16u);
  EXPECT_EQ(r.alpha_stats.alpha_edge, 16u);
  EXPECT_EQ(r.alpha_stats.alpha_solid, 16u);
}

TEST(BackgroundRemovalAiTest, TransparentInputStaysTransparentAndHintsWin) {
  PlaneCase c;
  // The model is made certain of this pixel, but input that was already transparent must not come
  // back. The log is captured before the run so that the guard's count of one is seen.
  c.image.fill(9, 1, 10, 2, {90, 90, 90}, 0);
  c.probability[c.image.index(9, 1)] = 1.0f;
  auto s = enabled(BackgroundRemovalMode::ai_ben2_base);
  s.edge_choke_px = 0;
  test::LogCapture log;
  const auto r = run_ai(c, s);
  RgbaCanvas out{12, 4, r.rgba};
  EXPECT_EQ(out.at(9, 1), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
  EXPECT_EQ(log.starting_with("Background removal AI input alpha guard"),
            std::vector<std::string>{"Background removal AI input alpha guard: transparent_pixels=1"});

  // hard_binary: a keep hint at probability 0 ends opaque, a remove hint at 1 goes.
  PlaneCase h;
  h.probability[h.image.index(5, 1)] = 0.0f;
  s.alpha_mode = BackgroundEdgeMode::hard_binary;
  s.hint_mask_width = 12;
  s.hint_mask_height = 4;
  s.hint_mask.assign(48, 0);
  s.hint_mask[h.image.index(5, 1)] = 1;
  // This pixel has probability 0.65 and would end opaque without the hint; value 2 removes it all
  // the same.
  s.hint_mask[h.image.index(10, 2)] = 2;
  const auto hinted = run_ai(h, s);
  RgbaCanvas hout{12, 4, hinted.rgba};
  EXPECT_EQ(hout.at(5, 1), (std::array<std::uint8_t, 4>{0, 160, 40, 255}));
  EXPECT_EQ(hout.alpha(10, 2), 0);
  EXPECT_EQ(hout.alpha(1, 1), 255);  // 0.5 reaches ai_threshold
  EXPECT_EQ(hinted.alpha_stats.alpha_weak + hinted.alpha_stats.alpha_edge, 0u);
}

TEST(BackgroundRemovalAiTest, MatteCleanupRunsInsideTheFlow) {
  auto img = test::rgba_canvas(40, 40, {255, 255, 255});
  img.fill(10, 10, 30, 30, {220, 30, 30});
  img.fill(9, 20, 10, 21, {200, 200, 200});
  std::vector<float> probability(1600, 0.0f);
  for (std::uint32_t y = 10; y < 30; ++y)
    for (std::uint32_t x = 10; x < 30; ++x) probability[img.index(x, y)] = 1.0f;
  // At 0.6 the grey pixel lies well above the lower soft limit of 0.35 and would be kept by its
  // probability alone. Choke and speck removal are both off below, so its alpha of 0 has to come
  // from the matte clean-up, while its red neighbour at (10, 20) stays opaque.
  probability[img.index(9, 20)] = 0.6f;
  auto s = enabled(BackgroundRemovalMode::ai_ben2_base);
  s.edge_choke_px = 0;
  s.remove_specks = false;
  const auto r = remove_background_ai(img.rgba, 40, 40, s, probability, BackgroundRemovalMode::ai_ben2_base, "p",
                                      "m", 0.0f, "");
  EXPECT_EQ(r.provider, "p");
  EXPECT_EQ(r.model, "m");
  EXPECT_EQ(RgbaCanvas({40, 40, r.rgba}).alpha(9, 20), 0);
  EXPECT_EQ(RgbaCanvas({40, 40, r.rgba}).alpha(10, 20), 255);

  // Leaves 1599 values for 1600 pixels. The mismatch is reported in error alone, without a copy in
  // messages.
  probability.pop_back();
  const auto bad = remove_background_ai(img.rgba, 40, 40, s, probability, BackgroundRemovalMode::ai_ben2_base, "",
                                        "", 0.0f, "");
  EXPECT_FALSE(bad.success);
  EXPECT_EQ(bad.error, "AI background removal probability mask size does not match image dimensions.");
  EXPECT_TRUE(bad.messages.empty());
}

}  // namespace
}  // namespace qor
