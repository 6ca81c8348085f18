#include "rip/stream/internal/white_choke_planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace qor {
namespace {

using C = OutputChannelCode;

TEST(WhiteChokePlanes, OccupancyCombinesOnlyColourPlanes) {
  // K, C, M, Y, W at one pixel: only C has ink among the colours, W is full.
  const ComposedPlanes planes = {{0, 10}, {255, 0}, {0, 20}, {0, 0}, {255, 255}};
  const std::vector<C> codes = {C::K, C::C, C::M, C::Y, C::W};
  EXPECT_EQ(build_occupancy_plane(planes, codes, 2, 1), (std::vector<std::uint8_t>{255, 20}));
}

TEST(WhiteChokePlanes, OccupancyWithoutCodesUsesTheFirstFourPlanes) {
  const ComposedPlanes planes = {{1}, {2}, {3}, {4}, {200}, {250}};
  EXPECT_EQ(build_occupancy_plane(planes, {}, 1, 1), (std::vector<std::uint8_t>{4}));
  // A plane too short for the area counts as missing.
  const ComposedPlanes short_plane = {{9}, {}, {}, {}};
  EXPECT_EQ(build_occupancy_plane(short_plane, {}, 2, 1), (std::vector<std::uint8_t>{0, 0}));
  EXPECT_TRUE(build_occupancy_plane(planes, {}, 0, 5).empty());
}

TEST(WhiteChokePlanes, OccupancyIntoAUsedPlaneLeavesNoStaleBytes) {
  const std::vector<C> codes = {C::C, C::W};
  struct Case {
    ComposedPlanes planes;
    std::vector<std::uint8_t> expected;
  };
  const Case cases[] = {
      {{{0, 7, 255}, {255, 255, 255}}, {0, 7, 255}},
      {{{}, {255, 255, 255}}, {0, 0, 0}},  // no colour plane covers the area
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> out(5, 0x5A);
    build_occupancy_plane(c.planes, codes, 3, 1, out);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(WhiteChokePlanes, FindPlaneByCode) {
  const ComposedPlanes planes = {{1, 1}, {2, 2}, {3}};
  const std::vector<C> codes = {C::Y, C::K, C::C};
  EXPECT_EQ(find_plane_by_channel_code(planes, codes, C::K, 2), &planes[1]);
  EXPECT_EQ(find_plane_by_channel_code(planes, codes, C::C, 2), nullptr);  // too short
  EXPECT_EQ(find_plane_by_channel_code(planes, codes, C::W, 1), nullptr);
  EXPECT_EQ(find_plane_by_channel_code(planes, {}, C::M, 2), &planes[1]);
  EXPECT_EQ(find_plane_by_channel_code(planes, {}, C::W, 1), nullptr);
}

TEST(WhiteChokePlanes, LightnessMask) {
  // Pixels: white paper, full black, mid grey K.
  const ComposedPlanes planes = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 255, 128}, {255, 255, 255}};
  const std::vector<C> codes = {C::C, C::M, C::Y, C::K, C::W};
  EXPECT_EQ(build_lightness_mask(planes, codes, 3, 1, 100.0f), (std::vector<std::uint8_t>{255, 0, 0}));
  EXPECT_EQ(build_lightness_mask(planes, codes, 3, 1, 0.0f), (std::vector<std::uint8_t>{255, 255, 255}));
  EXPECT_EQ(build_lightness_mask(planes, codes, 3, 1, 50.0f), (std::vector<std::uint8_t>{255, 0, 255}));
  EXPECT_EQ(build_lightness_mask(planes, codes, 3, 1, 150.0f), (std::vector<std::uint8_t>{255, 0, 0}));
}

// L* of one pixel as the mask defines it, for thresholds that fall exactly
// on a pixel's own lightness.
float pixel_lightness(std::uint8_t c, std::uint8_t m, std::uint8_t y, std::uint8_t k) {
  constexpr float kInv255 = 0.003921569f;
  const float kf = 1.0f - static_cast<float>(k) * kInv255;
  const float r = (1.0f - static_cast<float>(c) * kInv255) * kf;
  const float g = (1.0f - static_cast<float>(m) * kInv255) * kf;
  const float b = (1.0f - static_cast<float>(y) * kInv255) * kf;
  const float lum = 0.2126f * r + 0.7152f * g + 0.0722f * b;
  const float f = lum > 0.008856f ? std::cbrt(lum) : 7.787f * lum + 0.13793103f;
  return std::clamp(116.0f * f - 16.0f, 0.0f, 100.0f);
}

TEST(WhiteChokePlanes, LightnessMaskMatchesThePixelByPixelReference) {
  // Every K with a coarse grid of C, M, Y, then random pixels; the dark end
  // of the K ramp crosses the straight segment of the L* curve.
  ComposedPlanes planes(4);
  auto add = [&](std::uint8_t c, std::uint8_t m, std::uint8_t y, std::uint8_t k) {
    planes[0].push_back(c);
    planes[1].push_back(m);
    planes[2].push_back(y);
    planes[3].push_back(k);
  };
  for (int k = 0; k < 256; ++k)
    for (int c = 0; c < 256; c += 51)
      for (int m = 0; m < 256; m += 85)
        for (int y = 0; y < 256; y += 85) add(c, m, y, k);
  std::mt19937 rng(7);
  for (int i = 0; i < 20000; ++i) add(rng() & 0xff, rng() & 0xff, rng() & 0xff, rng() & 0xff);
  const auto n = static_cast<std::uint32_t>(planes[0].size());
  const std::vector<C> codes = {C::C, C::M, C::Y, C::K};

  std::vector<float> thresholds = {0.0f, 1e-6f, 7.9f, 8.0f, 8.1f, 33.3f, 50.0f, 99.99f, 100.0f, -4.0f, 140.0f,
                                   std::nanf("")};
  // Exactly on the lightness of some pixels, and one step either side.
  for (const int k : {0, 1, 3, 7, 12, 128, 200, 230, 240, 250, 255}) {
    const float l = pixel_lightness(0, 0, 0, static_cast<std::uint8_t>(k));
    thresholds.insert(thresholds.end(), {l, std::nextafter(l, 0.0f), std::nextafter(l, 101.0f)});
  }
  for (int i = 0; i < 40; ++i) {
    const float l = pixel_lightness(rng() & 0xff, rng() & 0xff, rng() & 0xff, rng() & 0xff);
    thresholds.insert(thresholds.end(), {l, std::nextafter(l, 0.0f), std::nextafter(l, 101.0f)});
  }
  for (const float t : thresholds) {
    const std::vector<std::uint8_t> fast = build_lightness_mask(planes, codes, n, 1, t);
    const std::vector<std::uint8_t> plain = build_lightness_mask_reference(planes, codes, n, 1, t);
    ASSERT_EQ(fast.size(), plain.size());
    const auto diff = std::mismatch(fast.begin(), fast.end(), plain.begin());
    EXPECT_TRUE(diff.first == fast.end()) << "threshold " << t << " pixel " << (diff.first - fast.begin());
  }
  // Over rows that the row threads split.
  EXPECT_EQ(build_lightness_mask(planes, codes, 4096, n / 4096, 45.0f),
            build_lightness_mask_reference(planes, codes, 4096, n / 4096, 45.0f));
}

TEST(WhiteChokePlanes, LightnessMaskWithoutBlackIsEmpty) {
  const ComposedPlanes planes = {{0}, {0}, {0}, {255}};
  const std::vector<C> codes = {C::C, C::M, C::Y, C::W};
  EXPECT_EQ(build_lightness_mask(planes, codes, 1, 1, 0.0f), (std::vector<std::uint8_t>{0}));
}

}  // namespace
}  // namespace qor
