/*
 * Grows part outlines by a clearance and checks that the grown ring still holds the part. Growing
 * works as a ladder: a general offset, then one for axis-parallel edges, then the convex hull, and
 * at last a plain box, with the steps before the box accepted only after tests such as simplicity,
 * area and containment. For a simplified ring that cuts into its piece, the cutting edges are
 * moved out first, or the whole ring is grown further. Failure is signalled by an empty ring in
 * some functions and by handing back the input in others, and callers rely on which.
 */
#include "nesting/contour/internal/part_offsets.h"

#include "nesting/contour/internal/polygon_clipping.h"
#include "nesting/geometry/polygon_predicates.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace qor {

namespace {

constexpr double kTolerance = 1e-8;

double hull_cross(PointD o, PointD a, PointD b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

bool inside_or_on(const Polygon& container, PointD p) { return point_in_polygon(container, p, 1); }

PointD midpoint(PointD a, PointD b) { return {(a.x + b.x) * 0.5, (a.y + b.y) * 0.5}; }

// Where the line through F along f meets the one through G along g; false
// when they are parallel (cross product of the directions within the
// tolerance) or the point is not finite.
bool lines_meet(PointD F, PointD f, PointD G, PointD g, double tolerance, PointD& at) {
  const double det = f.x * g.y - f.y * g.x;
  if (std::fabs(det) <= tolerance) return false;
  // Solves F + t*f = G + s*g for t. With F (0,-1), f (4,0), G (5,0) and g (0,4) the determinant is
  // 16, t is 1.25 and the point is (5,-1). The determinant scales with the lengths of f and g, so
  // the tolerance measures an angle only for unit directions.
  const double t = ((G.x - F.x) * g.y - (G.y - F.y) * g.x) / det;
  at = {F.x + f.x * t, F.y + f.y * t};
  return std::isfinite(at.x) && std::isfinite(at.y);
}

// Each edge has exactly one of |dx| and |dy| above the tolerance.
bool all_edges_axis_parallel(const Polygon& ring) {
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    const PointD& a = ring[i];
    const PointD& b = ring[(i + 1) % n];
    // Equal answers mean that both differences are large, a slanted edge, or both tiny, a
    // zero-length edge; either fails the ring.
    if ((std::fabs(b.x - a.x) > kTolerance) == (std::fabs(b.y - a.y) > kTolerance)) return false;
  }
  return true;
}

bool grid_cell_occupied(const Polygon& ring, double x0, double y0, double x1, double y1, double inset) {
  const PointD probes[] = {{(x0 + x1) * 0.5, (y0 + y1) * 0.5},
                           {x0 + inset, y0 + inset},
                           {x1 - inset, y0 + inset},
                           {x1 - inset, y1 - inset},
                           {x0 + inset, y1 - inset}};
  for (const PointD& p : probes) {
    if (inside_or_on(ring, p)) return true;
  }
  // Catches a spike too thin to cover a probe, since its vertex lies in the cell all the same.
  for (const PointD& p : ring) {
    if (p.x >= x0 - GEOMETRY_EPSILON && p.x <= x1 + GEOMETRY_EPSILON && p.y >= y0 - GEOMETRY_EPSILON &&
        p.y <= y1 + GEOMETRY_EPSILON) {
      return true;
    }
  }
  return false;
}

// ceil(extent / cell), at least 1, when it is at most budget; false otherwise.
// Compared in floating point first: a tiny cell gives counts no integer holds.
bool grid_count(double extent, double cell, std::uint64_t budget, std::uint64_t& count) {
  const double n = std::max(1.0, std::ceil(extent / cell));
  // The second bound matters when budget is near the top of its type: as a double it can round up
  // to 2^64, and converting that to uint64_t would be undefined.
  if (!(n <= static_cast<double>(budget)) || !(n < 18446744073709551616.0)) return false;
  count = static_cast<std::uint64_t>(n);
  return true;
}

}  // namespace

Polygon ensure_negative_orientation(Polygon ring) {
  if (ring.size() >= 3 && polygon_signed_area(ring) > 0.0) std::reverse(ring.begin(), ring.end());
  return ring;
}

// Builds the hull as a monotone chain: one pass over the sorted points makes the lower side, a
// second the upper. Non-finite points and near duplicates are dropped first. If fewer than three
// points remain they are returned as they are, so callers check the size. A full hull winds
// positively, which is why the callers here pass it through ensure_negative_orientation.
Polygon convex_hull(const Polygon& points) {
  Polygon p;
  p.reserve(points.size());
  for (const PointD& q : points) {
    if (std::isfinite(q.x) && std::isfinite(q.y)) p.push_back(q);
  }
  if (p.size() >= 2) {
    std::sort(p.begin(), p.end(), [](const PointD& a, const PointD& b) {
      if (std::fabs(a.x - b.x) <= kTolerance) return a.y < b.y;
      return a.x < b.x;
    });
    Polygon distinct;
    distinct.reserve(p.size());
    for (const PointD& q : p) {
      if (!distinct.empty() && std::fabs(q.x - distinct.back().x) <= kTolerance &&
          std::fabs(q.y - distinct.back().y) <= kTolerance) {
        continue;
      }
      distinct.push_back(q);
    }
    p = std::move(distinct);
  }
  if (p.size() < 3) return p;

  Polygon chain;
  chain.reserve(p.size() * 2);
  // Popping on a cross product up to the tolerance removes right turns and straight runs: with
  // (0,0), (1,0), (2,0) the product is 0 and (1,0) goes.
  for (const PointD& q : p) {
    while (chain.size() >= 2 && hull_cross(chain[chain.size() - 2], chain.back(), q) <= kTolerance) chain.pop_back();
    chain.push_back(q);
  }
  // The upper pass may not pop below this size, which protects the finished lower side. It starts
  // at the second-last point because the last one already ends the chain.
  const std::size_t lower = chain.size();
  for (std::size_t i = p.size() - 1; i-- > 0;) {
    while (chain.size() > lower && hull_cross(chain[chain.size() - 2], chain.back(), p[i]) <= kTolerance) chain.pop_back();
    chain.push_back(p[i]);
  }
  // The upper pass ends by pushing p[0] again, so the closing duplicate is removed.
  chain.pop_back();
  return remove_collinear_points(chain);
}

// Lays square cells over the ring from its smallest corner, keeps the occupied ones and returns
// the hull of their corners. Notches are therefore filled, and the result can overhang: a width of
// 10 with cells of 4 needs 3 columns and spans 12. An empty result means unusable input, too many
// cells or no proper hull.
Polygon build_grid_proxy(const Polygon& ring, double cell, std::uint64_t budget) {
  const PolygonBounds b = polygon_bounds(ring);
  if (!(cell > 0.0) || !b.valid || !(b.width() > 0.0) || !(b.height() > 0.0)) return {};
  std::uint64_t cols = 0;
  std::uint64_t rows = 0;
  if (!grid_count(b.width(), cell, budget, cols) || !grid_count(b.height(), cell, budget, rows)) return {};
  // Divides because rows * cols could overflow. With a budget of 100 and 7 columns, 14 rows pass
  // (98 cells) and 15 do not. cols is at least 1 here.
  if (rows > budget / cols) return {};

  const double inset = 0.05 * cell;
  Polygon corners;
  for (std::uint64_t i = 0; i < rows; ++i) {
    const double y0 = b.min_y + static_cast<double>(i) * cell;
    const double y1 = y0 + cell;
    for (std::uint64_t j = 0; j < cols; ++j) {
      const double x0 = b.min_x + static_cast<double>(j) * cell;
      const double x1 = x0 + cell;
      if (!grid_cell_occupied(ring, x0, y0, x1, y1, inset)) continue;
      corners.insert(corners.end(), {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
    }
  }
  Polygon hull = convex_hull(corners);
  if (hull.size() < 3) return {};
  return ensure_negative_orientation(std::move(hull));
}

// Tests each edge at its start and midpoint; its end is the next edge's start. An empty ring
// passes. ring_holds_piece is the finer test, which also cuts edges where they cross.
bool ring_inside_or_on(const Polygon& ring, const Polygon& container) {
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (!inside_or_on(container, ring[i])) return false;
    if (!inside_or_on(container, midpoint(ring[i], ring[(i + 1) % n]))) return false;
  }
  return true;
}

// Returns the cleaned ring when there is nothing to grow, and an empty ring when the input or the
// offset fails a test, so callers tell success by the size.
Polygon offset_part_polygon(const Polygon& ring, double d) {
  Polygon q = remove_collinear_points(ring);
  if (d <= kTolerance || q.size() < 3) return q;
  const double area_q = std::fabs(polygon_signed_area(q));
  if (area_q <= kTolerance || !is_simple_polygon(q)) return {};
  Polygon p = ensure_negative_orientation(remove_collinear_points(offset_polygon(q, d)));
  // An outward offset must enclose more area than its source and still contain it. The vertex cap,
  // 28 for a ring of four corners, refuses results with far more points than the input.
  const bool accepted = p.size() >= 3 && is_simple_polygon(p) &&
                        std::fabs(polygon_signed_area(p)) > area_q + kTolerance && p.size() <= 3 * q.size() + 16 &&
                        ring_inside_or_on(q, p);
  return accepted ? p : Polygon{};
}

// Moves each edge outward by d and puts each new corner where neighbouring moved edges meet.
// Unlike offset_part_polygon it hands back the cleaned input on failure, so a caller must compare
// areas to know whether the ring grew.
Polygon offset_rectilinear_polygon(const Polygon& ring, double d) {
  Polygon q = remove_collinear_points(ring);
  if (!(d > kTolerance) || q.size() < 3) return q;
  const double area = polygon_signed_area(q);
  if (!(std::fabs(area) > kTolerance) || !all_edges_axis_parallel(q) || !is_simple_polygon(q)) return q;

  // Each edge moved outward by d: start point and direction per edge.
  const std::size_t n = q.size();
  std::vector<PointD> start(n);
  std::vector<PointD> direction(n);
  for (std::size_t i = 0; i < n; ++i) {
    const PointD a = q[i];
    const PointD b = q[(i + 1) % n];
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double w = std::hypot(dx, dy);
    if (!(w > kTolerance)) return q;
    // The outward side depends on the winding. On a positively wound 4 by 4 square, the edge (0,0)
    // to (4,0) has dx 4, dy 0 and w 4, so d = 1 gives the shift (0,-1), away from the inside.
    const PointD shift = area >= 0.0 ? PointD{dy * d / w, -dx * d / w} : PointD{-dy * d / w, dx * d / w};
    start[i] = {a.x + shift.x, a.y + shift.y};
    direction[i] = {dx, dy};
  }
  Polygon corners;
  corners.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t prev = (i + n - 1) % n;
    PointD p;
    if (!lines_meet(start[prev], direction[prev], start[i], direction[i], kTolerance, p)) return q;
    corners.push_back(p);
  }
  Polygon r = remove_collinear_points(corners);
  if (r.size() < 3) return q;
  const double area_r = polygon_signed_area(r);
  if ((area_r < 0.0) != (area < 0.0)) std::reverse(r.begin(), r.end());
  const bool accepted = r.size() <= 2 * q.size() + 4 && all_edges_axis_parallel(r) && is_simple_polygon(r) &&
                        std::fabs(area_r) > std::fabs(area) + kTolerance && ring_inside_or_on(q, r);
  return accepted ? r : q;
}

Polygon offset_component(const Polygon& ring, double d) {
  Polygon p = remove_collinear_points(ring);
  if (d <= kTolerance || p.size() < 3) return p;
  Polygon v = offset_part_polygon(p, d);
  if (v.size() >= 3) return v;
  v = offset_rectilinear_polygon(p, d);
  const double area_p = std::fabs(polygon_signed_area(p));
  // offset_rectilinear_polygon returns its input on failure; the demand for a larger area is what
  // rejects that case.
  const bool accepted = v.size() >= 3 && is_simple_polygon(v) && area_p > kTolerance &&
                        std::fabs(polygon_signed_area(v)) > area_p + kTolerance && v.size() <= 2 * p.size() + 4 &&
                        ring_inside_or_on(p, v);
  // On failure the ungrown ring comes back, wound negatively. safe_offset_component compares
  // against exactly this value to notice it.
  return ensure_negative_orientation(accepted ? std::move(v) : std::move(p));
}

// Grows the ring itself if possible, else its hull, else its bounding box. fallback, if given, is
// cleared and then names the substitute, so it stays empty when the ring itself was used.
Polygon safe_offset_component(const Polygon& ring, double d, std::string* fallback) {
  if (fallback != nullptr) fallback->clear();
  const Polygon p = remove_collinear_points(ring);
  if (d <= kTolerance || p.size() < 3) return p;
  Polygon grown = offset_component(p, d);
  if (grown != ensure_negative_orientation(p)) return grown;
  const Polygon hull = ensure_negative_orientation(convex_hull(p));
  if (hull.size() >= 3) {
    grown = offset_part_polygon(hull, d);
    if (grown.size() >= 3 && ring_holds_piece(grown, p)) {
      if (fallback != nullptr) *fallback = "convex hull";
      return grown;
    }
  }
  if (fallback != nullptr) *fallback = "box";
  const PolygonBounds b = polygon_bounds(p);
  return ensure_negative_orientation(
      {{b.min_x - d, b.min_y - d}, {b.max_x + d, b.min_y - d}, {b.max_x + d, b.max_y + d}, {b.min_x - d, b.max_y + d}});
}

// Returns the largest distance by which sampled points of the piece's boundary lie outside the
// ring, and 0 when none do or either ring is degenerate. The step is 1/200 of the piece's larger
// side: for a side of 400 it is 2, and an edge of length 100 gets 50 samples.
double outside_reach(const Polygon& piece_in, const Polygon& ring_in) {
  const Polygon piece = sanitize_polygon(piece_in);
  const Polygon ring = sanitize_polygon(ring_in);
  if (piece.size() < 3 || ring.size() < 3) return 0.0;
  const PolygonBounds b = polygon_bounds(piece);
  const double step = std::max(std::max(b.width(), b.height()) / 200.0, 1e-6);
  const std::size_t n = piece.size(), m = ring.size();
  double reach = 0.0;
  const auto measure = [&](PointD p) {
    if (inside_or_on(ring, p)) return;
    double nearest = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < m; ++j) nearest = std::min(nearest, point_segment_distance_sq(p, ring[j], ring[(j + 1) % m]));
    reach = std::max(reach, std::sqrt(nearest));
  };
  for (std::size_t i = 0; i < n; ++i) {
    const PointD a = piece[i], c = piece[(i + 1) % n];
    const int pieces = std::max(1, static_cast<int>(std::ceil(std::hypot(c.x - a.x, c.y - a.y) / step)));
    for (int k = 0; k < pieces; ++k) {
      const double t = static_cast<double>(k) / pieces;
      measure({a.x + t * (c.x - a.x), a.y + t * (c.y - a.y)});
    }
  }
  return reach;
}

// Cuts each piece edge wherever it meets the ring. Between neighbouring cuts the edge stays on one
// side, so one midpoint settles the whole stretch: cuts at 0, 0.25, 0.75 and 1 are tested at
// 0.125, 0.5 and 0.875.
bool ring_holds_piece(const Polygon& ring_in, const Polygon& piece_in) {
  const Polygon ring = sanitize_polygon(ring_in);
  const Polygon piece = sanitize_polygon(piece_in);
  if (ring.size() < 3 || piece.size() < 3) return false;
  const std::size_t n = piece.size(), m = ring.size();
  std::vector<double> cuts;
  for (std::size_t i = 0; i < n; ++i) {
    const PointD p1 = piece[i], p2 = piece[(i + 1) % n];
    if (!inside_or_on(ring, p1)) return false;
    const PointD d{p2.x - p1.x, p2.y - p1.y};
    const double len2 = d.x * d.x + d.y * d.y;
    if (!(len2 > 0.0)) continue;
    cuts.assign({0.0, 1.0});
    for (std::size_t j = 0; j < m; ++j) {
      const PointD q1 = ring[j], q2 = ring[(j + 1) % m];
      if (segment_boxes_apart(p1, p2, q1, q2, 0.0, GEOMETRY_EPSILON)) continue;
      // An edge running along the ring is parallel to it and yields no crossing below, so ring
      // vertices lying on it supply the cuts. Testing q1 alone is enough, as each vertex is q1 of
      // one ring edge.
      if (point_on_segment(q1, p1, p2, GEOMETRY_EPSILON)) {
        cuts.push_back(std::clamp(((q1.x - p1.x) * d.x + (q1.y - p1.y) * d.y) / len2, 0.0, 1.0));
      }
      const PointD e{q2.x - q1.x, q2.y - q1.y};
      const double den = d.x * e.y - d.y * e.x;
      if (std::fabs(den) <= 1e-18) continue;
      const PointD w{q1.x - p1.x, q1.y - p1.y};
      // s runs along the piece edge and u along the ring edge; both must lie in 0 to 1 for the
      // segments to meet, not just their lines.
      const double s = (w.x * e.y - w.y * e.x) / den;
      const double u = (w.x * d.y - w.y * d.x) / den;
      if (s >= 0.0 && s <= 1.0 && u >= 0.0 && u <= 1.0) cuts.push_back(s);
    }
    std::sort(cuts.begin(), cuts.end());
    for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
      if (cuts[k + 1] - cuts[k] <= 1e-12) continue;
      const double t = 0.5 * (cuts[k] + cuts[k + 1]);
      if (!inside_or_on(ring, {p1.x + t * d.x, p1.y + t * d.y})) return false;
    }
  }
  return true;
}

// Measures how far samples of the piece stick out past the ring's edges, moves those edges out by
// that much plus a margin, and rebuilds the corners. An empty result means it gave up. The caller
// still has to check that the result holds the piece, since only samples were measured.
Polygon push_out_cutting_edges(const Polygon& reduced, const Polygon& piece_in) {
  const Polygon ring = remove_collinear_points(reduced);
  const Polygon piece = sanitize_polygon(piece_in);
  const std::size_t m = ring.size();
  const std::size_t n = piece.size();
  if (m < 3 || n < 3) return {};
  const double area = polygon_signed_area(ring);
  if (!(std::fabs(area) > kTolerance)) return {};
  const PolygonBounds b = polygon_bounds(piece);
  const double extent = b.valid ? std::max(b.width(), b.height()) : 0.0;
  if (!(extent > 0.0)) return {};

  // Each edge's unit direction and outward normal.
  std::vector<PointD> direction(m);
  std::vector<PointD> normal(m);
  for (std::size_t j = 0; j < m; ++j) {
    const PointD a = ring[j];
    const PointD c = ring[(j + 1) % m];
    const double w = std::hypot(c.x - a.x, c.y - a.y);
    if (!(w > kTolerance)) return {};
    direction[j] = {(c.x - a.x) / w, (c.y - a.y) / w};
    normal[j] = area >= 0.0 ? PointD{direction[j].y, -direction[j].x} : PointD{-direction[j].y, direction[j].x};
  }
  std::vector<double> shift(m, 0.0);
  const auto push = [&](std::size_t j, PointD p) {
    const double beyond = (p.x - ring[j].x) * normal[j].x + (p.y - ring[j].y) * normal[j].y;
    shift[j] = std::max(shift[j], beyond);
  };
  // Points outside the ring move the edge nearest to them; one nearest to a
  // corner moves both edges of the corner.
  const auto measure = [&](PointD p) {
    if (inside_or_on(ring, p)) return;
    std::size_t nearest = 0;
    double best = std::numeric_limits<double>::infinity();
    for (std::size_t j = 0; j < m; ++j) {
      const double dist = point_segment_distance_sq(p, ring[j], ring[(j + 1) % m]);
      if (dist < best) {
        best = dist;
        nearest = j;
      }
    }
    push(nearest, p);
    const PointD a = ring[nearest];
    const double w = std::hypot(ring[(nearest + 1) % m].x - a.x, ring[(nearest + 1) % m].y - a.y);
    // t is where the point projects along the edge; at or beyond an end, the corner is nearest.
    // For a square from (0,0) to (10,10), wound positively from (0,0), the point (12,-1) projects
    // to 12 on the bottom edge, so the bottom moves by 1 and the right edge by 2, before the
    // margin.
    const double t = (p.x - a.x) * direction[nearest].x + (p.y - a.y) * direction[nearest].y;
    if (t <= 0.0) push((nearest + m - 1) % m, p);
    if (t >= w) push((nearest + 1) % m, p);
  };
  const double step = extent / 200.0;
  for (std::size_t i = 0; i < n; ++i) {
    const PointD a = piece[i];
    const PointD c = piece[(i + 1) % n];
    const int parts = std::max(1, static_cast<int>(std::ceil(std::hypot(c.x - a.x, c.y - a.y) / step)));
    for (int k = 0; k < parts; ++k) {
      const double t = static_cast<double>(k) / parts;
      measure({a.x + t * (c.x - a.x), a.y + t * (c.y - a.y)});
    }
  }
  // A margin for the points between the samples and for the rounding of the
  // offset that follows.
  const double margin = extent / 1000.0;
  double most = 0.0;
  for (double& s : shift) {
    if (s > 0.0) s += margin;
    most = std::max(most, s);
  }
  if (!(most > 0.0)) return ring;

  Polygon out;
  out.reserve(m);
  for (std::size_t i = 0; i < m; ++i) {
    const std::size_t prev = (i + m - 1) % m;
    const PointD F{ring[prev].x + normal[prev].x * shift[prev], ring[prev].y + normal[prev].y * shift[prev]};
    const PointD G{ring[i].x + normal[i].x * shift[i], ring[i].y + normal[i].y * shift[i]};
    PointD q;
    // The directions are unit vectors here, so 1e-6 bounds the sine of the angle between the
    // edges.
    if (!lines_meet(F, direction[prev], G, direction[i], 1e-6, q)) {
      // Nearly straight on: the corner moves out by the larger of the two.
      const double s = std::max(shift[prev], shift[i]);
      const PointD nn{normal[prev].x + normal[i].x, normal[prev].y + normal[i].y};
      const double w = std::hypot(nn.x, nn.y);
      if (!(w > kTolerance)) return {};
      q = {ring[i].x + nn.x / w * s, ring[i].y + nn.y / w * s};
    }
    // A sharp corner would shoot far out: no better than growing everything.
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || std::hypot(q.x - ring[i].x, q.y - ring[i].y) > 4.0 * most) {
      return {};
    }
    out.push_back(q);
  }
  out = remove_collinear_points(out);
  // A changed sign of the area means the moved edges turned the ring inside out.
  if (out.size() < 3 || !is_simple_polygon(out) || (polygon_signed_area(out) < 0.0) != (area < 0.0)) return {};
  return ensure_negative_orientation(std::move(out));
}

// Tries in turn the pushed ring, the whole ring grown by d plus the measured reach, and the
// piece's hull, taking the first that holds the piece. The last resort grows the piece itself and
// no longer uses the reduced ring.
Polygon offset_reduced_component(const Polygon& reduced, const Polygon& piece_in, double d) {
  const Polygon piece = remove_collinear_points(piece_in);
  if (piece.size() < 3) return offset_component(reduced, d);
  const PolygonBounds b = polygon_bounds(piece);
  const double extent = b.valid ? std::max(b.width(), b.height()) : 0.0;
  // Only the edges that cut into the piece moved out, when that holds it:
  // less area than growing the whole ring by the deepest cut.
  const Polygon pushed = push_out_cutting_edges(reduced, piece);
  if (pushed.size() >= 3) {
    Polygon grown = offset_component(pushed, d);
    if (grown.size() >= 3 && ring_holds_piece(grown, piece)) return grown;
  }
  double reach = outside_reach(piece, reduced);
  for (int attempt = 0; attempt < 4; ++attempt) {
    Polygon grown = offset_component(reduced, d + reach);
    if (grown.size() >= 3 && ring_holds_piece(grown, piece)) return grown;
    // The sampled reach fell short (or the offset failed): a little more.
    reach = 1.5 * reach + extent / 400.0;
  }
  Polygon hull = offset_component(ensure_negative_orientation(convex_hull(piece)), d);
  if (hull.size() >= 3 && ring_holds_piece(hull, piece)) return hull;
  return safe_offset_component(ensure_negative_orientation(piece), d);
}

// All or nothing: if the union is empty, yields an unusable ring or leaves a tested point of a
// piece uncovered, the original pieces are returned.
PolygonSet merge_components(const PolygonSet& pieces) {
  if (pieces.size() <= 1) return pieces;
  PolygonSet merged = union_polygons(pieces);
  if (merged.empty()) return pieces;
  for (Polygon& ring : merged) {
    ring = ensure_negative_orientation(remove_collinear_points(ring));
    if (ring.size() < 3 || !is_simple_polygon(ring) || std::fabs(polygon_signed_area(ring)) <= kTolerance) return pieces;
  }
  const auto covered = [&](PointD p) {
    // One ring is enough to cover a point, since a union can leave several separate rings.
    return std::any_of(merged.begin(), merged.end(), [&](const Polygon& ring) { return inside_or_on(ring, p); });
  };
  for (const Polygon& piece : pieces) {
    const std::size_t n = piece.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (!covered(piece[i]) || !covered(midpoint(piece[i], piece[(i + 1) % n]))) return pieces;
    }
  }
  return merged;
}

}  // namespace qor
