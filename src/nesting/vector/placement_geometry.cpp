#include "nesting/vector/placement_geometry.h"

#include "nesting/polygon_predicates.h"

#include <algorithm>
#include <cmath>

namespace qor {
namespace {

constexpr double kEps = GEOMETRY_EPSILON;

bool finite_frame(const VectorNestingPlacement& p) {
  return p.rect_w > 0.0 && p.rect_h > 0.0 && std::isfinite(p.rect_x) && std::isfinite(p.rect_y) &&
         std::isfinite(p.rect_w) && std::isfinite(p.rect_h);
}

double cross(PointD a, PointD b, PointD p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

}  // namespace

PolygonBounds placement_bounds(const VectorNestingPlacement& p) {
  PolygonBounds b = p.bounds;
  for (const PolygonBounds& c : p.component_bounds) b = union_bounds(b, c);
  return b;
}

double placement_set_length(const VectorNestingSheet& set) {
  double length = 0.0;
  bool any = false;
  auto take = [&](const PolygonBounds& b) {
    if (!b.valid) return;
    any = true;
    length = std::max(length, b.max_y);
  };
  for (const VectorNestingPlacement& p : set.placements) {
    take(p.bounds);
    for (const PolygonBounds& c : p.component_bounds) take(c);
  }
  if (any) return length;
  return set.used_length > 0.0 ? set.used_length : 0.0;
}

PolygonBounds placement_set_bounds(const VectorNestingSheet& set) {
  PolygonBounds b;
  for (const VectorNestingPlacement& p : set.placements) b = union_bounds(b, placement_bounds(p));
  if (!b.valid && set.used_length > 0.0) return {0.0, 0.0, 0.0, set.used_length, true};
  return b;
}

std::vector<PolygonBounds> placement_bounds_list(const VectorNestingSheet& set) {
  std::vector<PolygonBounds> out;
  out.reserve(set.placements.size());
  for (const VectorNestingPlacement& p : set.placements) {
    const PolygonBounds b = placement_bounds(p);
    if (b.valid) out.push_back(b);
  }
  return out;
}

void translate_placement(VectorNestingPlacement& p, double dx, double dy) {
  p.outline = translate_polygon(p.outline, dx, dy);
  p.polygons = translate_polygons(p.polygons, dx, dy);
  p.preview = translate_polygons(p.preview, dx, dy);
  p.placement_polygons = translate_polygons(p.placement_polygons, dx, dy);
  p.holes = translate_polygons(p.holes, dx, dy);
  p.bounds = moved_bounds(p.bounds, dx, dy);
  p.component_bounds = translate_bounds_list(p.component_bounds, dx, dy);
  p.x += dx;
  p.rect_x += dx;
  p.y += dy;
  p.rect_y += dy;
}

PolygonBounds rotated_frame_bounds(const VectorNestingPlacement& p, double degrees) {
  if (!finite_frame(p)) return {};
  const Polygon corners = translate_polygon(rectangle_polygon(p.rect_w, p.rect_h), p.rect_x, p.rect_y);
  return polygon_bounds(rotate_polygon(corners, degrees, PointD{}));
}

void rotate_placement(VectorNestingPlacement& p, double degrees) {
  if (std::fabs(normalize_angle_degrees(degrees)) <= kEps) return;
  const PolygonBounds frame = rotated_frame_bounds(p, degrees);
  p.outline = rotate_polygon(p.outline, degrees, PointD{});
  p.polygons = rotate_polygons(p.polygons, degrees);
  p.preview = rotate_polygons(p.preview, degrees);
  p.placement_polygons = rotate_polygons(p.placement_polygons, degrees);
  p.holes = rotate_polygons(p.holes, degrees);
  p.bounds = union_bounds(polygon_bounds(p.outline), multi_polygon_bounds(p.polygons));
  p.bounds = union_bounds(p.bounds, multi_polygon_bounds(p.preview));
  p.bounds = union_bounds(p.bounds, multi_polygon_bounds(p.placement_polygons));
  p.component_bounds = polygon_bounds_list(p.polygons.empty() ? p.placement_polygons : p.polygons);
  const Polygon anchor = rotate_polygon(Polygon{{p.x, p.y}}, degrees, PointD{});
  p.x = anchor.front().x;
  p.y = anchor.front().y;
  if (frame.valid) {
    p.rect_x = frame.min_x;
    p.rect_y = frame.min_y;
    p.rect_w = frame.width();
    p.rect_h = frame.height();
  }
  p.angle = normalize_angle_degrees(degrees + p.angle);
}

VectorNestingSheet rotate_placement_set(const VectorNestingSheet& set, double degrees) {
  VectorNestingSheet copy = set;
  for (VectorNestingPlacement& p : copy.placements) rotate_placement(p, degrees);
  return normalize_placement_set(std::move(copy));
}

VectorNestingSheet normalize_placement_set(VectorNestingSheet set) {
  const PolygonBounds b = placement_set_bounds(set);
  if (b.valid) {
    for (VectorNestingPlacement& p : set.placements) translate_placement(p, -b.min_x, -b.min_y);
  }
  set.used_length = placement_set_length(set);
  return set;
}

PolygonSet placement_collision_polygons(const VectorNestingPlacement& p) {
  if (!p.placement_polygons.empty()) return p.placement_polygons;
  if (!p.polygons.empty()) return p.polygons;
  if (!p.outline.empty()) return PolygonSet{p.outline};
  return {};
}

PolygonSet placement_set_collision_polygons(const VectorNestingSheet& set) {
  PolygonSet out;
  for (const VectorNestingPlacement& p : set.placements) {
    for (Polygon& ring : placement_collision_polygons(p)) {
      if (ring.size() >= 3) out.push_back(std::move(ring));
    }
  }
  return out;
}

bool rows_match(const PolygonBounds& a, const PolygonBounds& b) {
  if (!a.valid || !b.valid) return false;
  const double ha = a.max_y - a.min_y, hb = b.max_y - b.min_y;
  if (!(ha > kEps) || !(hb > kEps)) return false;
  const double q = 0.25 * std::min(ha, hb);
  const double overlap = std::min(a.max_y, b.max_y) - std::max(a.min_y, b.min_y);
  if (overlap >= q) return true;
  const double centres = std::fabs((a.min_y + a.max_y) * 0.5 - (b.min_y + b.max_y) * 0.5);
  return centres <= std::max(q, 0.05);
}

void sort_unique_offsets(std::vector<double>& offsets) { sort_unique_coordinates(offsets, OFFSET_MERGE_DISTANCE); }

Polygon limit_polygon_vertices(Polygon ring, std::size_t limit) {
  ring = sanitize_polygon(ring);
  if (ring.size() <= limit) return ring;
  const PolygonBounds b = polygon_bounds(ring);
  const double extent = b.valid ? std::max(b.width(), b.height()) : 1.0;
  double tolerance = std::max(extent / 320.0, 0.005);
  for (int pass = 0; pass < 10 && ring.size() > limit; ++pass) {
    Polygon simplified = sanitize_polygon(simplify_closed_polygon(ring, tolerance, true));
    if (simplified.size() >= 3) ring = std::move(simplified);
    tolerance *= 1.6;
  }
  return ring;
}

Polygon strict_convex_hull(Polygon points) {
  if (points.size() < 3) return {};
  std::sort(points.begin(), points.end(), [](const PointD& p, const PointD& q) {
    if (std::fabs(p.x - q.x) > kEps) return p.x < q.x;
    return p.y < q.y - kEps;
  });
  Polygon unique;
  unique.reserve(points.size());
  for (const PointD& p : points) {
    if (!unique.empty() && std::fabs(p.x - unique.back().x) <= kEps && std::fabs(p.y - unique.back().y) <= kEps) {
      continue;
    }
    unique.push_back(p);
  }
  if (unique.size() < 3) return {};
  Polygon chain;
  chain.reserve(unique.size() * 2);
  for (const PointD& p : unique) {
    while (chain.size() >= 2 && cross(chain[chain.size() - 2], chain.back(), p) <= kEps) chain.pop_back();
    chain.push_back(p);
  }
  const std::size_t lower = chain.size();
  for (std::size_t i = unique.size() - 1; i-- > 0;) {
    const PointD& p = unique[i];
    while (chain.size() > lower && cross(chain[chain.size() - 2], chain.back(), p) <= kEps) chain.pop_back();
    chain.push_back(p);
  }
  chain.pop_back();
  chain = sanitize_polygon(chain);
  if (polygon_signed_area(chain) < 0.0) std::reverse(chain.begin(), chain.end());
  if (chain.size() < 3) return {};
  return chain;
}

}  // namespace qor
