// Collision and spacing tests of the vector nester, layered so that exact
// ring tests are rare: sheet bounds, whole-part boxes, component boxes, and
// only then the rings, moved into place on first need.
#include "nesting/geometry/polygon_predicates.h"
#include "nesting/vector_nesting/vector_nesting.h"

#include <algorithm>
#include <cmath>

namespace qor {
namespace {

// One tolerance serves coordinates, areas and edge dot products alike. A part may stand 1e-9 over
// the sheet edge, and a ring whose area is no larger than this has no orientation.
constexpr double kHitEps = 1e-9;

PointD minus(PointD a, PointD b) { return {a.x - b.x, a.y - b.y}; }
double dot_product(PointD u, PointD v) { return u.x * v.x + u.y * v.y; }

// One separated axis is enough. The comparisons are strict, so boxes exactly g apart are not apart
// and go on to the finer tests: with g = 2, a.max_x = 10 and b.min_x = 12, the test 12 > 12 fails.
bool boxes_apart(const PolygonBounds& a, const PolygonBounds& b, double g) {
  return a.min_x > b.max_x + g || b.min_x > a.max_x + g || a.min_y > b.max_y + g || b.min_y > a.max_y + g;
}

// Gives 1 for counter-clockwise rings with y pointing up, -1 for clockwise ones and 0 for
// degenerate ones. A 0 turns off the shared-edge side test in prepared_rings_overlap.
int area_sign(const Polygon& ring) {
  const double a = ring_signed_area(ring);
  return a > kHitEps ? 1 : (a < -kHitEps ? -1 : 0);
}

// An invalid box counts as outside, so a candidate without usable bounds is refused before its box
// is compared with anything. The sheet runs from 0 to sheet_w in x and from 0 to max_length in y.
bool outside_sheet(const VectorNesting& nester, const PolygonBounds& b) {
  return !b.valid || b.min_x < -kHitEps || b.min_y < -kHitEps || b.max_x > nester.sheet_w + kHitEps ||
         b.max_y > nester.max_length + kHitEps;
}

// Edges of the outline and of a hole cross or touch.
bool edges_cross_or_touch(const Polygon& o, const Polygon& h) {
  const std::size_t no = o.size(), nh = h.size();
  for (std::size_t i = 0; i < no; ++i) {
    const PointD a1 = o[i], a2 = o[(i + 1) % no];
    for (std::size_t j = 0; j < nh; ++j) {
      const PointD b1 = h[j], b2 = h[(j + 1) % nh];
      if (segment_boxes_apart(a1, a2, b1, b2, 0.0, kHitEps)) continue;
      if (segments_meet(a1, a2, b1, b2)) return true;
    }
  }
  return false;
}

}  // namespace

// Box i belongs to ring i. The collision test pairs the two lists by index, so a ring must not be
// left out even when its box is invalid.
std::vector<PolygonBounds> polygon_bounds_list(const PolygonSet& rings) {
  std::vector<PolygonBounds> out;
  out.reserve(rings.size());
  for (const Polygon& ring : rings) out.push_back(polygon_bounds(ring));
  return out;
}

std::vector<PolygonBounds> translate_bounds_list(const std::vector<PolygonBounds>& boxes, double dx, double dy) {
  std::vector<PolygonBounds> out;
  out.reserve(boxes.size());
  for (const PolygonBounds& b : boxes) {
    // An invalid box keeps its slot and is not moved, because dropping it would shift the later
    // boxes onto the wrong rings.
    if (!b.valid) {
      out.push_back(PolygonBounds{});
      continue;
    }
    out.push_back(PolygonBounds{b.min_x + dx, b.min_y + dy, b.max_x + dx, b.max_y + dy, true});
  }
  return out;
}

// Shoelace sum, with the modulo supplying the closing edge. For (0,0), (2,0), (2,1) the terms are
// 0, 2 and 0, which gives an area of 1; the reverse order gives -1. Fewer than three points give
// 0.
double ring_signed_area(const Polygon& ring) {
  const std::size_t n = ring.size();
  if (n < 3) return 0.0;
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const PointD p = ring[i], q = ring[(i + 1) % n];
    sum += p.x * q.y - q.x * p.y;
  }
  return sum * 0.5;
}

// The border is settled first, since the crossing count below is unreliable there. With
// boundary_flag 1 a border point counts as inside, with any other value as outside. Short rings
// and non-finite points are never inside.
bool point_in_ring(const Polygon& ring, PointD p, int boundary_flag) {
  const std::size_t n = ring.size();
  if (n < 3 || !std::isfinite(p.x) || !std::isfinite(p.y)) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (point_on_segment(p, ring[i], ring[(i + 1) % n], kHitEps)) return boundary_flag == 1;
  }
  bool inside = false;
  for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
    const PointD a = ring[i], b = ring[j];
    // The half-open y test counts a corner shared by two edges once and skips horizontal edges,
    // which also keeps the divisor from being zero. Each crossing to the right of p flips the
    // result, so an odd count means inside.
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

// Looks for a shared interior; contact along edges or at corners alone is no overlap. The boxes
// and the orientations oa and ob must belong to the rings passed in, as they are trusted and not
// recomputed. The tests run from proper crossings through shared edges and contained corners to
// identical rings.
bool prepared_rings_overlap(const Polygon& a, const PolygonBounds& box_a, int oa, const Polygon& b,
                            const PolygonBounds& box_b, int ob, double t) {
  if (a.size() < 3 || b.size() < 3 || !box_a.valid || !box_b.valid) return false;
  if (box_b.min_x - t > box_a.max_x || box_a.min_x - t > box_b.max_x || box_b.min_y - t > box_a.max_y ||
      box_a.min_y - t > box_b.max_y) {
    return false;
  }
  const std::size_t na = a.size(), nb = b.size();
  for (std::size_t i = 0; i < na; ++i) {
    const PointD p1 = a[i], p2 = a[(i + 1) % na];
    for (std::size_t j = 0; j < nb; ++j) {
      const PointD q1 = b[j], q2 = b[(j + 1) % nb];
      if (segment_boxes_apart(p1, p2, q1, q2, 0.0, t)) continue;
      if (segments_cross_properly(p1, p2, q1, q2, t)) return true;
      if (!segments_overlap_collinear(p1, p2, q1, q2, t)) continue;
      // For collinear edges the sign tells whether they run the same way, and e is b's orientation
      // as seen along a's edge. Two counter-clockwise squares side by side run their common edge
      // in opposite directions, so e = -1 differs from oa = 1 and they merely touch. If one lies
      // within the other along that edge, both run the same way and they overlap.
      const double c = dot_product(minus(q2, q1), minus(p2, p1));
      int e = 0;
      if (c > kHitEps) {
        e = ob;
      } else if (c < -kHitEps) {
        e = -ob;
      } else {
        continue;
      }
      // Both interiors on the same side of the shared stretch.
      if (oa != 0 && ob != 0 && oa == e) return true;
    }
  }
  // Catches one ring lying within the other without a crossing edge. Flag 0 keeps corners that
  // rest on the border from counting as overlap.
  for (const PointD& p : a) {
    if (point_in_ring(b, p, 0)) return true;
  }
  for (const PointD& p : b) {
    if (point_in_ring(a, p, 0)) return true;
  }
  // Corners on the other's sides only (an inscribed triangle): sample the edges between contacts.
  if (edge_stretch_inside(a, b, t) || edge_stretch_inside(b, a, t)) return true;
  auto on_boundary = [](const Polygon& ring, PointD p) { return point_in_ring(ring, p, 1) && !point_in_ring(ring, p, 0); };
  const bool a_on_b = std::all_of(a.begin(), a.end(), [&](PointD p) { return on_boundary(b, p); });
  const bool b_on_a = std::all_of(b.begin(), b.end(), [&](PointD p) { return on_boundary(a, p); });
  // When all corners of both rings lie on each other's border, equal area identifies them as the
  // same shape. Absolute areas are compared so that opposite winding does not hide the match.
  if (a_on_b && b_on_a) return std::fabs(std::fabs(ring_signed_area(a)) - std::fabs(ring_signed_area(b))) <= t;
  return false;
}

// Overlap is tested before distance, and a gap of at most kHitEps ends the work there, so touching
// shapes pass.
bool shapes_collide_or_within_gap(const Polygon& a, const PolygonSet& holes_a, const Polygon& b,
                                  const PolygonSet& holes_b, double gap) {
  if (shapes_overlap(a, holes_a, b, holes_b, kHitEps)) return true;
  if (gap <= kHitEps) return false;
  const Polygon sa = sanitize_polygon(a);
  const Polygon sb = sanitize_polygon(b);
  if (sa.empty() || sb.empty()) return false;
  const PolygonSet ra = outer_with_holes(sa, sanitize_polygons(holes_a));
  const PolygonSet rb = outer_with_holes(sb, sanitize_polygons(holes_b));
  // Hole rings take part as well: a part lying in the other's hole overlaps no material but must
  // still keep the gap from the hole's edge.
  for (const Polygon& ring_a : ra) {
    for (const Polygon& ring_b : rb) {
      if (polygons_within_gap(ring_a, ring_b, gap)) return true;
    }
  }
  return false;
}

// Accepts an outline without holes as long as the outline itself is simple and has area. One bad
// hole refuses the whole set.
bool holes_inside_outline(const Polygon& outline, const PolygonSet& holes) {
  const Polygon o = sanitize_polygon(outline);
  if (!is_simple_polygon(o) || std::fabs(polygon_signed_area(o)) <= kHitEps) return false;
  const PolygonSet s = sanitize_polygons(holes);
  // A shorter list means that cleaning dropped a hole, which is refused here instead of being
  // silently ignored.
  if (s.size() < holes.size()) return false;
  for (std::size_t k = 0; k < s.size(); ++k) {
    const Polygon& h = s[k];
    if (!is_simple_polygon(h) || std::fabs(polygon_signed_area(h)) <= kHitEps) return false;
    for (const PointD& p : h) {
      if (!point_in_polygon(o, p, 0)) return false;
    }
    // Corners alone do not prove containment: in a concave outline all corners of a hole can lie
    // inside while one of its edges runs across a notch.
    if (edges_cross_or_touch(o, h)) return false;
    // Comparing with earlier holes only tests each pair once.
    for (std::size_t e = 0; e < k; ++e) {
      if (simple_polygons_overlap(h, s[e], kHitEps)) return false;
    }
  }
  return true;
}

// Works once per copy, and later calls return at once whatever x and y they bring. A
// CandidateGeometry must therefore serve a single variant at a single position.
void materialize_candidate_geometry(const VectorNestingVariant& variant, double x, double y, CandidateGeometry& copy,
                                    VectorNestingStats& stats) {
  if (copy.done) return;
  copy.polygons = translate_polygons(variant.polygons, x, y);
  copy.preview = variant.preview.empty() ? copy.polygons : translate_polygons(variant.preview, x, y);
  copy.holes = translate_polygons(variant.holes, x, y);
  copy.done = true;
  ++stats.materializations;
}

// An empty cache means not yet computed, so the cache must belong to one position. The result
// refers to the caller's vector and is valid as long as that vector is.
const std::vector<PolygonBounds>& translated_component_bounds(const std::vector<PolygonBounds>& boxes, double x,
                                                              double y, std::vector<PolygonBounds>& cache) {
  if (!cache.empty() || boxes.empty()) return cache;
  cache = translate_bounds_list(boxes, x, y);
  return cache;
}

// moved_bounds must be the variant's box already shifted by x and y. False also stands for
// cancellation, so a caller that needs the difference must ask the nester. True does not mean that
// copy was filled, because box tests alone may have settled it.
bool is_valid_candidate_placement(const VectorNesting& nester, VectorNestingStats& stats,
                                  const VectorNestingSheet& sheet, const PolygonBounds& moved_bounds,
                                  const std::vector<PolygonBounds>& variant_component_bounds,
                                  const std::vector<std::int32_t>& variant_orientations, double x, double y,
                                  const VectorNestingVariant& variant, CandidateGeometry& copy) {
  if (nester.cancel_requested() || outside_sheet(nester, moved_bounds)) return false;
  // A negative gap would make overlapping boxes count as apart and skip their ring tests, so it is
  // raised to 0.
  const double g = std::max(nester.gap, 0.0);
  std::vector<PolygonBounds> box_cache;
  for (const VectorNestingPlacement& p : sheet.placements) {
    if (nester.cancel_requested()) return false;
    if (!p.bounds.valid || boxes_apart(p.bounds, moved_bounds, g)) {
      ++stats.prefilter_skips;
      continue;
    }
    // Must outlive the ring loops below, since p_boxes and the box_j pointers may refer into it.
    std::vector<PolygonBounds> derived;
    const std::vector<PolygonBounds>* p_boxes = &p.component_bounds;
    if (p.component_bounds.empty()) {
      if (!p.polygons.empty()) {
        derived = polygon_bounds_list(p.polygons);
      } else if (!p.outline.empty()) {
        derived.push_back(polygon_bounds(p.outline));
      }
      p_boxes = &derived;
    }
    const std::vector<PolygonBounds>& c_boxes = translated_component_bounds(variant_component_bounds, x, y, box_cache);
    // Without boxes on both sides nothing has been proved, so the ring tests have to decide.
    if (!c_boxes.empty() && !p_boxes->empty()) {
      bool all_apart = true;
      for (const PolygonBounds& cb : c_boxes) {
        if (!cb.valid) continue;
        for (const PolygonBounds& pb : *p_boxes) {
          if (pb.valid && !boxes_apart(cb, pb, g)) {
            all_apart = false;
            break;
          }
        }
        if (!all_apart) break;
      }
      if (all_apart) {
        ++stats.prefilter_skips;
        continue;
      }
    }

    materialize_candidate_geometry(variant, x, y, copy, stats);
    PolygonSet outline_only;
    if (p.polygons.empty()) outline_only.push_back(p.outline);
    const PolygonSet& rings = p.polygons.empty() ? outline_only : p.polygons;
    std::vector<std::int32_t> derived_orientations;
    const std::vector<std::int32_t>* p_orient = &p.orientations;
    if (p.orientations.empty()) {
      derived_orientations = polygon_orientations(rings);
      p_orient = &derived_orientations;
    }
    static const PolygonSet kNoHoles;
    for (std::size_t i = 0; i < copy.polygons.size(); ++i) {
      if (nester.cancel_requested()) return false;
      // Holes belong to the first ring of a part; further rings are tested as solid.
      const PolygonSet& h = i == 0 ? copy.holes : kNoHoles;
      const Polygon& ring_i = copy.polygons[i];
      const PolygonBounds* box_i = i < c_boxes.size() ? &c_boxes[i] : nullptr;
      for (std::size_t j = 0; j < rings.size(); ++j) {
        if (nester.cancel_requested()) return false;
        const PolygonSet& k = j == 0 ? p.holes : kNoHoles;
        const PolygonBounds* box_j = j < p_boxes->size() ? &(*p_boxes)[j] : nullptr;
        // The component pass above merely showed that some pair is close, so each ring pair gets
        // its own box test before the costly one.
        if (box_i && box_j && box_i->valid && box_j->valid && boxes_apart(*box_i, *box_j, g)) continue;
        ++stats.ring_pair_tests;
        bool collides = false;
        // Without holes on either side the stored orientations and boxes can be reused; otherwise
        // the full shape test is needed. Short lists fall back to values computed from the rings.
        if (h.empty() && k.empty()) {
          const int oi = i < variant_orientations.size() ? variant_orientations[i] : area_sign(ring_i);
          const int oj = j < p_orient->size() ? (*p_orient)[j] : area_sign(rings[j]);
          const PolygonBounds bi = box_i ? *box_i : polygon_bounds(ring_i);
          const PolygonBounds bj = box_j ? *box_j : polygon_bounds(rings[j]);
          collides = prepared_rings_overlap(ring_i, bi, oi, rings[j], bj, oj, kHitEps) ||
                     (nester.gap > kHitEps && polygons_within_gap(ring_i, rings[j], nester.gap));
        } else {
          collides = shapes_collide_or_within_gap(ring_i, h, rings[j], k, nester.gap);
        }
        if (collides) {
          ++stats.collisions;
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace qor
