#pragma once

// Geometry of placed parts as the grouped build keeps them: a placement is the
// vector nester's VectorNestingPlacement, a sheet layout or a group block its
// VectorNestingSheet. Bounds and used length, moving and turning placements,
// the normal form of a set (bounds starting at the origin), the rings that
// collision tests read, the fit test of a set at an offset, the conflict test
// of two placements, row matching, offset de-duplication, vertex budgets and
// a strict convex hull. Inches in sheet space: x across the width, y along the
// roll. Pure functions of their arguments.

#include "nesting/vector_nesting/vector_nesting.h"

#include <algorithm>
#include <cstddef>
#include <iosfwd>
#include <string_view>
#include <vector>

namespace qor {

// `bounds` united with every valid entry of `component_bounds`.
PolygonBounds placement_bounds(const VectorNestingPlacement& p);
// The largest max y of the placements' valid boxes, from 0; the stored
// length (or 0 when not positive) when no placement has a valid box.
double placement_set_length(const VectorNestingSheet& set);
// Union of placement_bounds; (0, 0)-(0, length) when that is invalid and the
// stored length is positive.
PolygonBounds placement_set_bounds(const VectorNestingSheet& set);
// placement_bounds of each placement whose box is valid, in order.
std::vector<PolygonBounds> placement_bounds_list(const VectorNestingSheet& set);

// The box whose x range must lie across the sheet's width. The gap keeps parts
// apart from each other, not from the sheet's side edges, so a grown outline
// may reach `side_allowance` past them while the drawn rings (the component
// boxes, else the rings themselves) stay on the sheet. The y range is that of
// placement_bounds; so is the whole box for an allowance of at most 1e-9.
PolygonBounds placement_sheet_box(const VectorNestingPlacement& p, double side_allowance);
// Union of placement_sheet_box; placement_set_bounds for an allowance of at most 1e-9.
PolygonBounds placement_set_sheet_box(const VectorNestingSheet& set, double side_allowance);

// Moves every ring, the boxes (invalid ones become all zero), the anchor and
// the frame; the angle and orientations stay.
void translate_placement(VectorNestingPlacement& p, double dx, double dy);
// The frame's corners turned about the origin and bounded; invalid when the
// frame has no positive size or a non-finite value.
PolygonBounds rotated_frame_bounds(const VectorNestingPlacement& p, double degrees);
// Turns the placement about the origin: rings, recomputed boxes, anchor,
// frame (when its turned box is valid) and the accumulated angle. A turn
// within 1e-9 of a whole turn does nothing.
void rotate_placement(VectorNestingPlacement& p, double degrees);
// A turned copy in normal form; the input stays.
VectorNestingSheet rotate_placement_set(const VectorNestingSheet& set, double degrees);
// The set moved so that its bounds start at (0, 0), its length recomputed;
// with invalid bounds only the length is recomputed.
VectorNestingSheet normalize_placement_set(VectorNestingSheet set);

// placement_polygons, else polygons, else {outline} when it has points.
PolygonSet placement_collision_polygons(const VectorNestingPlacement& p);
// Every placement's collision rings of 3 points or more, in order.
PolygonSet placement_set_collision_polygons(const VectorNestingSheet& set);

// The two placements overlap or come closer than the gap.
bool placements_conflict(const VectorNestingPlacement& a, const VectorNestingPlacement& b, double gap);
// A placed part with its placement_bounds, for repeated tests against it.
struct PlacedBox {
  const VectorNestingPlacement* placement = nullptr;
  PolygonBounds box;
};
std::vector<PlacedBox> placed_boxes(const VectorNestingSheet& set);
// The placement moved by (dx, dy) conflicts with one of the placed parts; the
// moved copy is made only when some box comes within the gap.
bool moved_copy_conflicts(const VectorNestingPlacement& p, double dx, double dy, const std::vector<PlacedBox>& placed,
                          double gap);
// The candidate set moved by (dx, dy) lies within the sheet (W x L, 1e-9
// slack; across the width by its placement_set_sheet_box) and no member
// conflicts with a placed one at the gap.
bool block_fits_at(const VectorNestingSheet& placed, const VectorNestingSheet& candidate, double sheet_w,
                   double max_length, double dx, double dy, double gap, double side_allowance = 0.0);
// Copies of the source's placements moved by (dx, dy) appended; the target's
// length grows to its used length, never shrinks.
void append_placement_set(VectorNestingSheet& target, VectorNestingSheet source, double dx, double dy);

// Two boxes of positive height in one row: they overlap vertically by a
// quarter of the smaller height, or their centres lie within the larger of
// that quarter and 0.05.
bool rows_match(const PolygonBounds& a, const PolygonBounds& b);
// The row (anything with `bounds`) that matches the box with the largest
// vertical overlap, the earliest of equal ones; rows.size() when none does.
template <typename Row>
std::size_t best_matching_row(const std::vector<Row>& rows, const PolygonBounds& box) {
  std::size_t best = rows.size();
  double best_overlap = 0.0;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const PolygonBounds& b = rows[r].bounds;
    if (!rows_match(b, box)) continue;
    const double overlap = std::min(b.max_y, box.max_y) - std::max(b.min_y, box.min_y);
    if (best == rows.size() || overlap > best_overlap) {
      best = r;
      best_overlap = overlap;
    }
  }
  return best;
}

// Inside a de-duplicated offset list neighbours differ by more than this.
inline constexpr double OFFSET_MERGE_DISTANCE = 0.0025;
// Ascending, a value kept only when more than 0.0025 above the last kept.
void sort_unique_offsets(std::vector<double>& offsets);

// The sanitized ring simplified in up to 10 passes of growing tolerance until
// it has at most `limit` points; it may still have more after the last pass.
Polygon limit_polygon_vertices(Polygon ring, std::size_t limit);
// The ring reduced to at most `limit` points (at least 4) without giving up
// any of the area it encloses, so that the result still holds whatever the
// ring held: collinear points and notches go first (each removal adds the
// triangle it spans), then a pair of convex corners is replaced by the
// meeting point of the edges on either side, inside the ring's bounds. The
// move that adds the least area is taken first, and no move makes the ring
// touch itself. When the moves run out above the limit, the same reduction
// of the ring's convex hull, and at last its bounding rectangle. The result
// keeps the ring's bounds and orientation; a ring of fewer than 3 points or
// no area comes back sanitized.
Polygon cover_polygon_vertices(Polygon ring, std::size_t limit);
// Monotone chain hull with 1e-9 tolerances, collinear points dropped,
// positive area; empty below 3 distinct points or for a flat set.
Polygon strict_convex_hull(Polygon points);

// "|name_n=3|x=..|y=..": the ring as cache key text, numbers as "%.9g" in the
// C locale, "nan" for any non-finite value.
void write_polygon_key_text(std::ostream& out, std::string_view name, const Polygon& ring);

// A real number of a cache key: as "%.9g" in the C locale, "nan" when not finite.
void write_key_number(std::ostream& out, double value);

}  // namespace qor
