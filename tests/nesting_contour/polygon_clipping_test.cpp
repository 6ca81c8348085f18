#include "nesting/contour/internal/polygon_clipping.h"

#include "support/polygon_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qor {
namespace {

using test::rect_ring;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(PolygonClipping, ClipperCoordinates) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  struct Case {
    double v;
    std::int64_t want;
  } cases[] = {{0.0005, 1}, {-0.0005, 0}, {0.0015, 2}, {-0.0016, -2}, {12.3456, 12346}, {kNan, 0}, {kInf, 0},
               {-kInf, 0},
               // Beyond 64 bits: saturated, never INT64_MIN (its negation overflows).
               {1e300, kMax}, {-1e300, -kMax}, {9.3e15, kMax}};
  for (const Case& c : cases) EXPECT_EQ(to_clipper_coordinate(c.v), c.want) << c.v;
}

TEST(PolygonClipping, PathConversions) {
  const Polygon ring{{0, 0}, {kNan, 1}, {1, 0}, {1, kInf}, {1, 1}, {0, 0}};
  const ClipperPath path = to_clipper_path(ring);
  EXPECT_EQ(path, (ClipperPath{{0, 0}, {1000, 0}, {1000, 1000}}));  // non-finite skipped, closing point dropped
  EXPECT_EQ(to_clipper_path({{0, 0}, {0, 0}}), (ClipperPath{{0, 0}}));
  // Back: divided by 1000 and sanitized (the repeated point goes).
  EXPECT_EQ(from_clipper_path({{0, 0}, {1500, 0}, {1500, 0}, {1500, -250}}),
            (Polygon{{0, 0}, {1.5, 0}, {1.5, -0.25}}));
}

TEST(PolygonClipping, OrientationAndCollinearPoints) {
  const Polygon cw{{0, 0}, {0, 1}, {1, 1}, {1, 0}};
  EXPECT_GT(polygon_signed_area(orient_polygon_ccw(cw)), 0.0);
  EXPECT_EQ(orient_polygon_ccw(rect_ring(0, 0, 1, 1)), rect_ring(0, 0, 1, 1));
  EXPECT_EQ(orient_polygon_ccw({{0, 0}, {1, 0}}), (Polygon{{0, 0}, {1, 0}}));

  struct Case {
    const char* name;
    Polygon ring;
    Polygon want;
  } cases[] = {
      {"mid-edge points go", {{0, 0}, {0.5, 0}, {1, 0}, {1, 1}, {0.5, 1}, {0, 1}, {0, 0.5}}, rect_ring(0, 0, 1, 1)},
      {"triangle kept", {{0, 0}, {1, 0}, {0, 1}}, {{0, 0}, {1, 0}, {0, 1}}},
      {"sanitized first", {{0, 0}, {0, 0}, {2, 0}, {kNan, 0}, {2, 2}, {0, 2}, {0, 0}}, rect_ring(0, 0, 2, 2)},
      // Too few would remain: the sanitized ring comes back.
      {"all on one line", {{0, 0}, {1, 0}, {2, 0}, {3, 0}}, {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
      // Neighbours are those of the sanitized ring, not the points kept so far.
      {"two collinear in a row", {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {0, 1}}, {{0, 0}, {3, 0}, {3, 1}, {0, 1}}},
  };
  for (const Case& c : cases) EXPECT_EQ(remove_collinear_points(c.ring), c.want) << c.name;
}

TEST(PolygonClipping, OffsetPolygon) {
  // Axis-parallel: miter joins keep the corners square.
  const Polygon grown = offset_polygon(rect_ring(0, 0, 1, 1), 0.1);
  ASSERT_EQ(grown.size(), 4u);
  const PolygonBounds b = polygon_bounds(grown);
  EXPECT_NEAR(b.min_x, -0.1, 1e-9);
  EXPECT_NEAR(b.max_y, 1.1, 1e-9);
  EXPECT_NEAR(polygon_signed_area(grown), 1.44, 1e-9);

  const Polygon shrunk = offset_polygon(rect_ring(0, 0, 1, 1), -0.1);
  EXPECT_NEAR(polygon_signed_area(shrunk), 0.64, 1e-9);

  // Others: square joins cut the corners; the result is counter-clockwise even from a clockwise ring.
  const Polygon triangle{{0, 0}, {0, 1}, {1, 0}};
  const Polygon cut = offset_polygon(triangle, 0.1);
  EXPECT_GT(cut.size(), 3u);
  EXPECT_GT(polygon_signed_area(cut), 0.5);

  // Too small a distance, or too few points: the sanitized input.
  EXPECT_EQ(offset_polygon({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}, 1e-9), rect_ring(0, 0, 1, 1));
  EXPECT_EQ(offset_polygon({{0, 0}, {1, 0}, {1, 0}}, 0.5), (Polygon{{0, 0}, {1, 0}}));
}

TEST(PolygonClipping, UnionPolygons) {
  const PolygonSet overlapping = union_polygons({rect_ring(0, 0, 1, 1), rect_ring(0.5, 0.5, 1, 1), {{0, 0}, {5, 5}}});
  ASSERT_EQ(overlapping.size(), 1u);
  EXPECT_NEAR(std::fabs(polygon_signed_area(overlapping[0])), 1.75, 1e-9);
  EXPECT_EQ(union_polygons({rect_ring(0, 0, 1, 1), rect_ring(3, 0, 1, 1)}).size(), 2u);
  EXPECT_TRUE(union_polygons({{{0, 0}, {1, 1}}, {}}).empty());
  EXPECT_TRUE(union_polygons({}).empty());
}

// Coordinates Clipper cannot hold: 5e15 inches is inside 64 bits but past
// Clipper's range, 1e17 inches saturates. Nothing throws; each operation falls back.
TEST(PolygonClipping, CoordinatesBeyondClipperRange) {
  for (const double far : {5e15, 1e17}) {
    const Polygon square = rect_ring(-far, -far, 2 * far, 2 * far);
    EXPECT_EQ(offset_polygon(square, 0.5), square) << far;
    EXPECT_TRUE(union_polygons({square, rect_ring(0, 0, 1, 1)}).empty()) << far;
    EXPECT_TRUE(minkowski_difference_nfp(square, rect_ring(0, 0, 1, 1)).empty()) << far;
    EXPECT_TRUE(minkowski_difference_nfp(rect_ring(0, 0, 1, 1), square).empty()) << far;
  }
}

}  // namespace
}  // namespace qor
