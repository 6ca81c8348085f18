#pragma once

// Where one part may go on one open sheet of the ordered placement worker:
// the feasible region of its reference point (the bin NFP less the union of
// the pair NFPs of the placed parts), the vertices of that region as
// candidates, the render-frame and bin test, and the placement record the
// winner becomes. Also the collision test and the extent bookkeeping the row
// passes use. Positions are translations of the part's rotated outline; the
// reference point is its first vertex.

#include "nesting/contour/contour_backend_records.h"
#include "nesting/contour/internal/placement_worker_records.h"
#include "nesting/contour/internal/placement_worker_stats.h"
#include "nesting/contour/internal/polygon_clipping.h"

#include <array>
#include <cmath>
#include <deque>
#include <string>
#include <functional>
#include <vector>

namespace qor {

PolygonBounds render_frame_bounds(const PreparedPlacementPart& part, double x, double y);
PolygonBounds translated_outline_bounds(const PreparedPlacementPart& part, double x, double y);
// Outline bounds for an outline-only part, else the frame when it is valid.
PolygonBounds effective_part_bounds(const PreparedPlacementPart& part, double x, double y);
PolygonBounds candidate_footprint_bounds(const PreparedPlacementPart& part, const PolygonBounds& outline,
                                         const PolygonBounds& frame);
// How much of the sheet the part needs at its rotation, as the worker holds a
// placement there: its outline may reach `side_allowance` past each side
// edge (the bin NFP is that much wider, bin_nfp_shape), while the box that
// must lie on the sheet (the render frame, or the outline of an outline-only
// part, as accept_candidate_position takes it) may not. Across: the larger of
// the outline's width less twice the allowance and that box's width; along:
// the larger of both heights. Invalid without a valid outline.
struct PartSheetExtent {
  double width = 0.0;
  double height = 0.0;
  bool valid = false;
};
PartSheetExtent part_sheet_extent(const PreparedPlacementPart& part, double side_allowance);
// Both valid and the inner box inside the outer within 1e-9 on every side.
bool bounds_inside(const PolygonBounds& inner, const PolygonBounds& outer);

// Paths of at least 3 points.
std::vector<ClipperPath> to_clipper_paths(const PolygonSet& polygons);

// The margin the contour backend's runs keep between prepared outlines: the
// NFPs are made, moved and cut on a grid of a thousandth of an inch, and each
// rounding lets a part placed on an NFP's edge reach up to about 0.0007 in
// into its neighbour. Five thousandths cover every rounding on the way.
inline constexpr double kPairNfpMargin = 0.005;

// The pair NFP grown by the margin (no change for a margin of at most 1e-9),
// each ring as it was where the offset does not grow it.
PolygonSet grown_pair_nfp(const PolygonSet& nfp, double margin);

// The pair NFPs of every placement against the part, moved to the
// placements' positions. A missing one counts in pair_nfp_missing and is
// replaced by the NFP of the pair's hulls (grown by `margin` like the map's
// own); where that fails too it sets `missing` and gives an empty set.
PolygonSet collect_pair_nfps(const WorkerSheet& sheet, const std::vector<PreparedPlacementPart>& parts,
                             const PreparedPlacementPart& part, const PlacementNfpMap& nfp_map,
                             PlacementWorkerStats& stats, bool& missing, double margin = 0.0);

// A placed part's pair NFP and the placement's position it is to be moved by.
struct MovedPairNfp {
  const PolygonSet* rings = nullptr;
  double dx = 0.0;
  double dy = 0.0;
};

// collect_pair_nfps without moving the rings: each placement's entry of the
// map, or its hulls' NFP kept in `hulls` (which must stay alive as long as
// the answer), with the placement's position.
std::vector<MovedPairNfp> collect_moved_pair_nfps(const WorkerSheet& sheet,
                                                  const std::vector<PreparedPlacementPart>& parts,
                                                  const PreparedPlacementPart& part, const PlacementNfpMap& nfp_map,
                                                  PlacementWorkerStats& stats, bool& missing, double margin,
                                                  std::deque<PolygonSet>& hulls);

// The feasible region of the part's reference point. Pair paths of at most
// min_area square inches after cleaning are left out of the union; they are
// added to `dropped` (when given) so a candidate inside one can still be
// refused. Regions of the result below min_area are left out too.
PolygonSet build_final_nfp(const PolygonSet& bin_nfp, const PolygonSet& pair_nfps, PolygonSet* dropped = nullptr,
                           double min_area = 0.1);
// The same of the pair NFPs each moved by its position, as if the moved rings
// were given; each ring goes into Clipper's form once, moved on the way.
PolygonSet build_final_nfp(const PolygonSet& bin_nfp, const std::vector<MovedPairNfp>& pair_nfps,
                           PolygonSet* dropped, double min_area);

// The smallest feasible region a part's search keeps, in square inches: a
// region's area is how far the part's reference point can move, so any
// larger region is room the part fits in, however snugly; below it lie only
// the slivers that the thousandth-inch grid leaves where NFP edges meet.
// Both the feasible region's rings and the worker's min_nfp_area floor stop
// here.
inline constexpr double kFeasibleSliverArea = 0.001;

// The vertex of the final NFP a candidate position was taken from.
struct NfpVertexRef {
  std::size_t ring = 0;
  std::size_t vertex = 0;
};

// Pushes a render frame into the bin (x and y may change) and tests the
// reference point against the final NFP, and strictly against the dropped
// pair paths when given. Every refusal counts in render_frame_rejects.
// `from`, when given, names the final-NFP vertex the position came from.
bool accept_candidate_position(const PolygonSet& final_nfp, const PreparedPlacementPart& part,
                               const PolygonBounds& bin_bounds, double& x, double& y, PolygonBounds& frame_out,
                               PlacementWorkerStats& stats, const PolygonSet* dropped = nullptr,
                               const NfpVertexRef* from = nullptr);

// On an edge (within 1e-9) of some ring of at least 3 points, or inside by
// the even-odd rule over all those rings together, so that a point in a hole
// of the region (a hole's ring inside its outer ring) is outside. `near`, when
// given, names a vertex whose two edges are tried first: a candidate lies on
// the edges of the vertex it was made from, so the answer is known without
// walking every ring. The answer is the same with or without it.
bool point_in_final_nfp(const PolygonSet& final_nfp, PointD p, const NfpVertexRef* near = nullptr);

std::vector<PointD> sheet_outline_points_with_candidate(const WorkerSheet& sheet,
                                                        const std::vector<PreparedPlacementPart>& parts,
                                                        const PreparedPlacementPart& part, double x, double y);

bool placement_collides(const PolygonSet& placement_polygons, const PolygonBounds& placement_bounds,
                        const PolygonSet& candidate_polygons, const PolygonBounds& candidate_bounds, double gap);
bool sheet_collides_except(const WorkerSheet& sheet, const PolygonSet& candidate_polygons,
                           const PolygonBounds& candidate_bounds, double gap, std::size_t except_index);
bool sheet_accepts_part_at(const WorkerSheet& sheet, const PreparedPlacementPart& part,
                           const PolygonBounds& bin_bounds, double gap, double x, double y);

WorkerPlacement make_worker_placement(const PreparedPlacementPart& part, std::uint64_t part_index, double x, double y);
// Recomputes the sheet's bounds, placed area and used length; returns the length.
double refresh_sheet_extent(WorkerSheet& sheet, const std::vector<PreparedPlacementPart>& parts);
// From the sheet's bounds: the larger of the outline's and the frames' max y, at least 0.
double sheet_used_length(const WorkerSheet& sheet);

// The row whose key_y is nearest to v within the tolerance (the later one on
// equal distance), or null: how the row groupings join a part to a row.
template <typename Row>
Row* nearest_row(std::vector<Row>& rows, double v, double tolerance) {
  Row* nearest = nullptr;
  double nearest_distance = 0.0;
  for (Row& row : rows) {
    const double d = std::fabs(row.key_y - v);
    if (d <= tolerance && (nearest == nullptr || d <= nearest_distance)) {
      nearest = &row;
      nearest_distance = d;
    }
  }
  return nearest;
}

// Thrown by a cancel check inside the worker's loops; the run turns it into
// its cancelled result and never lets it out.
struct PlacementCancelled {};

// What the search of one part on one sheet reads besides the sheet.
struct CandidateSearch {
  const std::vector<PreparedPlacementPart>* parts = nullptr;
  const PlacementNfpMap* nfp_map = nullptr;
  PolygonBounds bin_bounds;
  double bin_width = 0.0;
  double extent_height_weight = 1000.0;
  double min_nfp_area = 2.0;
  double spacing = 0.0;
  double pair_nfp_margin = 0.0;  // how far the map's pair NFPs were grown
  bool compactness = false;
  std::function<void()> cancel_check;  // throws PlacementCancelled; may be empty
  PlacementWorkerStats* stats = nullptr;
};

struct CandidatePosition {
  bool found = false;
  double x = 0.0;
  double y = 0.0;
};

// The best admissible position of the part on the sheet: the lowest bin-NFP
// vertex on an empty sheet, else (or when none was accepted) the best scored
// vertex of the final NFP.
CandidatePosition find_sheet_position(const WorkerSheet& sheet, const PreparedPlacementPart& part,
                                      const PolygonSet& bin_nfp, const CandidateSearch& search);

PositionSearchCounters position_search_counters(const PlacementWorkerStats& stats);
void add_position_search_counters(PlacementWorkerStats& stats, const PositionSearchCounters& added);
// after - before, counter by counter.
PositionSearchCounters position_search_counters_added(const PositionSearchCounters& before,
                                                      const PositionSearchCounters& after);

// The searches of one open sheet that found no place since its last
// placement. A part whose search would read exactly what one of them read
// (a copy at the same rotation: equal geometry, the same bin NFP and the same
// pair NFP set against every placement, nothing placed since) finds no place
// either, so that search is not run again: a full sheet costs each remaining
// copy nothing after the first. The counters grow as the search would have
// grown them, so the run's result is the same. Used by one worker run.
class FailedSheetSearches {
 public:
  // find_sheet_position, or its known answer (not found).
  CandidatePosition find(const WorkerSheet& sheet, const PreparedPlacementPart& part, const PolygonSet& bin_nfp,
                         const CandidateSearch& search);
  // The sheet took a placement: nothing known holds.
  void clear() { failed_.clear(); }

 private:
  struct Failed {
    const PreparedPlacementPart* part = nullptr;
    const PolygonSet* bin_nfp = nullptr;
    std::vector<const PolygonSet*> pair_nfps;  // per placement, in placing order
    std::size_t placements = 0;
    PositionSearchCounters added{};
  };
  // The map's pair NFP set of every placement against the part; false when one is missing.
  static bool pair_sets(const WorkerSheet& sheet, const PreparedPlacementPart& part, const CandidateSearch& search,
                        std::vector<const PolygonSet*>& out);

  std::vector<Failed> failed_;
  std::vector<const PolygonSet*> scratch_;
};

// The position searches of one worker run. With the answers of an earlier
// run of the same input, each search takes its answer from them while the
// run asks the same searches in the same order (pass, part id, rotation and
// placements so far all equal, which fixes the sheet the search reads);
// from the first search that differs on, every search runs. The answers and
// counters are then those of running every search. Used by one worker run.
class WorkerPositionSearches {
 public:
  explicit WorkerPositionSearches(const PositionSearchTrace* known) : known_(known) {}
  CandidatePosition find(std::uint64_t pass, std::uint64_t part_index, const WorkerSheet& sheet,
                         const PreparedPlacementPart& part, const PolygonSet& bin_nfp, const CandidateSearch& search);
  // A new sheet opened.
  void new_sheet() { failed_.clear(); }
  // Searches answered from the known answers.
  std::uint64_t known_used() const { return known_used_; }
  PositionSearchTrace take_answers() { return std::move(answers_); }

 private:
  const PositionSearchTrace* known_ = nullptr;
  std::size_t next_known_ = 0;
  std::uint64_t known_used_ = 0;
  FailedSheetSearches failed_;
  PositionSearchTrace answers_;
};

}  // namespace qor
