#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "nesting/geometry/polygon_predicates.h"

namespace qor {
namespace {

constexpr double kNaNCoord = std::numeric_limits<double>::quiet_NaN();

Polygon square(double x, double y, double side) {
  return {{x, y}, {x + side, y}, {x + side, y + side}, {x, y + side}};
}

Polygon reversed(Polygon p) {
  std::reverse(p.begin(), p.end());
  return p;
}

TEST(PolygonPredicates, SegmentTests) {
  EXPECT_TRUE(point_on_segment({0.5, 0}, {0, 0}, {1, 0}, 1e-9));
  EXPECT_FALSE(point_on_segment({1.5, 0}, {0, 0}, {1, 0}, 1e-9));  // on the line, past the end
  EXPECT_FALSE(point_on_segment({0.5, 1e-6}, {0, 0}, {1, 0}, 1e-9));

  EXPECT_DOUBLE_EQ(point_segment_distance_sq({3, 4}, {0, 0}, {0, 0}), 25.0);  // degenerate segment
  EXPECT_DOUBLE_EQ(point_segment_distance_sq({0.5, 2}, {0, 0}, {1, 0}), 4.0);
  EXPECT_DOUBLE_EQ(point_segment_distance_sq({-3, 4}, {0, 0}, {1, 0}), 25.0);  // clamped to the end

  EXPECT_TRUE(segment_boxes_apart({0, 0}, {1, 0}, {1.5, 0}, {2, 0}, 0.4, 0));
  EXPECT_FALSE(segment_boxes_apart({0, 0}, {1, 0}, {1.5, 0}, {2, 0}, 0.6, 0));
  EXPECT_FALSE(segment_boxes_apart({0, 0}, {1, 0}, {-2, 0}, {-0.5, 0}, 0.6, 0));  // margin on both sides

  struct Crossing {
    const char* what;
    PointD a1, a2, b1, b2;
    bool proper, collinear;
  };
  const Crossing cases[] = {
      {"X", {0, 0}, {2, 2}, {0, 2}, {2, 0}, true, false},
      {"T: end on the other", {0, 0}, {2, 0}, {1, 0}, {1, 2}, false, false},
      {"apart", {0, 0}, {1, 0}, {0, 1}, {1, 1}, false, false},
      {"collinear overlap", {0, 0}, {2, 0}, {1, 0}, {3, 0}, false, true},
      {"collinear, touching at an end", {0, 0}, {1, 0}, {1, 0}, {2, 0}, false, false},
      {"collinear, reversed", {0, 0}, {2, 0}, {3, 0}, {1, 0}, false, true},
      {"degenerate second", {0, 0}, {2, 0}, {1, 0}, {1, 0}, false, false},
  };
  for (const Crossing& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(segments_cross_properly(c.a1, c.a2, c.b1, c.b2, 1e-9), c.proper);
    EXPECT_EQ(segments_overlap_collinear(c.a1, c.a2, c.b1, c.b2, 1e-9), c.collinear);
  }
}

TEST(PolygonPredicates, PointInPolygonBoundaryFlag) {
  const Polygon sq = square(0, 0, 1);
  struct Case {
    const char* what;
    PointD p;
    bool flag0, flag1, flag2;
  };
  const Case cases[] = {
      {"centre", {0.5, 0.5}, true, true, true},
      {"on an edge", {0.5, 0}, false, true, false},
      {"on a vertex", {1, 1}, false, true, false},
      {"2e-9 outside an edge", {0.5, -2e-9}, false, false, false},
      {"far outside", {3, 0.5}, false, false, false},
      {"NaN", {kNaNCoord, 0.5}, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(point_in_polygon(sq, c.p, 0), c.flag0);
    EXPECT_EQ(point_in_polygon(sq, c.p, 1), c.flag1);
    EXPECT_EQ(point_in_polygon(sq, c.p, 2), c.flag2);
  }
  // A ring that sanitizes to two points contains nothing, not even its own points.
  const Polygon two{{0, 0}, {1, 1}, {0, 0}};
  EXPECT_FALSE(point_in_polygon(two, {0, 0}, 1));
  EXPECT_FALSE(point_in_polygon(two, {0.5, 0.5}, 1));
  // Even-odd: the hole of a ring-shaped outline drawn as one ring.
  const Polygon concave{{0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}};
  EXPECT_FALSE(point_in_polygon(concave, {1.5, 2}, 0));
  EXPECT_TRUE(point_in_polygon(concave, {0.5, 2}, 0));
}

TEST(PolygonPredicates, SimpleRings) {
  struct Case {
    const char* what;
    Polygon ring;
    bool simple;
  };
  const Case cases[] = {
      {"square", square(0, 0, 1), true},
      {"square with a point mid-edge", {{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}}, true},
      {"bow-tie", {{0, 0}, {1, 1}, {1, 0}, {0, 1}}, false},
      {"vertex on a non-adjacent edge", {{0, 0}, {4, 0}, {4, 4}, {2, 0}}, false},
      {"area 5e-10", {{0, 0}, {1e-9, 0}, {1e-9, 0.5}, {0, 0.5}}, false},
      {"small triangle above 1e-9", {{0, 0}, {1e-4, 0}, {0, 1e-4}}, true},
      {"two points", {{0, 0}, {1, 1}}, false},
      {"spike back along an edge", {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {3, 1}, {3, 2}, {0, 2}}, false},
      {"concave comb", {{0, 0}, {5, 0}, {5, 3}, {4, 3}, {4, 1}, {3, 1}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}},
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_simple_polygon(c.ring), c.simple) << c.what;
  }
}

// The edge-pair rule written out over all pairs, to check the swept version against.
bool simple_by_all_pairs(const Polygon& ring) {
  const Polygon s = sanitize_polygon(ring);
  const std::size_t n = s.size();
  if (n < 3 || std::fabs(polygon_signed_area(s)) <= 1e-9) return false;
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      if (j == i + 1 || (j + 1) % n == i) continue;
      const PointD a1 = s[i], a2 = s[(i + 1) % n], b1 = s[j], b2 = s[(j + 1) % n];
      if (segment_boxes_apart(a1, a2, b1, b2, 0, 1e-9)) continue;
      auto cr = [](PointD o, PointD u, PointD v) { return (u.x - o.x) * (v.y - o.y) - (u.y - o.y) * (v.x - o.x); };
      const double d1 = cr(a1, a2, b1), d2 = cr(a1, a2, b2), e1 = cr(b1, b2, a1), e2 = cr(b1, b2, a2);
      auto opp = [](double p, double q) { return (p > 1e-9 && q < -1e-9) || (p < -1e-9 && q > 1e-9); };
      if ((opp(d1, d2) && opp(e1, e2)) || (std::fabs(d1) <= 1e-9 && point_on_segment(b1, a1, a2, 1e-9)) ||
          (std::fabs(d2) <= 1e-9 && point_on_segment(b2, a1, a2, 1e-9)) ||
          (std::fabs(e1) <= 1e-9 && point_on_segment(a1, b1, b2, 1e-9)) ||
          (std::fabs(e2) <= 1e-9 && point_on_segment(a2, b1, b2, 1e-9))) {
        return false;
      }
    }
  }
  return true;
}

TEST(PolygonPredicates, SimpleRingsAgreeWithTheAllPairsRule) {
  std::mt19937 gen(35);
  std::uniform_int_distribution<int> coord(0, 6);  // a coarse lattice, so touching and collinear edges occur
  std::uniform_int_distribution<int> count(3, 9);
  int simple = 0;
  for (int round = 0; round < 3000; ++round) {
    Polygon ring;
    const int n = count(gen);
    for (int i = 0; i < n; ++i) ring.push_back({coord(gen) * 0.5, coord(gen) * 0.5});
    const bool want = simple_by_all_pairs(ring);
    simple += want ? 1 : 0;
    ASSERT_EQ(is_simple_polygon(ring), want) << "round " << round;
  }
  EXPECT_GT(simple, 100);  // the draw holds simple rings as well as crossing ones
}

TEST(PolygonPredicates, PolygonsWithinGap) {
  const Polygon a = square(0, 0, 1);
  const Polygon b = square(1.4, 0, 1);
  EXPECT_TRUE(polygons_within_gap(a, b, 0.5));
  EXPECT_FALSE(polygons_within_gap(a, b, 0.4));
  EXPECT_FALSE(polygons_within_gap(a, b, 1e-9));
  EXPECT_TRUE(polygons_within_gap(a, square(0.5, 0.5, 1), 0.01));  // crossing edges
  EXPECT_FALSE(polygons_within_gap(a, square(0.5, 0.5, 1), 1e-9));  // a gap of 1e-9 or less is no gap
  EXPECT_TRUE(polygons_within_gap(a, square(1, 0, 1), 0.01));        // shared edge
  EXPECT_FALSE(polygons_within_gap(square(0, 0, 10), square(4, 4, 1), 0.5));  // inside, far from the edges
  EXPECT_FALSE(polygons_within_gap({}, b, 5));
}

TEST(PolygonPredicates, SimplePolygonsOverlap) {
  const Polygon a = square(0, 0, 1);
  struct Case {
    const char* what;
    Polygon b;
    double t;
    bool overlap;
  };
  const Case cases[] = {
      {"side by side, same turning sense", square(1, 0, 1), 1e-9, false},
      {"shifted by half a side", square(0.5, 0.5, 1), 1e-9, true},
      {"the same square reversed", reversed(a), 1e-9, true},
      {"the same square", a, 1e-9, true},
      {"boxes 2e-9 apart", square(1 + 2e-9, 0, 1), 1e-9, false},
      {"inside without touching", square(0.25, 0.25, 0.5), 1e-9, true},
      {"containing", square(-1, -1, 3), 1e-9, true},
      {"sharing an edge stretch, listed the other way", reversed(square(1, 0.5, 1)), 1e-9, false},
      {"far away", square(5, 5, 1), 1e-9, false},
      // Every vertex on the other's boundary, yet the interiors meet.
      {"triangle with its corners on three sides", {{0.875, 0}, {0.875, 1}, {0, 0.5}}, 1e-9, true},
      {"diamond on the side midpoints", {{0.5, 0}, {1, 0.5}, {0.5, 1}, {0, 0.5}}, 1e-9, true},
      // Touching from outside stays apart.
      {"triangle on a corner from outside", {{1, 1}, {2, 1}, {1, 2}}, 1e-9, false},
      {"triangle whose tip touches the top side", {{0.5, 1}, {1, 2}, {0, 2}}, 1e-9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(simple_polygons_overlap(a, c.b, c.t), c.overlap);
    EXPECT_EQ(simple_polygons_overlap(c.b, a, c.t), c.overlap);
    EXPECT_EQ(shapes_overlap(a, {}, c.b, {}, c.t), c.overlap);
  }
}

TEST(PolygonPredicates, ShapesWithHoles) {
  const Polygon frame = square(0, 0, 10);
  const PolygonSet hole{square(3, 3, 4)};
  struct Case {
    const char* what;
    Polygon part;
    bool overlap;
  };
  const Case cases[] = {
      {"inside the hole", square(4, 4, 2), false},
      {"filling the hole exactly", square(3, 3, 4), false},
      {"straddling the hole's edge", square(2, 4, 2), true},
      {"in the solid band", square(0.5, 0.5, 1), true},
      {"outside the frame", square(11, 11, 1), false},
      {"covering the whole frame", square(-1, -1, 12), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shapes_overlap(frame, hole, c.part, {}, 1e-9), c.overlap);
    EXPECT_EQ(shapes_overlap(c.part, {}, frame, hole, 1e-9), c.overlap);
  }
  // Two copies of the frame on top of each other share every edge: no vertex
  // or midpoint lies strictly inside the other, yet the solids coincide.
  EXPECT_TRUE(shapes_overlap(frame, hole, frame, hole, 1e-9));
  EXPECT_TRUE(shapes_overlap(frame, hole, reversed(frame), {reversed(hole[0])}, 1e-9));
  // A frame filling another's hole exactly shares the hole's edges with the solid on the other side.
  EXPECT_FALSE(shapes_overlap(frame, hole, square(3, 3, 4), {square(4, 4, 2)}, 1e-9));
  // Samples on the hole's boundary count as inside the hole.
  EXPECT_FALSE(any_ring_point_inside_shape({square(3, 3, 4)}, frame, hole));
  EXPECT_TRUE(any_ring_point_inside_shape({square(1, 1, 1)}, frame, hole));
}

TEST(PolygonPredicates, DouglasPeucker) {
  const Polygon chain{{0, 0}, {1, 0.5}, {2, 0}};
  EXPECT_EQ(simplify_polyline(chain, 0.5).size(), 2u);  // exactly epsilon from the chord goes
  EXPECT_EQ(simplify_polyline(chain, 0.4999).size(), 3u);
  EXPECT_EQ(simplify_polyline(chain, 0).size(), 3u);
  const Polygon wave{{0, 0}, {1, 1}, {2, 0}, {3, 1}, {4, 0}, {5, 0.05}, {6, 0}};
  const Polygon kept = simplify_polyline(wave, 0.1);
  ASSERT_EQ(kept.size(), 6u);  // only (5, 0.05) is within the tolerance
  EXPECT_EQ(kept.back().x, 6);
  EXPECT_EQ(kept[4].x, 4);

  const Polygon with_mid{{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (double eps : {1e-6, 0.3, 0.69}) {
    const Polygon r = simplify_closed_polygon(with_mid, eps, true);
    ASSERT_EQ(r.size(), 4u) << eps;
    EXPECT_FALSE(std::any_of(r.begin(), r.end(), [](PointD p) { return p.x == 0.5; })) << eps;
  }
  EXPECT_EQ(simplify_closed_polygon(with_mid, 0, true).size(), 5u);
  // Open mode treats the ring as a chain from its first to its last point.
  EXPECT_EQ(simplify_closed_polygon(with_mid, 0.3, false).size(), 4u);
  // Sanitized first: the repeated closing point never comes back.
  Polygon closed = with_mid;
  closed.push_back(closed.front());
  EXPECT_EQ(simplify_closed_polygon(closed, 0, true).size(), 5u);
  // A sliver that would collapse to a segment gives the sanitized input back.
  const Polygon sliver{{0, 0}, {10, 0}, {10, 0.5}, {0, 0.5}, {0, 0.5}};
  EXPECT_EQ(simplify_closed_polygon(sliver, 1.0, true).size(), 4u);
  // A long staircase keeps its ends and loses its steps.
  Polygon stairs;
  for (int i = 0; i < 2000; ++i) {
    stairs.push_back({i * 0.001, i * 0.001});
    stairs.push_back({(i + 1) * 0.001, i * 0.001});
  }
  stairs.push_back({2, 0});
  const Polygon tri = simplify_closed_polygon(stairs, 0.01, true);
  EXPECT_EQ(tri.size(), 3u);
  EXPECT_TRUE(is_simple_polygon(tri));
}

}  // namespace
}  // namespace qor
