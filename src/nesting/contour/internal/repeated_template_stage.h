#pragma once

// The worker's template stage: the row layouts of a repeated job measured
// against its baseline sheets, and taken when fitter or when one of a fixed
// list of preferences holds, with the choice reported in notes and stats.

#include "nesting/contour/internal/candidate_scoring.h"
#include "nesting/contour/internal/placement_worker_stats.h"

#include <cstddef>
#include <vector>

namespace qor {

// What the choice compares: the kept row layout against the baseline.
struct RepeatedTemplateFigures {
  bool valid = false;             // a row layout was kept
  double template_fitness = 0.0;  // Ft
  double baseline_fitness = 0.0;  // Fb
  double template_left_out = 0.0; // Ut
  double baseline_left_out = 0.0; // Ub
  double parts = 0.0;             // n
  double baseline_waste = 0.0;    // Bw, see repeated_row_waste
  double template_waste = 0.0;    // Tw
  double baseline_left_gap = 0.0; // Lb
  double template_left_gap = 0.0; // Lt
  double baseline_rows = 0.0;     // Rb
  double template_rows = 0.0;     // Rt
  double capacity = 0.0;          // C
  double baseline_height = 0.0;   // Hb
  double template_height = 0.0;   // Ht
  double bin_width = 0.0;         // W
};

// Which test took the row layout, in the order the notes name them.
enum class RepeatedTemplateChoice {
  baseline,
  fitness,
  stable_row,
  row_density,
  dense_repeated,
  expected_capacity,
  height,
};

// 0.18 x row slack + row left gap + 0.45 x sparse last-row slack.
double repeated_row_waste(double row_slack, double row_left_gap, double sparse_last_row_slack);

// The fitness test first, then the preferences in order; baseline when none holds.
RepeatedTemplateChoice choose_repeated_template(const RepeatedTemplateFigures& f);

// Measures the row layouts of the job against the baseline (sheets, remaining
// list, sheet fitness F) and replaces it when the choice takes them: the
// template statistics, the selection notes and, when taken, the eight
// compactness statistics.
void run_repeated_template_stage(const std::vector<PreparedPlacementPart>& parts, std::vector<WorkerSheet>& sheets,
                                 std::vector<std::size_t>& remaining, double& sheet_fitness,
                                 const PolygonBounds& bin_bounds, double bin_area, double bin_width, double spacing,
                                 PlacementWorkerStats& stats);

}  // namespace qor
