/*
 * Runs whole nests on small inputs whose outcome can be worked out by hand, and compares copy
 * names, positions, angles, counters and the reasons given for unplaced copies. Most cases start
 * from the valid settings of roll and change only what they are about, then nest through
 * test::checked_nest. Rotation angles are also checked directly, before any nesting. The last
 * tests cover cancelling at the start and part way, and repeating a run with the same input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "nesting/vector_nesting/vector_nesting.h"
#include "support/layout_oracle.h"
#include "support/vector_nesting_fixtures.h"

namespace qor {
namespace {

using test::rect_ring;
using test::results_equal;
using test::shape_of;

// The defaults are valid as they stand, so a failure in a case can be traced to the setting that
// case changes. No rotations or cancel callback are set here.
VectorNesting roll(double w = 23.0, double len = 120.0, double gap = 0.25) {
  VectorNesting n;
  n.sheet_w = w;
  n.max_length = len;
  n.gap = gap;
  n.placement_step = 0.125;
  n.max_sheets = 10;
  n.max_candidates = 1000;
  return n;
}

// Joins name and reason in the order of r.unplaced, so comparing the list also checks the order of
// the reports.
std::vector<std::string> unplaced_reasons(const VectorNestingResult& r) {
  std::vector<std::string> out;
  for (const auto& u : r.unplaced) out.push_back(u.name + ": " + u.reason);
  return out;
}

TEST(VectorNesting, InvalidSettingsReportEveryCopy) {
  struct Case {
    const char* what;
    void (*change)(VectorNesting&);
  };
  const Case cases[] = {
      {"negative gap", [](VectorNesting& n) { n.gap = -0.1; }},
      {"zero step", [](VectorNesting& n) { n.placement_step = 0.0; }},
      {"no sheets", [](VectorNesting& n) { n.max_sheets = 0; }},
      {"infinite width", [](VectorNesting& n) { n.sheet_w = INFINITY; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VectorNesting n = roll();
    c.change(n);
    // Two shapes with three copies in total: every copy gets its own report, while input_shapes
    // counts 2 and items stays 0. Only a shape with several copies gets a number after its name.
    const VectorNestingResult r = test::checked_nest(n, {shape_of("a", rect_ring(2, 2), 2), shape_of("b", rect_ring(1, 1), 1)});
    EXPECT_TRUE(r.sheets.empty());
    EXPECT_EQ(unplaced_reasons(r), (std::vector<std::string>{"a#1: invalid vector nesting sheet constraints",
                                                             "a#2: invalid vector nesting sheet constraints",
                                                             "b: invalid vector nesting sheet constraints"}));
    EXPECT_EQ(r.stats.items, 0u);
    EXPECT_EQ(r.stats.placed, 0u);
    EXPECT_EQ(r.stats.input_shapes, 2u);
  }
}

// A shape with zero copies is neither placed nor reported as unplaced, so the items are 3 + 1 = 4.
TEST(VectorNesting, CopiesAreNamedByIdAndIndex) {
  const VectorNestingResult r = test::checked_nest(roll(), {shape_of("logo", rect_ring(2, 2), 3), shape_of("one", rect_ring(1, 1), 1),
                                             shape_of("none", rect_ring(1, 1), 0)});
  std::vector<std::string> names;
  for (const auto& s : r.sheets) {
    for (const auto& p : s.placements) names.push_back(p.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"logo#1", "logo#2", "logo#3", "one"}));
  EXPECT_TRUE(r.unplaced.empty());
  EXPECT_EQ(r.stats.items, 4u);
  EXPECT_EQ(r.stats.placed, 4u);
}

TEST(VectorNesting, InvalidContoursAreReported) {
  ContourShape bow = shape_of("bow", {{0, 0}, {2, 2}, {2, 0}, {0, 2}}, 1);
  ContourShape overlapping = shape_of("overlap", rect_ring(3, 3), 1);
  // The components span 0 to 2 and 1 to 3 in both directions, so they share a unit square.
  overlapping.components = {rect_ring(2, 2), test::rect_at(1, 1, 2, 2)};
  ContourShape touching = shape_of("touch", rect_ring(4, 4), 1);
  touching.holes = {{{0, 1}, {2, 1}, {2, 3}}};  // one vertex on the outline
  ContourShape split_with_hole = shape_of("split", rect_ring(2, 2), 1);
  split_with_hole.components = {rect_ring(2, 2), test::rect_at(5, 0, 2, 2)};
  // The hole lies well inside the first component, yet a shape of two separate components with a
  // hole is refused as a whole.
  split_with_hole.holes = {test::rect_at(0.5, 0.5, 1, 1)};
  ContourShape empty = shape_of("empty", {}, 1);
  const VectorNestingResult r = test::checked_nest(roll(), {bow, overlapping, touching, split_with_hole, empty});
  EXPECT_TRUE(r.sheets.empty());
  EXPECT_EQ(unplaced_reasons(r), (std::vector<std::string>{"bow: invalid or non-simple polygon contour",
                                                           "overlap: invalid or non-simple polygon contour",
                                                           "touch: invalid or non-simple polygon contour",
                                                           "split: invalid or non-simple polygon contour",
                                                           "empty: invalid or non-simple polygon contour"}));
}

TEST(VectorNesting, SheetLimitsAndUnplaceableCopies) {
  {
    SCOPED_TRACE("wider than the sheet unless turned");
    ContourShape wide = shape_of("wide", rect_ring(30, 5), 1);
    // At 0 degrees the width of 30 exceeds the sheet's 23. Turned by 90 the shape is 5 wide and 30
    // long, which fits the length of 120.
    wide.shape_rotations = {0};
    VectorNestingResult r = test::checked_nest(roll(), {wide});
    EXPECT_EQ(unplaced_reasons(r), (std::vector<std::string>{"wide: polygon bounds exceed sheet constraints"}));
    EXPECT_EQ(r.stats.rotations_rejected, 1u);
    wide.shape_rotations = {0, 90};
    r = test::checked_nest(roll(), {wide});
    ASSERT_EQ(r.sheets.size(), 1u);
    EXPECT_EQ(r.sheets[0].placements[0].angle, 90.0);
  }
  {
    SCOPED_TRACE("sheet count limit");
    // Two copies need 40 side by side or 8 + 0.25 + 8 = 16.25 in length, against 23 and 10, so
    // each sheet takes one and the third copy is left over.
    VectorNesting n = roll(23, 10);
    n.max_sheets = 2;
    const VectorNestingResult r = test::checked_nest(n, {shape_of("big", rect_ring(20, 8), 3)});
    ASSERT_EQ(r.sheets.size(), 2u);
    EXPECT_EQ(r.sheets[0].placements[0].name, "big#1");
    EXPECT_EQ(r.sheets[1].placements[0].name, "big#2");
    EXPECT_EQ(unplaced_reasons(r), (std::vector<std::string>{"big#3: sheet count limit reached"}));
  }
  {
    SCOPED_TRACE("no candidates");
    VectorNesting n = roll();
    // Zero candidates is a valid setting, so the copies fail in the search and not with the reason
    // for invalid constraints.
    n.max_candidates = 0;
    const VectorNestingResult r = test::checked_nest(n, {shape_of("a", rect_ring(2, 2), 2)});
    EXPECT_TRUE(r.sheets.empty());
    EXPECT_EQ(unplaced_reasons(r), (std::vector<std::string>{"a#1: no collision-free placement found",
                                                             "a#2: no collision-free placement found"}));
  }
  {
    SCOPED_TRACE("turned render rectangle wider than the sheet");
    // A thin strip along the diagonal stands upright at 45 degrees (about
    // 0.7 wide), but its 10 x 10 render rectangle turned is 14.1 wide.
    ContourShape bar = shape_of("bar", {{0, 0}, {0.5, 0}, {10, 9.5}, {10, 10}, {9.5, 10}, {0, 0.5}}, 1);
    bar.shape_rotations = {45};
    const VectorNestingResult r = test::checked_nest(roll(5, 120), {bar});
    // The rings fit when turned, so the angle is accepted as a variant. The rectangle, 14.1 wide
    // on a sheet of 5, then rules out each position, which is why the reason speaks of placement
    // and not of bounds.
    EXPECT_EQ(r.stats.rotation_variants, 1u);
    EXPECT_TRUE(r.sheets.empty());
    EXPECT_EQ(unplaced_reasons(r), (std::vector<std::string>{"bar: no collision-free placement found"}));
    EXPECT_GT(r.stats.bounds_rejections, 0u);
  }
}

TEST(VectorNesting, SecondCopyGoesBesideTheFirst) {
  ContourShape bar = shape_of("bar", rect_ring(10, 2), 2);
  bar.shape_rotations = {0, 90};
  const VectorNestingResult r = test::checked_nest(roll(23, 120, 0.5), {bar});
  ASSERT_EQ(r.sheets.size(), 1u);
  const auto& p = r.sheets[0].placements;
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p[0].x, 0.0);
  EXPECT_EQ(p[0].y, 0.0);
  EXPECT_EQ(p[0].angle, 0.0);
  // The second bar starts one gap after the first, at 10 + 0.5, and ends at 20.5, within the width
  // of 23. The used length therefore stays 2, where a turned bar would make it 10.
  EXPECT_NEAR(p[1].x, 10.5, 1e-9);
  EXPECT_NEAR(p[1].y, 0.0, 1e-9);
  EXPECT_EQ(p[1].angle, 0.0);
  EXPECT_GE(r.stats.variants_pruned, 1u);
  EXPECT_DOUBLE_EQ(r.sheets[0].used_length, 2.0);
}

TEST(VectorNesting, RenderRectangleReachesTheRings) {
  // render_w 4, rings out to x = 5: the render rectangle is widened to 5.
  ContourShape s = shape_of("s", test::rect_at(1, 0, 4, 2), 1);
  s.render_w = 4;
  s.render_h = 2;
  const VectorNestingResult r = test::checked_nest(roll(), {s});
  ASSERT_EQ(r.sheets.size(), 1u);
  const VectorNestingPlacement& p = r.sheets[0].placements[0];
  EXPECT_DOUBLE_EQ(p.rect_w, 5.0);
  EXPECT_DOUBLE_EQ(p.rect_h, 2.0);
  // The rings begin 1 to the right of the shape's origin. Since p.x is where the rings start on
  // the sheet, the rectangle begins 1 further left.
  EXPECT_DOUBLE_EQ(p.rect_x, p.x - 1.0);
}

TEST(VectorNesting, LShapesInterlockWhenTurned) {
  ContourShape l = shape_of("L", {{0, 0}, {4, 0}, {4, 2}, {2, 2}, {2, 4}, {0, 4}}, 2);
  l.shape_rotations = {0, 180};
  // The sheet is exactly as wide as the L, so the copies can only be stacked. Unturned, the second
  // would end at 8; turned by 180 and set at y = 2, its arm fills the notch of the first and it
  // ends at 6.
  VectorNesting n = roll(4, 20, 0.0);
  const VectorNestingResult r = test::checked_nest(n, {l});
  ASSERT_EQ(r.sheets.size(), 1u);
  EXPECT_NEAR(r.sheets[0].used_length, 6.0, 1e-9);
  ASSERT_EQ(r.sheets[0].placements.size(), 2u);
  const auto& second = r.sheets[0].placements[1];
  EXPECT_EQ(second.name, "L#2");
  EXPECT_EQ(second.angle, 180.0);
  EXPECT_NEAR(second.x, 0.0, 1e-9);
  EXPECT_NEAR(second.y, 2.0, 1e-9);
  EXPECT_EQ(second.placement_polygons, second.polygons);
  EXPECT_EQ(second.outline, second.polygons.front());
  EXPECT_EQ(second.preview, second.polygons);
}

TEST(VectorNesting, RotationAnglesAndOrder) {
  ContourShape s = shape_of("s", rect_ring(1, 1), 1);
  VectorNesting n = roll();
  // 450 and -270 are both the same turn as 90, so they collapse into it, and the order of first
  // appearance is kept.
  s.shape_rotations = {90, 450, -270, 0};
  EXPECT_EQ(shape_rotation_angles(s, n), (std::vector<double>{90, 0}));
  s.shape_rotations = {};
  EXPECT_EQ(shape_rotation_angles(s, n), (std::vector<double>{0}));
  // A shape without angles of its own uses these defaults. NaN is dropped, and an angle just short
  // of a full turn becomes 0.
  n.default_rotations = {180, NAN, 359.9999999999};
  EXPECT_EQ(shape_rotation_angles(s, n), (std::vector<double>{180, 0}));

  // Equal parts keep their input order; a larger one goes first.
  const VectorNestingResult r = test::checked_nest(roll(), 
      {shape_of("first", rect_ring(2, 2), 1), shape_of("second", rect_ring(2, 2), 1), shape_of("big", rect_ring(3, 3), 1)});
  ASSERT_EQ(r.sheets.size(), 1u);
  std::vector<std::string> names;
  for (const auto& p : r.sheets[0].placements) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"big", "first", "second"}));
}

TEST(VectorNesting, CancelStopsTheRun) {
  VectorNesting n = roll();
  n.cancel = [] { return true; };
  const VectorNestingResult r = test::checked_nest(n, {shape_of("a", rect_ring(2, 2), 3)});
  EXPECT_TRUE(r.sheets.empty());
  EXPECT_TRUE(r.unplaced.empty());
  EXPECT_TRUE(r.stats.cancelled);
  EXPECT_EQ(r.stats.input_shapes, 1u);
  VectorNestingStats zero;
  zero.input_shapes = 1;
  zero.elapsed_ms = r.stats.elapsed_ms;
  zero.cancelled = true;
  // Compares the raw bytes of the fields declared before elapsed_ms, so no counter among them may
  // have moved in a cancelled run. A field declared after elapsed_ms is not covered.
  EXPECT_EQ(std::memcmp(&zero, &r.stats, offsetof(VectorNestingStats, elapsed_ms)), 0);
  EXPECT_GE(r.stats.elapsed_ms, 0);

  // Cancelled part way: what was placed stays, no sheet is left empty, placed stays 0.
  int calls = 0;
  // The first 400 calls let the run go on and the next one stops it, late enough for some copies
  // to be placed and too early for all 20.
  n.cancel = [&calls] { return ++calls > 400; };
  const VectorNestingResult partial = test::checked_nest(n, {shape_of("a", rect_ring(2, 2), 20)});
  EXPECT_TRUE(partial.stats.cancelled);
  EXPECT_EQ(partial.stats.placed, 0u);
  ASSERT_FALSE(partial.sheets.empty());
  for (const auto& s : partial.sheets) EXPECT_FALSE(s.placements.empty());

  VectorNesting empty_cancel = roll();
  // Without a callback the nester must report that no cancel was requested.
  EXPECT_FALSE(empty_cancel.cancel_requested());
}

TEST(VectorNesting, SameInputSameResult) {
  const std::vector<ContourShape> shapes = test::random_contour_shapes(8, 2, 7);
  VectorNesting n = roll(12, 60);
  n.default_rotations = {0, 90, 180, 270};
  VectorNestingResult a = test::checked_nest(n, shapes);
  VectorNestingResult b = test::checked_nest(n, shapes);
  // The running time differs between runs, so it is made equal before the results are compared.
  a.stats.elapsed_ms = b.stats.elapsed_ms = 0;
  EXPECT_TRUE(results_equal(a, b));
  ASSERT_FALSE(a.sheets.empty());
  for (const auto& s : a.sheets) {
    for (const auto& p : s.placements) EXPECT_EQ(p.placement_polygons, p.polygons);
  }
}

}  // namespace
}  // namespace qor
