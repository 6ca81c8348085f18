/*
 * Builds a layout of repeated rows for the same parts and decides whether it replaces the layout
 * already held in the caller's variables. The stage copies the figures of both layouts into one
 * struct, the chooser runs an ordered list of tests on them, and a result other than baseline
 * overwrites the sheets, the remaining list, the fitness and the row statistics. The statistics
 * must hold the row figures of the current layout on entry, because they are the baseline side of
 * the comparison.
 */
#include "nesting/contour/internal/repeated_template_stage.h"

#include "core/stopwatch.h"
#include "nesting/contour/internal/repeated_row_layouts.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

namespace qor {

namespace {

constexpr double kTemplateEps = GEOMETRY_EPSILON;

// Null for baseline and fitness, so the caller must test the pointer before it adds the note.
const char* preference_note(RepeatedTemplateChoice choice) {
  switch (choice) {
    case RepeatedTemplateChoice::stable_row:
      return "Repeated row-template selected by stable-row preference.";
    case RepeatedTemplateChoice::row_density:
      return "Repeated row-template selected by row-density preference.";
    case RepeatedTemplateChoice::dense_repeated:
      return "Repeated row-template selected by dense repeated-row preference.";
    case RepeatedTemplateChoice::expected_capacity:
      return "Repeated row-template selected by expected-row capacity.";
    case RepeatedTemplateChoice::height:
      return "Repeated row-template selected by height improvement.";
    case RepeatedTemplateChoice::baseline:
    case RepeatedTemplateChoice::fitness:
      break;
  }
  return nullptr;
}

}  // namespace

double repeated_row_waste(double row_slack, double row_left_gap, double sparse_last_row_slack) {
  return 0.18 * row_slack + row_left_gap + 0.45 * sparse_last_row_slack;
}

// The order of the tests is part of the result: the first one that passes names the choice. An
// invalid template fails them all, since each depends on v directly or through covers, and so ends
// as baseline.
RepeatedTemplateChoice choose_repeated_template(const RepeatedTemplateFigures& f) {
  const bool v = f.valid;
  const double w = f.bin_width;
  const double ft = f.template_fitness;
  const double fb = f.baseline_fitness;
  const double n = f.parts;
  const double bw = f.baseline_waste;
  const double tw = f.template_waste;
  const double rb = f.baseline_rows;
  const double rt = f.template_rows;
  const double c = f.capacity;
  // Rows needed if each were filled to capacity: 10 parts at 4 a row give 3. Without a capacity
  // the template's own count stands in, which avoids a division by zero.
  const double e = v && c > 0 ? std::ceil(n / c) : rt;
  // The margins grow with the bin or the part count but never fall under a floor. A width of 20
  // gives m1 = 0.7, while a width of 10 gives 0.35 and is raised to 0.5.
  const double m1 = std::max(0.035 * w, 0.5);
  const double m2 = std::max(0.015 * f.baseline_left_out, 0.18);
  const double m3 = std::max(0.01 * n, 0.3);
  const double m4 = std::max(0.02 * n, 0.5);
  const double m5 = std::max(0.025 * w, 0.25);
  const double m6 = std::max(0.015 * w, 0.12);

  // Every choice except fitness requires this: the template may not leave out more parts than the
  // baseline does.
  const bool covers = v && f.template_left_out <= f.baseline_left_out;
  const bool waste = v && (bw > tw + m1 || f.baseline_left_gap > f.template_left_gap + 0.25);
  // A baseline row count of zero sets no upper limit here; otherwise the template may not use more
  // rows than the baseline.
  const bool rows_fit = v && c >= 2 && rt <= e + 1 && (rb == 0 || rt <= rb);
  // Lower fitness wins outright. Near ties fall through, so the tests below deal with templates
  // that are equal or worse in fitness and have to earn their place by other figures.
  if (v && fb > ft + kTemplateEps) return RepeatedTemplateChoice::fitness;
  if (covers && waste && ft <= fb + m2) return RepeatedTemplateChoice::stable_row;
  if (covers && rt <= rb + 1 && bw > tw + 0.55 * m1) return RepeatedTemplateChoice::row_density;
  if (covers && rows_fit && ft <= fb + m3 && tw <= bw + 0.65 * m1) return RepeatedTemplateChoice::dense_repeated;
  // The row clause passes in two ways: at least two rows saved (3 against 5 passes, 3 against 4
  // does not), or waste that is at most slightly higher.
  if (covers && c >= 2 && rt <= e + 1 && f.template_height <= f.baseline_height + m5 &&
      (rt + 1 < rb || tw <= bw + 0.85 * m1) && ft <= fb + m4) {
    return RepeatedTemplateChoice::expected_capacity;
  }
  if (covers && f.baseline_height > f.template_height + m6) return RepeatedTemplateChoice::height;
  return RepeatedTemplateChoice::baseline;
}

// On baseline the sheets, the remaining list and the fitness stay as they came; only the
// measurements and perhaps a note are added to the statistics.
void run_repeated_template_stage(const std::vector<PreparedPlacementPart>& parts, std::vector<WorkerSheet>& sheets,
                                 std::vector<std::size_t>& remaining, double& sheet_fitness,
                                 const PolygonBounds& bin_bounds, double bin_area, double bin_width, double spacing,
                                 PlacementWorkerStats& stats) {
  const auto stage_start = std::chrono::steady_clock::now();
  RepeatedLayout t;
  run_repeated_row_layouts(t, parts, sheets, bin_bounds, bin_area, bin_width, spacing);
  // Each part left out costs 2.0 on top of the sheet fitness: 3 parts and 1.4 give 7.4.
  const double fb = 2.0 * static_cast<double>(remaining.size()) + sheet_fitness;
  stats.repeated_template_measured = t.valid;
  // Clamped before the cast, as a negative value would wrap to a huge unsigned one.
  stats.repeated_template_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed_ms_since(stage_start), 0));
  // Infinity keeps an invalid template from reading as a good fitness in the statistics.
  stats.repeated_template_fitness = t.valid ? t.fitness : std::numeric_limits<double>::infinity();
  stats.repeated_baseline_fitness = fb;
  stats.repeated_template_capacity = t.capacity;
  stats.repeated_template_rows = t.template_rows;
  stats.repeated_template_height = t.height;
  stats.repeated_baseline_height = t.baseline_height;

  RepeatedTemplateFigures f;
  f.valid = t.valid;
  f.template_fitness = t.fitness;
  f.baseline_fitness = fb;
  f.template_left_out = static_cast<double>(t.remaining.size());
  f.baseline_left_out = static_cast<double>(remaining.size());
  f.parts = static_cast<double>(parts.size());
  // Must be computed before the template's compactness is written over these same fields further
  // down.
  f.baseline_waste =
      repeated_row_waste(stats.repeated_row_slack, stats.repeated_row_left_gap, stats.repeated_sparse_last_row_slack);
  f.template_waste = repeated_row_waste(t.compactness.row_slack, t.compactness.row_left_gap,
                                        t.compactness.sparse_last_row_slack);
  f.baseline_left_gap = stats.repeated_row_left_gap;
  f.template_left_gap = t.compactness.row_left_gap;
  f.baseline_rows = static_cast<double>(stats.repeated_rows);
  f.template_rows = static_cast<double>(t.compactness.rows);
  f.capacity = static_cast<double>(t.capacity);
  f.baseline_height = t.baseline_height;
  f.template_height = t.height;
  f.bin_width = bin_width;

  const RepeatedTemplateChoice choice = choose_repeated_template(f);
  if (choice == RepeatedTemplateChoice::baseline) {
    if (t.valid) stats.notes.push_back("Repeated row-template placement measured but baseline selected.");
    return;
  }
  sheets = std::move(t.sheets);
  remaining.assign(t.remaining.begin(), t.remaining.end());
  sheet_fitness = t.sheet_fitness;
  stats.repeated_template_selected = true;
  if (const char* note = preference_note(choice)) add_capped_note(stats, note);
  const RepeatedCompactness& k = t.compactness;
  stats.repeated_adjustment = k.adjustment;
  stats.repeated_empty_strip = k.empty_strip;
  stats.repeated_envelope_empty = k.envelope_empty;
  stats.repeated_row_left_gap = k.row_left_gap;
  stats.repeated_rows = k.rows;
  stats.repeated_row_slack = k.row_slack;
  stats.repeated_sparse_last_row_slack = k.sparse_last_row_slack;
  stats.repeated_interlock = k.interlock;
  stats.notes.push_back("Repeated row-template placement selected.");
}

}  // namespace qor
