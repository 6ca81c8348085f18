#pragma once

// Ranking of the admissible candidates of one part on one sheet, and the
// compactness measure of a finished sheet that the worker adds to its fitness
// when parts repeat. Lower is better throughout.

#include "nesting/contour/internal/placement_candidates.h"

#include <cstdint>
#include <vector>

namespace qor {

struct CandidateScore {
  bool valid = false;  // false: no best candidate yet
  double x = 0.0;
  double y = 0.0;
  double weighted_extent = 0.0;
  double extent = 0.0;
  double width = 0.0;
  double score = 0.0;  // only with compactness scoring
  double alignment = 0.0;
  double straddle = 0.0;
};

struct RepeatedCompactness {
  double adjustment = 0.0;
  double empty_strip = 0.0;
  double envelope_empty = 0.0;
  double row_left_gap = 0.0;
  std::uint64_t rows = 0;
  double row_slack = 0.0;
  double sparse_last_row_slack = 0.0;
  double interlock = 0.0;
};

struct SheetRow {
  double key_y = 0.0;  // min y of the row's first member
  double min_x = 0.0;
  double max_x = 0.0;
  std::uint64_t count = 0;
};

bool candidate_better_than(const CandidateScore& candidate, const CandidateScore& best, bool compactness);
bool cached_position_better(double x, double y, bool have_best, double best_x, double best_y);

double row_alignment_distance(const WorkerSheet& sheet, const PolygonBounds& footprint, double spacing);
double row_straddle_depth(const WorkerSheet& sheet, const PolygonBounds& footprint);
std::vector<SheetRow> group_sheet_rows(const WorkerSheet& sheet, double spacing);
double pairwise_bounds_overlap_sum(const WorkerSheet& sheet);
RepeatedCompactness repeated_compactness_score(const WorkerSheet& sheet, const PolygonBounds& bin_bounds,
                                               double bin_area, double bin_width, double spacing);

// The record of an accepted candidate at (x, y) with its frame bounds there;
// invalid when its envelope or footprint is. The envelope is the sheet's
// outline bounds united with the candidate's.
CandidateScore score_candidate(const WorkerSheet& sheet, const PreparedPlacementPart& part, double x, double y,
                               const PolygonBounds& frame, const CandidateSearch& search);

}  // namespace qor
