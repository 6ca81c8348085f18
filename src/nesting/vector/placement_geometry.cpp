/*
 * Measures, moves, turns and simplifies the placed parts of a vector nest. A placement carries its
 * shape several times over, along with stored boxes, an anchor and a frame, and the measuring
 * functions read the stored boxes instead of the rings. So translate_placement and
 * rotate_placement must keep all of these in step. A set is turned by turning each part about the
 * origin and then moving the whole back with normalize_placement_set. Rings are cut down in two
 * ways: limit_polygon_vertices simplifies with a growing tolerance, while cover_polygon_vertices
 * takes steps that fill notches or extend sides outward.
 */
#include "nesting/vector/internal/placement_geometry.h"

#include "nesting/geometry/polygon_predicates.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace qor {
namespace {

constexpr double kEps = GEOMETRY_EPSILON;

// Where this fails, rotate_placement turns the rings but leaves the frame as it was.
bool finite_frame(const VectorNestingPlacement& p) {
  return p.rect_w > 0.0 && p.rect_h > 0.0 && std::isfinite(p.rect_x) && std::isfinite(p.rect_y) &&
         std::isfinite(p.rect_w) && std::isfinite(p.rect_h);
}

// Twice the signed area of the triangle a, b, p, positive when p lies left of the line from a to
// b. For (0,0), (1,0), (0,1) it is 1. Comparing it with kEps therefore compares an area, not a
// distance.
double cross(PointD a, PointD b, PointD p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

// One step of the outward reduction of a ring with positive area: drop point
// i (a notch or a collinear point), or replace points i and i + 1 (two convex
// corners) by `meet`. `added` is the area the step adds.
struct CoverMove {
  std::size_t i = 0;
  bool pair = false;
  PointD meet;
  double added = 0.0;
};

bool same_point(PointD a, PointD b) { return std::fabs(a.x - b.x) <= kEps && std::fabs(a.y - b.y) <= kEps; }

// Works for either winding of the triangle; a point on its rim counts as outside.
bool strictly_inside_triangle(PointD p, PointD a, PointD b, PointD c) {
  const double d1 = cross(a, b, p), d2 = cross(b, c, p), d3 = cross(c, a, p);
  return (d1 > kEps && d2 > kEps && d3 > kEps) || (d1 < -kEps && d2 < -kEps && d3 < -kEps);
}

// Whether the new edges (from, via..., to) of a move leave the ring simple:
// they meet no edge of the ring but those that end where they start or end,
// fold back onto none of those, and the area they add holds no other point.
bool cover_move_keeps_ring_simple(const Polygon& r, const CoverMove& m) {
  // The points a and d are the neighbours that stay, before and after the replaced ones. Indexes
  // wrap: with n 6 and a pair at i 5, a is 4, last is 0 and d is 1.
  const std::size_t n = r.size();
  const std::size_t a = (m.i + n - 1) % n;
  const std::size_t last = m.pair ? (m.i + 1) % n : m.i;
  const std::size_t d = (last + 1) % n;
  // A dropped point leaves one new edge from a to d; a pair leaves two, from a to the meeting
  // point and on to d.
  std::vector<PointD> chain{r[a]};
  if (m.pair) chain.push_back(m.meet);
  chain.push_back(r[d]);
  const auto touches_move = [&](std::size_t j) {
    return j == a || j == m.i || j == last;  // edges (j, j + 1) that the move replaces or that end at a
  };
  for (std::size_t k = 0; k + 1 < chain.size(); ++k) {
    const PointD p = chain[k], q = chain[k + 1];
    for (std::size_t j = 0; j < n; ++j) {
      if (touches_move(j)) continue;
      const std::size_t j1 = (j + 1) % n;
      const PointD e0 = r[j], e1 = r[j1];
      const bool shares_a = j1 == a, shares_d = j == d;
      if (shares_a || shares_d) {
        if (segments_overlap_collinear(p, q, e0, e1, kEps)) return false;
        // Sharing the end point only; a proper crossing is impossible then.
        const PointD other = shares_a ? e0 : e1;
        if (!same_point(other, p) && !same_point(other, q) && point_on_segment(other, p, q, kEps)) return false;
        continue;
      }
      // An edge that shares no end with the move may not even touch the new edges.
      if (segments_meet(p, q, e0, e1)) return false;
    }
  }
  // No other point of the ring inside the added area.
  const PointD b = r[m.i];
  const PointD c = m.pair ? r[last] : r[d];
  for (std::size_t j = 0; j < n; ++j) {
    if (j == a || j == m.i || j == last || j == d) continue;
    if (m.pair) {
      if (strictly_inside_triangle(r[j], b, m.meet, c)) return false;
    } else if (strictly_inside_triangle(r[j], r[a], b, r[d])) {
      return false;
    }
  }
  return true;
}

// The possible moves of a positive ring, least added area first.
std::vector<CoverMove> cover_moves(const Polygon& r, const PolygonBounds& box) {
  const std::size_t n = r.size();
  std::vector<CoverMove> moves;
  // In a ring of positive area this is positive at a convex corner and negative at a notch.
  const auto corner = [&](std::size_t i) { return cross(r[(i + n - 1) % n], r[i], r[(i + 1) % n]); };
  for (std::size_t i = 0; i < n; ++i) {
    const double turn = corner(i);
    // Dropping a notch adds the triangle it cut out. For (0,0), (2,1), (4,0) the turn is -4 and
    // the added area 2. A collinear point adds about nothing and so comes early in the order.
    if (turn <= kEps) moves.push_back({i, false, {}, std::max(0.0, -turn) / 2.0});
  }
  // A pair move takes one point away, so this keeps a four-sided ring from being turned into a
  // triangle.
  if (n >= 5) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t j = (i + 1) % n;
      if (corner(i) <= kEps || corner(j) <= kEps) continue;
      const PointD a = r[(i + n - 1) % n], b = r[i], c = r[j], d = r[(j + 1) % n];
      // The side from a to b is extended past b and the side from d to c past c until they meet.
      // For a cut corner with a (4,0), b (4,3), c (3,4), d (0,4), both t and s are 1/3, the
      // meeting point is (4,4) and the added area 0.5.
      const PointD u{b.x - a.x, b.y - a.y}, v{c.x - d.x, c.y - d.y};
      const double den = u.x * v.y - u.y * v.x;
      if (std::fabs(den) <= kEps) continue;
      const PointD bc{c.x - b.x, c.y - b.y};
      const double t = (bc.x * v.y - bc.y * v.x) / den;  // b + t u = c + s v
      const double s = (bc.x * u.y - bc.y * u.x) / den;
      // Both must be positive, or the sides meet behind the corners and not beyond them.
      if (!(t > 0.0) || !(s > 0.0)) continue;
      const PointD meet{b.x + t * u.x, b.y + t * u.y};
      // Nearly parallel sides meet far away; holding the point to the box of the original ring
      // prevents such spikes.
      if (!std::isfinite(meet.x) || !std::isfinite(meet.y) || meet.x < box.min_x - kEps || meet.x > box.max_x + kEps ||
          meet.y < box.min_y - kEps || meet.y > box.max_y + kEps) {
        continue;
      }
      moves.push_back({i, true, meet, std::fabs(cross(b, meet, c)) / 2.0});
    }
  }
  // The stable sort leaves moves of equal area in the order found, so the same ring reduces the
  // same way each time.
  std::stable_sort(moves.begin(), moves.end(), [](const CoverMove& x, const CoverMove& y) { return x.added < y.added; });
  return moves;
}

// Either kind of move shortens the ring by one point. The meeting point takes the place of point
// i, which also holds when the second point of the pair is index 0.
Polygon apply_cover_move(const Polygon& r, const CoverMove& m) {
  const std::size_t n = r.size();
  const std::size_t last = m.pair ? (m.i + 1) % n : m.i;
  Polygon out;
  out.reserve(n);
  for (std::size_t j = 0; j < n; ++j) {
    if (j == m.i) {
      if (m.pair) out.push_back(m.meet);
      continue;
    }
    if (j == last) continue;
    out.push_back(r[j]);
  }
  return out;
}

// The outward reduction of a positive ring; it stops above the limit when no
// move is left.
Polygon reduce_outward(Polygon r, std::size_t limit, const PolygonBounds& box) {
  // The moves are listed anew after each step because indexes, neighbours and corner turns have
  // changed. Each step removes a point, so the loop ends.
  while (r.size() > limit) {
    bool moved = false;
    for (const CoverMove& m : cover_moves(r, box)) {
      if (!cover_move_keeps_ring_simple(r, m)) continue;
      Polygon next = apply_cover_move(r, m);
      // A result without positive area would break the sign rule that cover_moves relies on.
      if (next.size() < 3 || !(polygon_signed_area(next) > kEps)) continue;
      r = std::move(next);
      moved = true;
      break;
    }
    if (!moved) break;
  }
  return r;
}

}  // namespace

PolygonBounds placement_bounds(const VectorNestingPlacement& p) {
  PolygonBounds b = p.bounds;
  for (const PolygonBounds& c : p.component_bounds) b = union_bounds(b, c);
  return b;
}

// The length counts from y 0, not from the first part: a lone box from y 2 to 5 gives 5. The
// stored used_length counts only when no part has a valid box.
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
  // A set that has a length but no boxes still gets a box, of no width, so that its length is not
  // lost.
  if (!b.valid && set.used_length > 0.0) return {0.0, 0.0, 0.0, set.used_length, true};
  return b;
}

// Lets the sides of the box shrink by the allowance, but not past the drawn shape. With a box from
// 0 to 10, artwork from 0.5 to 9.8 and an allowance of 0.3, the result runs from 0.3 to 9.8. The y
// range stays as it is.
PolygonBounds placement_sheet_box(const VectorNestingPlacement& p, double side_allowance) {
  PolygonBounds b = placement_bounds(p);
  if (!b.valid || !(side_allowance > kEps)) return b;
  PolygonBounds drawn;
  for (const PolygonBounds& c : p.component_bounds) drawn = union_bounds(drawn, c);
  if (!drawn.valid) drawn = multi_polygon_bounds(p.polygons.empty() ? PolygonSet{p.outline} : p.polygons);
  // With nothing drawn to hold the sides, the allowance is not applied.
  if (!drawn.valid) return b;
  b.min_x = std::min(b.min_x + side_allowance, drawn.min_x);
  b.max_x = std::max(b.max_x - side_allowance, drawn.max_x);
  return b;
}

// The fallback to used_length belongs to placement_set_bounds, so it applies only when there is no
// allowance.
PolygonBounds placement_set_sheet_box(const VectorNestingSheet& set, double side_allowance) {
  if (!(side_allowance > kEps)) return placement_set_bounds(set);
  PolygonBounds b;
  for (const VectorNestingPlacement& p : set.placements) b = union_bounds(b, placement_sheet_box(p, side_allowance));
  return b;
}

// Placements without a valid box are left out, so an index into this list is not an index into
// set.placements.
std::vector<PolygonBounds> placement_bounds_list(const VectorNestingSheet& set) {
  std::vector<PolygonBounds> out;
  out.reserve(set.placements.size());
  for (const VectorNestingPlacement& p : set.placements) {
    const PolygonBounds b = placement_bounds(p);
    if (b.valid) out.push_back(b);
  }
  return out;
}

// The rings, the stored boxes, the anchor and the frame must all move together, or
// placement_bounds would no longer match the rings that the conflict test reads.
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

// Gives the upright box around the turned frame: 4 by 2 becomes 2 by 4 at 90 degrees and about
// 4.24 by 4.24 at 45. Since that box becomes the new frame, two turns of 45 degrees end larger
// than one of 90.
PolygonBounds rotated_frame_bounds(const VectorNestingPlacement& p, double degrees) {
  if (!finite_frame(p)) return {};
  const Polygon corners = translate_polygon(rectangle_polygon(p.rect_w, p.rect_h), p.rect_x, p.rect_y);
  return polygon_bounds(rotate_polygon(corners, degrees, PointD{}));
}

void rotate_placement(VectorNestingPlacement& p, double degrees) {
  if (std::fabs(normalize_angle_degrees(degrees)) <= kEps) return;
  const PolygonBounds frame = rotated_frame_bounds(p, degrees);
  // The pivot is the origin, not the middle of the part, so the part may land at negative
  // coordinates until the set is normalised.
  p.outline = rotate_polygon(p.outline, degrees, PointD{});
  p.polygons = rotate_polygons(p.polygons, degrees);
  p.preview = rotate_polygons(p.preview, degrees);
  p.placement_polygons = rotate_polygons(p.placement_polygons, degrees);
  p.holes = rotate_polygons(p.holes, degrees);
  // The boxes are built anew from the turned rings, because the box of a turned box would
  // generally be too large.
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

// Moves the set so that its box starts at (0,0). The length is taken after the move, since it is
// measured from y 0.
VectorNestingSheet normalize_placement_set(VectorNestingSheet set) {
  const PolygonBounds b = placement_set_bounds(set);
  if (b.valid) {
    for (VectorNestingPlacement& p : set.placements) translate_placement(p, -b.min_x, -b.min_y);
  }
  set.used_length = placement_set_length(set);
  return set;
}

// The first shape present wins: the placement polygons, then the artwork polygons, then the bare
// outline.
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

// Two boxes share a row when they overlap in y by a quarter of the lower height. For heights 4 and
// 2 that is 0.5.
bool rows_match(const PolygonBounds& a, const PolygonBounds& b) {
  if (!a.valid || !b.valid) return false;
  const double ha = a.max_y - a.min_y, hb = b.max_y - b.min_y;
  if (!(ha > kEps) || !(hb > kEps)) return false;
  const double q = 0.25 * std::min(ha, hb);
  const double overlap = std::min(a.max_y, b.max_y) - std::max(a.min_y, b.min_y);
  if (overlap >= q) return true;
  const double centres = std::fabs((a.min_y + a.max_y) * 0.5 - (b.min_y + b.max_y) * 0.5);
  // The floor of 0.05 decides for very thin boxes: two of height 0.04 with centres 0.045 apart do
  // not overlap, yet count as one row.
  return centres <= std::max(q, 0.05);
}

void sort_unique_offsets(std::vector<double>& offsets) { sort_unique_coordinates(offsets, OFFSET_MERGE_DISTANCE); }

Polygon limit_polygon_vertices(Polygon ring, std::size_t limit) {
  ring = sanitize_polygon(ring);
  if (ring.size() <= limit) return ring;
  const PolygonBounds b = polygon_bounds(ring);
  const double extent = b.valid ? std::max(b.width(), b.height()) : 1.0;
  // An extent of 32 starts at a tolerance of 0.1, and the tenth pass reaches about 6.9. Each pass
  // works on the result of the one before. The limit is a goal, not a promise: the ring may still
  // be longer after the last pass.
  double tolerance = std::max(extent / 320.0, 0.005);
  for (int pass = 0; pass < 10 && ring.size() > limit; ++pass) {
    Polygon simplified = sanitize_polygon(simplify_closed_polygon(ring, tolerance, true));
    if (simplified.size() >= 3) ring = std::move(simplified);
    tolerance *= 1.6;
  }
  return ring;
}

// Tries the ring itself, then its convex hull, then its box, and takes the first that meets the
// limit. Degenerate rings come back merely cleaned.
Polygon cover_polygon_vertices(Polygon ring, std::size_t limit) {
  ring = sanitize_polygon(ring);
  const double area = polygon_signed_area(ring);
  if (ring.size() < 3 || !(std::fabs(area) > kEps)) return ring;
  // The last resort is a box, so no limit below its four corners could be kept.
  limit = std::max<std::size_t>(limit, 4);
  if (ring.size() <= limit) return ring;
  const bool reversed = area < 0.0;
  // The moves assume positive area, so a ring of the other winding is turned round here and back
  // at the end.
  if (reversed) std::reverse(ring.begin(), ring.end());
  const PolygonBounds box = polygon_bounds(ring);
  Polygon out = reduce_outward(ring, limit, box);
  if (out.size() > limit) {
    // Starts over from the whole ring, not from the stuck result. A hull has no notches, so fewer
    // moves are refused.
    Polygon hull = strict_convex_hull(ring);
    out = hull.size() >= 3 ? reduce_outward(std::move(hull), limit, box) : Polygon{};
  }
  if (out.size() > limit || out.size() < 3) {
    out = {{box.min_x, box.min_y}, {box.max_x, box.min_y}, {box.max_x, box.max_y}, {box.min_x, box.max_y}};
  }
  if (reversed) std::reverse(out.begin(), out.end());
  return out;
}

// Monotone chain: the sorted points are walked once forward for the lower side and once back for
// the upper. Points on a straight side are dropped, so (2,0) between (0,0) and (4,0) does not
// survive.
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
  // Marks where the lower side ends, so that the way back cannot pop points of it.
  const std::size_t lower = chain.size();
  for (std::size_t i = unique.size() - 1; i-- > 0;) {
    const PointD& p = unique[i];
    while (chain.size() > lower && cross(chain[chain.size() - 2], chain.back(), p) <= kEps) chain.pop_back();
    chain.push_back(p);
  }
  // The way back ends on the first point again, which would otherwise stand twice in the ring.
  chain.pop_back();
  chain = sanitize_polygon(chain);
  if (polygon_signed_area(chain) < 0.0) std::reverse(chain.begin(), chain.end());
  if (chain.size() < 3) return {};
  return chain;
}

}  // namespace qor
