// The block solver: when an attempt runs, the nester's blocks rebuilt from
// their members, and the block ids it reads back.
#include "nesting/vector/internal/group_block_solver.h"

#include "nesting/geometry/polygon_predicates.h"
#include "support/placement_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qor {
namespace {

using test::placed_box;
using test::plain_box_block;
using test::set_of;

struct SolverFixture {
  gui::ExperimentalContourBackendRequest request;
  gui::ExperimentalContourBackendCallbacks callbacks;
  SolverFixture() {
    request.sheet_w = 20;
    request.max_length = 100;
    request.gap = 0.25;
    request.max_candidates = 100;  // raised to 3500 for blocks
  }
  GroupedBackendContext context() const { return make_grouped_backend_context(request, callbacks); }
};

// A regular ring of `sides` points at radius r about (cx, cy).
Polygon regular_ring(double cx, double cy, double r, int sides) {
  Polygon ring;
  for (int k = 0; k < sides; ++k) {
    const double t = (k + 0.5) * 2.0 * 3.141592653589793 / sides;
    ring.push_back({cx + r * std::cos(t), cy + r * std::sin(t)});
  }
  return ring;
}

// A square of side 2 r at (x, y) with its corners cut c deep.
Polygon chamfered_square(double x, double y, double r, double c) {
  const double s = 2 * r;
  return {{x + c, y},     {x + s - c, y},     {x + s, y + c}, {x + s, y + s - c},
          {x + s - c, y + s}, {x + c, y + s}, {x, y + s - c}, {x, y + c}};
}

// How far the farthest point of the block's members lies outside the ring.
double farthest_outside(const GroupBlock& block, const Polygon& ring) {
  double worst = 0.0;
  for (const VectorNestingPlacement& p : block.members.placements) {
    for (const Polygon& member : p.polygons) {
      for (const PointD& v : member) {
        if (point_in_polygon(ring, v, 1)) continue;
        double d = std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < ring.size(); ++i) {
          d = std::min(d, point_segment_distance_sq(v, ring[i], ring[(i + 1) % ring.size()]));
        }
        worst = std::max(worst, std::sqrt(d));
      }
    }
  }
  return worst;
}

TEST(GroupBlockSolver, BlockShapeHoldsItsMembers) {
  // Rows of rounded parts as a group's own nest lays them out on a 23 in
  // sheet. The gaps between the parts are notches in the outline; the shape
  // the nester gets must fill them rather than cut off the parts' sides,
  // or the nester puts blocks into each other and the rebuild has to push
  // them apart (or gives up). Only the outline's grid may miss a sliver.
  struct Case {
    const char* what;
    int per_row;
    int rows;
    double radius;
    int sides;  // 0: a square with cut corners
    double pitch;
    double chamfer = 0.0;
  };
  const Case cases[] = {{"five cut squares", 5, 1, 1.535, 0, 3.43, 0.76},
                        {"five small cut squares", 5, 1, 0.485, 0, 1.29, 0.27},
                        {"five octagons", 5, 1, 1.65, 8, 3.55},
                        {"five 40-gons", 5, 1, 1.2, 40, 2.65},
                        {"two rows of six hexagons", 6, 2, 0.9, 6, 2.05},
                        {"seven small octagons", 7, 1, 0.55, 8, 1.35}};
  for (const Case& c : cases) [&] {
    std::vector<VectorNestingPlacement> parts;
    for (int row = 0; row < c.rows; ++row) {
      for (int i = 0; i < c.per_row; ++i) {
        const double cx = c.radius + i * c.pitch + (row % 2) * c.pitch / 2;
        const double cy = c.radius + row * c.pitch;
        parts.push_back(test::placed_rings(
            "p" + std::to_string(parts.size()),
            {c.sides > 0 ? regular_ring(cx, cy, c.radius, c.sides)
                         : chamfered_square(cx - c.radius, cy - c.radius, c.radius, c.chamfer)}));
      }
    }
    const GroupBlock block = test::group_block_of(set_of(std::move(parts)), 0, 23.0, 120.0);
    ASSERT_GE(block.outline.size(), 3u) << c.what;
    const Polygon ring = group_block_shape_ring(block);
    ASSERT_GE(ring.size(), 3u) << c.what;
    EXPECT_LE(ring.size(), 24u) << c.what;
    EXPECT_LE(farthest_outside(block, ring), 0.05) << c.what;
    const PolygonBounds b = polygon_bounds(ring);
    EXPECT_LE(b.max_x, block.width + 1e-9) << c.what;
    EXPECT_LE(b.max_y, block.height + 1e-9) << c.what;
  }();
  EXPECT_TRUE(group_block_shape_ring(GroupBlock{}).empty());

  // The traced outline of five cut-corner parts 3.07 in wide in a row, 32
  // points: each notch between two parts is 0.75 in deep. Simplifying it
  // to 24 points with a growing tolerance jumped to a four-point ring that
  // cut 0.75 in off the row's corners.
  GroupBlock row;
  row.outline = {{0.000, 0.746},  {0.762, 0.000},  {2.667, 0.000},  {3.048, 0.746},  {3.810, 0.000},  {6.097, 0.000},
                 {6.478, 0.746},  {7.240, 0.000},  {9.526, 0.000},  {9.907, 0.746},  {10.669, 0.000}, {12.956, 0.000},
                 {13.337, 0.746}, {14.099, 0.000}, {16.004, 0.000}, {16.766, 0.746}, {16.766, 2.610}, {16.004, 3.356},
                 {14.099, 3.356}, {13.718, 2.610}, {12.956, 3.356}, {10.669, 3.356}, {10.288, 2.610}, {9.526, 3.356},
                 {7.240, 3.356},  {6.859, 2.610},  {6.097, 3.356},  {3.810, 3.356},  {3.429, 2.610},  {2.667, 3.356},
                 {0.762, 3.356},  {0.000, 2.610}};
  const Polygon ring = group_block_shape_ring(row);
  EXPECT_LE(ring.size(), 24u);
  for (const PointD& p : row.outline) EXPECT_TRUE(point_in_polygon(ring, p, 1)) << p.x << ", " << p.y;
  // Filling the notches is enough: the row keeps its cut corners.
  EXPECT_LT(std::fabs(polygon_signed_area(ring)), 16.766 * 3.356 - 1.0);
}

TEST(GroupBlockIndex, Parse) {
  struct Case {
    const char* id;
    std::uint64_t index;
    bool ok;
  };
  const Case cases[] = {{"group-block-", 0, true},   {"group-block-0", 0, true},  {"group-block-42", 42, true},
                        {"group-block-3a", 0, false}, {"group-block--1", 0, false}, {"Group-block-1", 0, false},
                        {"group-bloc", 0, false},     {"", 0, false},              {"x-group-block-1", 0, false}};
  for (const Case& c : cases) {
    const auto [index, ok] = parse_group_block_index(c.id);
    EXPECT_EQ(ok, c.ok) << c.id;
    if (c.ok) {
      EXPECT_EQ(index, c.index) << c.id;
    }
  }
  EXPECT_TRUE(parse_group_block_index("group-block-99999999999999999999999").second);  // too large: out of range later
}

TEST(GroupBlockSolver, EntryChecksAndGivingUp) {
  const SolverFixture f;
  const GroupBlock a = test::group_block_of(test::box_grid(2, 3, 1, 1, 1.5, 1.5), 0);
  const GroupBlock b = test::group_block_of(set_of({placed_box("b", 0, 0, 3, 2)}), 1);
  ASSERT_GE(a.outline.size(), 3u);
  GroupBlock bare = b;
  bare.outline.clear();
  GroupBlock bare2 = a;
  bare2.outline.clear();

  EXPECT_FALSE(solve_group_block_attempt(f.context(), {a}).ran);
  EXPECT_FALSE(solve_group_block_attempt(f.context(), {bare, bare2}).ran);
  const GroupedBlockSolverAttempt partial = solve_group_block_attempt(f.context(), {a, bare});
  EXPECT_TRUE(partial.ran);
  EXPECT_FALSE(partial.candidate);
  EXPECT_FALSE(partial.cancelled);
  EXPECT_EQ(partial.boundaries, 1u);
}

TEST(GroupBlockSolver, NestsBlocksAndRebuildsTheirMembers) {
  const SolverFixture f;
  std::vector<GroupBlock> blocks{test::group_block_of(test::box_grid(2, 3, 1, 1, 1.5, 1.5), 0),
                                 test::group_block_of(set_of({placed_box("b", 0, 0, 3, 2)}), 1),
                                 test::group_block_of(test::box_grid(1, 4, 1, 2, 1.25, 0), 2)};
  const GroupedBlockSolverAttempt r = solve_group_block_attempt(f.context(), blocks);
  ASSERT_TRUE(r.ran);
  ASSERT_TRUE(r.candidate);
  EXPECT_EQ(r.boundaries, 3u);
  EXPECT_GE(r.boundary_vertices, 12u);
  EXPECT_GT(r.counters.placed, 0u);
  EXPECT_EQ(r.candidate->placed_blocks, 3u);
  EXPECT_EQ(r.candidate->placed, 6u + 1u + 4u);
  for (const VectorNestingSheet& sheet : r.candidate->sheets) {
    for (std::size_t i = 0; i < sheet.placements.size(); ++i) {
      const PolygonBounds b = placement_bounds(sheet.placements[i]);
      EXPECT_GE(b.min_x, -1e-9);
      EXPECT_LE(b.max_x, 20 + 1e-9);
      for (std::size_t j = i + 1; j < sheet.placements.size(); ++j) {
        EXPECT_FALSE(placements_conflict(sheet.placements[i], sheet.placements[j], 0.25 - 1e-6));
      }
    }
  }

  SolverFixture cancelled;
  cancelled.callbacks.cancel = [] { return true; };
  const GroupedBlockSolverAttempt c = solve_group_block_attempt(cancelled.context(), blocks);
  EXPECT_TRUE(c.cancelled);
  EXPECT_FALSE(c.candidate);
}

VectorNestingPlacement nested_at(const std::string& id, double x, double y, double w, double h, double angle) {
  VectorNestingPlacement p = placed_box(id + "#0", x, y, w, h);
  p.id = id;
  p.angle = angle;
  return p;
}

TEST(GroupBlockSolver, RebuildReadsTheNestedIds) {
  const SolverFixture f;
  std::vector<GroupBlock> blocks;
  for (std::uint64_t i = 0; i < 7; ++i) blocks.push_back(plain_box_block(i, 2, 1));
  bool cancelled = false;

  VectorNestingResult nested;
  nested.sheets.resize(1);
  nested.sheets[0].placements = {nested_at("group-block-0", 0, 0, 2, 1, 360), nested_at("group-block-1", 0, 3, 2, 1, 180),
                                 nested_at("", 5, 0, 2, 1, 0)};
  nested.sheets[0].placements[2].name = "group-block-2";  // the name stands in for an empty id
  const auto good = rebuild_nested_blocks(f.context(), blocks, nested, cancelled);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->placed_blocks, 3u);
  EXPECT_EQ(good->rotated_blocks, 1u);  // 180 counts, 360 does not
  ASSERT_EQ(good->sheets.size(), 1u);
  EXPECT_EQ(good->sheets[0].placements[0].name, "box0");
  EXPECT_EQ(good->sheets[0].placements[2].name, "box2");
  EXPECT_NEAR(good->sheets[0].placements[2].bounds.min_x, 5.0, 1e-9);

  // Two blocks nested on the same spot: the second moves to the nearest free offset.
  VectorNestingResult crowded = nested;
  crowded.sheets[0].placements[1] = nested_at("group-block-1", 0, 0, 2, 1, 0);
  const auto moved = rebuild_nested_blocks(f.context(), blocks, crowded, cancelled);
  ASSERT_TRUE(moved);
  EXPECT_FALSE(placements_conflict(moved->sheets[0].placements[0], moved->sheets[0].placements[1], 0.25 - 1e-6));

  VectorNestingResult out_of_range = nested;
  out_of_range.sheets[0].placements[1].id = "group-block-7";
  EXPECT_FALSE(rebuild_nested_blocks(f.context(), blocks, out_of_range, cancelled));
  VectorNestingResult left_out = nested;
  left_out.unplaced.push_back({"group-block-3", "group-block-3", "no room"});
  EXPECT_FALSE(rebuild_nested_blocks(f.context(), blocks, left_out, cancelled));
  EXPECT_FALSE(cancelled);
}

}  // namespace
}  // namespace qor
