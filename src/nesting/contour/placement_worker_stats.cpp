/*
 * Turns the worker's counters and timings into text, and holds the cap on notes and the default
 * penalty for rotations. Both kinds of line are written in the classic locale, so numbers look the
 * same whatever the process locale. A timing line goes from the timer to the callbacks it holds.
 */
#include "nesting/contour/internal/placement_worker_stats.h"

#include "nesting/geometry/polygon_geometry.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>
#include <utility>

namespace qor {
namespace gui {

// Either callback may be unset. The tick comes after the log and is sent even when there is no
// log.
void emit_contour_backend_line(const ExperimentalContourBackendCallbacks& callbacks,
                               const std::string& line) {
  if (callbacks.log) callbacks.log(line);
  if (callbacks.tick) callbacks.tick();
}

}  // namespace gui

// The first eight notes stay and later ones are dropped, so a run with many failed NFPs cannot
// flood the list.
void add_capped_note(PlacementWorkerStats& stats, std::string note) {
  if (stats.notes.size() < 8) stats.notes.push_back(std::move(note));
}

// Builds one line of key=value pairs. The basic fields are written on every call, the repeated
// groups only when one of their values is set, so a reader cannot count on finding them.
std::string format_placement_worker_stats(const PlacementWorkerStats& s) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << "input_parts=" << s.input_parts << ", cancelled=" << (s.cancelled ? 1 : 0)
      << ", valid_parts=" << s.valid_parts << ", invalid_parts=" << s.invalid_parts
      << ", sheets=" << s.sheets << ", placed=" << s.placed << ", unplaced=" << s.unplaced
      << ", placement_passes=" << s.placement_passes << ", attempts=" << s.attempts
      << ", first_vertices=" << s.first_vertices
      << ", candidate_vertices=" << s.candidate_vertices
      << ", render_frame_rejects=" << s.render_frame_rejects
      << ", bin_nfp_missing=" << s.bin_nfp_missing
      << ", pair_nfp_missing=" << s.pair_nfp_missing
      << ", final_nfp_empty=" << s.final_nfp_empty << ", nfp_requested=" << s.nfp.requested
      << ", nfp_unique=" << s.nfp.unique << ", nfp_generated=" << s.nfp.generated
      << ", nfp_cache_hits=" << s.nfp.cacheHits
      << ", nfp_canonical_hits=" << s.nfp.canonicalHits
      << ", nfp_canonicalized=" << s.nfp.canonicalized
      << ", nfp_cache_size=" << s.nfp.cacheSize << ", nfp_ms=" << s.nfp_ms
      << ", placement_ms=" << s.placement_ms << ", materialize_ms=" << s.materialize_ms
      << ", elapsed_ms=" << s.elapsed_ms;
  if (s.repeated_row_compaction_measured || s.repeated_row_compaction_moves != 0 ||
      s.repeated_row_compaction_ms != 0) {
    // not_run can appear only when moves or time were recorded without the flag.
    out << ", repeated_row_compaction="
        << (s.repeated_row_compaction_measured ? "measured" : "not_run")
        << ", repeated_row_compaction_moves=" << s.repeated_row_compaction_moves
        << ", repeated_row_compaction_ms=" << s.repeated_row_compaction_ms;
  }
  if (s.repeated_template_measured || s.repeated_template_selected ||
      s.repeated_template_ms != 0 || s.repeated_template_fitness != 0.0 ||
      s.repeated_baseline_fitness != 0.0) {
    out << ", repeated_template=" << (s.repeated_template_selected ? "selected" : "measured")
        << ", repeated_template_ms=" << s.repeated_template_ms
        << ", repeated_template_fitness=" << s.repeated_template_fitness
        << ", repeated_baseline_fitness=" << s.repeated_baseline_fitness
        << ", repeated_template_capacity=" << s.repeated_template_capacity
        << ", repeated_template_rows=" << s.repeated_template_rows
        << ", repeated_template_height=" << s.repeated_template_height
        << ", repeated_baseline_height=" << s.repeated_baseline_height;
  }
  // Exact comparison is enough, since a run without repeated parts adds nothing to these sums.
  if (s.repeated_adjustment != 0.0 || s.repeated_empty_strip != 0.0 ||
      s.repeated_envelope_empty != 0.0 || s.repeated_row_left_gap != 0.0 ||
      s.repeated_rows != 0 || s.repeated_row_slack != 0.0 ||
      s.repeated_sparse_last_row_slack != 0.0 || s.repeated_interlock != 0.0) {
    out << ", repeated_adjustment=" << s.repeated_adjustment
        << ", repeated_empty_strip=" << s.repeated_empty_strip
        << ", repeated_envelope_empty=" << s.repeated_envelope_empty
        << ", repeated_row_left_gap=" << s.repeated_row_left_gap
        << ", repeated_rows=" << s.repeated_rows
        << ", repeated_row_slack=" << s.repeated_row_slack
        << ", repeated_sparse_last_row_slack=" << s.repeated_sparse_last_row_slack
        << ", repeated_interlock=" << s.repeated_interlock;
  }
  // Only the first note is printed, and at the end, as its free text may contain the separator.
  if (!s.notes.empty()) out << ", note=" << s.notes.front();
  return out.str();
}

PlacementWorkerTimer::PlacementWorkerTimer(gui::ExperimentalContourBackendCallbacks cb,
                                           Clock clk)
    : callbacks(std::move(cb)), clock(std::move(clk)) {
  // The fallback must precede the first reading, because calling an empty std::function throws.
  if (!clock) clock = [] { return std::chrono::steady_clock::now(); };
  start = clock();
  // Makes the first logged step equal to the total.
  previous = start;
}

// Lines logged 120 ms and 150 ms after the start show t+120 with +120, then t+150 with +30. Both
// figures are cut to whole milliseconds, so the steps can add up to less than the total.
void log_placement_worker_timing(PlacementWorkerTimer& timer, const std::string& message) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto now = timer.clock();
  const auto total = duration_cast<milliseconds>(now - timer.start).count();
  const auto step = duration_cast<milliseconds>(now - timer.previous).count();
  // Moved on before the callbacks run, so the time they take counts towards the next step.
  timer.previous = now;
  std::ostringstream line;
  line.imbue(std::locale::classic());
  line << "[INFO] Experimental contour placement worker: [t+" << total << "ms | +" << step
       << "ms] " << message;
  gui::emit_contour_backend_line(timer.callbacks, line.str());
}

// Quarter turns are free. Any other angle pays 0.01 plus 0.0001 per degree to the nearest quarter
// turn: 30 degrees costs 0.013, 80 costs 0.011, and 45 costs the most, 0.0145.
double default_rotation_penalty(double angle_degrees) {
  // Rounded to a millionth of a degree so 359.9999999 counts as a full turn.
  const double r = std::round(normalize_angle_degrees(angle_degrees) * 1000000.0) / 1000000.0;
  // Rounding can lift an angle just below a full turn to 360, which therefore needs its own test
  // beside 0.
  if (std::abs(r - 360.0) < 1e-9 || r == 0.0 || r == 90.0 || r == 180.0 || r == 270.0) {
    return 0.0;
  }
  const double d = std::fmod(r, 90.0);
  return std::min(90.0 - d, d) * 0.0001 + 0.01;
}

}  // namespace qor
