/*
 * Checks the cleanup that follows AI background removal, which drops leftover pixels the model
 * kept although they look like the background. cleanup_ai_matte edits the keep mask and the
 * probability plane in place and returns how many pixels it removed. It acts only if the image
 * border is neutral, and the border colours are grouped by border_color_clusters, tested here on
 * its own. Most cases build on subject_with_halo, which plants one halo pixel at (9, 20) and a
 * patch of the same grey inside the subject.
 */
#include "ai/background/matte_cleanup.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "support/rgba_canvas.h"

namespace qor {
namespace {

using test::RgbaCanvas;

// A red subject on a flat canvas, kept at probability 1, with a light-grey
// halo pixel left of it that the model kept at `halo_probability`.
struct MatteCase {
  RgbaCanvas image;
  // One entry per pixel, 0 for removed and 255 for kept, indexed like the probability plane.
  std::vector<std::uint8_t> keep;
  std::vector<float> probability;
};

MatteCase subject_with_halo(std::array<std::uint8_t, 3> background, float halo_probability) {
  MatteCase c{test::rgba_canvas(40, 40, background), std::vector<std::uint8_t>(1600, 0), std::vector<float>(1600, 0.0f)};
  // The right and bottom bounds are exclusive: this covers 10 to 29, as the loops below do, and
  // the next fill sets the single pixel (9, 20).
  c.image.fill(10, 10, 30, 30, {220, 30, 30});
  c.image.fill(9, 20, 10, 21, {200, 200, 200});   // halo touching the removed area
  c.image.fill(20, 20, 21, 21, {200, 200, 200});  // light patch enclosed by the subject
  for (std::uint32_t y = 10; y < 30; ++y) {
    for (std::uint32_t x = 10; x < 30; ++x) {
      c.keep[c.image.index(x, y)] = 255;
      c.probability[c.image.index(x, y)] = 1.0f;
    }
  }
  // Must come after the loop, which sets the whole subject to 1. At 0.6 the patch is as uncertain
  // as the halo in the first test, so only its position protects it.
  c.probability[c.image.index(20, 20)] = 0.6f;
  c.keep[c.image.index(9, 20)] = 255;
  c.probability[c.image.index(9, 20)] = halo_probability;
  return c;
}

BackgroundRemovalSettings defaults() { return normalize_background_removal_settings(BackgroundRemovalSettings{}); }

TEST(MatteCleanupTest, RemovesOnlyUncertainBackgroundColouredPixelsTouchingTheRemovedArea) {
  auto c = subject_with_halo({255, 255, 255}, 0.6f);
  // The capture has to exist before the cleanup runs, or the log line is missed.
  test::LogCapture log;
  EXPECT_EQ(cleanup_ai_matte(c.image.rgba, 40, 40, defaults(), c.keep, c.probability), 1u);
  EXPECT_EQ(c.keep[c.image.index(9, 20)], 0);
  EXPECT_EQ(c.probability[c.image.index(9, 20)], 0.0f);
  EXPECT_EQ(c.keep[c.image.index(20, 20)], 255);  // enclosed: not connected through candidates
  EXPECT_EQ(log.starting_with("Background removal AI matte cleanup"),
            std::vector<std::string>{"Background removal AI matte cleanup: removed=1 tolerance=28 clusters=1 "
                                     "max_keep_probability=0.93"});

  auto certain = subject_with_halo({255, 255, 255}, 0.95f);  // above the ceiling 0.93
  EXPECT_EQ(cleanup_ai_matte(certain.image.rgba, 40, 40, defaults(), certain.keep, certain.probability), 0u);
  EXPECT_EQ(certain.keep[certain.image.index(9, 20)], 255);
}

TEST(MatteCleanupTest, NeverRunsOnColouredBordersOrTinyImages) {
  auto red = subject_with_halo({230, 0, 0}, 0.6f);
  // A copy taken before the call, so the whole mask can be compared and not just the halo pixel.
  const auto keep_before = red.keep;
  EXPECT_FALSE(border_is_neutral(red.image.rgba, 40, 40, defaults()));
  EXPECT_EQ(cleanup_ai_matte(red.image.rgba, 40, 40, defaults(), red.keep, red.probability), 0u);
  EXPECT_EQ(red.keep, keep_before);

  // 8 x 8 with a band of 1: 28 samples, below the 64 the gate needs.
  auto tiny = test::rgba_canvas(8, 8, {255, 255, 255});
  tiny.fill(3, 3, 4, 4, {200, 200, 200});
  std::vector<std::uint8_t> keep(64, 0);
  keep[3 * 8 + 3] = 255;
  // 0.5 is well below the 0.93 ceiling, so certainty is not what saves the grey pixel; the border
  // gate is.
  std::vector<float> probability(64, 0.5f);
  EXPECT_FALSE(border_is_neutral(tiny.rgba, 8, 8, defaults()));
  EXPECT_EQ(cleanup_ai_matte(tiny.rgba, 8, 8, defaults(), keep, probability), 0u);
  EXPECT_EQ(keep[3 * 8 + 3], 255);

  // Planes of the wrong size are left alone.
  auto c = subject_with_halo({255, 255, 255}, 0.6f);
  // Leaves 1599 probabilities for 1600 pixels.
  c.probability.pop_back();
  EXPECT_EQ(cleanup_ai_matte(c.image.rgba, 40, 40, defaults(), c.keep, c.probability), 0u);
}

TEST(MatteCleanupTest, ClustersNeedTheirMinimumSize) {
  // 40 x 40, band 1: 156 border samples, minimum cluster size 32.
  struct Case {
    std::uint32_t grey_samples;
    std::size_t clusters;
  };
  // The body is a lambda called at once, so a failing ASSERT returns from this case only and the
  // next one still runs.
  for (const Case tc : {Case{31, 1}, Case{32, 2}}) [&] {
    auto img = test::rgba_canvas(40, 40, {255, 255, 255});
    // The grey run lies in the top row, so each of its pixels is one border sample.
    img.fill(0, 0, tc.grey_samples, 1, {128, 128, 128});
    const auto clusters = border_color_clusters(img.rgba, 40, 40, defaults(), 12);
    ASSERT_EQ(clusters.size(), tc.clusters) << tc.grey_samples;
    EXPECT_EQ(clusters[0].color, (std::array<std::uint8_t, 3>{255, 255, 255}));
    // Grey samples too few for a cluster are not added to white: with 31 of them white still
    // counts 125.
    EXPECT_EQ(clusters[0].sample_count, 156u - tc.grey_samples);
    if (tc.clusters == 2) {
      EXPECT_EQ(clusters[1].color, (std::array<std::uint8_t, 3>{128, 128, 128}));
    }
  }();
  // 10000 samples need 50 each: a 1000 x 1000 image with a band of 12 has
  // 47,424 samples, so 200 grey samples (237 needed) are no cluster.
  auto big = test::rgba_canvas(1000, 1000, {255, 255, 255});
  // The need grows by one per 200 samples: 47,424 / 200 gives 237. For the 156 samples above that
  // would be 0, so the floor of 32 applies there.
  big.fill(0, 0, 200, 1, {128, 128, 128});
  EXPECT_EQ(border_color_clusters(big.rgba, 1000, 1000, defaults(), 12).size(), 1u);
  big.fill(0, 0, 237, 1, {128, 128, 128});
  EXPECT_EQ(border_color_clusters(big.rgba, 1000, 1000, defaults(), 12).size(), 2u);
  // The last argument caps the number of clusters: grey still qualifies with 237 samples, but only
  // one cluster is returned.
  EXPECT_EQ(border_color_clusters(big.rgba, 1000, 1000, defaults(), 1).size(), 1u);
}

TEST(MatteCleanupTest, DistanceLimitFollowsTheTolerance) {
  struct Case {
    float tolerance;
    bool auto_tolerance;
    const char* limit;
  };
  // The limit moves far less than the setting: 1, 18 and 60 give 14, 24 and 34.
  for (const Case tc : {Case{1.0f, false, "tolerance=14"}, Case{60.0f, false, "tolerance=34"},
                        Case{18.0f, false, "tolerance=24"}}) [&] {
    auto c = subject_with_halo({255, 255, 255}, 0.6f);
    auto s = defaults();
    s.tolerance = tc.tolerance;
    s.auto_tolerance = tc.auto_tolerance;
    c.image.fill(9, 20, 10, 21, {225, 225, 225});  // close to white: within every limit
    // A second halo pixel next to the first, so two removals are expected; the grey patch inside
    // the subject stays.
    c.image.fill(8, 20, 9, 21, {225, 225, 225});
    c.keep[c.image.index(8, 20)] = 255;
    c.probability[c.image.index(8, 20)] = 0.5f;
    test::LogCapture log;
    EXPECT_EQ(cleanup_ai_matte(c.image.rgba, 40, 40, s, c.keep, c.probability), 2u);
    const auto lines = log.starting_with("Background removal AI matte cleanup");
    ASSERT_EQ(lines.size(), 1u);
    // The spaces on both sides make the match exact, so "tolerance=14" is not found inside
    // "tolerance=140".
    EXPECT_NE(lines[0].find(std::string(" ") + tc.limit + " "), std::string::npos) << lines[0];
  }();
}

}  // namespace
}  // namespace qor
