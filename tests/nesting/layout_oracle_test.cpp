// The layout oracle itself: each kind of fault it is there to find, and the
// touching layouts it must let pass.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/layout_oracle.h"
#include "support/vector_nesting_fixtures.h"

namespace qor {
namespace {

using test::rect_at;
using test::rect_ring;
using test::shape_of;

// Builds one placement from a ring given in sheet coordinates. The position is taken from the
// lower corner of the ring's bounds, so x and y agree with the geometry whatever ring a case
// supplies. Polygons and outline hold the same ring, and the angle stays at its default until a
// caller sets it.
VectorNestingPlacement oracle_placed(const std::string& name, const std::string& id, Polygon ring) {
  VectorNestingPlacement p;
  p.name = name;
  p.id = id;
  p.polygons = {ring};
  p.outline = ring;
  const PolygonBounds b = polygon_bounds(ring);
  p.x = b.min_x;
  p.y = b.min_y;
  return p;
}

// Judges a result against a 10 by 10 sheet. The same converted shape list serves both to read the
// layout and to check it, so both steps refer to the same shapes in the same order.
std::vector<std::string> faults_of(const VectorNestingResult& r, const std::vector<ContourShape>& shapes,
                                   double gap = 0.0) {
  const std::vector<test::OracleShape> oracle = test::oracle_shapes(shapes);
  test::OracleLimits limits;
  limits.sheet_w = 10;
  limits.max_length = 10;
  limits.gap = gap;
  // The two-sheet case depends on this limit; with more sheets allowed it would report nothing
  // about the count.
  limits.max_sheets = 1;
  return test::layout_faults(oracle, test::oracle_layout(r, oracle), limits);
}

TEST(LayoutOracle, FindsEachKindOfFault) {
  // Two copies are asked for, so each case has to place two squares or expect a fault about the
  // count.
  const std::vector<ContourShape> two{shape_of("sq", rect_ring(2, 2), 2)};
  struct Case {
    const char* what;
    std::vector<Polygon> rings;  // sheet 0, one per copy; an empty ring opens sheet 1
    double gap;
    const char* fault;  // a part of the expected fault text; empty: sound
  };
  // Worked numbers: squares spanning 0 to 2 and 1 to 3 share a 1 by 2 strip, hence an overlap of
  // 2. A start at 1.9995 leaves a strip only 0.0005 wide, which has to pass. A start at 2.1 leaves
  // 0.1 between the squares, less than 0.25, and a start at 9 ends at 11 on a sheet of 10.
  const Case cases[] = {
      {"side by side", {rect_at(0, 0, 2, 2), rect_at(2, 0, 2, 2)}, 0, ""},
      {"overlapping by half", {rect_at(0, 0, 2, 2), rect_at(1, 0, 2, 2)}, 0, "overlap by 2"},
      {"a sliver of 0.0005 in", {rect_at(0, 0, 2, 2), rect_at(1.9995, 0, 2, 2)}, 0, ""},
      {"closer than the gap", {rect_at(0, 0, 2, 2), rect_at(2.1, 0, 2, 2)}, 0.25, "apart, the gap is 0.25"},
      {"off the sheet", {rect_at(0, 0, 2, 2), rect_at(9, 0, 2, 2)}, 0, "leaves the sheet"},
      {"not the input ring", {rect_at(0, 0, 2, 2), rect_at(3, 0, 2, 1)}, 0, "is not the input ring"},
      {"a copy lost", {rect_at(0, 0, 2, 2)}, 0, "2 copies asked, 1 placed"},
      {"a second sheet", {rect_at(0, 0, 2, 2), {}, rect_at(0, 0, 2, 2)}, 0, "2 sheets, at most 1"},
  };
  // The body is a lambda called once per case, because a failed ASSERT returns from the enclosing
  // function: here it ends one case and the remaining ones still run.
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.what);
    VectorNestingResult r;
    r.sheets.emplace_back();
    int k = 0;
    for (const Polygon& ring : c.rings) {
      // The empty ring is only a marker. It places nothing and does not advance k, so copy numbers
      // run on across sheets and the second sheet holds sq#2.
      if (ring.empty()) {
        r.sheets.emplace_back();
        continue;
      }
      r.sheets.back().placements.push_back(oracle_placed("sq#" + std::to_string(++k), "sq", ring));
    }
    const std::vector<std::string> faults = faults_of(r, two, c.gap);
    // Sound cases need their own branch: searching for an empty string succeeds in any text, so
    // the check below would pass whatever faults came back.
    if (std::string(c.fault).empty()) {
      EXPECT_TRUE(faults.empty()) << test::describe_faults(faults);
    } else {
      ASSERT_FALSE(faults.empty());
      EXPECT_NE(test::describe_faults(faults).find(c.fault), std::string::npos) << test::describe_faults(faults);
    }
  }();
}

TEST(LayoutOracle, AnglesOutsideTheShapesOwnListAreFaults) {
  std::vector<test::OracleShape> oracle = test::oracle_shapes({shape_of("sq", rect_ring(2, 2), 1)});
  // Replaces the angles the conversion gave with a short list, so that a quarter turn becomes a
  // fault even though it maps a square onto itself.
  oracle[0].rotations = {0, 180};
  struct Case {
    double angle;
    bool allowed;
  };
  // Angles count modulo a full turn: -180 + 360 and 540 - 360 both give 180. The last case shows
  // that a thousandth of a degree is already too far from a listed angle.
  const Case cases[] = {{0, true}, {180, true}, {-180, true}, {540, true}, {90, false}, {180.001, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angle);
    VectorNestingResult r;
    VectorNestingPlacement p = oracle_placed("sq", "sq", rect_at(0, 0, 2, 2));
    p.angle = c.angle;
    r.sheets.emplace_back().placements.push_back(p);
    test::OracleLimits limits;
    limits.sheet_w = 10;
    limits.max_length = 10;
    limits.transform_tolerance = 0.01;  // the square turned by a thousandth of a degree is still itself
    const std::string faults =
        test::describe_faults(test::layout_faults(oracle, test::oracle_layout(r, oracle), limits));
    // Only the angle message decides a case, so another fault in the text does not matter. One
    // equality covers both directions: the message must be absent exactly when the angle is
    // allowed.
    EXPECT_EQ(faults.find("which its shape does not allow (0, 180)") == std::string::npos, c.allowed) << faults;
  }
}

TEST(LayoutOracle, RectanglesMayLoseOnlyTheFitToleranceOfTheirSize) {
  // The rectangle nester fits a copy up to 0.005 in wider or longer than its
  // free rectangle and clips the placement to it; anything else is a fault.
  const std::vector<NestingItem> items{[] {
    NestingItem i;
    i.source_id = "tag";
    i.width = 5.002f;
    i.height = 2.0f;
    return i;
  }()};
  struct Case {
    const char* what;
    float x, w, h;
    bool rotated;
    const char* fault;  // a part of the expected fault text; empty: sound
  };
  // The item is 5.002 by 2. A width of 4.997 is short by 0.005 and a height of 1.996 by 0.004,
  // both within the tolerance; 4.992 is short by 0.01 and fails. No excess is accepted in the 5.01
  // case. A turned copy must swap its sides, so its width is compared with 2, which is why the
  // last message names 2.
  const Case cases[] = {
      {"the item's size", 0, 5.002f, 2, false, ""},
      {"clipped by the fit tolerance", 5.005f, 4.997f, 2, false, ""},
      {"clipped along the roll", 0, 5.002f, 1.996f, false, ""},
      {"turned", 0, 2, 5.002f, true, ""},
      {"narrowed by 0.01 in", 0, 4.992f, 2, false, "the item is 5.002"},
      {"wider than the item", 0, 5.01f, 2, false, "the item is 5.002"},
      {"turned but not swapped", 0, 5.002f, 2, true, "the item is 2"},
  };
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.what);
    NestingLayoutResult r;
    NestingPlacement p;
    p.id = p.source_id = "tag";
    p.x = c.x;
    p.width = c.w;
    p.height = c.h;
    p.rotated = c.rotated;
    r.sheets.emplace_back().placements.push_back(p);
    test::OracleLimits limits;
    // The clipped case runs from 5.005 to 5.005 + 4.997 = 10.002, so a sheet of exactly 10 would
    // add a fault of its own.
    limits.sheet_w = 10.002;
    limits.max_length = 10;
    const std::vector<std::string> faults =
        test::layout_faults(test::oracle_item_shapes(items), test::oracle_layout(r, items), limits);
    if (std::string(c.fault).empty()) {
      EXPECT_TRUE(faults.empty()) << test::describe_faults(faults);
    } else {
      ASSERT_FALSE(faults.empty());
      EXPECT_NE(test::describe_faults(faults).find(c.fault), std::string::npos) << test::describe_faults(faults);
    }
  }();
}

TEST(LayoutOracle, RingsWithCollinearPointsThatOnlyTouchPass) {
  // A rectangle listed with extra points on its sides, touching a star's
  // edge at one corner: Boost.Geometry took the whole rectangle for the
  // overlap when the points stayed in.
  const Polygon star{{0.00071512008320695486, 136.49275712457606}, {6.7101616780425939, 134.1026759271947},
                     {9.1002428754239517, 127.39322936923531},     {14.419779154383281, 131.17322084561673},
                     {18.1997706307647, 136.49275712457606},       {13.052246423352312, 140.4447606725044},
                     {9.1002428754239553, 145.5922848799168},      {5.2699999999999996, 140.32300000000001}};
  // The second, fourth and sixth points lie on straight sides between corners. Keep them when
  // editing the data, since a plain four-corner ring would no longer exercise the case. The first
  // point is the corner that meets the star's edge, the one running from its second vertex to its
  // third.
  const Polygon rect{{8.9730000000000008, 127.75042917426333}, {8.4243911623069359, 127.75042917426333},
                     {7.3271734869208052, 127.75042917426333}, {7.3271734869208052, 127.52671458713166},
                     {7.3271734869208052, 127.303},            {8.1500867434604025, 127.303},
                     {8.9730000000000008, 127.303}};
  VectorNestingResult r;
  r.sheets.emplace_back();
  r.sheets[0].placements = {oracle_placed("star", "star", star), oracle_placed("bar", "bar", rect)};
  const std::vector<ContourShape> shapes{shape_of("star", star, 1), shape_of("bar", rect, 1)};
  const std::vector<test::OracleShape> oracle = test::oracle_shapes(shapes);
  test::OracleLimits limits;
  limits.sheet_w = 22;
  // The star reaches a y of about 145.6, so the length limit has to lie above that for the
  // touching contact to be what is judged.
  limits.max_length = 200;
  const std::vector<std::string> faults = test::layout_faults(oracle, test::oracle_layout(r, oracle), limits);
  EXPECT_TRUE(faults.empty()) << test::describe_faults(faults);
}

}  // namespace
}  // namespace qor
