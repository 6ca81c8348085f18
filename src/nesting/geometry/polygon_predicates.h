#pragma once

// Collision, containment and validity tests on rings, and Douglas-Peucker
// simplification. Exact double arithmetic with explicit tolerances; where a
// function takes a tolerance it is the caller's, elsewhere 1e-9 is fixed.
// Stateless: safe to call from any thread at the same time.

#include "nesting/geometry/polygon_geometry.h"

namespace qor {

// |cross(b - a, p - a)| <= t (an area, not divided by the length) and p inside
// the segment's box widened by t.
bool point_on_segment(PointD p, PointD a, PointD b, double t);
double point_segment_distance_sq(PointD p, PointD a, PointD b);
// The boxes of the two segments are apart by more than margin (and t).
bool segment_boxes_apart(PointD a1, PointD a2, PointD b1, PointD b2, double margin, double t);
// Each segment's ends lie strictly on opposite sides of the other beyond t;
// touching and collinear overlap are not a proper crossing.
bool segments_cross_properly(PointD a1, PointD a2, PointD b1, PointD b2, double t);
// A proper crossing, or an end point of one segment on the other (1e-9).
bool segments_meet(PointD a1, PointD a2, PointD b1, PointD b2);
// Collinear within t and sharing a stretch longer than t (in units of the
// first segment's length).
bool segments_overlap_collinear(PointD a1, PointD a2, PointD b1, PointD b2, double t);

// Even-odd test on the sanitized ring. A point within 1e-9 of an edge counts
// as inside only when boundary_flag is 1.
bool point_in_polygon(const Polygon& ring, PointD p, int boundary_flag);
// At least 3 points, |area| > 1e-9 and no two non-adjacent edges that cross or touch.
bool is_simple_polygon(const Polygon& ring);
// An edge of a and an edge of b intersect or come closer than the gap (less
// 1e-9). Edges only: a ring wholly inside the other is not detected.
bool polygons_within_gap(const Polygon& a, const Polygon& b, double gap);
// Some stretch of an edge of a, between the points where b's boundary meets
// it, lies strictly inside b. Rings used as given. Catches what a vertex test
// misses: a ring whose corners all lie on the other's sides (a triangle
// inscribed in a square). With no proper crossing and no vertex strictly
// inside, only an edge that b's boundary touches can enter b, so only those
// edges are split and sampled.
bool edge_stretch_inside(const Polygon& a, const Polygon& b, double t);
// Interiors of two outer rings without holes overlap.
bool simple_polygons_overlap(const Polygon& a, const Polygon& b, double t);
// Some vertex or edge midpoint of the rings lies strictly inside outer and in
// none of the holes.
bool any_ring_point_inside_shape(const PolygonSet& rings, const Polygon& outer, const PolygonSet& holes);
// The solid parts of two shapes with holes overlap.
bool shapes_overlap(const Polygon& outer_a, const PolygonSet& holes_a, const Polygon& outer_b,
                    const PolygonSet& holes_b, double t);

// Open chain; first and last points always stay, a point at exactly epsilon
// from its chord goes.
Polygon simplify_polyline(const Polygon& chain, double epsilon);
// closed = true: the ring is split at the point farthest from its first and
// both halves simplified; a result that is not a valid simple ring gives the
// sanitized input back. closed = false: the ring as one open chain.
Polygon simplify_closed_polygon(const Polygon& ring, double epsilon, bool closed);

}  // namespace qor
