#pragma once

// Two passes that tighten a finished sheet of repeated parts without the
// NFPs: short rows slide toward the bin's left edge, and whole rows lift
// toward the sheet start until they meet the rows before them. Both change
// the sheet in place, refresh its extent when they moved something, and
// report their moves. Rows and positions follow the effective bounds.

#include "nesting/contour/internal/placement_candidates.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace qor {

struct PlacementRow {
  double key_y = 0.0;  // effective min y of the row's first member
  std::vector<std::size_t> indices;  // into the sheet's placements
};

// Sorted by key; tops within max(1.5 x tolerance, 0.05) of a row's key join it.
std::vector<PlacementRow> group_placements_into_rows(const WorkerSheet& sheet, double tolerance);

std::size_t left_compact_short_rows(WorkerSheet& sheet, const std::vector<PreparedPlacementPart>& parts,
                                    const PolygonBounds& bin_bounds, double spacing);

struct LeftmostPosition {
  bool found = false;
  double x = 0.0;
  PolygonBounds frame;  // what `accepted` reported there
};

// Sweeps x from `from` to `to` (inclusive within 1e-9) in steps of
// clamp(part_size / 48, 0.01, 0.12) until `accepted` holds, then bisects ten
// times toward the last refused x when that lies more than 0.002 before.
// Nothing when no x is accepted or the first accepted one is at or past
// `give_up_at`.
LeftmostPosition sweep_leftmost_position(double from, double to, double part_size, double give_up_at,
                                         const std::function<bool(double, PolygonBounds&)>& accepted);

// The leftmost free x of placement i at its own row height, from `start_x`
// on; false when it would gain 0.002 or less.
bool slide_placement_left(const WorkerSheet& sheet, const std::vector<PreparedPlacementPart>& parts, std::size_t i,
                          const PolygonBounds& bin_bounds, double gap, double start_x, double& out_x, double& out_y,
                          PolygonBounds& out_frame);

std::size_t lift_rows(WorkerSheet& sheet, const std::vector<PreparedPlacementPart>& parts,
                      const PolygonBounds& bin_bounds, double spacing);

// The row moved by dy stays in the bin and clear of the earlier placements;
// its own members are not tested against each other.
bool row_shift_feasible(const WorkerSheet& sheet, const PlacementRow& row, const std::vector<std::size_t>& earlier,
                        const PolygonBounds& bin_bounds, double gap, double dy);

void move_worker_placement(WorkerPlacement& placement, double dx, double dy);

}  // namespace qor
