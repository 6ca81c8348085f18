#pragma once

// The winning worker run as the solver's layout: the worker's sheets and
// positions, with the input shapes' geometry put at each position and each
// placement's render rectangle from its part's frame.

#include "nesting/contour/internal/parity_instances.h"
#include "nesting/contour/internal/placement_worker.h"
#include "nesting/vector_nesting/vector_nesting.h"

#include <cstdint>
#include <vector>

namespace qor {

inline constexpr const char* kParityNotPlacedReason = "not placed by SVGnest parity worker";

// `order` maps the worker's part positions to instances.
VectorNestingResult materialize_placement_worker_result(const PlacementWorkerResult& worker,
                                                        const std::vector<ParityPartInstance>& instances,
                                                        const std::vector<std::uint64_t>& order,
                                                        std::uint64_t solver_shapes);

// Each ring moved by (-dx, -dy), turned about the origin by the angle, moved by (x, y).
PolygonSet place_instance_polygons(const PolygonSet& polygons, double dx, double dy, double angle, double x,
                                   double y);

// The bounds of a width x height frame placed like place_instance_polygons;
// invalid without a positive finite size.
PolygonBounds placed_render_frame_bounds(double width, double height, double dx, double dy, double angle, double x,
                                         double y);

}  // namespace qor
