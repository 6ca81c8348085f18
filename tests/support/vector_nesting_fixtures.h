/*
 * Builds contours as input for the vector nester and compares two nesting results. The random
 * shapes depend only on the arguments, so within one build the same seed gives the same shapes
 * again. The comparison uses no tolerance and respects order: equal placements listed in a
 * different sequence count as different.
 */
#pragma once

// Contour shapes for the vector nester: rectangles, and seeded random simple
// shapes (star-shaped rings, some concave) of about 0.5 to 3 inches.

#include "nesting/vector_nesting/vector_nesting.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace qor::test {

// Corners run from (x, y) along x first, then y; the first point is not repeated at the end.
inline Polygon rect_at(double x, double y, double w, double h) { return {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}}; }
inline Polygon rect_ring(double w, double h) { return rect_at(0, 0, w, h); }

inline ContourShape shape_of(std::string id, Polygon contour, std::int32_t qty) {
  ContourShape s;
  s.id = std::move(id);
  s.contour = std::move(contour);
  s.qty = qty;
  return s;
}

// Rings around a centre at evenly spread angles with random radii: simple by
// construction, concave wherever a radius dips.
inline std::vector<ContourShape> random_contour_shapes(std::size_t count, std::int32_t qty, std::uint32_t seed) {
  // All draws come from this one generator, so adding or reordering a draw changes every shape
  // after it.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> size(0.5, 3.0);
  std::uniform_real_distribution<double> dip(0.35, 1.0);
  std::uniform_int_distribution<int> corners(3, 12);
  std::vector<ContourShape> out;
  for (std::size_t i = 0; i < count; ++i) {
    const double r = size(gen) / 2.0;
    const int n = corners(gen);
    Polygon ring;
    for (int k = 0; k < n; ++k) {
      const double a = 2.0 * M_PI * k / n;
      // Even corners sit at the full radius and odd ones at 0.35 to 1 times it: with r = 1 and a
      // dip of 0.5, the corner lies 0.5 from the centre. The generator is advanced for odd corners
      // only.
      const double rad = r * (k % 2 == 0 ? 1.0 : dip(gen));
      // The centre is (r, r) and no corner is farther than r from it, so apart from rounding the
      // coordinates stay within 0 and 2r.
      ring.push_back({r + rad * std::cos(a), r + rad * std::sin(a)});
    }
    out.push_back(shape_of("shape" + std::to_string(i), std::move(ring), qty));
  }
  return out;
}

// The coordinates count even when both boxes are invalid, and a NaN makes boxes unequal, even to
// themselves.
inline bool bounds_equal(const PolygonBounds& a, const PolygonBounds& b) {
  return a.valid == b.valid && a.min_x == b.min_x && a.min_y == b.min_y && a.max_x == b.max_x && a.max_y == b.max_y;
}

// Every field, exactly.
inline bool results_equal(const VectorNestingResult& a, const VectorNestingResult& b) {
  auto boxes_equal = [](const std::vector<PolygonBounds>& x, const std::vector<PolygonBounds>& y) {
    if (x.size() != y.size()) return false;
    for (std::size_t i = 0; i < x.size(); ++i) {
      if (!bounds_equal(x[i], y[i])) return false;
    }
    return true;
  };
  // Sizes are compared before the loops, which use indexes of `a` to read `b`.
  if (a.sheets.size() != b.sheets.size() || a.unplaced.size() != b.unplaced.size()) return false;
  for (std::size_t i = 0; i < a.unplaced.size(); ++i) {
    const auto &u = a.unplaced[i], &v = b.unplaced[i];
    if (u.name != v.name || u.id != v.id || u.reason != v.reason) return false;
  }
  for (std::size_t s = 0; s < a.sheets.size(); ++s) {
    const auto &sa = a.sheets[s], &sb = b.sheets[s];
    if (sa.used_length != sb.used_length || sa.placements.size() != sb.placements.size()) return false;
    for (std::size_t k = 0; k < sa.placements.size(); ++k) {
      const auto &p = sa.placements[k], &q = sb.placements[k];
      if (p.name != q.name || p.id != q.id || p.outline != q.outline || p.polygons != q.polygons ||
          p.preview != q.preview || p.placement_polygons != q.placement_polygons || p.holes != q.holes ||
          p.orientations != q.orientations || !bounds_equal(p.bounds, q.bounds) || p.x != q.x || p.y != q.y ||
          p.angle != q.angle || p.rect_x != q.rect_x || p.rect_y != q.rect_y || p.rect_w != q.rect_w ||
          p.rect_h != q.rect_h || !boxes_equal(p.component_bounds, q.component_bounds)) {
        return false;
      }
    }
  }
  return a.stats == b.stats;
}

}  // namespace qor::test
