#include "rip/stream/internal/white_choke_planes.h"

#include <gtest/gtest.h>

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

TEST(WhiteChokePlanes, LightnessMaskWithoutBlackIsEmpty) {
  const ComposedPlanes planes = {{0}, {0}, {0}, {255}};
  const std::vector<C> codes = {C::C, C::M, C::Y, C::W};
  EXPECT_EQ(build_lightness_mask(planes, codes, 1, 1, 0.0f), (std::vector<std::uint8_t>{0}));
}

}  // namespace
}  // namespace qor
