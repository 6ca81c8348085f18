#include "nesting/contour/internal/no_fit_polygon.h"

#include "nesting/contour/internal/part_offsets.h"
#include "nesting/contour/internal/polygon_clipping.h"
#include "nesting/geometry/polygon_predicates.h"
#include "support/polygon_fixtures.h"

#include <gtest/gtest.h>
#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace qor {
namespace {

using test::rect_ring;

NfpRequest request(bool inside, Polygon a, Polygon b, double a_rotation = 0.0, double b_rotation = 0.0) {
  NfpRequest r;
  r.a_id = inside ? "-1" : "a#1";
  r.b_id = "b#1";
  r.inside = inside;
  r.a_rotation = a_rotation;
  r.b_rotation = b_rotation;
  r.a = {r.a_id, inside ? "bin" : "a", "", std::move(a)};
  r.b = {r.b_id, "b", "", std::move(b)};
  return r;
}

void expect_points_near(const Polygon& got, const Polygon& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, 1e-9) << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-9) << i;
  }
}

TEST(NoFitPolygon, InsideRectangularBin) {
  const NfpResult r = compute_nfp(request(true, rect_ring(0, 0, 10, 10), rect_ring(0, 0, 2, 3)), "k", "c");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.key, "k");
  EXPECT_EQ(r.canonical_key, "c");
  EXPECT_FALSE(r.generated || r.cache_hit || r.canonical_hit || r.shared);
  ASSERT_EQ(r.polygons.size(), 1u);
  expect_points_near(r.polygons[0], {{0, 0}, {8, 0}, {8, 7}, {0, 7}});

  // The positions are of the part's first point: a part drawn away from its
  // origin, first point at its top right, gives the same NFP moved by that corner.
  const Polygon offset_part{{7, 8}, {5, 8}, {5, 5}, {7, 5}};
  const NfpResult moved = compute_nfp(request(true, rect_ring(0, 0, 10, 10), offset_part), "", "");
  ASSERT_TRUE(moved.ok);
  expect_points_near(moved.polygons[0], {{2, 3}, {10, 3}, {10, 10}, {2, 10}});

  // Rotations apply about the origin before the fit: 2 x 3 turned a quarter is 3 wide.
  const NfpResult turned = compute_nfp(request(true, rect_ring(0, 0, 10, 10), rect_ring(0, 0, 2, 3), 0, 90), "", "");
  ASSERT_TRUE(turned.ok);
  const PolygonBounds tb = polygon_bounds(turned.polygons[0]);
  EXPECT_NEAR(tb.width(), 7.0, 1e-9);
  EXPECT_NEAR(tb.height(), 8.0, 1e-9);
}

TEST(NoFitPolygon, PartAsWideAsTheBinGivesASegment) {
  const NfpResult r = compute_nfp(request(true, rect_ring(0, 0, 10, 10), rect_ring(0, 0, 10, 3)), "", "");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.polygons.size(), 1u);
  const PolygonBounds b = polygon_bounds(r.polygons[0]);
  EXPECT_NEAR(b.width(), 0.0, 1e-9);
  EXPECT_NEAR(b.height(), 7.0, 1e-9);
}

TEST(NoFitPolygon, FailureTexts) {
  const Polygon bin = rect_ring(0, 0, 10, 10);
  const Polygon part = rect_ring(0, 0, 2, 3);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const char* fast_path = "inside NFP currently supports the SVGnest rectangle-bin fast path only";
  NfpRequest orbit = request(false, part, part);
  orbit.concave_orbit = true;
  // A square wound three times has three times its area, more than any NFP with a tiny part.
  const Polygon wound{{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}, {1, 0}, {1, 1}, {0, 1},
                      {0, 0}, {1, 0}, {1, 1}, {0, 1}};
  struct Case {
    const char* name;
    NfpRequest req;
    const char* error;
  } cases[] = {
      {"part wider than the bin", request(true, bin, rect_ring(0, 0, 10.1, 1)), "NFP generation returned no polygons"},
      {"triangle bin", request(true, {{0, 0}, {10, 0}, {0, 10}}, part), fast_path},
      {"bin turned 45 degrees", request(true, bin, part, 45, 0), fast_path},
      {"bin with a mid-edge point", request(true, {{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}}, part), fast_path},
      {"concave orbit", orbit, "outside concave orbit NFP is not implemented in the native cache layer"},
      {"two-point part", request(false, part, {{0, 0}, {1, 0}}), "invalid NFP input polygon"},
      {"non-finite bin", request(true, {{nan, 0}, {nan, 1}, {2, nan}, {nan, nan}}, part), "invalid NFP input polygon"},
      {"area guard", request(false, wound, rect_ring(0, 0, 0.01, 0.01)), "outside NFP failed SVGnest area guard"},
      {"out of Clipper's range", request(false, rect_ring(-1e17, -1e17, 2e17, 2e17), part), "Minkowski difference returned no NFP"},
  };
  for (const Case& c : cases) {
    const NfpResult r = compute_nfp(c.req, "k", "c");
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_EQ(r.error, c.error) << c.name;
    EXPECT_TRUE(r.polygons.empty()) << c.name;
    EXPECT_EQ(r.key, "k") << c.name;
  }
}

TEST(NoFitPolygon, OutsideOfTwoUnitSquares) {
  const NfpResult r = compute_nfp(request(false, rect_ring(0, 0, 1, 1), rect_ring(0, 0, 1, 1)), "", "");
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.polygons.size(), 1u);
  const PolygonBounds b = polygon_bounds(r.polygons[0]);
  EXPECT_NEAR(b.min_x, -1, 1e-9);
  EXPECT_NEAR(b.min_y, -1, 1e-9);
  EXPECT_NEAR(b.max_x, 1, 1e-9);
  EXPECT_NEAR(b.max_y, 1, 1e-9);
  EXPECT_NEAR(polygon_signed_area(r.polygons[0]), 4.0, 1e-9);

  // Moved by the moving part's first point: the same square drawn at (5, 5)
  // with its first point there gives the NFP shifted by (5, 5).
  const NfpResult shifted = compute_nfp(request(false, rect_ring(0, 0, 1, 1), rect_ring(5, 5, 1, 1)), "", "");
  ASSERT_TRUE(shifted.ok);
  EXPECT_NEAR(polygon_bounds(shifted.polygons[0]).min_x, -1, 1e-9);
}

// For convex pairs the outside NFP is the hull of all vertex differences
// a - b, moved by b's first point; its area does not depend on the move.
TEST(NoFitPolygon, ConvexPairsMatchTheHullOfDifferences) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    std::mt19937 gen(seed);
    const Polygon a = convex_hull(test::random_grid_points(gen, 12, 4000));
    const Polygon b = convex_hull(test::random_grid_points(gen, 9, 2500));
    ASSERT_GE(a.size(), 3u);
    ASSERT_GE(b.size(), 3u);
    Polygon differences;
    for (const PointD& p : a) {
      for (const PointD& q : b) differences.push_back({p.x - q.x, p.y - q.y});
    }
    const double want = polygon_signed_area(convex_hull(differences));
    const NfpResult r = compute_nfp(request(false, a, b), "", "");
    ASSERT_TRUE(r.ok) << seed << ": " << r.error;
    ASSERT_EQ(r.polygons.size(), 1u);
    EXPECT_NEAR(polygon_signed_area(r.polygons[0]), want, 1e-3) << seed;

    // B with its first point on an NFP vertex touches A; moved halfway to the
    // NFP's centre it overlaps A.
    const Polygon& nfp = r.polygons[0];
    PointD centre{0, 0};
    for (const PointD& p : nfp) centre = {centre.x + p.x / nfp.size(), centre.y + p.y / nfp.size()};
    const auto placed = [&](PointD at) { return translate_polygon(b, at.x - b.front().x, at.y - b.front().y); };
    EXPECT_FALSE(simple_polygons_overlap(a, placed(nfp[0]), 1e-9)) << seed;
    EXPECT_TRUE(polygons_within_gap(a, placed(nfp[0]), 1e-6)) << seed;
    EXPECT_TRUE(simple_polygons_overlap(a, placed({(nfp[0].x + centre.x) / 2, (nfp[0].y + centre.y) / 2}), 1e-9)) << seed;
  }
}


// Clipper's own MinkowskiSum of a and the negated b, its largest ring moved
// by b's first point: the outside NFP by one union of every edge-pair quad.
Polygon single_union_nfp(const Polygon& a, const Polygon& b) {
  ClipperLib::Path pa;
  ClipperLib::Path pb;
  for (const ClipperPoint& p : to_clipper_path(a)) pa.emplace_back(p.x, p.y);
  for (const ClipperPoint& p : to_clipper_path(b)) pb.emplace_back(-p.x, -p.y);
  ClipperLib::Paths solution;
  ClipperLib::MinkowskiSum(pa, pb, solution, true);
  Polygon best;
  double best_area = -std::numeric_limits<double>::infinity();
  for (const ClipperLib::Path& path : solution) {
    ClipperPath ours;
    for (const ClipperLib::IntPoint& p : path) ours.push_back({p.X, p.Y});
    Polygon ring = from_clipper_path(ours);
    if (ring.size() >= 3 && polygon_signed_area(ring) > best_area) {
      best_area = polygon_signed_area(ring);
      best = std::move(ring);
    }
  }
  for (PointD& p : best) p = {p.x + b.front().x, p.y + b.front().y};
  return orient_polygon_ccw(best);
}

// A star whose spike radii vary at random, on the 0.001 grid: deeply concave.
Polygon ragged_star(std::mt19937& gen, std::size_t spikes, double outer) {
  std::uniform_real_distribution<double> radius(0.3 * outer, outer);
  Polygon ring;
  for (std::size_t i = 0; i < 2 * spikes; ++i) {
    const double t = M_PI * static_cast<double>(i) / static_cast<double>(spikes);
    const double r = i % 2 == 0 ? radius(gen) : 0.25 * outer;
    ring.push_back({std::round(r * std::cos(t) * 1000.0) / 1000.0, std::round(r * std::sin(t) * 1000.0) / 1000.0});
  }
  return ring;
}

// Farthest vertex of `from` from the boundary of `to`.
double farthest_from_boundary(const Polygon& from, const Polygon& to) {
  double worst = 0.0;
  for (const PointD& p : from) {
    double nearest = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < to.size(); ++i) {
      nearest = std::min(nearest, point_segment_distance_sq(p, to[i], to[(i + 1) % to.size()]));
    }
    worst = std::max(worst, std::sqrt(nearest));
  }
  return worst;
}

// One outside NFP ring, with the area of the single union of quads (within
// the share) and no vertex of either ring more than 0.002 off the other.
void expect_single_union_ring(const Polygon& a, const Polygon& b, double area_share) {
  const PolygonSet got = minkowski_difference_nfp(a, b);
  const Polygon want = single_union_nfp(a, b);
  ASSERT_EQ(got.size(), 1u);
  ASSERT_GE(want.size(), 3u);
  const Polygon ring = orient_polygon_ccw(got[0]);
  EXPECT_NEAR(polygon_signed_area(ring), polygon_signed_area(want), area_share * polygon_signed_area(want));
  EXPECT_LE(farthest_from_boundary(ring, want), 0.002);
  EXPECT_LE(farthest_from_boundary(want, ring), 0.002);
}

// The outside NFP joins its edge-pair quads in stages; its ring must be the
// ring of the single union of all quads up to the rounding of crossings to
// the 0.001 grid: the same area and no vertex of either ring off the other.
TEST(NoFitPolygon, ConcavePairsMatchTheSingleUnionOfQuads) {
  const Polygon l_shape{{0, 0}, {4, 0}, {4, 2}, {2, 2}, {2, 4}, {0, 4}};
  const Polygon comb{{0, 0}, {5, 0}, {5, 3}, {4, 3}, {4, 1}, {3, 1}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}};
  std::vector<std::pair<Polygon, Polygon>> pairs{
      {l_shape, l_shape},
      {comb, comb},
      {comb, rotate_polygon(comb, 180.0, {0, 0})},
      {test::star_ring(7, 3.0, 1.0), l_shape},
      {rect_ring(0, 0, 2, 1), comb},
  };
  std::mt19937 gen(7);
  for (int k = 0; k < 12; ++k) pairs.emplace_back(ragged_star(gen, 9 + k, 3.0), ragged_star(gen, 6 + k, 2.0));
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    SCOPED_TRACE(k);
    expect_single_union_ring(pairs[k].first, pairs[k].second, 1e-4);
  }
  // Grid-aligned pairs cross only at grid points, and convex pairs not at
  // all: the very same ring.
  pairs.resize(3);
  pairs.emplace_back(rect_ring(0, 0, 2, 1), rect_ring(3, 1, 1.5, 4));
  pairs.emplace_back(test::circle_ring(32, 2.0), rect_ring(0, 0, 1, 3));
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 g(seed);
    const Polygon a = convex_hull(test::random_grid_points(g, 40, 4000));
    pairs.emplace_back(a, convex_hull(test::random_grid_points(g, 30, 2500)));
  }
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    const Polygon ring = orient_polygon_ccw(minkowski_difference_nfp(pairs[k].first, pairs[k].second).at(0));
    const Polygon want = single_union_nfp(pairs[k].first, pairs[k].second);
    ASSERT_EQ(ring.size(), want.size()) << k;
    EXPECT_NEAR(polygon_signed_area(ring), polygon_signed_area(want), 1e-9) << k;
    EXPECT_EQ(farthest_from_boundary(ring, want), 0.0) << k;
  }
}

// Awkward rings of the outside NFP beside the single union of quads: turned
// clockwise, collinear points along edges, a pocket that leaves a hole in the
// sum, a ring that touches itself and one with a spike (both with no exact
// convex tiling), a sliver.
TEST(NoFitPolygon, AwkwardRingsMatchTheSingleUnionOfQuads) {
  const Polygon comb{{0, 0}, {5, 0}, {5, 3}, {4, 3}, {4, 1}, {3, 1}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}};
  Polygon clockwise = comb;
  std::reverse(clockwise.begin(), clockwise.end());
  const Polygon collinear{{0, 0}, {1, 0}, {2, 0}, {4, 0}, {4, 1}, {4, 2}, {2, 2}, {2, 4}, {1, 4}, {0, 4}, {0, 2}};
  const Polygon cup{{0, 0}, {6, 0}, {6, 6}, {4, 6}, {4, 2}, {2, 2}, {2, 6}, {0, 6}};
  const Polygon plug{{0, 0}, {1.5, 0}, {1.5, 1.5}, {0, 1.5}};
  // The notch's tip touches the bottom edge at (2, 0).
  const Polygon touching{{0, 0}, {4, 0}, {4, 3}, {2.5, 3}, {2, 0}, {1.5, 3}, {0, 3}};
  const Polygon spike{{0, 0}, {3, 0}, {3, 2}, {2, 2}, {2, 4}, {2, 2}, {0, 2}};
  const Polygon sliver{{0, 0}, {6, 0}, {6, 0.004}, {3, 0.002}, {0, 0.004}};
  const std::vector<std::pair<Polygon, Polygon>> pairs{
      {clockwise, comb}, {comb, clockwise}, {collinear, comb}, {cup, plug}, {plug, cup},
      {touching, comb},  {comb, touching},  {spike, comb},     {sliver, comb}, {comb, sliver},
  };
  for (std::size_t k = 0; k < pairs.size(); ++k) {
    SCOPED_TRACE(k);
    expect_single_union_ring(pairs[k].first, pairs[k].second, 1e-6);
  }
}

// The memo hands every outside request the sides of its own outline and
// rotation, whatever ids and keys say, and the answers are those of the
// plain computation, failures included.
TEST(NoFitPolygon, SideMemoGivesThePlainAnswers) {
  std::mt19937 gen(11);
  const Polygon l_shape{{0, 0}, {4, 0}, {4, 2}, {2, 2}, {2, 4}, {0, 4}};
  std::vector<Polygon> outlines{l_shape, rect_ring(0, 0, 2, 1), test::star_ring(7, 3.0, 1.0), ragged_star(gen, 9, 3.0),
                                {{0, 0}, {1, 0}}};
  NfpSideMemo memo;
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < outlines.size(); ++i) {
      for (std::size_t j = 0; j < outlines.size(); ++j) {
        for (const double rb : {0.0, 90.0, 270.0}) {
          SCOPED_TRACE(std::to_string(pass) + " " + std::to_string(i) + " " + std::to_string(j) + " " +
                       std::to_string(rb));
          // One id for every outline: only the outline tells the sides apart.
          const NfpRequest r = request(false, outlines[i], outlines[j], 180.0, rb);
          const NfpResult want = compute_nfp(r, "k", "c");
          const NfpResult got = compute_nfp(r, "k", "c", memo);
          EXPECT_EQ(got.ok, want.ok);
          EXPECT_EQ(got.error, want.error);
          EXPECT_EQ(got.key, "k");
          EXPECT_EQ(got.canonical_key, "c");
          EXPECT_EQ(got.polygons, want.polygons);
        }
      }
    }
  }
  // Each outline once per rotation and role.
  EXPECT_EQ(memo.size(), outlines.size() + 3 * outlines.size());
}

}  // namespace
}  // namespace qor
