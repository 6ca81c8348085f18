/*
 * Cleans, measures and moves rings of points for nesting. Cleaning is the shared base of a shape's
 * solid pieces and of the signed area, while bounds skip only non-finite points and orientation
 * reads the points raw. The moves build new rings point for point, so point and ring indexes stay
 * valid across them. Sanitizing a set drops short rings and so shifts the indexes after them.
 */
#include "nesting/geometry/polygon_geometry.h"

#include <algorithm>
#include <cmath>

namespace qor {
namespace {

constexpr double kPi = 3.141592653589793;

bool finite_point(const PointD& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool same_point(const PointD& a, const PointD& b) {
  return std::fabs(a.x - b.x) <= GEOMETRY_EPSILON && std::fabs(a.y - b.y) <= GEOMETRY_EPSILON;
}

// Half the shoelace sum over the points as given.
double shoelace(const Polygon& ring) {
  const std::size_t n = ring.size();
  if (n < 3) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const PointD& a = ring[i];
    const PointD& b = ring[(i + 1) % n];
    // For (0,0), (2,0), (2,1), (0,1) the terms are 0, 2, 2, 0, giving an area of 2; the reverse
    // order gives -2.
    sum += a.x * b.y - b.x * a.y;
  }
  return 0.5 * sum;
}

}  // namespace

PolygonSet ContourShape::polygons() const {
  // The choice is made before cleaning: components that all clean away give an empty set, not the
  // contour.
  if (components.empty()) return sanitize_polygons(PolygonSet{contour});
  return sanitize_polygons(components);
}

PolygonBounds polygon_bounds(const Polygon& ring) { return polygon_bounds(std::span<const PointD>(ring)); }

PolygonBounds polygon_bounds(std::span<const PointD> points) {
  PolygonBounds b;
  for (const PointD& p : points) {
    if (!finite_point(p)) continue;
    // The first finite point seeds all four sides; starting from the zero defaults would stretch
    // the box to the origin.
    if (!b.valid) {
      b.min_x = b.max_x = p.x;
      b.min_y = b.max_y = p.y;
      b.valid = true;
      continue;
    }
    if (p.x < b.min_x) b.min_x = p.x;
    if (p.y < b.min_y) b.min_y = p.y;
    if (p.x > b.max_x) b.max_x = p.x;
    if (p.y > b.max_y) b.max_y = p.y;
  }
  return b;
}

PolygonBounds union_bounds(const PolygonBounds& a, const PolygonBounds& b) {
  if (!a.valid) return b;
  if (!b.valid) return a;
  return {std::min(a.min_x, b.min_x), std::min(a.min_y, b.min_y), std::max(a.max_x, b.max_x),
          std::max(a.max_y, b.max_y), true};
}

PolygonBounds moved_bounds(const PolygonBounds& b, double dx, double dy) {
  if (!b.valid) return {};
  return {b.min_x + dx, b.min_y + dy, b.max_x + dx, b.max_y + dy, true};
}

PolygonBounds multi_polygon_bounds(const PolygonSet& rings) {
  PolygonBounds b;
  for (const Polygon& ring : rings) b = union_bounds(b, polygon_bounds(ring));
  return b;
}

Polygon sanitize_polygon(const Polygon& ring) {
  Polygon out;
  out.reserve(ring.size());
  for (const PointD& p : ring) {
    if (!finite_point(p)) continue;
    // Compared with the last point kept, not the last one read: at x = 0, 0.6e-9 and 1.2e-9 the
    // second is dropped and the third stays.
    if (!out.empty() && same_point(out.back(), p)) continue;
    out.push_back(p);
  }
  // The closing copy goes, so the ring still starts at its first kept point. The size check stops
  // a lone point from matching itself.
  if (out.size() >= 2 && same_point(out.back(), out.front())) out.pop_back();
  return out;
}

PolygonSet sanitize_polygons(const PolygonSet& rings) {
  PolygonSet out;
  out.reserve(rings.size());
  for (const Polygon& ring : rings) {
    Polygon clean = sanitize_polygon(ring);
    if (clean.size() >= 3) out.push_back(std::move(clean));
  }
  return out;
}

namespace {

// sanitize_polygon would give the ring back as it is.
bool sanitized_already(const Polygon& ring) {
  for (std::size_t i = 0; i < ring.size(); ++i) {
    // The raw neighbour serves here because nothing has been dropped before the first hit.
    if (!finite_point(ring[i]) || (i > 0 && same_point(ring[i - 1], ring[i]))) return false;
  }
  return ring.size() < 2 || !same_point(ring.back(), ring.front());
}

}  // namespace

// Most rings come sanitized already: they are summed as they are, with no copy made.
double polygon_signed_area(const Polygon& ring) {
  return sanitized_already(ring) ? shoelace(ring) : shoelace(sanitize_polygon(ring));
}

std::vector<int> polygon_orientations(const PolygonSet& rings) {
  std::vector<int> out;
  out.reserve(rings.size());
  for (const Polygon& ring : rings) {
    const double a = shoelace(ring);
    // One entry per ring, so indexes match the input. A NaN area fails both comparisons and gives
    // 0.
    out.push_back(a > GEOMETRY_EPSILON ? 1 : (a < -GEOMETRY_EPSILON ? -1 : 0));
  }
  return out;
}

double normalize_angle_degrees(double degrees) {
  if (!std::isfinite(degrees)) return 0.0;
  double r = std::fmod(degrees, 360.0);
  // fmod keeps the sign of its input: -90 stays -90 and becomes 270 here.
  if (r < 0.0) r += 360.0;
  // A tiny negative angle lands at or just under 360 after the addition, so it is folded to 0.
  if (std::fabs(r - 360.0) <= GEOMETRY_EPSILON) return 0.0;
  return r;
}

Polygon rotate_polygon(const Polygon& ring, double degrees, PointD pivot) {
  const double theta = degrees * kPi / 180.0;
  // Right angles get no special case: at 90 degrees c is about 6e-17, so compare rotated points
  // with a tolerance.
  const double c = std::cos(theta);
  const double s = std::sin(theta);
  Polygon out;
  out.reserve(ring.size());
  for (const PointD& p : ring) {
    const double dx = p.x - pivot.x;
    const double dy = p.y - pivot.y;
    out.push_back({pivot.x + dx * c - dy * s, pivot.y + dx * s + dy * c});
  }
  return out;
}

PolygonSet rotate_polygons(const PolygonSet& rings, double degrees) {
  PolygonSet out;
  out.reserve(rings.size());
  for (const Polygon& ring : rings) out.push_back(rotate_polygon(ring, degrees, PointD{0.0, 0.0}));
  return out;
}

Polygon translate_polygon(const Polygon& ring, double dx, double dy) {
  Polygon out;
  out.reserve(ring.size());
  for (const PointD& p : ring) out.push_back({p.x + dx, p.y + dy});
  return out;
}

PolygonSet translate_polygons(const PolygonSet& rings, double dx, double dy) {
  PolygonSet out;
  out.reserve(rings.size());
  for (const Polygon& ring : rings) out.push_back(translate_polygon(ring, dx, dy));
  return out;
}

PolygonSet rotate_translate_polygons(const PolygonSet& rings, double degrees, double dx, double dy) {
  PolygonSet out;
  out.reserve(rings.size());
  for (const Polygon& ring : rings) {
    // Rotation must come first, or the offset would turn too: (1,0) by 90 degrees with dx 10 gives
    // (10,1), not (0,11).
    out.push_back(translate_polygon(rotate_polygon(ring, degrees, PointD{0.0, 0.0}), dx, dy));
  }
  return out;
}

Polygon rectangle_polygon(double width, double height) {
  return Polygon{{0.0, 0.0}, {width, 0.0}, {width, height}, {0.0, height}};
}

PolygonSet outer_with_holes(const Polygon& outer, const PolygonSet& holes) {
  PolygonSet out;
  out.reserve(holes.size() + 1);
  // The outer ring must stay at index 0: shapes_overlap takes every later ring for a hole.
  out.push_back(outer);
  out.insert(out.end(), holes.begin(), holes.end());
  return out;
}

}  // namespace qor
