#pragma once

// The deterministic vector nester: copies of contour shapes, largest first,
// each at the best of its edge-derived and grid positions over its rotations
// by a fixed lexicographic order, on sheets of a fixed usable width and a
// bounded length with a minimum gap kept between parts. A new sheet is opened
// only when no open sheet takes a copy. The same input always gives the same
// result; failures are reported per copy in the result, never thrown.
//
// Coordinates are inches (x across the width from 0 to sheet_w, y along the
// sheet from 0 to max_length), angles degrees.

#include "nesting/geometry/polygon_geometry.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qor {

struct VectorNestingPlacement {
  std::string name;
  std::string id;
  Polygon outline;               // first ring of polygons
  PolygonSet polygons;           // rotated and moved into place; what later collision tests read
  PolygonSet preview;            // moved the same way; polygons when the shape has none
  PolygonSet placement_polygons; // the rings the nester placed (a copy of polygons here)
  PolygonSet holes;
  std::vector<std::int32_t> orientations;  // per ring of polygons
  PolygonBounds bounds;
  double x = 0.0;  // minimum corner of bounds
  double y = 0.0;
  double angle = 0.0;  // [0, 360)
  double rect_x = 0.0;  // render rectangle on the sheet
  double rect_y = 0.0;
  double rect_w = 0.0;
  double rect_h = 0.0;
  std::vector<PolygonBounds> component_bounds;  // per ring of polygons
};

struct VectorNestingSheet {
  std::vector<VectorNestingPlacement> placements;  // in placing order
  double used_length = 0.0;
};

struct VectorNestingUnplaced {
  std::string name;
  std::string id;
  std::string reason;
};

// Copied whole by the callers: keep the order.
struct VectorNestingStats {
  std::uint64_t input_shapes = 0;
  std::uint64_t items = 0;
  std::uint64_t position_searches = 0;
  std::uint64_t rotation_variants = 0;
  std::uint64_t rotations_rejected = 0;
  std::uint64_t variants_pruned = 0;
  std::uint64_t edge_evaluations = 0;
  std::uint64_t grid_evaluations = 0;
  std::uint64_t evaluations = 0;
  std::uint64_t bounds_rejections = 0;
  std::uint64_t materializations = 0;
  std::uint64_t prefilter_skips = 0;
  std::uint64_t ring_pair_tests = 0;
  std::uint64_t collisions = 0;
  std::uint64_t placed = 0;
  std::uint64_t grid_skips = 0;
  std::int64_t elapsed_ms = 0;
  bool cancelled = false;

  friend bool operator==(const VectorNestingStats&, const VectorNestingStats&) = default;
};

struct VectorNestingResult {
  std::vector<VectorNestingSheet> sheets;     // in opening order
  std::vector<VectorNestingUnplaced> unplaced;  // in failing order
  VectorNestingStats stats;
};

// One accepted copy of a shape (working record of a run).
struct VectorNestingItem {
  std::string name;
  std::string id;
  PolygonSet polygons;
  PolygonSet preview;
  PolygonSet holes;
  std::vector<double> rotations;
  double area = 0.0;  // solid area, holes taken off
  PolygonBounds bounds;
  double width = 0.0;  // render rectangle size
  double height = 0.0;
  bool has_render_size = false;
  std::uint64_t sequence = 0;  // acceptance order from 0
};

// One rotation of an item, moved so that its bounds start at the origin.
struct VectorNestingVariant {
  double angle = 0.0;
  PolygonSet polygons;
  PolygonSet preview;
  PolygonSet holes;
  std::vector<PolygonBounds> component_bounds;  // per ring of polygons
  std::vector<std::int32_t> orientations;
  PolygonBounds bounds;
  double rect_offset_x = 0.0;  // rotated render rectangle's corner relative to the rings' corner
  double rect_offset_y = 0.0;
  double rect_w = 0.0;
  double rect_h = 0.0;
  bool rect_overhangs = false;  // the render rectangle reaches beyond the rings' bounds
};

// One evaluated position.
struct VectorNestingCandidate {
  bool found = false;
  std::uint64_t sheet_index = 0;
  Polygon outline;
  PolygonSet polygons;
  PolygonSet preview;
  PolygonSet holes;
  std::vector<PolygonBounds> component_bounds;
  std::vector<std::int32_t> orientations;
  PolygonBounds bounds;
  double x = 0.0;
  double y = 0.0;
  double angle = 0.0;
  double length = 0.0;  // sheet length if the copy goes here
  double rect_x = 0.0;
  double rect_y = 0.0;
  double rect_w = 0.0;
  double rect_h = 0.0;
  double width = 0.0;  // rightmost x on the sheet if the copy goes here
  double box_overlap = 0.0;
  double contact = 0.0;
};

// A placement's rings and boxes as one search reads them.
struct PlacedShapeGeometry {
  PolygonSet polygons;
  std::vector<PolygonBounds> component_bounds;
};

// A variant's rings moved to one evaluated position, made at most once per
// position and handed unchanged to the winning candidate.
struct CandidateGeometry {
  PolygonSet polygons;
  PolygonSet preview;
  PolygonSet holes;
  bool done = false;
};

// The tolerances under which is_better_candidate lets later keys decide.
struct CoarseTolerances {
  double length = 0.03;
  double width = 0.03;
};

struct VectorNesting;

// What one position search shares with each of its evaluations.
struct VectorNestingSearchState {
  const VectorNesting& nester;
  VectorNestingStats& stats;
  const VectorNestingVariant* variant = nullptr;
  const VectorNestingSheet& sheet;
  std::uint64_t sheet_index = 0;
  double max_right = 0.0;
  const std::vector<PlacedShapeGeometry>& placed;
  CoarseTolerances coarse;
  VectorNestingCandidate& best;
  double length_floor = 0.0;
};

// The nester and its settings; a plain value kept unchanged by its runs.
struct VectorNesting {
  double sheet_w = 0.0;
  double max_length = 0.0;
  double gap = 0.0;
  double placement_step = 0.0;
  std::int32_t max_sheets = 0;
  std::vector<double> default_rotations;
  std::uint64_t max_candidates = 0;
  std::function<bool()> cancel;  // may be empty: never cancels

  bool valid_settings() const;
  bool cancel_requested() const;

  VectorNestingResult nest(const std::vector<ContourShape>& shapes) const;

  // Best valid position over all variants on one sheet; found false when none.
  VectorNestingCandidate find_position(VectorNestingStats& stats, const std::vector<VectorNestingVariant>& variants,
                                       const VectorNestingSheet& sheet, std::uint64_t sheet_index) const;
  // 0: not taken; 1: new best; 2: new best no longer than the variant's length floor.
  static std::int32_t evaluate_position(VectorNestingSearchState& state, double x, double y);
  // True when a is to replace b.
  static bool is_better_candidate(const CoarseTolerances& coarse, const VectorNestingCandidate& a,
                                  const VectorNestingCandidate& b);

  // Marks the result cancelled with its elapsed time and returns a copy.
  static VectorNestingResult make_cancelled_result(VectorNestingResult& result, std::int64_t start_ns);
};

// Whole milliseconds since start_ns on the monotonic clock, truncated.
void record_elapsed_ms(VectorNestingStats& stats, std::int64_t start_ns);
std::int64_t vector_nesting_clock_ns();

// The shape's rotations (or the defaults), normalized into [0, 360), first seen kept; {0} when empty.
std::vector<double> shape_rotation_angles(const ContourShape& shape, const VectorNesting& nester);

// Collision layer: sheet bounds, whole-part boxes, component boxes, then the
// exact ring pairs, with the copy's rings moved into place only on first need.
bool is_valid_candidate_placement(const VectorNesting& nester, VectorNestingStats& stats,
                                  const VectorNestingSheet& sheet, const PolygonBounds& moved_bounds,
                                  const std::vector<PolygonBounds>& variant_component_bounds,
                                  const std::vector<std::int32_t>& variant_orientations, double x, double y,
                                  const VectorNestingVariant& variant, CandidateGeometry& copy);
void materialize_candidate_geometry(const VectorNestingVariant& variant, double x, double y, CandidateGeometry& copy,
                                    VectorNestingStats& stats);
const std::vector<PolygonBounds>& translated_component_bounds(const std::vector<PolygonBounds>& boxes, double x,
                                                              double y, std::vector<PolygonBounds>& cache);

// Ring operations on rings used as given (the nester's rings are sanitized once).
bool prepared_rings_overlap(const Polygon& a, const PolygonBounds& box_a, int orientation_a, const Polygon& b,
                            const PolygonBounds& box_b, int orientation_b, double t);
bool point_in_ring(const Polygon& ring, PointD p, int boundary_flag);
double ring_signed_area(const Polygon& ring);

// The solid parts overlap, or an edge of one (holes included) comes within the gap of the other's.
bool shapes_collide_or_within_gap(const Polygon& a, const PolygonSet& holes_a, const Polygon& b,
                                  const PolygonSet& holes_b, double gap);
// A simple outline whose holes are simple, strictly inside it, clear of its edges and of each other.
bool holes_inside_outline(const Polygon& outline, const PolygonSet& holes);

// polygon_bounds of each ring in order.
std::vector<PolygonBounds> polygon_bounds_list(const PolygonSet& rings);
// Valid entries moved; invalid ones stay invalid and zero.
std::vector<PolygonBounds> translate_bounds_list(const std::vector<PolygonBounds>& boxes, double dx, double dy);

// Position-search helpers.
void add_candidate_coordinate(std::vector<double>& list, double value, double limit, double tolerance);
void sort_unique_coordinates(std::vector<double>& list, double tolerance);
double contact_length_score(const std::vector<PlacedShapeGeometry>& placed, double gap,
                            const std::vector<PolygonBounds>& boxes, double x, double y);
// min(d, 90 - d) with d the normalized angle modulo 90.
double quarter_turn_distance(double angle);

}  // namespace qor
