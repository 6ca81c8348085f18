#include "ai/background/classical_removal.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qor {
namespace {

struct Image {
  std::uint32_t width, height;
  std::vector<std::uint8_t> rgba;
  void fill(std::uint32_t x0, std::uint32_t y0, std::uint32_t x1, std::uint32_t y1, std::array<std::uint8_t, 3> c) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (std::uint32_t x = x0; x < x1; ++x) {
        std::uint8_t* px = rgba.data() + (static_cast<std::size_t>(y) * width + x) * 4;
        px[0] = c[0];
        px[1] = c[1];
        px[2] = c[2];
        px[3] = 255;
      }
    }
  }
  std::uint8_t alpha(std::uint32_t x, std::uint32_t y) const { return rgba[(static_cast<std::size_t>(y) * width + x) * 4 + 3]; }
};

Image canvas(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> c) {
  Image img{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4)};
  img.fill(0, 0, w, h, c);
  return img;
}

// A black letter with a white counter, on white.
Image letter_on_white() {
  auto img = canvas(40, 40, {255, 255, 255});
  img.fill(10, 10, 30, 30, {0, 0, 0});
  img.fill(16, 16, 24, 24, {255, 255, 255});
  return img;
}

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
  EXPECT_EQ(percentile_of(values, 95.0f), 4.0f);
  EXPECT_EQ(percentile_of(values, 100.0f), 5.0f);
  EXPECT_EQ(percentile_of(values, -5.0f), 1.0f);
  std::vector<float> none;
  EXPECT_EQ(percentile_of(none, 50.0f), 0.0f);
}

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
  EXPECT_EQ(flat.tolerance, 6.0f);
  EXPECT_EQ(flat.confidence, 1.0f);
  EXPECT_EQ(flat.reason, "dominant flat border color");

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

TEST(ClassicalRemovalTest, RemovesTheFlatBackgroundAndOptionallyEnclosedHoles) {
  const auto logo = letter_on_white();
  const auto s = normalize_background_removal_settings(BackgroundRemovalSettings{});
  const auto r = remove_background_classical(logo.rgba, logo.width, logo.height, s, BackgroundRemovalMode::automatic);
  ASSERT_TRUE(r.success);
  EXPECT_EQ(r.provider, "classical_flat_background");
  EXPECT_EQ(r.method, BackgroundRemovalMode::automatic);
  EXPECT_EQ(r.tolerance, 6.0f);
  EXPECT_TRUE(r.messages.empty());
  Image out{logo.width, logo.height, r.rgba};
  EXPECT_EQ(out.alpha(0, 0), 0);
  EXPECT_EQ(out.alpha(20, 20), 0);  // the counter goes too
  EXPECT_EQ(out.alpha(12, 12), 255);
  EXPECT_EQ(r.layers.size(), 2u);

  auto keep_holes = s;
  keep_holes.remove_holes = false;
  const auto k = remove_background_classical(logo.rgba, logo.width, logo.height, keep_holes,
                                             BackgroundRemovalMode::flat_background);
  Image kept{logo.width, logo.height, k.rgba};
  EXPECT_EQ(kept.alpha(0, 0), 0);
  EXPECT_GT(kept.alpha(20, 20), 0);
}

TEST(ClassicalRemovalTest, ComplexBorderNoteAndInvalidSize) {
  auto halves = canvas(40, 40, {255, 255, 255});
  halves.fill(0, 20, 40, 40, {0, 0, 0});
  const auto s = normalize_background_removal_settings(BackgroundRemovalSettings{});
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

}  // namespace
}  // namespace qor
