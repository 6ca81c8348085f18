#pragma once

// Prepares the contour shapes of one solver run: one shared rotation list,
// every solid piece cleaned and, when it has too many vertices or a concave,
// sparse outline, replaced by a simplified ring or a grid proxy, grown by half
// the spacing, and the pieces of a shape merged where that is safe. Two
// prepared parts that touch are then the spacing apart. Nothing here throws
// on geometry; what was done is in the statistics.

#include "nesting/geometry/polygon_geometry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

struct ContourPreparationSettings {
  std::int32_t mode = 0;               // 0 auto, 1 original, 2 simplify, 3 grid-proxy; others act as auto
  std::uint64_t max_vertices = 40;     // budget of the candidates, clamped to [8, 256]
  double simplify_tolerance_mm = 0.5;  // first epsilon of the budgeted simplification
  double grid_cell_mm = 1.0;           // cell side of the grid proxy
  std::uint64_t reserved = 0;          // carried with the settings, not read by the preparation
  std::uint64_t max_grid_cells = 25000;
  std::uint64_t max_rotations = 8;     // cap of the rotation list; 0 counts as 1
};

struct PreparedComponent {
  Polygon ring;  // empty when unusable; otherwise >= 3 points, non-positive area
  std::string mode;  // "original", "simplify", "grid-proxy", their "-auto" forms, "original-fallback", "invalid"
  bool concave = false;
  double fill_ratio = 1.0;  // |area| of the cleaned ring over its box area
  std::uint64_t input_vertices = 0;
  std::uint64_t simplify_vertices = 0;    // 0 when that candidate was not built
  std::uint64_t grid_proxy_vertices = 0;  // 0 when that candidate was not built
  std::uint64_t output_vertices = 0;
};

struct ContourPreparationDiagnostic {
  std::string shape_id;
  std::string mode;
  std::string component_kind;  // "single-component", "multi-component" or "invalid-component"
  bool concave = false;
  double fill_ratio = 1.0;
  std::uint64_t input_vertices = 0;
  std::uint64_t simplify_vertices = 0;
  std::uint64_t grid_proxy_vertices = 0;
  std::uint64_t output_vertices = 0;
  std::uint64_t offset_vertices = 0;  // after the spacing offset; output vertices for an invalid piece
  double offset_distance = 0.0;
  std::string note;  // empty, or which stand-in was grown where the offset refused the ring
};

struct ContourPreparationStats {
  ContourPreparationSettings settings;
  std::vector<double> input_rotations;  // as requested, {0} for none
  std::vector<double> rotations;        // what every prepared shape receives
  std::uint64_t max_rotations = 8;      // effective cap, at least 1
  std::uint64_t input_shapes = 0;
  std::uint64_t output_shapes = 0;
  std::uint64_t dropped_shapes = 0;
  std::uint64_t components = 0;  // pieces prepared, valid or not
  std::uint64_t simplified_components = 0;
  std::uint64_t grid_proxy_components = 0;
  std::uint64_t grid_proxy_fallbacks = 0;  // valid pieces under mode 3 that are not grid proxies
  // Sums over valid pieces.
  std::uint64_t input_vertices = 0;
  std::uint64_t simplify_vertices = 0;
  std::uint64_t grid_proxy_vertices = 0;
  std::uint64_t output_vertices = 0;
  std::uint64_t offset_vertices = 0;
  double offset_distance = 0.0;
  std::uint64_t elapsed_ms = 0;
  // Valid pieces per settings mode.
  std::uint64_t auto_mode_components = 0;
  std::uint64_t original_mode_components = 0;
  std::uint64_t simplify_mode_components = 0;
  std::uint64_t grid_proxy_mode_components = 0;
  std::vector<ContourPreparationDiagnostic> diagnostics;  // one per piece, in order
};

// The prepared shapes in input order, without the dropped ones (a shape with
// an unusable piece is dropped whole). Every shape gets the normalized
// rotation list; holes, preview, render size, quantity and id pass unchanged.
// Each prepared ring holds its whole piece: a ring that was reduced
// (simplified or a grid proxy) is grown by half the spacing and by as much as
// the piece reaches outside it (offset_reduced_component), a ring kept as
// given by half the spacing only.
std::vector<ContourShape> prepare_contour_shapes(const std::vector<ContourShape>& shapes, double spacing,
                                                 const ContourPreparationSettings& settings,
                                                 const std::vector<double>& rotations,
                                                 ContourPreparationStats* stats = nullptr);

PreparedComponent prepare_contour_shape(const Polygon& ring, const ContourPreparationSettings& settings);

// Normalized, rounded to 1e-6, without near duplicates, quarter turns first;
// at most max_count entries, evenly spaced ones when the list has them.
std::vector<double> normalize_rotation_list(const std::vector<double>& rotations, std::uint64_t max_count);

double half_spacing(double spacing);  // max(spacing, 0) / 2

// Douglas-Peucker with a growing epsilon (x1.6, at most 12 rounds) until the
// ring has at most budget points; may end above it.
Polygon simplify_to_vertex_budget(const Polygon& ring, std::uint64_t budget, double tolerance);

bool is_quarter_turn(double angle);
// Degrees to the nearest quarter turn; the vector nester's own, in zelvo_nesting
// (a second definition here broke every program linking both nesters).
double quarter_turn_distance(double angle);
bool rotation_preference_less(double a, double b);

}  // namespace qor
