/*
 * Checks the mask helpers of background removal on grids small enough to count by hand, then the
 * alpha helpers on RGBA rows. Masks are row-major bytes, 255 for kept and 0 for removed, so pixel
 * (x, y) sits at y * width + x. The helpers that edit a mask do so in place, so several tests keep
 * the drawn mask and work on a copy.
 */
#include "ai/background/removal_mask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace qor {
namespace {

// A mask from rows of '#' (kept) and '.' (removed).
std::vector<std::uint8_t> mask_from(const std::vector<std::string>& rows) {
  std::vector<std::uint8_t> mask;
  for (const auto& row : rows) {
    for (const char c : row) mask.push_back(c == '#' ? 255 : 0);
  }
  return mask;
}

// All pixels get the same colour, so a test can see whether a removed pixel lost its colour along
// with its alpha.
std::vector<std::uint8_t> rgba_with_alphas(const std::vector<std::uint8_t>& alphas) {
  std::vector<std::uint8_t> rgba;
  for (const auto a : alphas) rgba.insert(rgba.end(), {200, 100, 50, a});
  return rgba;
}

TEST(RemovalMaskTest, FloodVisitsTheComponentInStackOrderAndReportsBorder) {
  const auto mask = mask_from({"....",
                               ".##.",
                               ".#..",
                               "...."});
  std::vector<std::uint8_t> visited;
  std::vector<std::size_t> component;
  EXPECT_FALSE(flood_mask_component_with_border(mask, 4, 4, 5, 255, visited, component));
  // The stack pops the last pushed neighbour first: below (9) before right (6).
  EXPECT_EQ(component, (std::vector<std::size_t>{5, 9, 6}));
  // Visited pixels are not collected again; the seed is taken whatever its value.
  flood_mask_component(mask, 4, 4, 0, 0, visited, component);
  EXPECT_EQ(component.size(), 13u);
  // The call above marked the outside region. Without this reset a new flood from pixel 0 would
  // find its neighbours already visited.
  visited.assign(16, 0);
  EXPECT_TRUE(flood_mask_component_with_border(mask, 4, 4, 0, 0, visited, component));
}

TEST(RemovalMaskTest, SpecksUpToTheLimitAreRemoved) {
  const auto mask = mask_from({"##...",
                               "##...",
                               ".....",
                               "...#.",
                               "....."});
  struct Case {
    std::int32_t limit;
    std::size_t kept;
  };
  // The block has 4 pixels and the speck has 1. Limit 4 clears both, limit 3 just the speck, and
  // zero or a negative limit changes nothing.
  for (const auto& c : {Case{4, 0}, Case{3, 4}, Case{0, 5}, Case{-1, 5}}) {
    auto m = mask;
    remove_mask_specks(m, 5, 5, c.limit);
    EXPECT_EQ(static_cast<std::size_t>(std::count(m.begin(), m.end(), 255)), c.kept) << c.limit;
    if (c.kept == 4) {
      EXPECT_EQ(m[18], 0);
    }
  }
}

TEST(RemovalMaskTest, EnclosedHolesUpToTheLimitAreFilled) {
  const auto mask = mask_from({".......",
                               ".#####.",
                               ".#...#.",
                               ".#...#.",
                               ".#...#.",
                               ".#####.",
                               "......."});
  auto m = mask;
  // The hole is 3 x 3 = 9 pixels, so a limit of 8 leaves it and 9 fills it. With the ring's 16
  // pixels that makes 25.
  fill_mask_holes(m, 7, 7, 8);
  EXPECT_EQ(m, mask);
  fill_mask_holes(m, 7, 7, 9);
  EXPECT_EQ(m[3 * 7 + 3], 255);
  EXPECT_EQ(std::count(m.begin(), m.end(), 255), 25);
  // The outside region touches the edge and is never filled, however large the limit.
  fill_mask_holes(m, 7, 7, 100000);
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(std::count(m.begin(), m.end(), 255), 25);
}

TEST(RemovalMaskTest, LargestComponentKeepsTheFirstOnATie) {
  const auto mask = mask_from({".....#####",
                               ".....#####",
                               "..........",
                               "#####.....",
                               "#####....#"});
  auto m = mask;
  // Both blocks have 10 pixels, and the upper right one comes first in row order. The other block
  // goes, and so does the lone corner pixel.
  keep_largest_mask_component(m, 10, 5);
  EXPECT_EQ(m, mask_from({".....#####",
                          ".....#####",
                          "..........",
                          "..........",
                          ".........."}));
  std::vector<std::uint8_t> empty(6, 0);
  keep_largest_mask_component(empty, 3, 2);
  EXPECT_EQ(empty, std::vector<std::uint8_t>(6, 0));
}

TEST(RemovalMaskTest, ErosionTreatsOutsideAsRemoved) {
  auto full = std::vector<std::uint8_t>(9, 255);
  // Every pixel but the centre has a neighbour outside the image. If outside counted as kept, the
  // mask would come back whole.
  erode_mask(full, 3, 3, 1);
  EXPECT_EQ(full, mask_from({"...", ".#.", "..."}));
  std::vector<std::uint8_t> single{255};
  erode_mask(single, 1, 1, 1);
  EXPECT_EQ(single[0], 0);
  // Radius 2 is a disc: (2, 2) keeps its pixel although the corner (0, 0),
  // two steps off on both axes, is removed.
  auto disc = mask_from({".######",
                         "#######",
                         "#######",
                         "#######",
                         "#######",
                         "#######",
                         "#######"});
  // Pixel (2, 2) is at squared distance 2 * 2 + 2 * 2 = 8 from the corner, beyond 2 * 2 = 4. A
  // square window would have cleared it.
  erode_mask(disc, 7, 7, 2);
  EXPECT_EQ(disc, mask_from({".......",
                             ".......",
                             "..###..",
                             "..###..",
                             "..###..",
                             ".......",
                             "......."}));
  auto untouched = mask_from({"#.", "##"});
  erode_mask(untouched, 2, 2, 0);
  EXPECT_EQ(untouched, mask_from({"#.", "##"}));
}

TEST(RemovalMaskTest, HintsForceMaskAndPlanesOnlyWhenSizesMatch) {
  BackgroundRemovalSettings s;
  s.hint_mask_width = 2;
  s.hint_mask_height = 2;
  // 1 forces a pixel to kept, 2 to removed, and 0 leaves it as it was.
  s.hint_mask = {1, 2, 1, 0};
  auto mask = mask_from({"#.", ".#"});
  std::vector<float> soft{0.2f, 0.7f, 0.4f, 0.5f};
  // The result counts changed mask pixels. Pixels 0 and 1 already agreed with their hints, so just
  // pixel 2 counts, though three soft values moved.
  EXPECT_EQ(apply_hint_mask_to_mask(mask, &soft, s, 2, 2), 1u);
  EXPECT_EQ(mask, mask_from({"#.", "##"}));
  EXPECT_EQ(soft, (std::vector<float>{1.0f, 0.0f, 1.0f, 0.5f}));

  std::vector<float> probability{1.0f, 0.3f, std::numeric_limits<float>::quiet_NaN(), 0.5f};
  // Here 0.3 and the NaN change, giving 2. A NaN left behind would fail the next comparison, since
  // NaN equals nothing.
  EXPECT_EQ(apply_hint_mask_to_probability(probability, s, 2, 2), 2u);
  EXPECT_EQ(probability, (std::vector<float>{1.0f, 0.0f, 1.0f, 0.5f}));

  auto other = mask_from({"#.#.", "#.#."});
  EXPECT_EQ(apply_hint_mask_to_mask(other, nullptr, s, 4, 2), 0u);
  EXPECT_EQ(other, mask_from({"#.#.", "#.#."}));
  std::vector<float> wide(8, 0.5f);
  EXPECT_EQ(apply_hint_mask_to_probability(wide, s, 4, 2), 0u);
}

TEST(RemovalMaskTest, SoftRampAndFinishing) {
  EXPECT_EQ(soft_edge_alpha(0.0f, 191), 191);
  // The ramp runs from the minimum to 255, with its position clamped to 0..1: 191 + 0.5 * 64 =
  // 223.
  EXPECT_EQ(soft_edge_alpha(0.5f, 191), 223);
  EXPECT_EQ(soft_edge_alpha(1.0f, 191), 255);
  EXPECT_EQ(soft_edge_alpha(-3.0f, 191), 191);
  EXPECT_EQ(soft_edge_alpha(7.0f, 200), 255);

  BackgroundRemovalSettings soft;
  auto rgba = rgba_with_alphas({100, 100, 0, 191, 255});
  const std::vector<float> probability{0.6f, 0.4f, 0.9f, 0.0f, 0.0f};
  // The plane settles the weak alphas of 100: probability 0.6 lifts the first to 191, 0.4 clears
  // the second, colour included. Alpha 0 stays removed despite 0.9, and 191 and 255 stay despite
  // 0.
  finish_background_alpha(rgba, 5, 1, soft, &probability);
  EXPECT_EQ(rgba, (std::vector<std::uint8_t>{200, 100, 50, 191, 0, 0, 0, 0, 0, 0, 0, 0, 200, 100, 50, 191,
                                             200, 100, 50, 255}));
  auto no_plane = rgba_with_alphas({100});
  finish_background_alpha(no_plane, 1, 1, soft, nullptr);
  EXPECT_EQ(no_plane, (std::vector<std::uint8_t>{0, 0, 0, 0}));

  BackgroundRemovalSettings hard;
  hard.alpha_mode = BackgroundEdgeMode::hard_binary;
  auto binary = rgba_with_alphas({200, 150, 255});
  finish_background_alpha(binary, 3, 1, hard, nullptr);
  EXPECT_EQ(binary, (std::vector<std::uint8_t>{200, 100, 50, 255, 0, 0, 0, 0, 200, 100, 50, 255}));

  // A buffer that does not fit the size is left alone.
  auto odd = rgba_with_alphas({100, 100});
  finish_background_alpha(odd, 3, 1, soft, nullptr);
  EXPECT_EQ(odd, rgba_with_alphas({100, 100}));
}

TEST(RemovalMaskTest, CountsAlphaClassesPerMode) {
  const auto rgba = rgba_with_alphas({0, 120, 191, 254, 255});
  struct Case {
    BackgroundEdgeMode mode;
    std::int32_t min_edge_alpha;
    std::uint64_t zero, weak, edge, solid;
  };
  // A minimum of 100 still counts 120 as weak, so the minimum in use is higher than the one asked
  // for. At 254, 191 turns weak too. Hard mode has no edge class: 120, 191 and 254 are weak.
  for (const auto& c : {Case{BackgroundEdgeMode::qor_safe_soft_edge, 100, 1, 1, 2, 1},
                        Case{BackgroundEdgeMode::qor_safe_soft_edge, 254, 1, 2, 1, 1},
                        Case{BackgroundEdgeMode::hard_binary, 191, 1, 3, 0, 1}}) {
    const auto stats = count_background_alpha(rgba, 5, 1, c.mode, c.min_edge_alpha);
    EXPECT_EQ(stats.alpha_zero, c.zero);
    EXPECT_EQ(stats.alpha_weak, c.weak) << c.min_edge_alpha;
    EXPECT_EQ(stats.alpha_edge, c.edge) << c.min_edge_alpha;
    EXPECT_EQ(stats.alpha_solid, c.solid);
  }
  // 2 x 2 needs 16 bytes and the buffer has 20, so nothing is counted.
  const auto none = count_background_alpha(rgba, 2, 2, BackgroundEdgeMode::qor_safe_soft_edge, 191);
  EXPECT_EQ(none.alpha_zero + none.alpha_weak + none.alpha_edge + none.alpha_solid, 0u);
}

}  // namespace
}  // namespace qor
