#pragma once

// The records the ordered placement worker takes, prepares and fills: its
// input with the parts in placement order, its own prepared copy of each valid
// part, the NFP map of one run, and the sheets with their placements.

#include "nesting/contour/internal/no_fit_polygon.h"
#include "nesting/geometry/polygon_geometry.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace qor {

struct PlacementWorkerPart {
  std::string id;
  std::string source_id;
  std::string key;
  Polygon outline;      // unrotated part coordinates
  PolygonSet polygons;  // the part's components
  double rotation = 0.0;
  double render_width = 0.0;
  double render_height = 0.0;
  double frame_offset_x = 0.0;  // where the shape's origin lies in its rendered image
  double frame_offset_y = 0.0;
  bool outline_only = false;  // no render frame of its own: bounded by its outline
};

// The stats counters a position search adds to: first_vertices,
// render_frame_rejects, final_nfp_empty, small_nfp_polygons,
// candidate_vertices, pair_nfp_missing, failed_searches_reused.
using PositionSearchCounters = std::array<std::uint64_t, 7>;

// One answer of a position search of a worker run: which search it was (the
// sheet pass, the part with its id and rotation, the placements already on
// the sheet), where the part goes or that it found no place, and what the
// search added to the counters.
struct PositionSearchAnswer {
  std::uint64_t pass = 0;
  std::uint64_t part = 0;  // into the prepared list
  std::string part_id;
  double rotation = 0.0;
  std::uint64_t placed_before = 0;
  bool found = false;
  double x = 0.0;
  double y = 0.0;
  PositionSearchCounters added{};
};
// A run's answers in the order its searches ran (PlacementWorkerResult::position_answers).
using PositionSearchTrace = std::vector<PositionSearchAnswer>;

struct PlacementWorkerInput {
  std::string bin_id = "-1";
  std::string bin_source_id = "bin";
  std::string bin_key = "bin";
  Polygon bin_polygon;
  std::vector<PlacementWorkerPart> parts;
  bool concave_orbit = false;
  bool rotation_penalty_enabled = true;
  bool repeated_row_compaction_enabled = true;
  bool repeated_row_template_enabled = false;
  double extent_height_weight = 1000.0;  // also stands in for the bin width
  double min_nfp_area = 2.0;  // capped by the search at kFeasibleSliverArea: no room is passed over
  double spacing = 0.0;
  // How far apart the NFPs keep two parts beyond touching (grown_pair_nfp):
  // 0 places the outlines edge to edge; the contour backend asks for the
  // rounding margin kPairNfpMargin.
  double pair_nfp_margin = 0.0;
  // How far a part's grown outline may reach past the bin's left and right
  // edges: the spacing keeps parts apart from each other, not from the sheet
  // edge. The bin's NFPs are made on the bin widened by this much on each
  // side, while render frames (and outline-only outlines) stay inside the bin.
  double bin_side_allowance = 0.0;
  std::function<double(double)> rotation_penalty;
  // The position answers of an earlier run of this same input (its
  // PlacementWorkerResult::position_answers), or null: the run takes them
  // instead of searching again, as long as it asks the same searches.
  std::shared_ptr<const PositionSearchTrace> known_positions;
};

struct PreparedPlacementPart {
  std::uint64_t index = 0;  // position in PlacementWorkerInput::parts
  std::string id;
  std::string source_id;
  std::string key;
  Polygon outline;
  PolygonSet polygons;
  Polygon rotated_outline;  // its first point is the reference point of NFP positions
  PolygonSet rotated_polygons;
  NfpShape nfp_shape;
  double rotation = 0.0;
  double area = 0.0;
  double render_width = 0.0;
  double render_height = 0.0;
  double frame_offset_x = 0.0;
  double frame_offset_y = 0.0;
  bool outline_only = false;
  // Made with the fields above, for the position searches, which read them
  // at every candidate: polygon_bounds(rotated_outline), and the render frame
  // (render_width x render_height, its origin moved by the frame offsets)
  // turned by the rotation about the origin.
  PolygonBounds rotated_outline_bounds;
  std::array<PointD, 4> rotated_frame{};
};

// Key text of an NFP request to its polygons, filled once per run; the sets
// are the NFP cache's own, shared rather than copied.
using PlacementNfpMap = std::unordered_map<std::string, std::shared_ptr<const PolygonSet>>;

struct WorkerPlacement {
  std::uint64_t part_index = 0;  // into the worker's prepared list
  double x = 0.0;
  double y = 0.0;
  double rotation = 0.0;
  Polygon outline;  // rotated and moved
  PolygonSet polygons;
  PolygonBounds outline_bounds;
  PolygonBounds frame_bounds;  // invalid when the part has no usable frame
  bool outline_only = false;
};

struct WorkerSheet {
  std::vector<WorkerPlacement> placements;  // in placing order
  PolygonBounds outline_bounds;
  PolygonBounds frame_bounds;  // of the placements that are not outline-only
  double used_length = 0.0;
  double placed_area = 0.0;
};

// The label of a part without an id: "part#" and its 1-based input position.
std::string placement_part_label(std::uint64_t index);

// The worker's copy of input part `index`; the caller has checked its outline.
PreparedPlacementPart prepare_placement_part(const PlacementWorkerPart& part,
                                             std::uint64_t index);

// The bin whose inside NFPs hold the parts: the input's bin, widened on both
// sides by bin_side_allowance when that is above 1e-9.
NfpShape bin_nfp_shape(const PlacementWorkerInput& input);
// Unrotated sanitized outline: the rotation travels in the request.
NfpShape part_nfp_shape(const PreparedPlacementPart& part, const std::string& fallback_id);

// Outline bounds for outline-only placements, else the frame when it is valid.
const PolygonBounds& effective_bounds(const WorkerPlacement& placement);

// At least 6 parts, and a key (source id, else id) held by 3 parts, or at
// least 6 parts whose key occurs twice or more.
bool repeated_parts_detected(const std::vector<PreparedPlacementPart>& parts);

}  // namespace qor
