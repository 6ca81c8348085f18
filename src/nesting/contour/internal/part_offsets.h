#pragma once

// Ring constructions of the shape preparation: the orientation every prepared
// ring gets, the convex hull, the grid proxy that stands in for a concave,
// sparse outline, the outward offset of a piece by half the spacing and the
// union of the pieces of one shape. Each construction checks its own result
// and falls back (an empty ring, the cleaned input or the unmerged pieces)
// rather than hand on a bad part; callers tell the cases apart by point count.

#include "nesting/geometry/polygon_geometry.h"

#include <cstdint>
#include <string>

namespace qor {

// Reversed when it has at least 3 points and a positive signed area.
Polygon ensure_negative_orientation(Polygon ring);

// Monotone chain over the finite points, counter-clockwise, without collinear
// points; the remaining points themselves when fewer than 3 are distinct.
Polygon convex_hull(const Polygon& points);

// Convex hull of the grid cells (side cell, from the ring's lower-left bound)
// that the ring occupies, clockwise; empty when the cell is not positive, the
// ring has no area box or the grid has more than budget cells.
Polygon build_grid_proxy(const Polygon& ring, double cell, std::uint64_t budget);

// Every vertex of ring and every edge midpoint lies inside or on container.
bool ring_inside_or_on(const Polygon& ring, const Polygon& container);

// The ring grown by d through the clipping offset, clockwise; the cleaned ring
// when d <= 1e-8; empty when the ring or the offset fails a check.
Polygon offset_part_polygon(const Polygon& ring, double d);
// Exact mitred offset of a ring whose edges are all horizontal or vertical;
// the cleaned ring when it is not such a ring or the result fails a check.
Polygon offset_rectilinear_polygon(const Polygon& ring, double d);
// The offset every prepared piece gets: clipping offset, else the mitred one,
// else the piece without offset (clockwise).
Polygon offset_component(const Polygon& ring, double d);

// The piece grown by d for placing: offset_component, and where that leaves
// the piece un-grown (a ring the offsets refuse), its convex hull grown by d
// and last its bounding box grown by d, which always grows. The cleaned ring
// when d <= 1e-8 or it has fewer than 3 points. `fallback` (when given) says
// which stand-in was grown: "convex hull", "box", or empty for the ring itself.
Polygon safe_offset_component(const Polygon& ring, double d, std::string* fallback = nullptr);

// How far the piece's boundary reaches outside the ring: the largest distance
// to the ring of a point of the piece outside it, over the piece's vertices and
// points along its edges at most a two-hundredth of its extent apart (so the
// true reach exceeds it by at most a four-hundredth of the extent); 0 when no
// such point lies outside. Rings of fewer than 3 points reach nothing.
double outside_reach(const Polygon& piece, const Polygon& ring);

// The piece lies inside or on the ring: every vertex, and every stretch of an
// edge between the points where the ring's boundary meets it, is inside or on
// the ring. False when either has fewer than 3 points.
bool ring_holds_piece(const Polygon& ring, const Polygon& piece);

// The reduced ring with each edge that cuts into the piece moved out along
// its normal by as far as the piece's points nearest to it reach outside it
// (sampled as in outside_reach, plus a thousandth of the extent), each corner
// where its two moved edges meet. Edges that cut nothing stay. Empty when a
// corner would move more than four times the largest shift or the result is
// not simple; the ring itself when nothing cuts in.
Polygon push_out_cutting_edges(const Polygon& reduced, const Polygon& piece);

// The outline a reduced ring (simplified or a grid proxy) is placed by, so
// that it holds the whole piece half the spacing inside: the ring with its
// cutting edges pushed out (push_out_cutting_edges) grown by d, when that
// holds the piece; else the ring grown by d and by as much as the original
// piece reaches outside it. Checked: when that growth does not hold the
// piece, it is grown further (three more tries),
// then the piece's convex hull grown by d is used, and last the piece itself
// grown by d.
Polygon offset_reduced_component(const Polygon& reduced, const Polygon& piece, double d);

// The union of the pieces when it is clean and covers every piece; otherwise
// the pieces unchanged.
PolygonSet merge_components(const PolygonSet& pieces);

}  // namespace qor
