#include "nesting/geometry/polygon_predicates.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

namespace qor {
namespace {

constexpr double kGeomEps = GEOMETRY_EPSILON;

double cross(PointD u, PointD v) { return u.x * v.y - u.y * v.x; }
double dot(PointD u, PointD v) { return u.x * v.x + u.y * v.y; }
PointD sub(PointD a, PointD b) { return {a.x - b.x, a.y - b.y}; }
bool finite_query_point(PointD p) { return std::isfinite(p.x) && std::isfinite(p.y); }

bool opposite_beyond(double d1, double d2, double t) { return (d1 > t && d2 < -t) || (d1 < -t && d2 > t); }

// The four side tests shared by the crossing predicates.
struct SideTests {
  double d1, d2, e1, e2;
};

SideTests side_tests(PointD a1, PointD a2, PointD b1, PointD b2) {
  const PointD a = sub(a2, a1);
  const PointD b = sub(b2, b1);
  return {cross(a, sub(b1, a1)), cross(a, sub(b2, a1)), cross(b, sub(a1, b1)), cross(b, sub(a2, b1))};
}

bool crossing(const SideTests& s, double t) { return opposite_beyond(s.d1, s.d2, t) && opposite_beyond(s.e1, s.e2, t); }

// The segment's box is apart from the bounds by more than m along x or y.
bool segment_apart_from_box(PointD p1, PointD p2, const PolygonBounds& b, double m) {
  return std::min(p1.x, p2.x) - m > b.max_x || std::max(p1.x, p2.x) + m < b.min_x ||
         std::min(p1.y, p2.y) - m > b.max_y || std::max(p1.y, p2.y) + m < b.min_y;
}

bool point_outside_box(PointD p, const PolygonBounds& b, double m) {
  return p.x < b.min_x - m || p.x > b.max_x + m || p.y < b.min_y - m || p.y > b.max_y + m;
}

int orientation_sign(const Polygon& clean) {
  const double a = polygon_signed_area(clean);
  return a > kGeomEps ? 1 : (a < -kGeomEps ? -1 : 0);
}

// Inside with the boundary excluded (flag 0), on a ring already sanitized.
bool strictly_inside(const Polygon& clean, PointD p) { return point_in_polygon(clean, p, 0); }

bool on_boundary(const Polygon& clean, PointD p) {
  return point_in_polygon(clean, p, 1) && !point_in_polygon(clean, p, 0);
}

// Even-odd test on a ring as given; a point within 1e-9 of an edge is not inside.
bool raw_strictly_inside(const Polygon& ring, PointD p) {
  const std::size_t n = ring.size();
  if (n < 3) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (point_on_segment(p, ring[i], ring[(i + 1) % n], kGeomEps)) return false;
  }
  bool inside = false;
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const PointD a = ring[i], b = ring[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

// Splits each edge of a that the boundary of rings touches at the contacts and
// asks inside() about the middle of every stretch longer than t. An edge no
// ring touches is left out: the caller has settled its end points already.
template <typename Inside>
bool edge_stretch_where(const Polygon& a, const PolygonSet& rings, double t, Inside inside) {
  const std::size_t na = a.size();
  if (na < 3) return false;
  std::vector<PolygonBounds> ring_bounds;
  ring_bounds.reserve(rings.size());
  for (const Polygon& b : rings) ring_bounds.push_back(polygon_bounds(b));
  std::vector<double> cuts;
  for (std::size_t i = 0; i < na; ++i) {
    const PointD p1 = a[i], p2 = a[(i + 1) % na];
    const PointD d = sub(p2, p1);
    const double len2 = dot(d, d);
    if (!(len2 > 0.0)) continue;
    cuts.assign({0.0, 1.0});
    bool touched = false;
    for (std::size_t r = 0; r < rings.size(); ++r) {
      const Polygon& b = rings[r];
      const std::size_t nb = b.size();
      if (nb < 3) continue;
      // An edge apart from a ring's bounds is apart from each of its edges.
      if (ring_bounds[r].valid && segment_apart_from_box(p1, p2, ring_bounds[r], t)) continue;
      for (std::size_t j = 0; j < nb; ++j) {
        const PointD q1 = b[j], q2 = b[(j + 1) % nb];
        if (segment_boxes_apart(p1, p2, q1, q2, 0.0, t)) continue;
        if (point_on_segment(p1, q1, q2, kGeomEps) || point_on_segment(p2, q1, q2, kGeomEps)) touched = true;
        for (const PointD q : {q1, q2}) {
          if (point_on_segment(q, p1, p2, kGeomEps)) {
            cuts.push_back(std::clamp(dot(sub(q, p1), d) / len2, 0.0, 1.0));
            touched = true;
          }
        }
        const PointD e = sub(q2, q1);
        const double den = cross(d, e);
        if (std::fabs(den) > 1e-18) {
          const PointD w = sub(q1, p1);
          const double s = cross(w, e) / den;
          const double u = cross(w, d) / den;
          if (s >= 0.0 && s <= 1.0 && u >= 0.0 && u <= 1.0) {
            cuts.push_back(s);
            touched = true;
          }
        }
      }
    }
    if (!touched) continue;
    std::sort(cuts.begin(), cuts.end());
    const double len = std::sqrt(len2);
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
      if ((cuts[k + 1] - cuts[k]) * len <= t) continue;
      const double m = 0.5 * (cuts[k] + cuts[k + 1]);
      if (inside(PointD{p1.x + m * d.x, p1.y + m * d.y})) return true;
    }
  }
  return false;
}

// The side of an edge the solid lies on: +1 left, -1 right, 0 unknown. A
// hole's solid is outside it.
int solid_side(const Polygon& ring, bool hole) {
  const int o = orientation_sign(ring);
  return hole ? -o : o;
}

// Two boundary edges share a stretch with the solid of both on the same side.
bool shared_stretch_same_side(const Polygon& r1, int side1, const Polygon& r2, int side2, double t) {
  if (side1 == 0 || side2 == 0) return false;
  const std::size_t n1 = r1.size(), n2 = r2.size();
  for (std::size_t i = 0; i < n1; ++i) {
    const PointD p1 = r1[i], p2 = r1[(i + 1) % n1];
    for (std::size_t j = 0; j < n2; ++j) {
      const PointD q1 = r2[j], q2 = r2[(j + 1) % n2];
      if (segment_boxes_apart(p1, p2, q1, q2, 0.0, t)) continue;
      if (!segments_overlap_collinear(p1, p2, q1, q2, t)) continue;
      const double c = dot(sub(q2, q1), sub(p2, p1));
      const int d = c > kGeomEps ? 1 : (c < -kGeomEps ? -1 : 0);
      if (d != 0 && side1 == side2 * d) return true;
    }
  }
  return false;
}

}  // namespace

bool segments_meet(PointD a1, PointD a2, PointD b1, PointD b2) {
  const SideTests s = side_tests(a1, a2, b1, b2);
  if (crossing(s, kGeomEps)) return true;
  return (std::fabs(s.d1) <= kGeomEps && point_on_segment(b1, a1, a2, kGeomEps)) ||
         (std::fabs(s.d2) <= kGeomEps && point_on_segment(b2, a1, a2, kGeomEps)) ||
         (std::fabs(s.e1) <= kGeomEps && point_on_segment(a1, b1, b2, kGeomEps)) ||
         (std::fabs(s.e2) <= kGeomEps && point_on_segment(a2, b1, b2, kGeomEps));
}

bool edge_stretch_inside(const Polygon& a, const Polygon& b, double t) {
  return edge_stretch_where(a, PolygonSet{b}, t, [&](PointD p) { return raw_strictly_inside(b, p); });
}

bool point_on_segment(PointD p, PointD a, PointD b, double t) {
  if (std::fabs(cross(sub(b, a), sub(p, a))) > t) return false;
  return std::min(a.x, b.x) - t <= p.x && p.x <= std::max(a.x, b.x) + t && std::min(a.y, b.y) - t <= p.y &&
         p.y <= std::max(a.y, b.y) + t;
}

double point_segment_distance_sq(PointD p, PointD a, PointD b) {
  const PointD ab = sub(b, a);
  const double len = dot(ab, ab);
  const PointD ap = sub(p, a);
  if (len <= 1e-18) return dot(ap, ap);
  const double s = std::clamp(dot(ab, ap) / len, 0.0, 1.0);
  const PointD q{a.x + s * ab.x, a.y + s * ab.y};
  const PointD d = sub(p, q);
  return dot(d, d);
}

bool segment_boxes_apart(PointD a1, PointD a2, PointD b1, PointD b2, double margin, double t) {
  const double m = std::max(margin, 0.0);
  return std::min(b1.x, b2.x) - t > std::max(a1.x, a2.x) + m || std::min(a1.x, a2.x) - m - t > std::max(b1.x, b2.x) ||
         std::min(b1.y, b2.y) - t > std::max(a1.y, a2.y) + m || std::min(a1.y, a2.y) - m - t > std::max(b1.y, b2.y);
}

bool segments_cross_properly(PointD a1, PointD a2, PointD b1, PointD b2, double t) {
  if (segment_boxes_apart(a1, a2, b1, b2, 0.0, t)) return false;
  return crossing(side_tests(a1, a2, b1, b2), t);
}

bool segments_overlap_collinear(PointD a1, PointD a2, PointD b1, PointD b2, double t) {
  const PointD a = sub(a2, a1);
  const PointD b = sub(b2, b1);
  const double len = dot(a, a);
  const double t2 = t * t;
  if (t2 >= len || t2 >= dot(b, b)) return false;
  if (std::fabs(cross(a, sub(b1, a1))) > t || std::fabs(cross(a, sub(b2, a1))) > t) return false;
  const double s1 = dot(sub(b1, a1), a) / len;
  const double s2 = dot(sub(b2, a1), a) / len;
  return std::min(std::max(s1, s2), 1.0) - std::max(std::min(s1, s2), 0.0) > t;
}

bool point_in_polygon(const Polygon& ring, PointD p, int boundary_flag) {
  const Polygon s = sanitize_polygon(ring);
  const std::size_t n = s.size();
  if (n < 3 || !finite_query_point(p)) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (point_on_segment(p, s[i], s[(i + 1) % n], kGeomEps)) return boundary_flag == 1;
  }
  bool inside = false;
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    if ((s[i].y > p.y) != (s[j].y > p.y) && p.x < (s[j].x - s[i].x) * (p.y - s[i].y) / (s[j].y - s[i].y) + s[i].x) {
      inside = !inside;
    }
  }
  return inside;
}

bool is_simple_polygon(const Polygon& ring) {
  const Polygon s = sanitize_polygon(ring);
  const std::size_t n = s.size();
  if (n < 3) return false;
  if (std::fabs(polygon_signed_area(s)) <= kGeomEps) return false;
  // Pairs whose boxes are apart are skipped, so only edges whose x ranges meet
  // within the tolerance need testing: sweep the edges by their lowest x.
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  auto min_x = [&](std::size_t e) { return std::min(s[e].x, s[(e + 1) % n].x); };
  auto max_x = [&](std::size_t e) { return std::max(s[e].x, s[(e + 1) % n].x); };
  std::vector<double> lo(n);
  for (std::size_t e = 0; e < n; ++e) lo[e] = min_x(e);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lo[a] < lo[b]; });
  for (std::size_t u = 0; u < n; ++u) {
    const std::size_t e = order[u];
    const double reach = max_x(e) + kGeomEps;
    for (std::size_t v = u + 1; v < n && lo[order[v]] <= reach; ++v) {
      std::size_t i = e, j = order[v];
      if (i > j) std::swap(i, j);
      if (j == i + 1 || (j + 1) % n == i) continue;
      const PointD a1 = s[i], a2 = s[(i + 1) % n], b1 = s[j], b2 = s[(j + 1) % n];
      if (segment_boxes_apart(a1, a2, b1, b2, 0.0, kGeomEps)) continue;
      if (segments_meet(a1, a2, b1, b2)) return false;
    }
  }
  return true;
}

bool polygons_within_gap(const Polygon& a, const Polygon& b, double gap) {
  if (gap <= kGeomEps || a.empty() || b.empty()) return false;
  const double g = std::max(gap - kGeomEps, 0.0);
  const double g2 = g * g;
  const std::size_t na = a.size(), nb = b.size();
  for (std::size_t i = 0; i < na; ++i) {
    const PointD a1 = a[i], a2 = a[(i + 1) % na];
    for (std::size_t j = 0; j < nb; ++j) {
      const PointD b1 = b[j], b2 = b[(j + 1) % nb];
      if (segment_boxes_apart(a1, a2, b1, b2, g, 0.0)) continue;
      if (!segment_boxes_apart(a1, a2, b1, b2, 0.0, kGeomEps) && segments_meet(a1, a2, b1, b2)) return true;
      if (g2 > point_segment_distance_sq(a1, b1, b2) || g2 > point_segment_distance_sq(a2, b1, b2) ||
          g2 > point_segment_distance_sq(b1, a1, a2) || g2 > point_segment_distance_sq(b2, a1, a2)) {
        return true;
      }
    }
  }
  return false;
}

bool simple_polygons_overlap(const Polygon& a_in, const Polygon& b_in, double t) {
  const Polygon a = sanitize_polygon(a_in);
  const Polygon b = sanitize_polygon(b_in);
  if (a.size() < 3 || b.size() < 3) return false;
  const PolygonBounds ba = polygon_bounds(a);
  const PolygonBounds bb = polygon_bounds(b);
  if (ba.max_x < bb.min_x - t || bb.max_x < ba.min_x - t || ba.max_y < bb.min_y - t || bb.max_y < ba.min_y - t) {
    return false;
  }
  // The orientations matter only where two edges share a stretch: found then.
  int oa = 2;
  int ob = 2;
  const std::size_t na = a.size(), nb = b.size();
  // Only the edges near the other's bounds can meet it. An edge p of a meets
  // a segment in the tests below only within t of it, or, for the collinear
  // test, within t / |p| of its line: edges farther from the other's bounds
  // are left out, and so are the other's edges farther from a's bounds than
  // the largest such reach. The pairs left out would all have answered no.
  std::vector<std::size_t> near_a;
  std::vector<std::size_t> near_b;
  near_a.reserve(na);
  near_b.reserve(nb);
  double reach_a = 0.0;
  for (std::size_t i = 0; i < na; ++i) {
    const PointD p1 = a[i], p2 = a[(i + 1) % na];
    const double len = std::sqrt(dot(sub(p2, p1), sub(p2, p1)));
    const double reach = len > t && len > 0.0 ? t + t / len : std::numeric_limits<double>::infinity();
    if (segment_apart_from_box(p1, p2, bb, reach)) continue;
    near_a.push_back(i);
    reach_a = std::max(reach_a, reach);
  }
  for (std::size_t j = 0; j < nb && !near_a.empty(); ++j) {
    if (!segment_apart_from_box(b[j], b[(j + 1) % nb], ba, reach_a)) near_b.push_back(j);
  }
  for (const std::size_t i : near_a) {
    const PointD p1 = a[i], p2 = a[(i + 1) % na];
    for (const std::size_t j : near_b) {
      const PointD q1 = b[j], q2 = b[(j + 1) % nb];
      if (segments_cross_properly(p1, p2, q1, q2, t)) return true;
      if (!segments_overlap_collinear(p1, p2, q1, q2, t)) continue;
      const double c = dot(sub(q2, q1), sub(p2, p1));
      const int d = c > kGeomEps ? 1 : (c < -kGeomEps ? -1 : 0);
      if (d == 0) continue;
      if (oa == 2) {
        oa = orientation_sign(a);
        ob = orientation_sign(b);
      }
      // Same side of the shared stretch: the interiors meet there.
      if (oa != 0 && ob != 0 && oa == ob * d) return true;
    }
  }
  // A vertex outside the other's bounds is not inside it.
  for (const PointD& p : a) {
    if (!point_outside_box(p, bb, kGeomEps) && strictly_inside(b, p)) return true;
  }
  for (const PointD& p : b) {
    if (!point_outside_box(p, ba, kGeomEps) && strictly_inside(a, p)) return true;
  }
  if (edge_stretch_inside(a, b, t) || edge_stretch_inside(b, a, t)) return true;
  // Every vertex of each on the other's boundary: the same ring, or one that
  // only touches; equal areas tell them apart.
  const bool a_on_b = std::all_of(a.begin(), a.end(), [&](PointD p) { return on_boundary(b, p); });
  const bool b_on_a = std::all_of(b.begin(), b.end(), [&](PointD p) { return on_boundary(a, p); });
  if (a_on_b && b_on_a) {
    return std::fabs(std::fabs(polygon_signed_area(a)) - std::fabs(polygon_signed_area(b))) <= t;
  }
  return false;
}

bool any_ring_point_inside_shape(const PolygonSet& rings, const Polygon& outer, const PolygonSet& holes) {
  const Polygon clean_outer = sanitize_polygon(outer);
  const PolygonSet clean_holes = sanitize_polygons(holes);
  auto counts = [&](PointD p) {
    if (!point_in_polygon(clean_outer, p, 0)) return false;
    return std::none_of(clean_holes.begin(), clean_holes.end(),
                        [&](const Polygon& hole) { return point_in_polygon(hole, p, 1); });
  };
  for (const Polygon& ring : rings) {
    const std::size_t n = ring.size();
    for (std::size_t i = 0; i < n; ++i) {
      const PointD p = ring[i];
      const PointD q = ring[(i + 1) % n];
      if (counts(p) || counts(PointD{(p.x + q.x) * 0.5, (p.y + q.y) * 0.5})) return true;
    }
  }
  return false;
}

bool shapes_overlap(const Polygon& outer_a, const PolygonSet& holes_a, const Polygon& outer_b,
                    const PolygonSet& holes_b, double t) {
  // Without holes the outer rings settle it (cleaned there once).
  if (holes_a.empty() && holes_b.empty()) return simple_polygons_overlap(outer_a, outer_b, t);
  const Polygon a = sanitize_polygon(outer_a);
  const Polygon b = sanitize_polygon(outer_b);
  if (a.size() < 3 || b.size() < 3) return false;
  const PolygonSet ha = sanitize_polygons(holes_a);
  const PolygonSet hb = sanitize_polygons(holes_b);
  if (ha.empty() && hb.empty()) return simple_polygons_overlap(outer_a, outer_b, t);
  const PolygonBounds ba = polygon_bounds(a);
  const PolygonBounds bb = polygon_bounds(b);
  if (bb.min_x - t > ba.max_x || bb.max_x < ba.min_x - t || bb.min_y - t > ba.max_y || bb.max_y < ba.min_y - t) {
    return false;
  }
  const PolygonSet ra = outer_with_holes(a, ha);
  const PolygonSet rb = outer_with_holes(b, hb);
  for (const Polygon& r1 : ra) {
    for (const Polygon& r2 : rb) {
      const std::size_t n1 = r1.size(), n2 = r2.size();
      for (std::size_t i = 0; i < n1; ++i) {
        const PointD a1 = r1[i], a2 = r1[(i + 1) % n1];
        for (std::size_t j = 0; j < n2; ++j) {
          const PointD b1 = r2[j], b2 = r2[(j + 1) % n2];
          if (segment_boxes_apart(a1, a2, b1, b2, 0.0, t)) continue;
          if (crossing(side_tests(a1, a2, b1, b2), t)) return true;
        }
      }
    }
  }
  if (any_ring_point_inside_shape(ra, outer_b, holes_b) || any_ring_point_inside_shape(rb, outer_a, holes_a)) {
    return true;
  }
  // Boundaries that only touch or run along each other: the same shape twice
  // shares every edge with the solid on the same side, and an edge may enter
  // the other solid between contacts without a vertex or midpoint inside it.
  for (std::size_t i = 0; i < ra.size(); ++i) {
    for (std::size_t j = 0; j < rb.size(); ++j) {
      if (shared_stretch_same_side(ra[i], solid_side(ra[i], i > 0), rb[j], solid_side(rb[j], j > 0), t)) return true;
    }
  }
  auto inside_solid = [](const Polygon& outer, const PolygonSet& holes) {
    return [&outer, &holes](PointD p) {
      if (!raw_strictly_inside(outer, p)) return false;
      return std::none_of(holes.begin(), holes.end(), [&](const Polygon& h) { return point_in_polygon(h, p, 1); });
    };
  };
  for (const Polygon& ring : ra) {
    if (edge_stretch_where(ring, rb, t, inside_solid(b, hb))) return true;
  }
  for (const Polygon& ring : rb) {
    if (edge_stretch_where(ring, ra, t, inside_solid(a, ha))) return true;
  }
  return false;
}

Polygon simplify_polyline(const Polygon& chain, double epsilon) {
  const std::size_t n = chain.size();
  if (n < 3 || !(epsilon > 0.0)) return chain;
  std::vector<char> keep(n, 0);
  keep[0] = keep[n - 1] = 1;
  // The marks do not depend on the order the ranges are visited in, so an
  // explicit stack replaces the recursion (long traced rings would otherwise
  // nest as deep as they have points).
  std::vector<std::pair<std::size_t, std::size_t>> pending{{0, n - 1}};
  while (!pending.empty()) {
    auto [start, end] = pending.back();
    pending.pop_back();
    while (start + 1 < end) {
      std::ptrdiff_t best = -1;
      double best_d = -1.0;
      for (std::size_t k = start + 1; k < end; ++k) {
        const double d = std::sqrt(point_segment_distance_sq(chain[k], chain[start], chain[end]));
        if (d > best_d) {
          best_d = d;
          best = static_cast<std::ptrdiff_t>(k);
        }
      }
      if (best_d <= epsilon) break;
      const auto k = static_cast<std::size_t>(best);
      keep[k] = 1;
      pending.emplace_back(start, k);
      start = k;
    }
  }
  Polygon out;
  for (std::size_t i = 0; i < n; ++i) {
    if (keep[i]) out.push_back(chain[i]);
  }
  return out;
}

Polygon simplify_closed_polygon(const Polygon& ring, double epsilon, bool closed) {
  Polygon s = sanitize_polygon(ring);
  const std::size_t n = s.size();
  if (n < 3 || !(epsilon > 0.0)) return s;
  if (!closed) return simplify_polyline(s, epsilon);
  if (n == 3) return s;
  std::size_t k = 0;
  double best = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const PointD d = sub(s[i], s[0]);
    const double d2 = dot(d, d);
    if (d2 > best) {
      best = d2;
      k = i;
    }
  }
  if (k == 0) return s;
  const Polygon first = simplify_polyline(Polygon(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(k) + 1), epsilon);
  Polygon second_chain(s.begin() + static_cast<std::ptrdiff_t>(k), s.end());
  second_chain.push_back(s[0]);
  const Polygon second = simplify_polyline(second_chain, epsilon);
  Polygon r = first;
  if (second.size() > 2) r.insert(r.end(), second.begin() + 1, second.end() - 1);
  r = sanitize_polygon(r);
  if (r.size() >= 3 && std::fabs(polygon_signed_area(r)) > kGeomEps && is_simple_polygon(r)) return r;
  return s;
}

}  // namespace qor
