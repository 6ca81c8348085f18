#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nesting/vector/internal/block_outline.h"
#include "nesting/vector/internal/group_block_layout.h"
#include "support/placement_fixtures.h"

namespace qor {
namespace {

using test::box_ring;
using test::placed_box;
using test::placed_rings;
using test::set_of;

struct Outline {
  Polygon ring;
  std::uint64_t loops = 0;
  bool hull = false;
};

Outline outline_of(const VectorNestingSheet& set, std::size_t limit = 40) {
  Outline o;
  o.hull = true;
  o.loops = 99;
  o.ring = trace_block_outline(normalize_placement_set(set), limit, o.loops, o.hull);
  return o;
}

bool is_rectangle(const Polygon& ring, double w, double h) {
  if (ring.size() != 4) return false;
  for (const PointD& p : ring) {
    const bool x_ok = std::fabs(p.x) < 1e-9 || std::fabs(p.x - w) < 1e-9;
    const bool y_ok = std::fabs(p.y) < 1e-9 || std::fabs(p.y - h) < 1e-9;
    if (!x_ok || !y_ok) return false;
  }
  return std::fabs(std::fabs(polygon_signed_area(ring)) - w * h) < 1e-9;
}

TEST(BlockOutline, OneMemberGridAndItsCorners) {
  const VectorNestingSheet set = set_of({placed_box("a", 0, 0, 10, 2)});
  std::vector<RowSpan> spans;
  const OccupancyGrid g = block_occupancy_grid(set, spans);
  EXPECT_EQ(g.cols, 44);
  EXPECT_EQ(g.rows, 9);
  EXPECT_EQ(spans.size(), 9u);
  const Outline o = outline_of(set);
  EXPECT_EQ(o.loops, 1u);
  EXPECT_FALSE(o.hull);
  EXPECT_TRUE(is_rectangle(o.ring, 10, 2));
  // Grid sizes stay within 8 and 64 cells a side.
  EXPECT_EQ(block_occupancy_grid(set_of({placed_box("a", 0, 0, 100, 1)}), spans).rows, 8);
  EXPECT_EQ(block_occupancy_grid(set_of({placed_box("a", 0, 0, 3, 3)}), spans).cols, 44);
}

TEST(BlockOutline, RingsAreRelativeToTheBlockCorner) {
  // An L of two members, away from the origin; the outline is the L itself.
  const VectorNestingSheet set = set_of({placed_box("a", 5, 5, 4, 1), placed_box("b", 5, 6, 1, 3)});
  Outline o;
  o.ring = trace_block_outline(set, 40, o.loops, o.hull);
  EXPECT_EQ(o.loops, 1u);
  EXPECT_EQ(o.ring.size(), 6u);
  const PolygonBounds b = polygon_bounds(o.ring);
  EXPECT_NEAR(b.min_x, 0.0, 1e-9);
  EXPECT_NEAR(b.max_x, 4.0, 1e-9);
  EXPECT_NEAR(b.max_y, 4.0, 1e-9);
  EXPECT_NEAR(std::fabs(polygon_signed_area(o.ring)), 7.0, 1e-9);
}

TEST(BlockOutline, IslandsGiveTheStaircase) {
  const VectorNestingSheet set = set_of({placed_box("a", 0, 0, 2, 2), placed_box("b", 6, 4, 2, 2)});
  const Outline o = outline_of(set);
  EXPECT_EQ(o.loops, 2u);
  EXPECT_FALSE(o.hull);
  ASSERT_GE(o.ring.size(), 3u);
  EXPECT_LE(o.ring.size(), 40u);
  const PolygonBounds b = polygon_bounds(o.ring);
  EXPECT_NEAR(b.max_x, 8.0, 1e-9);
  EXPECT_NEAR(b.max_y, 6.0, 1e-9);
  // Down the left ends of the rows first: the first point is the top-left corner.
  EXPECT_NEAR(o.ring.front().x, 0.0, 1e-9);
  EXPECT_NEAR(o.ring.front().y, 0.0, 1e-9);
}

TEST(BlockOutline, CornerContactIsWalkedAsOneLoop) {
  // Cells touching at one corner share a vertex with two leaving edges; the
  // one added last is followed, so both squares make one closed loop.
  const Outline o = outline_of(set_of({placed_box("a", 0, 0, 1, 1), placed_box("b", 1, 1, 1, 1)}));
  EXPECT_EQ(o.loops, 1u);
  EXPECT_FALSE(o.hull);
  EXPECT_GE(o.ring.size(), 3u);
}

TEST(BlockOutline, WithoutRingsTheBoundingRectangle) {
  VectorNestingPlacement p;
  p.bounds = {1, 1, 4, 3, true};
  const VectorNestingSheet set = set_of({p});
  const Outline o = outline_of(set);
  EXPECT_EQ(o.loops, 0u);
  EXPECT_TRUE(is_rectangle(o.ring, 3, 2));
  std::uint64_t count = 7, vertices = 7;
  EXPECT_TRUE(block_collision_components(normalize_placement_set(set), 40, 12, count, vertices).empty());
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(vertices, 0u);
  EXPECT_TRUE(outline_of(VectorNestingSheet{}).ring.empty());
  EXPECT_TRUE(outline_of(set_of({placed_box("flat", 0, 0, 3, 0)})).ring.empty());
}

TEST(BlockOutline, PointInSetUsesBoundariesAndSkipsEmptyRings) {
  const PolygonSet rings{{}, box_ring(0, 0, 1, 1), box_ring(3, 0, 1, 1)};
  EXPECT_TRUE(point_in_polygon_set({1.0, 0.5}, rings));
  EXPECT_TRUE(point_in_polygon_set({3.5, 0.5}, rings));
  EXPECT_FALSE(point_in_polygon_set({2.0, 0.5}, rings));
}

TEST(BlockComponents, TheLargestTwelveShareTheBudget) {
  std::vector<VectorNestingPlacement> members;
  for (int i = 0; i < 20; ++i) {
    // Circles of growing radius, stored smallest first.
    Polygon circle;
    const double r = 0.1 + 0.02 * i;
    for (int k = 0; k < 24; ++k) circle.push_back({3.0 * i + r * std::cos(M_PI * k / 12), r * std::sin(M_PI * k / 12)});
    members.push_back(placed_rings("c" + std::to_string(i), {circle}));
  }
  members.push_back(placed_rings("speck", {{{0, 5}, {1e-5, 5}, {0, 5 + 1e-5}}}));  // area 5e-11
  const VectorNestingSheet set = normalize_placement_set(set_of(members));
  std::uint64_t count = 0, vertices = 0;
  const PolygonSet parts = block_collision_components(set, 40, 12, count, vertices);
  ASSERT_EQ(parts.size(), 12u);
  EXPECT_EQ(count, 12u);
  // Largest first: circles 19 down to 8 (centre of circle i at 3 i + 0.1 from the block corner).
  std::uint64_t sum = 0;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    sum += parts[k].size();
    EXPECT_GE(parts[k].size(), 3u);
    const double centre = (polygon_bounds(parts[k]).min_x + polygon_bounds(parts[k]).max_x) / 2;
    EXPECT_NEAR(centre, 3.0 * double(19 - k) + 0.1, 0.05) << k;
  }
  EXPECT_EQ(vertices, sum);
  EXPECT_LE(sum, 60u);  // the budget of max(40, 5 x 12)

  // One ring of positive area beside a speck: only the ring is a component; with a
  // budget of 40 it keeps all its 24 points.
  const VectorNestingSheet two = normalize_placement_set(set_of({members[19], members.back()}));
  const PolygonSet one = block_collision_components(two, 40, 12, count, vertices);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(vertices, 24u);
}

GroupBlockContext context(double sheet_w, double max_length, GroupBlockCounters* counters = nullptr) {
  GroupBlockContext c;
  c.sheet_w = sheet_w;
  c.max_length = max_length;
  c.counters = counters;
  return c;
}

std::vector<double> angles(const GroupBlock& b) {
  std::vector<double> out;
  for (const GroupBlockOrientation& o : b.orientations) out.push_back(o.angle);
  return out;
}

TEST(GroupBlockLayout, CancelledBuildAppendsNothing) {
  GroupBlockCounters counters;
  GroupBlockContext c = context(24, 100, &counters);
  c.cancel = [] { return true; };
  std::vector<GroupBlock> blocks;
  layout_group_block(c, blocks, set_of({placed_box("a", 0, 0, 2, 2)}), true);
  EXPECT_TRUE(blocks.empty());
  EXPECT_EQ(counters.block_contours, 0u);
}

TEST(GroupBlockLayout, WideBlockTurnsAQuarter) {
  GroupBlockCounters counters;
  std::vector<GroupBlock> blocks(2);
  layout_group_block(context(24, 100, &counters), blocks, set_of({placed_box("a", 3, 4, 30, 10)}), true);
  ASSERT_EQ(blocks.size(), 3u);
  const GroupBlock& b = blocks.back();
  EXPECT_EQ(b.index, 2u);
  EXPECT_EQ(angles(b), (std::vector<double>{90, 270}));
  EXPECT_NEAR(b.width, 10.0, 1e-9);
  EXPECT_NEAR(b.height, 30.0, 1e-9);
  EXPECT_NEAR(b.area, 300.0, 1e-6);
  EXPECT_EQ(b.orientations[1].angle_distance, 90.0);
  EXPECT_EQ(b.members.placements[0].bounds.min_x, 0.0);  // members in normal form, not turned
  EXPECT_NEAR(placement_set_bounds(b.orientations[0].members).min_y, 0.0, 1e-12);
  EXPECT_EQ(counters.orientation_variants, 2u);
  EXPECT_EQ(counters.block_contours, 1u);
  EXPECT_EQ(counters.block_vertices, 4u);
  EXPECT_EQ(counters.block_loops, 1u);
  EXPECT_EQ(counters.block_components, 1u);
  EXPECT_EQ(counters.block_component_vertices, 4u);
  EXPECT_EQ(b.outline_vertices, 4u);
  EXPECT_EQ(b.component_count, 1u);
}

TEST(GroupBlockLayout, SquareBlockOrientationOrder) {
  std::vector<GroupBlock> blocks;
  layout_group_block(context(24, 100), blocks, set_of({placed_box("a", 0, 0, 5, 5)}), true);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(angles(blocks[0]), (std::vector<double>{0, 90, 270, 180}));
  // A lower height wins before the angle.
  blocks.clear();
  layout_group_block(context(24, 100), blocks, set_of({placed_box("a", 0, 0, 6, 5)}), false);
  EXPECT_EQ(angles(blocks[0]), (std::vector<double>{0, 180, 90, 270}));
}

TEST(GroupBlockLayout, TooLongEverywhereIsDroppedButCounted) {
  GroupBlockCounters counters;
  std::int64_t t = 0;
  GroupBlockContext c = context(24, 20, &counters);
  c.clock_ns = [&t] { return t += 3500000; };
  std::vector<GroupBlock> blocks;
  layout_group_block(c, blocks, set_of({placed_box("a", 0, 0, 22, 21), placed_box("b", 0, 21, 1, 1)}), true);
  EXPECT_TRUE(blocks.empty());
  EXPECT_EQ(counters.block_contours, 1u);
  EXPECT_GE(counters.block_components, 2u);
  EXPECT_EQ(counters.block_contour_ms, 3u);  // 3.5 ms, truncated
  EXPECT_EQ(counters.orientation_variants, 0u);
}

// A 4 in square design whose collision ring is grown by 0.15 on every side,
// as the contour backend places it.
VectorNestingPlacement grown_square(double x, double y) {
  VectorNestingPlacement p = placed_box("grown", x, y, 4, 4);
  p.id = "design";
  p.placement_polygons = {box_ring(x - 0.15, y - 0.15, 4.3, 4.3)};
  p.bounds = multi_polygon_bounds(p.placement_polygons);
  return p;
}

TEST(GroupBlockLayout, GrownOutlinesMayPassTheSheetSidesByTheAllowance) {
  struct Case {
    double allowance;
    bool fits;
  };
  // On a 4 in sheet: the drawn square fits, its grown ring only when it may
  // reach 0.15 past each side.
  for (const Case& k : {Case{0.0, false}, Case{0.1, false}, Case{0.15, true}, Case{0.2, true}}) [&] {
    SCOPED_TRACE(k.allowance);
    GroupBlockContext c = context(4, 10);
    c.side_allowance = k.allowance;
    std::vector<VectorNestingUnplaced> left_out;
    c.left_out = &left_out;
    std::vector<GroupBlock> blocks;
    layout_group_block(c, blocks, set_of({grown_square(0, 0)}), false);
    ASSERT_EQ(blocks.size(), k.fits ? 1u : 0u);
    if (!k.fits) {
      // Never lost without a word: the members are reported with the reason.
      ASSERT_EQ(left_out.size(), 1u);
      EXPECT_EQ(left_out[0].name, "grown");
      EXPECT_EQ(left_out[0].id, "design");
      EXPECT_EQ(left_out[0].reason, kGroupBlockTooLargeReason);
      return;
    }
    EXPECT_TRUE(left_out.empty());
    EXPECT_EQ(blocks[0].orientations.size(), 4u);
    // On an empty sheet the drawn square may start at the left edge, not before it.
    const VectorNestingSheet& members = blocks[0].members;  // grown ring from (0, 0)
    EXPECT_TRUE(block_fits_at({}, members, 4, 10, -0.15, 0, 0.1, k.allowance));
    EXPECT_FALSE(block_fits_at({}, members, 4, 10, -0.16, 0, 0.1, k.allowance));
    EXPECT_FALSE(block_fits_at({}, members, 4, 10, -0.14, 0, 0.1, k.allowance));
  }();
}

TEST(GroupBlockLayout, ZeroMaximumLengthStillTakesThinBlocks) {
  std::vector<GroupBlock> blocks;
  layout_group_block(context(24, 0), blocks, set_of({placed_box("a", 0, 0, 5, 0.01)}), false);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(angles(blocks[0]), (std::vector<double>{0, 180}));
  layout_group_block(context(24, 0), blocks, set_of({placed_box("a", 0, 0, 5, 0.0101)}), false);
  EXPECT_EQ(blocks.size(), 1u);
}

}  // namespace
}  // namespace qor
