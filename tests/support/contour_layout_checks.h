#pragma once

// The contour backend's answers through the layout oracle: the backend runs
// as usual and its layout is checked against the request (sheet width and
// length, gap, sheet limit, every copy). Its sheets come in roll coordinates,
// so each sheet is taken back to its own start before the check.

#include "nesting/contour/contour_backend.h"
#include "nesting/contour/internal/placement_worker.h"
#include "support/layout_oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace qor::test {

inline OracleLimits contour_request_limits(const gui::ExperimentalContourBackendRequest& request,
                                           const VectorNestingResult& layout) {
  OracleLimits limits;
  limits.sheet_w = request.sheet_w;
  limits.max_length = request.max_length;
  limits.gap = std::max(request.gap, 0.0);
  // The prepared outlines are simplified within a small share of the gap.
  limits.gap_slack = std::max(1e-6, 0.2 * limits.gap);
  limits.max_sheets = std::max(request.max_sheets, 0);
  // The no-fit polygons are made on Clipper's grid of 0.001 in: each ring's
  // points move by up to half a unit in both axes, so two parts may share a
  // strip of up to about 0.0014 in.
  limits.thickness = 0.0015;
  limits.every_copy = !layout.stats.cancelled;
  return limits;
}

// Checks only answers that carry a layout: a failed or cancelled run may leave it empty.
inline void expect_sound_contour_answer(const gui::ExperimentalContourBackendRequest& request,
                                        const gui::ExperimentalContourBackendResult& answer,
                                        bool roll_coordinates = true, bool offset_is_corner = true) {
  if (!answer.ok || answer.layout.stats.cancelled) return;
  OracleLimits limits = contour_request_limits(request, answer.layout);
  limits.offset_is_corner = offset_is_corner;
  expect_sound_layout(answer.layout, request.shapes, limits, roll_coordinates);
}

inline gui::ExperimentalContourBackendResult checked_contour_backend(
    const gui::ExperimentalContourBackendRequest& request, const gui::ExperimentalContourBackendCallbacks& callbacks) {
  gui::ExperimentalContourBackendResult answer = calculate_experimental_contour_native_backend(request, callbacks);
  expect_sound_contour_answer(request, answer);
  return answer;
}

inline ExperimentalContourSolverResult checked_contour_solver(const gui::ExperimentalContourBackendRequest& request,
                                                              const gui::ExperimentalContourBackendCallbacks& callbacks,
                                                              std::uint64_t hardware_threads = 0) {
  ExperimentalContourSolverResult solved = run_experimental_contour_native_solver(request, callbacks, hardware_threads);
  if (solved.ok && !solved.layout.stats.cancelled) {
    expect_sound_layout(solved.layout, request.shapes, contour_request_limits(request, solved.layout), true);
  }
  return solved;
}

// The placement worker's run: each input part is a shape of one copy, placed
// at its rotation and moved by its local position; the bin's bounds are the
// sheet. The worker places the outlines it is given, so only overlap is
// checked (their spacing is already inside them).
inline std::vector<std::string> worker_result_faults(const PlacementWorkerInput& input,
                                                     const PlacementWorkerResult& result) {
  if (!result.ok || result.stats.cancelled) return {};
  std::vector<OracleShape> shapes;
  for (const PlacementWorkerPart& part : input.parts) {
    shapes.push_back({part.id, part.polygons.empty() ? PolygonSet{part.outline} : part.polygons, {}, 1, {}});
  }
  OracleLayout layout;
  for (const PlacementWorkerSheet& sheet : result.sheets) {
    OracleSheet& os = layout.sheets.emplace_back();
    for (std::uint64_t k = sheet.first_placement;
         k < sheet.first_placement + sheet.placement_count && k < result.placements.size(); ++k) {
      const PlacementWorkerPlacement& p = result.placements[k];
      OraclePart part;
      part.name = p.id;
      part.shape = p.part_index < shapes.size() ? p.part_index : kUnknownShape;
      part.rings = translate_polygons(p.polygons, 0.0, -sheet.offset_y);
      part.angle = p.rotation;
      if (part.shape != kUnknownShape) {
        const PolygonBounds turned = multi_polygon_bounds(rotate_polygons(shapes[part.shape].rings, p.rotation));
        part.x = p.local_x + turned.min_x;
        part.y = p.local_y + turned.min_y;
      }
      os.parts.push_back(std::move(part));
    }
  }
  for (const PlacementWorkerUnplaced& u : result.unplaced) {
    layout.unplaced_shapes.push_back(u.part_index < shapes.size() ? u.part_index : kUnknownShape);
  }
  const PolygonBounds bin = polygon_bounds(input.bin_polygon);
  OracleLimits limits;
  limits.sheet_w = bin.max_x;
  limits.max_length = bin.max_y;
  return layout_faults(shapes, layout, limits);
}

inline void expect_sound_worker_result(const PlacementWorkerInput& input, const PlacementWorkerResult& result) {
  const std::vector<std::string> faults = worker_result_faults(input, result);
  EXPECT_TRUE(faults.empty()) << describe_faults(faults);
}

inline PlacementWorkerResult checked_worker(const PlacementWorkerInput& input, NfpCache& cache,
                                            const gui::ExperimentalContourBackendCallbacks& callbacks) {
  PlacementWorkerResult result = run_experimental_contour_placement_worker(input, cache, callbacks);
  expect_sound_worker_result(input, result);
  return result;
}

}  // namespace qor::test
