#pragma once

// The ordered placement worker of the contour solver: one candidate layout
// (parts in a fixed order, one rotation each) placed greedily into sheets of
// one bin on no-fit polygons. All NFPs of a run are asked for in one batch;
// then each part takes the best admissible position on the open sheet, the
// parts that fit nowhere wait for the next sheet, and the sheets are laid one
// after another along one roll. The fitness (lower is better) counts opened
// sheets, their used fraction, left-out parts and off-axis rotations.

#include "nesting/contour/internal/nfp_cache.h"
#include "nesting/contour/internal/placement_worker_records.h"
#include "nesting/contour/internal/placement_worker_stats.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qor {

struct PlacementWorkerSheet {
  std::uint64_t index = 0;
  std::uint64_t first_placement = 0;  // into the result's placements
  std::uint64_t placement_count = 0;
  double offset_y = 0.0;  // start on the roll: the earlier sheets' used lengths
  double used_length = 0.0;
  PolygonBounds bounds;  // moved onto the roll
  PolygonBounds local_bounds;
  PolygonBounds frame_bounds;
  PolygonBounds local_frame_bounds;
};

struct PlacementWorkerPlacement {
  std::string id;
  std::string source_id;
  std::uint64_t part_index = 0;  // in the worker's input list
  std::uint64_t sheet_index = 0;
  double x = 0.0;
  double y = 0.0;  // on the roll: local_y + offset_y
  double local_x = 0.0;
  double local_y = 0.0;
  double offset_y = 0.0;
  double rotation = 0.0;
  double frame_x = 0.0;
  double frame_y = 0.0;
  double frame_width = 0.0;
  double frame_height = 0.0;
  Polygon outline;
  PolygonSet polygons;
  PolygonBounds bounds;
  PolygonBounds local_bounds;
  PolygonBounds frame_bounds;
  PolygonBounds local_frame_bounds;
};

struct PlacementWorkerUnplaced {
  std::string id;
  std::string source_id;
  std::uint64_t part_index = 0;  // in the worker's input list
  std::string reason;
};

struct PlacementWorkerResult {
  bool ok = false;
  std::string message;
  double bin_area = 0.0;
  double fitness = 0.0;
  double base_fitness = 0.0;
  double rotation_penalty_total = 0.0;
  double total_length = 0.0;
  PolygonBounds bounds;
  std::vector<PlacementWorkerSheet> sheets;
  std::vector<PlacementWorkerPlacement> placements;
  std::vector<PlacementWorkerUnplaced> unplaced;  // invalid parts first, then the parts left out
  PlacementWorkerStats stats;
  // What each position search of the run answered, for a later run of the
  // same input (PlacementWorkerInput::known_positions); null when the run
  // ended before placing.
  std::shared_ptr<const PositionSearchTrace> position_answers;
};

inline constexpr const char* kInvalidBinReason = "invalid placement worker bin polygon";
inline constexpr const char* kInvalidPartReason = "invalid placement worker part polygon";
inline constexpr const char* kInvalidRotatedPartReason = "invalid rotated placement worker part polygon";
inline constexpr const char* kNotPlacedReason = "not placed by SVGnest placement worker";

// Never throws for bad geometry: a bad bin or a cancellation ends in a result
// with ok false. The cache gains the run's NFPs.
PlacementWorkerResult run_experimental_contour_placement_worker(const PlacementWorkerInput& input, NfpCache& cache,
                                                                const gui::ExperimentalContourBackendCallbacks& callbacks);

// Steps 2 to 7 of a run of the input without its placing: every NFP and
// grown pair NFP the run would ask for is made in (or found through) the
// cache, so that a later run of it, on this cache or another of its store,
// finds them. False when a cancel stopped it.
bool prefetch_placement_nfps(const PlacementWorkerInput& input, NfpCache& cache,
                             const gui::ExperimentalContourBackendCallbacks& callbacks);

// For each part in order: its bin request, then one against each earlier
// part. n parts give n + n(n - 1)/2 requests. before_each runs ahead of each.
std::vector<NfpRequest> build_placement_nfp_requests(const NfpShape& bin, const std::vector<PreparedPlacementPart>& parts,
                                                     bool concave_orbit, const std::function<void()>& before_each = {});

// The result so far, with ok false, no message, cancelled set and the elapsed time.
PlacementWorkerResult make_cancelled_worker_result(PlacementWorkerResult result,
                                                   std::chrono::steady_clock::time_point start);

}  // namespace qor
