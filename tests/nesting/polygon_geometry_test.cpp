/*
 * Checks the basic polygon operations: cleaning rings, bounding boxes, signed area, rotation and
 * shifting, and gathering the pieces of a shape. Much of it concerns bad input, as rings may hold
 * NaN, infinity, repeated points or a closing point. Cleaning, bounds and area disregard such
 * points, while the moving functions and outer_with_holes pass them through unchanged. Callers
 * therefore have to know which kind they are using.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "nesting/geometry/polygon_geometry.h"

namespace qor {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Listed counter-clockwise with y pointing up, so the signed area is +1; reversing the list gives
// -1.
Polygon unit_square() { return {{0, 0}, {1, 0}, {1, 1}, {0, 1}}; }

// A tolerance of 0.0 demands exact coordinates, which suits functions that copy points without
// computing. The size check comes first because the loop indexes both rings.
void expect_points(const Polygon& got, const Polygon& want, double tol = 1e-12) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, tol) << "point " << i;
    EXPECT_NEAR(got[i].y, want[i].y, tol) << "point " << i;
  }
}

TEST(PolygonGeometry, SanitizeDropsNonFiniteRepeatedAndClosingPoints) {
  struct Case {
    const char* what;
    Polygon in;
    Polygon want;
  };
  // In the "once only" row the two equal points at the end first merge into one, and that one is
  // then dropped as the closing point. Two points remain, so cleaning a single ring may return
  // fewer than three.
  const Case cases[] = {
      {"repeated closing point", {{0, 0}, {1, 0}, {1, 1}, {0, 0}}, {{0, 0}, {1, 0}, {1, 1}}},
      {"point within 1e-9 of the one before", {{0, 0}, {0, 5e-10}, {1, 0}, {1, 1}}, {{0, 0}, {1, 0}, {1, 1}}},
      {"all within 1e-9 of the first", {{2, 2}, {2 + 4e-10, 2}, {2, 2 - 8e-10}}, {{2, 2}}},
      {"non-finite points", {{kNaN, 0}, {0, 0}, {1, kInf}, {1, 0}, {1, 1}}, {{0, 0}, {1, 0}, {1, 1}}},
      {"closing point dropped once only", {{0, 0}, {1, 0}, {0, 0}, {0, 0}}, {{0, 0}, {1, 0}}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    expect_points(sanitize_polygon(c.in), c.want, 0.0);
  }
  // For a set, a ring left with fewer than three points is removed altogether. The middle ring
  // cleans down to two, so index 1 now holds the third input ring; indices do not survive this
  // call.
  const PolygonSet kept = sanitize_polygons({unit_square(), {{0, 0}, {1, 1}, {0, 0}}, {{5, 5}, {6, 5}, {6, 6}}});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[1][0].x, 5.0);
}

TEST(PolygonGeometry, BoundsIgnoreNonFinitePointsAndInvalidBoxesMeasureZero) {
  // One bad coordinate discards the whole point: the 7 beside NaN and the 100 beside infinity
  // would otherwise raise max_y above 4.
  const PolygonBounds b = polygon_bounds({{kNaN, 7}, {1, -2}, {-3, 4}, {kInf, 100}});
  ASSERT_TRUE(b.valid);
  EXPECT_EQ(b.min_x, -3);
  EXPECT_EQ(b.max_x, 1);
  EXPECT_EQ(b.min_y, -2);
  EXPECT_EQ(b.max_y, 4);
  EXPECT_EQ(b.width(), 4);
  EXPECT_EQ(b.height(), 6);
  EXPECT_EQ(b.area(), 24);

  for (const Polygon& ring : {Polygon{}, Polygon{{kNaN, 1}, {2, kInf}}}) {
    const PolygonBounds none = polygon_bounds(ring);
    EXPECT_FALSE(none.valid);
    EXPECT_EQ(none.min_x, 0);
    EXPECT_EQ(none.max_y, 0);
    EXPECT_EQ(none.width(), 0);
    EXPECT_EQ(none.height(), 0);
    EXPECT_EQ(none.area(), 0);
  }
  // An invalid box with stray numbers still measures zero.
  PolygonBounds stray{1, 2, 5, 9, false};
  EXPECT_EQ(stray.area(), 0);

  // Rings without a finite point must not bring their zero box into the union. If they did, min_y
  // would be 0 instead of 1.
  const PolygonBounds multi = multi_polygon_bounds({{{kNaN, kNaN}}, {{2, 3}, {4, 1}}, {}, {{-1, 8}}});
  ASSERT_TRUE(multi.valid);
  EXPECT_EQ(multi.min_x, -1);
  EXPECT_EQ(multi.min_y, 1);
  EXPECT_EQ(multi.max_x, 4);
  EXPECT_EQ(multi.max_y, 8);
  EXPECT_FALSE(multi_polygon_bounds({{}, {{kNaN, 0}}}).valid);
}

TEST(PolygonGeometry, SignedAreaAndOrientations) {
  Polygon cw = unit_square();
  std::reverse(cw.begin(), cw.end());
  EXPECT_DOUBLE_EQ(polygon_signed_area(unit_square()), 1.0);
  EXPECT_DOUBLE_EQ(polygon_signed_area(cw), -1.0);
  EXPECT_EQ(polygon_signed_area({{0, 0}, {1, 0}, {0, 0}}), 0.0);
  // Repeated and non-finite points do not change the area.
  EXPECT_DOUBLE_EQ(polygon_signed_area({{0, 0}, {kNaN, 3}, {2, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}}), 4.0);
  // A clean ring and the same ring with points that sanitizing drops give the same bits.
  const Polygon odd{{0.1, 0.3}, {2.7, 0.11}, {3.3, 1.9}, {1.0 / 3, 2.0 / 7}, {0.7, 1.3}};
  const double want = polygon_signed_area(odd);
  for (std::size_t at = 0; at < odd.size(); ++at) {
    Polygon repeated = odd;
    // The copy lands directly before its original, so cleaning sees a repeat. The comparison is
    // exact, which means the sum must run over the same points in the same order and not merely
    // come close.
    repeated.insert(repeated.begin() + static_cast<std::ptrdiff_t>(at), odd[at]);
    Polygon broken = odd;
    broken.insert(broken.begin() + static_cast<std::ptrdiff_t>(at), PointD{kNaN, 1.0});
    EXPECT_EQ(polygon_signed_area(repeated), want) << at;
    EXPECT_EQ(polygon_signed_area(broken), want) << at;
  }
  Polygon closed_odd = odd;
  closed_odd.push_back(odd.front());
  EXPECT_EQ(polygon_signed_area(closed_odd), want);

  Polygon closed = unit_square();
  closed.push_back(closed.front());
  // The result has one entry per input ring. Degenerate and empty rings hold their place with 0,
  // so entries can be matched to rings by index.
  const std::vector<int> o = polygon_orientations(
      {unit_square(), cw, {{0, 0}, {1e-9, 0}, {0, 1}}, {{0, 0}, {1, 1}}, closed, {}});
  EXPECT_EQ(o, (std::vector<int>{1, -1, 0, 0, 1, 0}));  // third ring: area 5e-10
}

TEST(PolygonGeometry, NormalizeAngle) {
  struct Case {
    double in, want;
  };
  // Values a hair below 360 become 0 rather than 359.999..., and -1e-12 ends up there too once
  // wrapped. 359.5 is far enough away to stay. Non-finite angles give 0.
  const Case cases[] = {{-90, 270}, {720, 0}, {359.9999999995, 0}, {-1e-12, 0}, {kNaN, 0},
                        {kInf, 0},  {450, 90}, {-450, 270}, {0, 0},          {359.5, 359.5}};
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(normalize_angle_degrees(c.in), c.want) << c.in;
  }
}

TEST(PolygonGeometry, RotateAndTranslate) {
  const Polygon p{{1, 0}};
  const Polygon about_origin = rotate_polygon(p, 90, {0, 0});
  EXPECT_NEAR(about_origin[0].x, 0.0, 1e-15);
  EXPECT_DOUBLE_EQ(about_origin[0].y, 1.0);
  // Relative to the pivot (1, 1) the point is (0, -1). A counter-clockwise quarter turn makes that
  // (1, 0), and adding the pivot back gives (2, 1).
  expect_points(rotate_polygon(p, 90, {1, 1}), {{2, 1}});
  // The angle is not normalised: 450 equals 90 only up to rounding of the sine.
  expect_points(rotate_polygon(p, 450, {1, 1}), {{2, 1}}, 1e-12);
  // Non-finite points are carried, not dropped.
  const Polygon moved = translate_polygon({{kNaN, 1}, {2, 3}}, 1, -1);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_TRUE(std::isnan(moved[0].x));
  EXPECT_EQ(moved[1].x, 3);
  EXPECT_EQ(moved[1].y, 2);
  EXPECT_EQ(rotate_polygon({{kInf, 0}}, 30, {0, 0}).size(), 1u);

  const PolygonSet set{{{1, 0}}, {{0, 2}}};
  // Rotation about the origin comes first, then the shift: (1, 0) turns to (0, 1) and moves to
  // (10, 21). Shifting first would give (-20, 11).
  const PolygonSet rt = rotate_translate_polygons(set, 90, 10, 20);
  expect_points(rt[0], {{10, 21}});
  expect_points(rt[1], {{8, 20}});
  expect_points(rotate_polygons(set, 180)[1], {{0, -2}});
  expect_points(translate_polygons(set, 1, 1)[0], {{2, 1}});
}

TEST(PolygonGeometry, RectangleOuterWithHolesAndShapePolygons) {
  expect_points(rectangle_polygon(3, 2), {{0, 0}, {3, 0}, {3, 2}, {0, 2}}, 0.0);
  EXPECT_GT(polygon_signed_area(rectangle_polygon(3, 2)), 0.0);

  const Polygon outer = rectangle_polygon(4, 4);
  const PolygonSet holes{{{1, 1}, {1, 1}, {2, 1}}, {{kNaN, 0}}};
  const PolygonSet joined = outer_with_holes(outer, holes);
  ASSERT_EQ(joined.size(), 3u);
  EXPECT_EQ(joined[1].size(), 3u);  // nothing sanitized or dropped
  EXPECT_EQ(joined[2].size(), 1u);

  ContourShape shape;
  shape.contour = rectangle_polygon(9, 9);
  // Components take the place of the outline. Each is cleaned, so the first loses its closing
  // point and has three points left. The hole does not appear among the pieces either.
  shape.components = {{{0, 0}, {1, 0}, {1, 1}, {0, 0}}, {{0, 0}, {1, 1}}, {{5, 5}, {6, 5}, {6, 6}}};
  shape.holes = {unit_square()};
  const PolygonSet pieces = shape.polygons();
  ASSERT_EQ(pieces.size(), 2u);  // the outline is not added, the two-point piece goes
  EXPECT_EQ(pieces[0].size(), 3u);

  ContourShape lone;
  // Without components the outline itself is the single piece, and it goes through the same
  // cleaning: two distinct points are too few, so nothing is returned.
  lone.contour = {{0, 0}, {1, 1}, {0, 0}};
  EXPECT_TRUE(lone.polygons().empty());
  lone.contour = unit_square();
  EXPECT_EQ(lone.polygons().size(), 1u);
}

}  // namespace
}  // namespace qor
