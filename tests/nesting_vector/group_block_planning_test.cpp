#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "nesting/vector/internal/group_block_planning.h"
#include "support/placement_fixtures.h"
#include "support/vector_nesting_fixtures.h"

namespace qor {
namespace {

using test::placed_box;
using test::set_of;

// n boxes w x h in one row at height y, from x0 on, `pitch` apart.
std::vector<VectorNestingPlacement> row(const std::string& prefix, std::size_t n, double y, double x0, double pitch,
                                        double w = 1.0, double h = 1.0) {
  std::vector<VectorNestingPlacement> out;
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(placed_box(prefix + std::to_string(100 + i), x0 + pitch * double(i), y, w, h));
  }
  return out;
}

VectorNestingSheet sheet_of(std::vector<std::vector<VectorNestingPlacement>> rows) {
  std::vector<VectorNestingPlacement> all;
  for (auto& r : rows) all.insert(all.end(), r.begin(), r.end());
  return set_of(std::move(all));
}

struct Plan {
  std::vector<std::size_t> sizes;
  std::uint64_t compound = 0;
  std::uint64_t ordered = 0;
  std::vector<VectorNestingSheet> blocks;
};

Plan plan(const VectorNestingSheet& sheet, double gap = 0.25) {
  Plan p;
  p.blocks = plan_group_blocks(sheet, gap, p.compound, p.ordered);
  for (const VectorNestingSheet& b : p.blocks) {
    p.sizes.push_back(b.placements.size());
    const PolygonBounds bb = placement_set_bounds(b);
    EXPECT_TRUE(bb.valid);
    EXPECT_NEAR(bb.min_x, 0.0, 1e-12);
    EXPECT_NEAR(bb.min_y, 0.0, 1e-12);
    EXPECT_NEAR(b.used_length, bb.max_y, 1e-12);
  }
  return p;
}

using Sizes = std::vector<std::size_t>;

TEST(GroupBlockPlanning, SmallSheetsStayWhole) {
  const VectorNestingSheet three = sheet_of({row("a", 3, 2, 5, 2)});
  const Plan p = plan(three);
  ASSERT_EQ(p.blocks.size(), 1u);
  const VectorNestingSheet expected = normalize_placement_set(three);
  EXPECT_TRUE(test::bounds_equal(p.blocks[0].placements[2].bounds, expected.placements[2].bounds));
  EXPECT_EQ(p.blocks[0].used_length, expected.used_length);

  // Six placements, only three with a usable layout box.
  VectorNestingSheet sheet = sheet_of({row("a", 3, 0, 0, 2), row("b", 3, 3, 0, 2)});
  for (std::size_t i = 3; i < 6; ++i) sheet.placements[i] = VectorNestingPlacement{};
  EXPECT_EQ(plan(sheet).sizes, Sizes{6});
}

TEST(GroupBlockPlanning, CompoundRowsByCountAndWidthRatio) {
  struct Case {
    const char* what;
    std::size_t second;  // placements in the middle row
    double second_pitch;
    Sizes sizes;
    std::uint64_t compound;
  };
  // Rows of 5 (width 9) around a middle row; the middle row's width is
  // (second - 1) * pitch + 1.
  const Case cases[] = {
      {"ratio 0.5", 2, 3.5, {7, 5}, 1},
      {"ratio 0.9", 2, 7.1, {5, 1, 1, 5}, 0},
      {"5 beside 4", 4, 2.0, {5, 1, 1, 1, 1, 5}, 0},
  };
  for (const Case& c : cases) {
    const Plan p = plan(sheet_of({row("a", 5, 0, 0, 2), row("b", c.second, 2, 0, c.second_pitch),
                                  row("c", 5, 4, 0, 2)}));
    EXPECT_EQ(p.sizes, c.sizes) << c.what;
    EXPECT_EQ(p.compound, c.compound) << c.what;
    EXPECT_EQ(p.ordered, 0u) << c.what;
  }
}

TEST(GroupBlockPlanning, CompoundOfTheOnlyTwoRowsFallsBackToOrderedChunks) {
  const Plan p = plan(sheet_of({row("a", 5, 0, 0, 2), row("b", 2, 2, 0, 3.5)}));
  EXPECT_EQ(p.compound, 1u);
  // 7 placements, about 3 / 1.25 = 2 rows: runs of 4 and 3.
  EXPECT_EQ(p.sizes, (Sizes{4, 3}));
  EXPECT_EQ(p.ordered, 2u);
}

TEST(GroupBlockPlanning, ShortRowsAreCutIntoChunks) {
  const Plan p = plan(sheet_of({row("a", 4, 0, 0, 2), row("b", 4, 2, 0, 2), row("c", 2, 4, 0, 2)}));
  EXPECT_EQ(p.sizes, (Sizes{4, 4, 1, 1}));
  // Chunk sizes of a short row beside a longest row of 20: 2 for 7 to 12, 3 from 13.
  EXPECT_EQ(plan(sheet_of({row("a", 20, 0, 0, 1.5, 1), row("b", 8, 2, 0, 4)})).sizes, (Sizes{20, 2, 2, 2, 2}));
  EXPECT_EQ(plan(sheet_of({row("a", 20, 0, 0, 1.5, 1), row("b", 13, 2, 0, 2.4)})).sizes,
            (Sizes{20, 3, 3, 3, 3, 1}));
  // Beside a longest row of 3 nothing is cut.
  EXPECT_EQ(plan(sheet_of({row("a", 3, 0, 0, 2), row("b", 2, 2, 0, 2)})).sizes, (Sizes{3, 2}));
}

TEST(GroupBlockPlanning, LongWideRowsAreChunked) {
  // A row of 40 boxes 39.5 wide, and two boxes whose right end sets the sheet width.
  auto sheet = [](double right) {
    return sheet_of({row("a", 40, 0, 0, 1, 0.5), row("b", 2, 2, right - 2, 1.5, 0.5)});
  };
  EXPECT_EQ(plan(sheet(70)).sizes, (Sizes{8, 8, 8, 8, 8, 1, 1}));  // 56 % of the width
  EXPECT_EQ(plan(sheet(79)).sizes, (Sizes{40, 1, 1}));             // 50 %
  // 49 and 81 placements go in chunks of 10 and 12.
  EXPECT_EQ(plan(sheet_of({row("a", 49, 0, 0, 1, 0.5), row("b", 2, 2, 60, 1.5, 0.5)})).sizes,
            (Sizes{10, 10, 10, 10, 9, 1, 1}));
  EXPECT_EQ(plan(sheet_of({row("a", 81, 0, 0, 1, 0.5), row("b", 2, 2, 100, 1.5, 0.5)})).sizes,
            (Sizes{12, 12, 12, 12, 12, 12, 9, 1, 1}));
}

TEST(GroupBlockPlanning, RowMembersSortedByLayoutXThenId) {
  // Stored right to left; ids of the two boxes at equal x decide their order.
  std::vector<VectorNestingPlacement> a = row("a", 5, 0, 0, 2);
  std::reverse(a.begin(), a.end());
  a[4].name = "z";
  VectorNestingPlacement twin = placed_box("m", 0, 0, 1, 1);
  std::vector<VectorNestingPlacement> b = row("b", 5, 2, 0, 2);
  const Plan p = plan(sheet_of({a, {twin}, b}));
  ASSERT_EQ(p.sizes, (Sizes{6, 5}));
  EXPECT_EQ(p.blocks[0].placements[0].name, "m");
  EXPECT_EQ(p.blocks[0].placements[1].name, "z");
  EXPECT_EQ(p.blocks[0].placements[5].name, "a104");
}

TEST(GroupBlockPlanning, OneRowGivesOrderedChunksOrStaysWhole) {
  EXPECT_EQ(plan(sheet_of({row("a", 10, 0, 0, 2)})).sizes, Sizes{10});
  // A tall part and nine short ones in one row: average height 1.3, sheet
  // height 4, about 3 rows, so 3 runs of 4, 4 and 2.
  std::vector<VectorNestingPlacement> parts{placed_box("tall", 0, 0, 1, 4)};
  for (VectorNestingPlacement& p : row("a", 9, 1.5, 2, 2)) parts.push_back(p);
  const Plan p = plan(set_of(parts));
  EXPECT_EQ(p.sizes, (Sizes{4, 4, 2}));
  EXPECT_EQ(p.ordered, 3u);
  EXPECT_EQ(p.blocks[0].placements[0].name, "tall");
}

TEST(GroupBlockPlanning, OrderedChunksNeedTwoPartsPerEstimatedRow) {
  std::vector<VectorNestingSheet> blocks;
  std::uint64_t ordered = 0;
  // 1 x 1 boxes over a height of 3.75 with gap 0.25: 3 rows estimated.
  std::vector<VectorNestingPlacement> parts;
  for (int i = 0; i < 10; ++i) parts.push_back(placed_box("p" + std::to_string(i), 2.0 * i, (i % 4) * 0.9167, 1, 1));
  const VectorNestingSheet ten = set_of(parts);
  ASSERT_TRUE(split_into_ordered_chunks(ten, 0.25, blocks, ordered));
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[2].placements.size(), 2u);
  EXPECT_EQ(blocks[2].placements[0].name, "p8");
  EXPECT_EQ(ordered, 3u);
  parts.resize(5);
  EXPECT_FALSE(split_into_ordered_chunks(set_of(parts), 0.25, blocks, ordered));
  EXPECT_EQ(ordered, 3u);
}

TEST(GroupBlockPlanning, LayoutBoxFromFrameAnchorOrRings) {
  VectorNestingPlacement p = placed_box("a", 1, 1, 2, 3);
  p.rect_x = 0.5;
  p.rect_w = 4;
  EXPECT_TRUE(test::bounds_equal(placement_layout_bounds(p), {0.5, 1, 4.5, 4, true}));
  // No frame height: a box at the anchor, the frame's width and the rings' height.
  p.rect_h = 0;
  p.x = 10;
  p.y = 20;
  EXPECT_TRUE(test::bounds_equal(placement_layout_bounds(p), {10, 20, 14, 23, true}));
  // No frame at all and no finite anchor: the rings' own box.
  p.rect_w = 0;
  p.x = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(test::bounds_equal(placement_layout_bounds(p), {1, 1, 3, 4, true}));
  EXPECT_FALSE(placement_layout_bounds(VectorNestingPlacement{}).valid);
}

TEST(GroupBlockPlanning, EmitDropsEmptyListsAndNormalises) {
  std::vector<VectorNestingSheet> blocks;
  emit_group_block(blocks, {});
  EXPECT_TRUE(blocks.empty());
  emit_group_block(blocks, {placed_box("a", 3, 4, 1, 2)});
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].placements[0].bounds.min_x, 0.0);
  EXPECT_EQ(blocks[0].used_length, 2.0);
}

}  // namespace
}  // namespace qor
