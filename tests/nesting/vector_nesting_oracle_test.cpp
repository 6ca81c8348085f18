// The vector nester's layouts checked by an independent geometry library:
// no two placed copies overlap or come closer than the gap.
#include <gtest/gtest.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include <map>
#include <string>
#include <vector>

#include "nesting/vector_nesting/vector_nesting.h"
#include "support/layout_oracle.h"
#include "support/vector_nesting_fixtures.h"

namespace qor {
namespace {

namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<double>;
using BPolygon = bg::model::polygon<BPoint>;
using BMulti = bg::model::multi_polygon<BPolygon>;

// Boost expects closed rings, with the outer ring and the holes running in opposite directions.
// bg::correct establishes both; without it the areas could come out negative and is_valid could
// refuse a sound part.
BPolygon to_boost(const Polygon& ring, const PolygonSet& holes) {
  BPolygon out;
  for (const PointD& p : ring) bg::append(out.outer(), BPoint(p.x, p.y));
  out.inners().resize(holes.size());
  for (std::size_t i = 0; i < holes.size(); ++i) {
    for (const PointD& p : holes[i]) bg::append(out.inners()[i], BPoint(p.x, p.y));
  }
  bg::correct(out);
  return out;
}

// Checks the layout twice: first pair by pair with Boost on the rings in the result, then with the
// layout oracle, which also gets the input shapes.
TEST(VectorNestingOracle, RandomShapesKeepTheGap) {
  const double gap = 0.25;
  VectorNesting n;
  n.sheet_w = 12;
  n.max_length = 40;
  n.gap = gap;
  n.placement_step = 0.25;
  n.max_sheets = 5;
  n.max_candidates = 600;
  n.default_rotations = {0, 90, 180, 270};
  const std::vector<ContourShape> shapes = test::random_contour_shapes(30, 3, 20261215);
  const VectorNestingResult r = n.nest(shapes);
  // Every copy has to be placed, or the pair checks below would cover fewer parts than intended.
  EXPECT_TRUE(r.unplaced.empty());

  std::map<std::string, int> seen;
  for (const VectorNestingSheet& sheet : r.sheets) {
    std::vector<BPolygon> parts;
    for (const VectorNestingPlacement& p : sheet.placements) {
      ++seen[p.name];
      for (const Polygon& ring : p.polygons) {
        for (const PointD& pt : ring) {
          // Testing the corners is enough, since a straight edge between two points inside a
          // rectangle stays inside it.
          EXPECT_GE(pt.x, -1e-9);
          EXPECT_LE(pt.x, n.sheet_w + 1e-9);
          EXPECT_GE(pt.y, -1e-9);
          EXPECT_LE(pt.y, n.max_length + 1e-9);
        }
      }
      parts.push_back(to_boost(p.outline, p.holes));
      // Boost's intersection and distance are only meaningful for valid polygons, so the test
      // stops here instead of going on with a broken one.
      ASSERT_TRUE(bg::is_valid(parts.back())) << p.name;
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // Starting at i + 1 visits each pair once and never compares a part with itself.
      for (std::size_t j = i + 1; j < parts.size(); ++j) {
        BMulti common;
        bg::intersection(parts[i], parts[j], common);
        EXPECT_LE(bg::area(common), 1e-9) << sheet.placements[i].name << " / " << sheet.placements[j].name;
        // Overlapping parts have distance 0 and fail here as well. The allowance of 1e-6 accepts
        // rounding, so 0.2499995 passes for a gap of 0.25.
        EXPECT_GE(bg::distance(parts[i], parts[j]), gap - 1e-6)
            << sheet.placements[i].name << " / " << sheet.placements[j].name;
      }
    }
  }
  EXPECT_EQ(seen.size(), 90u);
  for (const auto& [name, count] : seen) EXPECT_EQ(count, 1) << name;
  const std::vector<test::OracleShape> oracle = test::oracle_shapes(shapes);
  const auto faults = test::layout_faults(oracle, test::oracle_layout(r, oracle),
                                          test::OracleLimits{n.sheet_w, n.max_length, gap, 1e-6, 0.001, 1e-6, 5});
  EXPECT_TRUE(faults.empty()) << test::describe_faults(faults);
}

// Turned a quarter, the triangle is 7 wide and 8 high, and can sit in the 8 x 8 square with
// corners at (7, 0), (7, 8) and (0, 4).
TEST(VectorNestingOracle, TriangleDoesNotLandInsideTheSquare) {
  // The triangle turned a quarter fits the square with all three corners on
  // its sides: a corner test alone let it in.
  VectorNesting n;
  n.sheet_w = 22;
  n.max_length = 100;
  n.gap = 0;
  n.placement_step = 0.25;
  n.max_sheets = 1;
  n.max_candidates = 1000;
  n.default_rotations = {0, 90, 180, 270};
  const std::vector<ContourShape> shapes{test::shape_of("square", {{0, 0}, {8, 0}, {8, 8}, {0, 8}}, 1),
                                         test::shape_of("triangle", {{0, 0}, {8, 0}, {4, 7}}, 1)};
  const VectorNestingResult r = n.nest(shapes);
  const std::vector<test::OracleShape> oracle = test::oracle_shapes(shapes);
  const auto faults = test::layout_faults(oracle, test::oracle_layout(r, oracle), test::OracleLimits{22, 100, 0});
  EXPECT_TRUE(faults.empty()) << test::describe_faults(faults);
  // Side by side the parts need at most 8 + 8 = 16 of the width of 22, so one sheet holds both.
  // The count matters because leaving the triangle out would also avoid the overlap.
  ASSERT_EQ(r.sheets.size(), 1u);
  EXPECT_EQ(r.sheets[0].placements.size(), 2u);
}

}  // namespace
}  // namespace qor
