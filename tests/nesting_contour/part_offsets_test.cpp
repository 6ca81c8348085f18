#include "nesting/contour/internal/part_offsets.h"

#include "nesting/contour/internal/polygon_clipping.h"
#include "nesting/geometry/polygon_predicates.h"
#include "support/polygon_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace qor {
namespace {

using test::rect_ring;

void expect_box(const Polygon& ring, double min_x, double min_y, double max_x, double max_y) {
  const PolygonBounds b = polygon_bounds(ring);
  EXPECT_NEAR(b.min_x, min_x, 1e-9);
  EXPECT_NEAR(b.min_y, min_y, 1e-9);
  EXPECT_NEAR(b.max_x, max_x, 1e-9);
  EXPECT_NEAR(b.max_y, max_y, 1e-9);
}

TEST(PartOffsets, OrientationAndHull) {
  EXPECT_LT(polygon_signed_area(ensure_negative_orientation(rect_ring(0, 0, 1, 1))), 0.0);
  const Polygon cw{{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  EXPECT_EQ(ensure_negative_orientation(cw), cw);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  Polygon cells = rect_ring(0, 0, 1, 1);
  const Polygon second = rect_ring(2, 0, 1, 1);
  cells.insert(cells.end(), second.begin(), second.end());
  cells.push_back({nan, 5});
  const Polygon hull = convex_hull(cells);
  EXPECT_EQ(hull, (Polygon{{0, 0}, {3, 0}, {3, 1}, {0, 1}}));
  EXPECT_GT(polygon_signed_area(hull), 0.0);

  EXPECT_EQ(convex_hull({{2, 2}, {2, 2}, {2, 2 + 1e-9}, {2, 2}}), (Polygon{{2, 2}}));
  EXPECT_EQ(convex_hull({{0, 0}, {1, 1}}).size(), 2u);
  // A concave ring gives its hull, the notch filled.
  EXPECT_EQ(convex_hull({{0, 0}, {2, 0}, {2, 2}, {1, 1}, {0, 2}}), (Polygon{{0, 0}, {2, 0}, {2, 2}, {0, 2}}));
}

TEST(PartOffsets, GridProxy) {
  // Unit square without its top-right quarter: three notch cells touch a ring
  // vertex at a corner and count as occupied.
  const Polygon notched{{0, 0}, {1, 0}, {1, 0.5}, {0.5, 0.5}, {0.5, 1}, {0, 1}};
  const Polygon proxy = build_grid_proxy(notched, 0.25, 16);
  ASSERT_EQ(proxy.size(), 5u);
  const Polygon want{{0, 1}, {0.75, 1}, {1, 0.75}, {1, 0}, {0, 0}};
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(proxy[i].x, want[i].x, 1e-12) << i;
    EXPECT_NEAR(proxy[i].y, want[i].y, 1e-12) << i;
  }
  EXPECT_LE(polygon_signed_area(proxy), 0.0);
  EXPECT_TRUE(ring_inside_or_on(notched, proxy));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Refused {
    const char* name;
    Polygon ring;
    double cell;
    std::uint64_t budget;
  } refused[] = {
      {"over the cell budget", notched, 0.25, 15},
      {"no budget", notched, 0.25, 0},
      {"points on one line", {{0, 0}, {1, 0}, {2, 0}}, 0.25, 100},
      {"zero cell", notched, 0.0, 100},
      {"NaN cell", notched, nan, 100},
      // The cell count is far past 64 bits: refused, never converted.
      {"tiny cell", notched, 1e-300, 25000},
      {"tiny cell, unlimited budget", notched, 1e-300, std::numeric_limits<std::uint64_t>::max()},
  };
  for (const Refused& c : refused) EXPECT_TRUE(build_grid_proxy(c.ring, c.cell, c.budget).empty()) << c.name;
}

TEST(PartOffsets, RingInsideOrOn) {
  const Polygon box = rect_ring(0, 0, 2, 2);
  EXPECT_TRUE(ring_inside_or_on(rect_ring(0, 0, 2, 2), box));  // on the edges counts
  EXPECT_TRUE(ring_inside_or_on(rect_ring(0.5, 0.5, 1, 1), box));
  EXPECT_FALSE(ring_inside_or_on(rect_ring(1.5, 0.5, 1, 1), box));
  // Vertices inside, an edge midpoint outside the notch.
  const Polygon notched{{0, 0}, {2, 0}, {2, 2}, {1, 0.5}, {0, 2}};
  EXPECT_FALSE(ring_inside_or_on({{0.2, 1.5}, {1.8, 1.5}, {1, 0.2}}, notched));
}

TEST(PartOffsets, OffsetComponent) {
  const Polygon grown = offset_component(rect_ring(0, 0, 1, 2), 0.25);
  ASSERT_EQ(grown.size(), 4u);
  expect_box(grown, -0.25, -0.25, 1.25, 2.25);
  EXPECT_LE(polygon_signed_area(grown), 0.0);

  // Nothing to grow: the cleaned ring, orientation kept.
  const Polygon ccw{{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0, 1}};
  EXPECT_EQ(offset_component(ccw, 1e-9), rect_ring(0, 0, 1, 1));
  // Both offsets refuse a ring that crosses itself.
  const Polygon bow_tie{{0, 0}, {1, 1}, {1, 0}, {0, 1}};
  EXPECT_EQ(offset_component(bow_tie, 0.25), bow_tie);
  EXPECT_TRUE(offset_part_polygon(bow_tie, 0.25).empty());

  // A concave ring keeps its notch and covers the original.
  const Polygon ell{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  const Polygon ell_grown = offset_component(ell, 0.1);
  EXPECT_EQ(ell_grown.size(), 6u);
  EXPECT_TRUE(ring_inside_or_on(ell, ell_grown));
  EXPECT_NEAR(std::fabs(polygon_signed_area(ell_grown)), 2.2 * 2.2 - 1.0 * 1.0, 1e-6);
}

// Rings that neither offset grows still get their whole distance: their hull
// grown, or their box. The ring moved by the distance (less the rounding of
// the offset) in eight directions stays inside what comes back.
TEST(PartOffsets, SafeOffsetGrowsWhatTheOffsetsRefuse) {
  const Polygon spike{{0.065322768, 0.017372579}, {0.065603897, 0.228081787}, {0.065262638, 0.228439813},
                      {0.412185870, 0.227968546}, {0.760289512, 0.228280642}, {0.761075880, 0.017903443},
                      {0.274064014, 0.018334633}};
  const Polygon bow_tie{{0, 0}, {1, 1}, {1, 0}, {0, 1}};
  struct Case {
    const char* what;
    Polygon ring;
    double d;
    const char* fallback;
  };
  const Case cases[] = {
      {"spike, 0.025", spike, 0.025, "convex hull"}, {"spike, 0.093", spike, 0.093, "convex hull"},
      {"spike, 0.25", spike, 0.25, "convex hull"},   {"bow tie", bow_tie, 0.25, "convex hull"},
      {"square", rect_ring(0, 0, 1, 1), 0.25, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string fallback = "unset";
    const Polygon grown = safe_offset_component(c.ring, c.d, &fallback);
    EXPECT_EQ(fallback, c.fallback);
    EXPECT_LE(polygon_signed_area(grown), 0.0);
    const double reach = c.d - 1e-3;
    for (int k = 0; k < 8; ++k) {
      const double a = k * M_PI / 4.0;
      EXPECT_TRUE(ring_holds_piece(grown, translate_polygon(c.ring, reach * std::cos(a), reach * std::sin(a))))
          << "moved towards " << k * 45 << " degrees";
    }
  }
  EXPECT_EQ(safe_offset_component(spike, 1e-9), remove_collinear_points(spike));
}

TEST(PartOffsets, RectilinearOffsetIsExact) {
  const Polygon ell{{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  const Polygon want{{-0.5, -0.5}, {2.5, -0.5}, {2.5, 1.5}, {1.5, 1.5}, {1.5, 2.5}, {-0.5, 2.5}};
  for (const Polygon& ring : {ell, Polygon(ell.rbegin(), ell.rend())}) {
    const Polygon grown = offset_rectilinear_polygon(ring, 0.5);
    ASSERT_EQ(grown.size(), 6u);
    EXPECT_NEAR(std::fabs(polygon_signed_area(grown)), 3.0 * 3.0 - 1.0 * 1.0, 1e-12);
    EXPECT_EQ(polygon_signed_area(grown) > 0, polygon_signed_area(ring) > 0);  // orientation of the input
    for (const PointD& p : want) {
      EXPECT_TRUE(std::any_of(grown.begin(), grown.end(), [&](PointD q) {
        return std::fabs(q.x - p.x) < 1e-12 && std::fabs(q.y - p.y) < 1e-12;
      })) << p.x << "," << p.y;
    }
  }
  // Not rectilinear, or a distance too small: the cleaned ring.
  const Polygon triangle{{0, 0}, {1, 0}, {0, 1}};
  EXPECT_EQ(offset_rectilinear_polygon(triangle, 0.5), triangle);
  EXPECT_EQ(offset_rectilinear_polygon(ell, 1e-9), ell);
}

TEST(PartOffsets, MergeComponents) {
  const PolygonSet overlapping{offset_component(rect_ring(0, 0, 1, 1), 0.25),
                               offset_component(rect_ring(1.2, 0, 1, 1), 0.25)};
  const PolygonSet merged = merge_components(overlapping);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_LE(polygon_signed_area(merged[0]), 0.0);
  expect_box(merged[0], -0.25, -0.25, 2.45, 1.25);

  const PolygonSet disjoint{rect_ring(0, 0, 1, 1), rect_ring(3, 0, 1, 1)};
  const PolygonSet apart = merge_components(disjoint);
  ASSERT_EQ(apart.size(), 2u);
  for (const Polygon& ring : apart) EXPECT_LE(polygon_signed_area(ring), 0.0);

  const PolygonSet one{rect_ring(0, 0, 1, 1)};
  EXPECT_EQ(merge_components(one), one);
  // A union that cannot be had (rings too large for the clipping) leaves the pieces.
  const PolygonSet far{rect_ring(-1e16, -1e16, 2e16, 2e16), rect_ring(0, 0, 1, 1)};
  EXPECT_EQ(merge_components(far), far);
}

}  // namespace
}  // namespace qor
