#pragma once

// The part instances of the parity strategy: one copy of one prepared shape
// each, moved so its polygons start at the origin, with the render frame,
// preview and holes of the shape as the caller gave it, and the worker input
// of one candidate order.

#include "nesting/contour/contour_backend_records.h"
#include "nesting/contour/internal/placement_worker_records.h"
#include "nesting/genetic/genetic_operators.h"

#include <cstdint>
#include <vector>

namespace qor {

struct ParityPartInstance {
  PlacementWorkerPart part;
  std::vector<double> rotations;  // normalized, unique
  PolygonSet source_polygons;     // of the matching input shape, its own coordinates
  PolygonSet preview_polygons;
  PolygonSet holes;
  double source_offset_x = 0.0;  // how far the solver shape's polygons were moved left
  double source_offset_y = 0.0;  // and down
  std::int64_t copy_index = 0;
  std::int64_t quantity = 0;
};

// Shape by shape, copy by copy; "<id>#<copy from 1>" when a shape has more
// than one copy. Input shapes are matched to solver shapes by id.
std::vector<ParityPartInstance> build_svgnest_parity_parts(const std::vector<ContourShape>& solver_shapes,
                                                           const gui::ExperimentalContourBackendRequest& request,
                                                           const VectorNesting& settings);

// The shape's solid polygons, or its sanitized contour alone.
PolygonSet parity_shape_polygons(const ContourShape& shape);

// The sanitized contour of a one-piece shape; the convex hull of the pieces of
// a multi-piece one (their box when the hull degenerates).
Polygon parity_instance_outline(const ContourShape& shape, const PolygonSet& polygons);

// The instances in the candidate's order with its rotations; positions past
// the instance list are skipped. `order_out`, when given, receives the
// instance index of each worker part.
PlacementWorkerInput build_placement_worker_input(const std::vector<ParityPartInstance>& instances,
                                                  const ExperimentalContourGeneticCandidate& candidate,
                                                  const VectorNesting& settings,
                                                  std::vector<std::uint64_t>* order_out, bool row_compaction,
                                                  bool row_templates, double bin_side_allowance = 0.0);

// How far a grown outline may reach past the sheet's side edges: half the
// gap plus kSheetSideSlack when the request lets outlines reach them, else 0.
double parity_bin_side_allowance(const gui::ExperimentalContourBackendRequest& request,
                                 const VectorNesting& settings);

}  // namespace qor
