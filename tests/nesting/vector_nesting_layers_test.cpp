/*
 * Exercises the steps that the vector nester's search is built from, without running a whole nest:
 * the collision test of one position, the ring and hole geometry under it, the lists of
 * coordinates to try, the ranking of candidates and the evaluation of one position. The helpers
 * build a small sheet, a variant and a placed part with their derived boxes and orientations, and
 * probe passes them to the collision test. Many checks read the work counters as well as the
 * verdict, so a change that gives the same answers by testing more rings or copying more geometry
 * fails here too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "nesting/vector_nesting/vector_nesting.h"
#include "support/vector_nesting_fixtures.h"

namespace qor {
namespace {

using test::rect_at;

// The 10 x 10 sheet sets the limits used below: a unit square fits up to an offset of 9 in both
// directions.
VectorNesting sheet_settings(double gap) {
  VectorNesting n;
  n.sheet_w = 10;
  n.max_length = 10;
  n.gap = gap;
  n.placement_step = 0.125;
  n.max_sheets = 1;
  n.max_candidates = 100;
  return n;
}

// Boxes and orientations are derived from the same rings because the collision test takes them
// beside the variant; values from other rings would make it judge a different shape.
VectorNestingVariant variant_of(const PolygonSet& rings) {
  VectorNestingVariant v;
  v.polygons = rings;
  v.component_bounds = polygon_bounds_list(rings);
  v.orientations = polygon_orientations(rings);
  v.bounds = multi_polygon_bounds(rings);
  return v;
}

// Holes go only into p.holes. The orientations and boxes cover the outline alone, so the component
// lists stay parallel to p.polygons, which has one ring.
VectorNestingPlacement placed_outline(const Polygon& outline, const PolygonSet& holes = {}) {
  VectorNestingPlacement p;
  p.outline = outline;
  p.polygons = {outline};
  p.holes = holes;
  p.orientations = polygon_orientations(p.polygons);
  p.bounds = polygon_bounds(outline);
  p.component_bounds = polygon_bounds_list(p.polygons);
  return p;
}

// Each probe starts with fresh counters, so the counts asserted later belong to a single position.
struct Probe {
  bool free = false;
  VectorNestingStats stats;
  CandidateGeometry copy;
};

// Only the overall box is moved to (x, y) beforehand. The component boxes go in unmoved, together
// with the offset.
Probe probe(const VectorNesting& n, const VectorNestingSheet& sheet, const VectorNestingVariant& v, double x, double y) {
  Probe p;
  const std::vector<PolygonBounds> moved = translate_bounds_list({v.bounds}, x, y);
  p.free = is_valid_candidate_placement(n, p.stats, sheet, moved[0], v.component_bounds, v.orientations, x, y, v,
                                        p.copy);
  return p;
}

// Every position here is close enough to need the exact test, so the copy is materialized once
// whether it is free or refused. Even the square exactly one gap away is not skipped by its box.
TEST(VectorNestingCollision, PositionsAgainstPlacedParts) {
  const VectorNestingVariant unit = variant_of({rect_at(0, 0, 1, 1)});
  VectorNestingSheet one_square;
  one_square.placements.push_back(placed_outline(rect_at(0, 0, 1, 1)));
  VectorNestingSheet ring_part;  // 6 x 6 with a 4 x 4 hole from (1, 1)
  ring_part.placements.push_back(placed_outline(rect_at(0, 0, 6, 6), {rect_at(1, 1, 4, 4)}));

  struct Case {
    const char* what;
    // The cases refer to the sheets above and do not own them, so the sheets must outlive the
    // table.
    const VectorNestingSheet& sheet;
    double gap, x, y;
    bool free;
  };
  // The hole spans 1 to 5. A unit square at (2.5, 2.5) ends at 3.5 and keeps 1.5 on all sides,
  // while at x = 1.1 it is only 0.1 from the hole's left edge, less than the gap of 0.5.
  const Case cases[] = {
      {"sharing an edge, gap 0", one_square, 0.0, 1.0, 0.0, true},
      {"sharing an edge, gap 0.5", one_square, 0.5, 1.0, 0.0, false},
      {"exactly the gap apart", one_square, 0.5, 1.5, 0.0, true},
      {"overlapping", one_square, 0.0, 0.5, 0.5, false},
      {"inside the hole, clear of its edge", ring_part, 0.5, 2.5, 2.5, true},
      {"inside the hole, 0.1 from its edge", ring_part, 0.5, 1.1, 2.5, false},
      {"on the solid part of the ring", ring_part, 0.0, 0.0, 0.0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Probe p = probe(sheet_settings(c.gap), c.sheet, unit, c.x, c.y);
    EXPECT_EQ(p.free, c.free);
    EXPECT_EQ(p.stats.collisions, c.free ? 0u : 1u);
    EXPECT_EQ(p.stats.materializations, 1u);
    EXPECT_TRUE(p.copy.done);
  }
}

TEST(VectorNestingCollision, SheetBoundsAndBoxPrefilter) {
  const VectorNestingVariant unit = variant_of({rect_at(0, 0, 1, 1)});
  const VectorNestingSheet empty;
  // The square ends at 10 + 2e-9 here and at 10 + 5e-10 in the next check. The first is refused
  // and the second accepted, so the tolerance at the sheet edge must lie between the two.
  EXPECT_FALSE(probe(sheet_settings(0), empty, unit, 9.0 + 2e-9, 0).free);
  EXPECT_TRUE(probe(sheet_settings(0), empty, unit, 9.0 + 5e-10, 0).free);
  EXPECT_FALSE(probe(sheet_settings(0), empty, unit, 0, -2e-9).free);
  EXPECT_FALSE(probe(sheet_settings(0), empty, unit, 0, 9.0 + 2e-9).free);

  VectorNestingSheet three;
  for (double x : {0.0, 3.0, 6.0}) three.placements.push_back(placed_outline(rect_at(x, 0, 1, 1)));
  // The placed squares end at y = 1 and the probe starts at y = 5. A distance of 4 against a gap
  // of 0.5 is settled by the boxes alone, so all three are skipped and the copy is never built.
  const Probe far = probe(sheet_settings(0.5), three, unit, 0, 5);
  EXPECT_TRUE(far.free);
  EXPECT_EQ(far.stats.prefilter_skips, 3u);
  EXPECT_EQ(far.stats.ring_pair_tests, 0u);
  EXPECT_EQ(far.stats.materializations, 0u);
  EXPECT_FALSE(far.copy.done);

  // A square in the notch of an L: the boxes meet, so one exact ring test
  // decides, and the L's arms are farther than the gap.
  VectorNestingSheet notch;
  notch.placements.push_back(placed_outline({{0, 0}, {4, 0}, {4, 1}, {1, 1}, {1, 4}, {0, 4}}));
  // The square starts at (2, 2) and the arms end at 1, which leaves a distance of 1 against a gap
  // of 0.25.
  const Probe in_notch = probe(sheet_settings(0.25), notch, unit, 2, 2);
  EXPECT_TRUE(in_notch.free);
  EXPECT_EQ(in_notch.stats.ring_pair_tests, 1u);

  // Cancelled: refused without a test.
  VectorNesting cancelled = sheet_settings(0);
  cancelled.cancel = [] { return true; };
  // The unit square would fit at the origin of an empty sheet, so only the cancel callback can
  // cause the refusal.
  EXPECT_FALSE(probe(cancelled, empty, unit, 0, 0).free);
}

TEST(VectorNestingCollision, RingPrimitives) {
  const Polygon sq = rect_at(0, 0, 2, 2);
  EXPECT_DOUBLE_EQ(ring_signed_area(sq), 4.0);
  EXPECT_DOUBLE_EQ(ring_signed_area({sq.rbegin(), sq.rend()}), -4.0);
  EXPECT_EQ(ring_signed_area({{0, 0}, {1, 1}}), 0.0);

  // The last argument decides points on the ring: (2, 1) lies on the right side and counts as
  // outside with 0 and inside with 1. A NaN coordinate or a ring of two points gives false even
  // with 1.
  EXPECT_TRUE(point_in_ring(sq, {1, 1}, 0));
  EXPECT_FALSE(point_in_ring(sq, {2, 1}, 0));
  EXPECT_TRUE(point_in_ring(sq, {2, 1}, 1));
  EXPECT_FALSE(point_in_ring(sq, {NAN, 1}, 1));
  EXPECT_FALSE(point_in_ring({{0, 0}, {1, 0}}, {0.5, 0}, 1));

  // Derives the box and orientation of each ring from that ring, so the cases need to name only
  // the two shapes.
  auto overlap = [](const Polygon& a, const Polygon& b) {
    const auto oa = polygon_orientations({a}), ob = polygon_orientations({b});
    return prepared_rings_overlap(a, polygon_bounds(a), oa[0], b, polygon_bounds(b), ob[0], 1e-9);
  };
  EXPECT_FALSE(overlap(sq, rect_at(2, 0, 2, 2)));     // shared edge, opposite senses
  EXPECT_TRUE(overlap(sq, rect_at(1, 1, 2, 2)));      // crossing edges
  EXPECT_TRUE(overlap(sq, rect_at(0.5, 0.5, 1, 1)));  // one inside the other
  EXPECT_TRUE(overlap(sq, sq));                       // the same ring
  EXPECT_TRUE(overlap(sq, rect_at(0, 0, 1, 2)));      // inner rectangle sharing three sides
  EXPECT_FALSE(overlap(sq, rect_at(3, 3, 1, 1)));
  // Every corner of the triangle on a side of the square: inside all the same.
  const Polygon inscribed{{1.75, 0}, {1.75, 2}, {0, 1}};
  // The corners touch the bottom, top and left sides, so none is strictly inside, and no corner of
  // the square lies in the triangle either. Both argument orders are checked because the answer
  // must not depend on which ring comes first.
  EXPECT_TRUE(overlap(sq, inscribed));
  EXPECT_TRUE(overlap(inscribed, sq));
  EXPECT_FALSE(overlap(sq, {{1, 2}, {2, 3}, {0, 3}}));  // a tip touching the top side from outside

  // An invalid box keeps its place in the list and is not shifted, so its coordinates stay 0
  // instead of becoming 5.
  const std::vector<PolygonBounds> moved = translate_bounds_list({polygon_bounds(sq), PolygonBounds{}}, 5, 5);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0].min_x, 5.0);
  EXPECT_EQ(moved[0].max_y, 7.0);
  EXPECT_FALSE(moved[1].valid);
  EXPECT_EQ(moved[1].min_x, 0.0);
  EXPECT_EQ(moved[1].max_y, 0.0);
  // A ring without a finite point still gets an entry, marked invalid, which keeps the boxes
  // parallel to the rings by index.
  const std::vector<PolygonBounds> listed = polygon_bounds_list({sq, {{NAN, NAN}}});
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_TRUE(listed[0].valid);
  EXPECT_FALSE(listed[1].valid);
}

// Mere contact with the outline is enough to refuse a hole, even at one point. Holes must also
// stay apart from each other and keep at least three distinct points.
TEST(VectorNestingCollision, HolesInsideOutline) {
  const Polygon outer = rect_at(0, 0, 10, 10);
  struct Case {
    const char* what;
    PolygonSet holes;
    bool ok;
  };
  const Case cases[] = {
      {"two disjoint inner squares", {rect_at(1, 1, 2, 2), rect_at(5, 5, 2, 2)}, true},
      {"no holes", {}, true},
      {"touching the outline at one point", {{{0, 5}, {3, 4}, {3, 6}}}, false},
      {"a vertex on the outline", {{{2, 0}, {4, 2}, {2, 4}}}, false},
      {"two overlapping holes", {rect_at(1, 1, 3, 3), rect_at(2, 2, 3, 3)}, false},
      {"a hole that sanitizes to two points", {{{1, 1}, {2, 2}, {2, 2}, {1, 1}}}, false},
      {"crossing the outline", {rect_at(8, 8, 4, 1)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(holes_inside_outline(outer, c.holes), c.ok);
  }
  // An empty hole list passes with a simple outline, so this refusal comes from the outline
  // itself.
  EXPECT_FALSE(holes_inside_outline({{0, 0}, {2, 2}, {2, 0}, {0, 2}}, {}));  // bow-tie outline

  // Shapes with holes: gap measured to the hole's edge as well.
  const Polygon small = rect_at(3, 3, 1, 1);
  const PolygonSet hole{rect_at(1, 1, 8, 8)};
  // The hole spans 1 to 9. The square at 3 is 2 away from its edge, the one at 1.2 only 0.2, and
  // the one at 0.5 overlaps the solid rim, which collides even with a gap of 0.
  EXPECT_FALSE(shapes_collide_or_within_gap(small, {}, outer, hole, 0.5));
  EXPECT_TRUE(shapes_collide_or_within_gap(rect_at(1.2, 3, 1, 1), {}, outer, hole, 0.5));
  EXPECT_TRUE(shapes_collide_or_within_gap(rect_at(0.5, 3, 1, 1), {}, outer, hole, 0.0));
}

TEST(VectorNestingSearch, CoordinateLists) {
  std::vector<double> xs;
  // Values are clamped to the range from 0 to the limit: -3 becomes 0, and 4.99999995, within 1e-7
  // of the limit, must come out as exactly 5. A NaN value, an infinite limit and a negative limit
  // add nothing.
  add_candidate_coordinate(xs, -3, 5, 1e-7);
  add_candidate_coordinate(xs, 4.99999995, 5, 1e-7);
  add_candidate_coordinate(xs, 7, 5, 1e-7);  // already there as 5
  add_candidate_coordinate(xs, NAN, 5, 1e-7);
  add_candidate_coordinate(xs, 2, INFINITY, 1e-7);
  add_candidate_coordinate(xs, 2, -1, 1e-7);
  EXPECT_EQ(xs, (std::vector<double>{0, 5}));
  std::vector<double> narrow;
  add_candidate_coordinate(narrow, 3, 5e-8, 1e-7);  // a limit within the tolerance counts as 0
  EXPECT_EQ(narrow, (std::vector<double>{0}));

  // 1 + 5e-8 is within the tolerance of 1 and merges into it, while 2 + 2e-7 is farther from 2
  // than 1e-7 and stays.
  std::vector<double> list{3, 1, 2, 1 + 5e-8, 2 + 2e-7};
  sort_unique_coordinates(list, 1e-7);
  EXPECT_EQ(list, (std::vector<double>{1, 2, 2 + 2e-7, 3}));
}

TEST(VectorNestingSearch, CandidateOrder) {
  const CoarseTolerances coarse;
  auto cand = [](double length, double width) {
    VectorNestingCandidate c;
    c.found = true;
    c.length = length;
    c.width = width;
    return c;
  };
  const VectorNestingCandidate none;
  EXPECT_TRUE(VectorNesting::is_better_candidate(coarse, cand(50, 50), none));

  // The lengths differ by 0.02, within the coarse 0.03, so length does not decide at once and only
  // settles the matter after the rules in between have tied.
  VectorNestingCandidate a = cand(10.00, 5), b = cand(10.02, 5);
  EXPECT_TRUE(VectorNesting::is_better_candidate(coarse, a, b));  // rule 7
  EXPECT_FALSE(VectorNesting::is_better_candidate(coarse, b, a));
  b.box_overlap = 1;
  EXPECT_TRUE(VectorNesting::is_better_candidate(coarse, b, a));  // rule 4 first within 0.03
  EXPECT_FALSE(VectorNesting::is_better_candidate(coarse, b, cand(9.9, 5)));  // beyond 0.03 the length decides

  struct Case {
    const char* what;
    void (*change)(VectorNestingCandidate&);
  };
  // Each change improves one criterion and leaves the others equal. Comparing both ways round
  // shows that the order is strict.
  const Case better[] = {
      {"narrower beyond 0.03", [](VectorNestingCandidate& c) { c.width -= 0.05; }},
      {"more contact", [](VectorNestingCandidate& c) { c.contact += 1; }},
      {"closer to a quarter turn", [](VectorNestingCandidate& c) { c.angle = 90; }},
      {"slightly narrower", [](VectorNestingCandidate& c) { c.width -= 0.01; }},
      {"lower", [](VectorNestingCandidate& c) { c.y -= 1; }},
      {"further left", [](VectorNestingCandidate& c) { c.x -= 1; }},
  };
  for (const Case& c : better) {
    SCOPED_TRACE(c.what);
    VectorNestingCandidate base = cand(10, 5);
    base.angle = 10;
    base.x = base.y = 2;
    VectorNestingCandidate other = base;
    c.change(other);
    EXPECT_TRUE(VectorNesting::is_better_candidate(coarse, other, base));
    EXPECT_FALSE(VectorNesting::is_better_candidate(coarse, base, other));
  }
  VectorNestingCandidate turned = cand(10, 5);
  turned.angle = 180;
  EXPECT_TRUE(VectorNesting::is_better_candidate(coarse, cand(10, 5), turned));  // rule 11

  EXPECT_DOUBLE_EQ(quarter_turn_distance(80), 10.0);
  EXPECT_DOUBLE_EQ(quarter_turn_distance(-45), 45.0);
}

TEST(VectorNestingSearch, ContactAndEvaluation) {
  // Two 10 x 2 boxes facing at one gap along a side of length 2.
  std::vector<PlacedShapeGeometry> placed_parts(1);
  placed_parts[0].polygons = {rect_at(0, 0, 10, 2)};
  placed_parts[0].component_bounds = polygon_bounds_list(placed_parts[0].polygons);
  const std::vector<PolygonBounds> boxes = polygon_bounds_list({rect_at(0, 0, 10, 2)});
  EXPECT_DOUBLE_EQ(contact_length_score(placed_parts, 0.5, boxes, 10.5, 0), 2.0);
  // Stacked above, the boxes face each other along the full 10. At x = 11 in the next check the
  // distance is 1, twice the gap, and no contact is counted.
  EXPECT_DOUBLE_EQ(contact_length_score(placed_parts, 0.5, boxes, 0, 2.5), 10.0);
  EXPECT_DOUBLE_EQ(contact_length_score(placed_parts, 0.5, boxes, 11, 0), 0.0);

  // A render rectangle that would start at x = -0.2 moves the copy right.
  VectorNesting n = sheet_settings(0);
  VectorNestingStats stats;
  VectorNestingVariant v = variant_of({rect_at(0, 0, 1, 1)});
  v.rect_offset_x = -0.2;
  v.rect_w = 1.2;
  v.rect_h = 1;
  const VectorNestingSheet sheet;
  VectorNestingCandidate best;
  const std::vector<PlacedShapeGeometry> none;
  // The state points at v, and the search writes into best and stats, so the later edits of v and
  // the reset of best take effect without building a new state.
  VectorNestingSearchState state{n, stats, &v, sheet, 0, 0.0, none, CoarseTolerances{}, best, 1.0};
  // The rectangle begins 0.2 left of the rings, so the copy moves to x = 0.2 and the rectangle to
  // 0. The width then runs to 1.2. The result 2 goes with a new best, while 0 below means the
  // position was dropped.
  EXPECT_EQ(VectorNesting::evaluate_position(state, 0, 0), 2);
  EXPECT_NEAR(best.x, 0.2, 1e-12);
  EXPECT_NEAR(best.rect_x, 0.0, 1e-12);
  EXPECT_NEAR(best.width, 1.2, 1e-12);
  EXPECT_EQ(best.outline, best.polygons.front());
  // A position that cannot beat the best is never collision-tested.
  EXPECT_EQ(VectorNesting::evaluate_position(state, 3, 3), 0);
  EXPECT_EQ(stats.evaluations, 2u);
  EXPECT_EQ(stats.materializations, 1u);
  // Overhanging render rectangles are not shifted and count only the rings.
  v.rect_overhangs = true;
  // Clearing best lets the same position be judged afresh, not against the result of the first
  // call.
  best = {};
  EXPECT_EQ(VectorNesting::evaluate_position(state, 0, 0), 2);
  EXPECT_EQ(best.x, 0.0);
  EXPECT_EQ(best.width, 1.0);
}

}  // namespace
}  // namespace qor
