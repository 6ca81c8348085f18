/*
 * Checks the helpers that measure, move, turn, combine and simplify placed shapes before and while
 * they are nested. Most tests build small boxes or rings with known coordinates, run one helper
 * and compare the numbers worked out by hand. Sheets run along y, so a set's length is measured
 * there, and turns are about the origin, after which a set is shifted back to it. The later tests
 * cover ring simplification, hulls and the key text, where the result must stay within stated
 * tolerances or be exactly repeatable.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <limits>
#include <random>
#include <sstream>

#include "nesting/geometry/polygon_predicates.h"
#include "nesting/vector/internal/placement_geometry.h"
#include "support/placement_fixtures.h"

namespace qor {
namespace {

using test::box_ring;
using test::placed_box;
using test::placed_rings;
using test::set_of;

// Stands for a coordinate that the helpers have to drop or ignore.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Both component boxes are default ones and so not valid, which leaves the placement with nothing
// to measure.
VectorNestingPlacement without_bounds() {
  VectorNestingPlacement p;
  p.name = "empty";
  p.component_bounds = {PolygonBounds{}, PolygonBounds{}};
  return p;
}

TEST(PlacementBounds, InvalidBoxesFallBackToTheStoredLength) {
  EXPECT_FALSE(placement_bounds(without_bounds()).valid);

  VectorNestingSheet set;
  set.placements = {without_bounds(), without_bounds()};
  // With no valid box in the set, the stored length is the one thing known. The set is then
  // reported as a box from the origin to (0, 2.5): valid, but without width.
  set.used_length = 2.5;
  EXPECT_DOUBLE_EQ(placement_set_length(set), 2.5);
  const PolygonBounds b = placement_set_bounds(set);
  ASSERT_TRUE(b.valid);
  EXPECT_EQ(b.min_x, 0.0);
  EXPECT_EQ(b.min_y, 0.0);
  EXPECT_EQ(b.max_x, 0.0);
  EXPECT_EQ(b.max_y, 2.5);
  EXPECT_TRUE(placement_bounds_list(set).empty());

  // A negative stored length is no fallback either: the length becomes 0 and the bounds are
  // invalid.
  set.used_length = -1.0;
  EXPECT_EQ(placement_set_length(set), 0.0);
  EXPECT_FALSE(placement_set_bounds(set).valid);
}

TEST(PlacementBounds, ComponentBoxesWidenThePlacementAndTheLength) {
  // The box covers 1 to 3 on both axes. The component box added next reaches left to 0.5 and spans
  // 0 to 4 in y, so the union is 0.5 to 3 by 0 to 4, and the invalid box adds nothing.
  VectorNestingPlacement p = placed_box("a", 1, 1, 2, 2);
  p.component_bounds.push_back({0.5, 0.0, 1.0, 4.0, true});
  p.component_bounds.push_back(PolygonBounds{});
  const PolygonBounds b = placement_bounds(p);
  EXPECT_EQ(b.min_x, 0.5);
  EXPECT_EQ(b.min_y, 0.0);
  EXPECT_EQ(b.max_x, 3.0);
  EXPECT_EQ(b.max_y, 4.0);
  const VectorNestingSheet set = set_of({p, placed_box("b", 5, 1, 1, 1)});
  EXPECT_EQ(placement_set_length(set), 4.0);
  // The list has one box per placement, not one per component.
  EXPECT_EQ(placement_bounds_list(set).size(), 2u);
}

TEST(PlacementMoves, TranslateMovesRingsBoxesAnchorAndFrame) {
  VectorNestingPlacement p = placed_box("a", 1, 2, 3, 4);
  p.holes = {box_ring(1.5, 2.5, 1, 1)};
  p.component_bounds.push_back({7, 7, 0, 0, false});  // invalid but not zero
  p.angle = 90;
  // The box from (1, 2) to (4, 6) moves by (10, -1), so its corners become (11, 1) and (14, 5).
  // Every stored form of the shape has to move together, or later checks would see it in two
  // places.
  translate_placement(p, 10, -1);
  EXPECT_EQ(p.outline.front(), (PointD{11, 1}));
  EXPECT_EQ(p.polygons[0][2], (PointD{14, 5}));
  EXPECT_EQ(p.preview[0][0], (PointD{11, 1}));
  EXPECT_EQ(p.placement_polygons[0][0], (PointD{11, 1}));
  EXPECT_EQ(p.holes[0][0], (PointD{11.5, 1.5}));
  EXPECT_EQ(p.bounds.min_x, 11);
  EXPECT_EQ(p.bounds.max_y, 5);
  EXPECT_EQ(p.component_bounds[0].min_y, 1);
  EXPECT_FALSE(p.component_bounds[1].valid);
  // An invalid component box is cleared instead of moved, so its old 7 becomes 0.
  EXPECT_EQ(p.component_bounds[1].min_x, 0.0);
  EXPECT_EQ(p.x, 11);
  EXPECT_EQ(p.y, 1);
  EXPECT_EQ(p.rect_x, 11);
  EXPECT_EQ(p.rect_y, 1);
  EXPECT_EQ(p.angle, 90);
}

TEST(PlacementMoves, NoTurnForWholeTurnsOrTinyAngles) {
  // Whole turns in either direction reduce to no turn, and 1e-10 is small enough to count as none.
  // The exact comparisons show that nothing is recomputed: the angle stays 45 and the outline
  // gains no rounding errors.
  for (double a : {360.0, 1e-10, -720.0}) {
    VectorNestingPlacement p = placed_box("a", 1, 2, 3, 4);
    p.angle = 45;
    const VectorNestingPlacement before = p;
    rotate_placement(p, a);
    EXPECT_EQ(p.outline, before.outline) << a;
    EXPECT_EQ(p.angle, 45.0) << a;
    EXPECT_EQ(p.rect_w, before.rect_w) << a;
  }
}

TEST(PlacementMoves, QuarterTurnAboutTheOrigin) {
  VectorNestingPlacement p = placed_box("a", 1, 0, 2, 1);  // (1,0)-(3,1)
  p.angle = 300;
  // The extra ring is added without updating the boxes, so the checks below also show that turning
  // rebuilds them from the rings: there are two component boxes afterwards. Its x range 5 to 6
  // becomes the y range 5 to 6.
  p.polygons.push_back(box_ring(5, 0, 1, 1));
  rotate_placement(p, 90);
  // (x, y) -> (-y, x)
  EXPECT_NEAR(p.bounds.min_x, -1.0, 1e-12);
  EXPECT_NEAR(p.bounds.max_x, 0.0, 1e-12);
  EXPECT_NEAR(p.bounds.min_y, 1.0, 1e-12);
  EXPECT_NEAR(p.bounds.max_y, 6.0, 1e-12);
  ASSERT_EQ(p.component_bounds.size(), 2u);
  EXPECT_NEAR(p.component_bounds[1].min_y, 5.0, 1e-12);
  // The anchor (1, 0) turns to (0, 1), while the frame's new corner is (-1, 1). The two differ
  // because the frame is the box around the turned rectangle, and its sides 2 and 1 change places.
  EXPECT_NEAR(p.x, 0.0, 1e-12);
  EXPECT_NEAR(p.y, 1.0, 1e-12);
  EXPECT_NEAR(p.rect_x, -1.0, 1e-12);
  EXPECT_NEAR(p.rect_y, 1.0, 1e-12);
  EXPECT_NEAR(p.rect_w, 1.0, 1e-12);
  EXPECT_NEAR(p.rect_h, 2.0, 1e-12);
  // 300 + 90 = 390, brought back into one turn as 30.
  EXPECT_DOUBLE_EQ(p.angle, 30.0);
}

TEST(PlacementMoves, FrameWithoutWidthStaysWhileRingsTurn) {
  VectorNestingPlacement p = placed_box("a", 1, 1, 2, 1);
  // A frame without width has no box to turn, so its four values stay as they are while the rings
  // and the angle still turn.
  p.rect_w = 0.0;
  const VectorNestingPlacement before = p;
  EXPECT_FALSE(rotated_frame_bounds(p, 90).valid);
  rotate_placement(p, 90);
  EXPECT_EQ(p.rect_x, before.rect_x);
  EXPECT_EQ(p.rect_y, before.rect_y);
  EXPECT_EQ(p.rect_w, 0.0);
  EXPECT_EQ(p.rect_h, before.rect_h);
  EXPECT_NE(p.outline, before.outline);
  EXPECT_EQ(p.angle, 90.0);
}

TEST(PlacementSets, NormalFormAndTurnedCopies) {
  // The boxes span x 2 to 6 and y 3 to 5 together. The normal form moves that corner to the
  // origin, which leaves 4 wide and 2 long.
  const VectorNestingSheet set = set_of({placed_box("a", 2, 3, 1, 2), placed_box("b", 4, 3.5, 2, 1)});
  const VectorNestingSheet n = normalize_placement_set(set);
  const PolygonBounds b = placement_set_bounds(n);
  EXPECT_EQ(b.min_x, 0.0);
  EXPECT_EQ(b.min_y, 0.0);
  EXPECT_EQ(b.max_x, 4.0);
  EXPECT_EQ(n.used_length, 2.0);

  // Turned by 90 degrees the set would lie at x -5 to -3, so it is shifted back to the origin.
  // Width and length change places, to 2 and 4.
  const VectorNestingSheet r = rotate_placement_set(set, 90);
  EXPECT_EQ(set.placements[0].angle, 0.0);  // the input stays
  const PolygonBounds rb = placement_set_bounds(r);
  EXPECT_NEAR(rb.min_x, 0.0, 1e-12);
  EXPECT_NEAR(rb.min_y, 0.0, 1e-12);
  EXPECT_NEAR(rb.width(), 2.0, 1e-12);
  EXPECT_NEAR(rb.height(), 4.0, 1e-12);
  EXPECT_NEAR(r.used_length, 4.0, 1e-12);
  EXPECT_EQ(r.placements[1].angle, 90.0);

  VectorNestingSheet invalid;
  invalid.placements = {without_bounds()};
  // Nothing can be measured and the stored length is negative, so the normal form ends at 0.
  invalid.used_length = -3;
  EXPECT_EQ(normalize_placement_set(invalid).used_length, 0.0);
}

// The first list that is not empty is used: the placement rings, then the polygons, then the
// outline. A single placement returns its rings unfiltered, even an outline of two points.
TEST(PlacementSets, CollisionRingsPreferenceOrder) {
  VectorNestingPlacement p = placed_box("a", 0, 0, 1, 1);
  p.placement_polygons = {box_ring(0, 0, 0.5, 0.5)};
  EXPECT_EQ(placement_collision_polygons(p), p.placement_polygons);
  p.placement_polygons.clear();
  EXPECT_EQ(placement_collision_polygons(p), p.polygons);
  p.polygons.clear();
  p.outline = {{0, 0}, {1, 0}};
  EXPECT_EQ(placement_collision_polygons(p), (PolygonSet{p.outline}));
  p.outline.clear();
  EXPECT_TRUE(placement_collision_polygons(p).empty());

  // Rings of fewer than 3 points are left out of a set's rings.
  VectorNestingPlacement q = placed_box("b", 0, 0, 1, 1);
  q.placement_polygons.push_back({{0, 0}, {1, 1}});
  // `p` has no rings left by now and the two-point ring of `q` is dropped, so one ring remains.
  const VectorNestingSheet set = set_of({q, p});
  EXPECT_EQ(placement_set_collision_polygons(set).size(), 1u);
}

TEST(PlacementFit, SheetEdgesWithTheirSlack) {
  const VectorNestingSheet empty;
  // The block is 2 wide and 1 long on a sheet of 10 by 20, so the furthest offsets are 8 and 19.
  // With nothing placed yet, the sheet edges alone decide.
  const VectorNestingSheet block = set_of({placed_box("a", 0, 0, 2, 1)});
  struct Case {
    double dx, dy;
    bool fits;
  };
  // Overshooting an edge by 5e-10 is accepted as rounding, while 2e-9 is not. Offsets of 0 and 8
  // fit although the gap is 0.25, so the gap is not kept from the sheet edges.
  for (const Case& c : {Case{8.0, 0.0, true}, Case{8.0 + 2e-9, 0.0, false}, Case{8.0 + 5e-10, 0.0, true},
                        Case{-2e-9, 0.0, false}, Case{0.0, 19.0, true}, Case{0.0, 19.0 + 2e-9, false},
                        Case{0.0, -5e-10, true}}) {
    EXPECT_EQ(block_fits_at(empty, block, 10.0, 20.0, c.dx, c.dy, 0.25), c.fits) << c.dx << " " << c.dy;
  }
  // A block without placements has no bounds and is refused.
  EXPECT_FALSE(block_fits_at(empty, VectorNestingSheet{}, 10, 20, 0, 0, 0.25));
}

TEST(PlacementFit, ConflictsWithPlacedPartsAtTheGap) {
  // The placed box ends at x = 2. An offset of 2.2 leaves 0.2, less than the gap of 0.25, and 2.3
  // leaves 0.3, which is enough.
  const VectorNestingSheet placed = set_of({placed_box("a", 0, 0, 2, 2)});
  const VectorNestingSheet block = set_of({placed_box("b", 0, 0, 1, 1)});
  EXPECT_FALSE(block_fits_at(placed, block, 10, 10, 1, 1, 0.25));
  EXPECT_FALSE(block_fits_at(placed, block, 10, 10, 2.2, 0, 0.25));
  EXPECT_TRUE(block_fits_at(placed, block, 10, 10, 2.3, 0, 0.25));
  EXPECT_EQ(block.placements[0].bounds.min_x, 0.0);  // neither set changes
}

TEST(PlacementConflict, BoxesRingsAndGaps) {
  // Two triangles whose boxes are 0.3 apart along x.
  const VectorNestingPlacement a = placed_rings("a", {{{0, 0}, {1, 0}, {0, 1}}});
  const VectorNestingPlacement b = placed_rings("b", {{{1.3, 0}, {2.3, 0}, {2.3, 1}}});
  EXPECT_FALSE(placements_conflict(a, b, 0.25));
  EXPECT_TRUE(placements_conflict(a, b, 0.5));  // the lower corners are 0.3 apart
  // Boxes overlap but the rings stay 0.28 apart: no conflict at 0 or 0.2, one at 0.5.
  const VectorNestingPlacement c = placed_rings("c", {{{1.0, 1.0}, {0.4, 1.0}, {1.0, 0.4}}});
  // The facing sides lie on x + y = 1 and x + y = 1.4, so they are 0.4 / sqrt(2), about 0.283,
  // apart. Box distance alone would report a conflict here, so the rings have to be measured.
  EXPECT_FALSE(placements_conflict(a, c, 0.0));
  EXPECT_FALSE(placements_conflict(a, c, 0.2));
  EXPECT_TRUE(placements_conflict(a, c, 0.5));
  // Touching rings conflict even at gap 0, separated ones do not at a negative gap.
  const VectorNestingPlacement e = placed_box("e", 0, 0, 1, 1);
  EXPECT_TRUE(placements_conflict(e, placed_box("f", 0.5, 0.5, 1, 1), 0.0));
  // The boxes are 0.1 apart, so they stay free of each other when the gap is below zero.
  EXPECT_FALSE(placements_conflict(e, placed_box("g", 1.1, 0, 1, 1), -1.0));
  // A placement without a finite point never conflicts.
  VectorNestingPlacement nowhere = placed_rings("n", {{{kNan, 0}, {kNan, 1}, {0, kNan}}});
  // Each point of this ring has one coordinate that is not a number, so none of them can be
  // measured.
  EXPECT_FALSE(placements_conflict(nowhere, e, 1.0));
  EXPECT_FALSE(placements_conflict(e, without_bounds(), 1.0));
}

TEST(PlacementSets, AppendMovesCopiesAndOnlyGrowsTheLength) {
  VectorNestingSheet target = set_of({placed_box("a", 0, 0, 1, 5)});
  const VectorNestingSheet source = set_of({placed_box("b", 0, 0, 1, 1), placed_box("c", 1, 0, 1, 1)});
  // The copies land with their tops at 1 + 1 = 2, well below the 5 already used. The second one
  // starts at x = 1 + 2 = 3.
  append_placement_set(target, source, 2, 1);
  ASSERT_EQ(target.placements.size(), 3u);
  EXPECT_EQ(target.placements[2].bounds.min_x, 3.0);
  EXPECT_EQ(target.used_length, 5.0);  // above the old length: unchanged
  // Moved by 6, the copies end at 7 and the length grows to that.
  append_placement_set(target, source, 0, 6);
  EXPECT_EQ(target.used_length, 7.0);
  EXPECT_EQ(source.placements[0].bounds.min_x, 0.0);
}

TEST(RowsMatch, OverlapOrCentreAllowance) {
  struct Case {
    PolygonBounds a, b;
    bool match;
  };
  // Two boxes are in one row if they overlap by a quarter of their height or if their centres are
  // close in y. The last case has no height against a box 1 high: the overlap is 0 and the centres
  // are 0.5 apart, so neither rule applies. An invalid box matches nothing.
  const Case cases[] = {
      {{0, 0, 1, 1, true}, {0, 0.7, 1, 1.7, true}, true},    // overlap 0.3 >= 0.25
      {{0, 0, 1, 1, true}, {0, 0.8, 1, 1.8, true}, false},   // overlap 0.2, centres 0.8 apart
      {{0, 0, 1, 0.02, true}, {0, 0.04, 1, 0.06, true}, true},  // centres 0.04 apart, allowance 0.05
      {{0, 0, 1, 0.02, true}, {0, 0.07, 1, 0.09, true}, false},
      {{0, 0, 1, 1, true}, {0, 0, 1, 1, false}, false},
      {{0, 0, 1, 0, true}, {0, 0, 1, 1, true}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rows_match(c.a, c.b), c.match) << c.a.min_y << " " << c.b.min_y << " " << c.b.max_y;
    // The answer must not depend on which box comes first.
    EXPECT_EQ(rows_match(c.b, c.a), c.match);
  }
}

TEST(OffsetList, SortsAndMergesNeighbours) {
  // Sorted, this is 0, 0.002, 0.004, 0.0061. Each value is compared with the last one kept: 0.002
  // is too near 0, 0.004 is far enough from 0, and 0.0061 is too near 0.004. Comparing with the
  // direct neighbour would have merged the whole chain into 0.
  std::vector<double> v{0.0061, 0.002, 0.0, 0.004};
  sort_unique_offsets(v);
  EXPECT_EQ(v, (std::vector<double>{0.0, 0.004}));
  // 3.0026 is just far enough from 3 to stay, while the repeated 3 goes.
  std::vector<double> w{3.0, -1.0, 3.0, 3.0026};
  sort_unique_offsets(w);
  EXPECT_EQ(w, (std::vector<double>{-1.0, 3.0, 3.0026}));
}

TEST(VertexLimit, SanitizedRingWhenWithinTheLimit) {
  // Seven points hold four real corners: the repeated start, the point that is not a number and
  // the closing point are removed before the count is compared with the limit.
  const Polygon ring{{0, 0}, {0, 0}, {1, 0}, {kNan, 3}, {1, 1}, {0, 1}, {0, 0}};
  EXPECT_EQ(limit_polygon_vertices(ring, 4), (Polygon{{0, 0}, {1, 0}, {1, 1}, {0, 1}}));
  EXPECT_EQ(limit_polygon_vertices(ring, 100), sanitize_polygon(ring));
}

TEST(VertexLimit, FirstPassToleranceOfSmallRings) {
  // A 1-inch square with one bump 0.004 out (gone at 0.005) and one 0.007 out
  // (kept at 0.005, gone at 0.008): a limit of 5 stops after the first pass.
  const Polygon ring{{0, 0}, {0.5, -0.004}, {1, 0}, {1.007, 0.5}, {1, 1}, {0, 1}};
  const Polygon once = limit_polygon_vertices(ring, 5);
  EXPECT_EQ(once, (Polygon{{0, 0}, {1, 0}, {1.007, 0.5}, {1, 1}, {0, 1}}));
  // A limit of 4 is not met after the first pass, so a second one at 0.008 also takes the bump of
  // 0.007.
  EXPECT_EQ(limit_polygon_vertices(ring, 4).size(), 4u);
  // A 3.2-inch ring starts at 0.01: both bumps scaled by 2 go in one pass.
  Polygon big;
  for (const PointD& p : ring) big.push_back({p.x * 3.2, p.y * 3.2});
  // Plain scaling would make the bumps 0.0128 and 0.0224, both above the tolerance of 0.01, so
  // they are set again to 0.008 and 0.009. The result has 4 points although 5 were allowed,
  // because one pass takes both.
  big[1].y = -0.008;
  big[3].x = 3.2 + 0.009;
  EXPECT_EQ(limit_polygon_vertices(big, 5).size(), 4u);
}

TEST(VertexLimit, MayStayAboveTheLimit) {
  EXPECT_TRUE(limit_polygon_vertices({}, 3).empty());
  Polygon star;
  for (int k = 0; k < 40; ++k) {
    // Forty points alternate between radius 1 and 0.2, so removing one would move the outline far
    // more than the tolerances allow.
    const double r = k % 2 == 0 ? 1.0 : 0.2;
    star.push_back({r * std::cos(M_PI * k / 20), r * std::sin(M_PI * k / 20)});
  }
  // Deep spikes survive every tolerance the passes reach, so the limit is not met.
  EXPECT_GT(limit_polygon_vertices(star, 3).size(), 3u);
}

// Every point of `inner` lies in `outer` or on its boundary.
bool holds(const Polygon& outer, const Polygon& inner) {
  return std::all_of(inner.begin(), inner.end(), [&](PointD p) { return point_in_polygon(outer, p, 1); });
}

// Unlike the limit above, this one must be met, and the result has to contain the whole ring.
// Corners can be filled in but not cut off, so the area may grow while the bounding box stays the
// same.
TEST(CoverLimit, GivesUpNoAreaAndKeepsTheBounds) {
  // A 10 x 2 bar with four V notches in its top side and points along its sides.
  Polygon comb{{0, 0}, {5, 0}, {10, 0}, {10, 2}};
  // k counts down because the top side is walked from right to left, which keeps the ring
  // counterclockwise. Each notch is 0.4 wide and 0.8 deep, an area of 0.16, so the bar's 20 is
  // 0.64 more than the comb.
  for (int k = 4; k >= 1; --k) {
    comb.push_back({2.0 * k + 0.2, 2});
    comb.push_back({2.0 * k, 1.2});
    comb.push_back({2.0 * k - 0.2, 2});
  }
  comb.push_back({0, 2});
  comb.push_back({0, 1});
  Polygon octagon;
  for (int k = 0; k < 8; ++k) {
    // The half step puts sides, not corners, on the axes. The box around the octagon is then 2
    // cos(pi / 8) on each side, which gives the area expected below.
    const double t = (k + 0.5) * 3.141592653589793 / 4;
    octagon.push_back({std::cos(t), std::sin(t)});
  }
  // Six points and an area of 4 + 3 = 7. A limit of 6 leaves it alone, while 5 forces a corner to
  // be filled.
  const Polygon ell{{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 4}, {0, 4}};
  Polygon clockwise_comb = comb;
  std::reverse(clockwise_comb.begin(), clockwise_comb.end());
  struct Case {
    const char* what;
    Polygon ring;
    std::size_t limit;
    double area;  // of the result; 0: only at least the ring's
  };
  const Case cases[] = {
      {"comb to its bar", comb, 4, 20.0},
      {"comb, some notches left", comb, 9, 0.0},
      {"clockwise comb", clockwise_comb, 6, 0.0},
      {"octagon to its box", octagon, 4, 4 * std::cos(3.141592653589793 / 8) * std::cos(3.141592653589793 / 8)},
      {"octagon, two corners filled", octagon, 6, 0.0},
      {"L within its limit", ell, 6, 7.0},
      {"L to five points", ell, 5, 0.0},
  };
  for (const Case& c : cases) {
    const Polygon out = cover_polygon_vertices(c.ring, c.limit);
    EXPECT_LE(out.size(), c.limit) << c.what;
    EXPECT_TRUE(is_simple_polygon(out)) << c.what;
    EXPECT_TRUE(holds(out, c.ring)) << c.what;
    const PolygonBounds in = polygon_bounds(c.ring), got = polygon_bounds(out);
    EXPECT_NEAR(got.min_x, in.min_x, 1e-9) << c.what;
    EXPECT_NEAR(got.max_x, in.max_x, 1e-9) << c.what;
    EXPECT_NEAR(got.min_y, in.min_y, 1e-9) << c.what;
    EXPECT_NEAR(got.max_y, in.max_y, 1e-9) << c.what;
    // The direction of the ring is kept, which is what the clockwise comb is for.
    EXPECT_EQ(polygon_signed_area(out) > 0, polygon_signed_area(c.ring) > 0) << c.what;
    if (c.area > 0) {
      EXPECT_NEAR(std::fabs(polygon_signed_area(out)), c.area, 1e-9) << c.what;
    }
    EXPECT_GE(std::fabs(polygon_signed_area(out)), std::fabs(polygon_signed_area(c.ring)) - 1e-9) << c.what;
  }
  // Random stars of many points: still held, within the limit.
  std::mt19937 gen(97);
  for (int i = 0; i < 40; ++i) {
    // The stars have 30 to 69 points and are all brought down to 12 or fewer.
    const Polygon star = test::random_star(gen, 3, 2, 2.5, 30 + i);
    const Polygon out = cover_polygon_vertices(star, 12);
    EXPECT_LE(out.size(), 12u) << i;
    EXPECT_TRUE(is_simple_polygon(out)) << i;
    EXPECT_TRUE(holds(out, star)) << i;
  }
  EXPECT_TRUE(cover_polygon_vertices({}, 4).empty());
  EXPECT_EQ(cover_polygon_vertices({{0, 0}, {1, 1}, {2, 2}}, 4).size(), 3u);  // no area: as it came
}

TEST(StrictHull, FlatAndCentredSets) {
  // Points on one line, fewer than three points, and points closer together than the tolerance
  // enclose no area, so each gives an empty hull.
  EXPECT_TRUE(strict_convex_hull({{0, 0}, {1, 1}, {2, 2}, {3, 3}}).empty());
  EXPECT_TRUE(strict_convex_hull({{0, 0}, {1, 1}}).empty());
  EXPECT_TRUE(strict_convex_hull({{0, 0}, {0, 5e-10}, {1e-10, 0}}).empty());
  // The centre (1, 1) and the point (0.5, 0) on the lower side both go, because a strict hull
  // keeps true corners. What remains is the 2 x 2 square, counterclockwise, with area 4.
  const Polygon hull = strict_convex_hull({{1, 1}, {0, 0}, {2, 0}, {0.5, 0}, {2, 2}, {0, 2}});
  ASSERT_EQ(hull.size(), 4u);
  EXPECT_GT(polygon_signed_area(hull), 0.0);
  EXPECT_DOUBLE_EQ(polygon_signed_area(hull), 4.0);
  for (const PointD& p : hull) {
    EXPECT_TRUE((p.x == 0 || p.x == 2) && (p.y == 0 || p.y == 2)) << p.x << "," << p.y;
  }
}

TEST(KeyText, RingWrittenWithNinePlacesInTheCLocale) {
  // A locale with a decimal comma must not leak into the key.
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  // The text is copied before the locale is changed, since a later setlocale call may overwrite
  // the storage behind the returned pointer.
  const std::string saved = old ? old : "C";
  // Where this locale is not installed, the call returns null and changes nothing, and the key is
  // then written under the current one.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  std::ostringstream out;
  write_polygon_key_text(out, "contour", {{0, 0.5}, {1.0 / 3.0, 1e10}, {kNan, -2.25}});
  // The locale belongs to the whole process, so it is put back before the checks.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(out.str(), "|contour_n=3|x=0|y=0.5|x=0.333333333|y=1e+10|x=nan|y=-2.25");
  std::ostringstream inf;
  write_polygon_key_text(inf, "p", {{std::numeric_limits<double>::infinity(), 123456789012.0}});
  // Nine significant digits turn 123456789012 into 1.23456789e+11, and infinity is written as
  // "nan" like any other value that is not finite.
  EXPECT_EQ(inf.str(), "|p_n=1|x=nan|y=1.23456789e+11");
}

}  // namespace
}  // namespace qor
