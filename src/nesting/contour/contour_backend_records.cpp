/*
 * Converts between the contour backend's records and reports on a run. A caller's request is
 * rebuilt for the parity strategy, and the solver's result is later copied into the backend result
 * with its statistics flattened into one summary line. The timing lines of a run share one log
 * record, and each line moves its previous tick forward, so the record has to be made when the run
 * starts. The cancel helpers change the caller's result in place, log a line and return a copy.
 */
#include "nesting/contour/contour_backend_records.h"

#include "core/stopwatch.h"

#include <algorithm>
#include <locale>
#include <sstream>

namespace qor {

namespace {

// Truncates, so 1.9 ms counts as 1. A negative duration gives 0, since casting it to unsigned
// would wrap to a huge number.
std::uint64_t whole_ms(std::chrono::steady_clock::duration d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// The flag is kept in three records because callers read different ones. The error is cleared so
// that a cancelled run carries no failure text.
void mark_cancelled(ExperimentalContourSolverResult& result) {
  result.ok = false;
  result.error.clear();
  result.stats.cancelled = true;
  result.layout.stats.cancelled = true;
  result.stats.layout_stats.cancelled = true;
}

}  // namespace

const char* experimental_contour_strategy_id(ExperimentalContourStrategy strategy) {
  return strategy == ExperimentalContourStrategy::svgnest_parity_placement ? "svgnest-parity-placement"
                                                                           : "vector-nesting-fallback";
}

// Both ticks start equal, so the first line shows the same total and step. The log keeps a
// reference to the callbacks, which must outlive it.
ExperimentalContourTimingLog make_experimental_contour_timing_log(
    const gui::ExperimentalContourBackendCallbacks& callbacks) {
  const auto now = std::chrono::steady_clock::now();
  return {callbacks, now, now};
}

// Fields are copied one by one onto a fresh record: the caller's preparation, strategy and solver
// rotations are not carried over, and a new request field stays at its default until it is added
// here.
gui::ExperimentalContourBackendRequest to_svgnest_parity_request(const gui::ExperimentalContourBackendRequest& request) {
  gui::ExperimentalContourBackendRequest r;
  r.shapes = request.shapes;
  r.sheet_w = request.sheet_w;
  r.max_length = request.max_length;
  r.gap = request.gap;
  r.placement_step = request.placement_step;
  r.max_sheets = request.max_sheets;
  r.default_rotations = request.default_rotations;
  r.max_candidates = request.max_candidates;
  r.cancel = request.cancel;
  r.strategy = ExperimentalContourStrategy::svgnest_parity_placement;
  r.solver_rotations = request.default_rotations.empty() ? std::vector<double>{0.0, 90.0, 180.0, 270.0}
                                                         : request.default_rotations;
  r.prepare_shapes = true;
  r.outlines_reach_sheet_sides = request.outlines_reach_sheet_sides;
  return r;
}

gui::ExperimentalContourBackendResult to_experimental_contour_backend_result(
    const ExperimentalContourSolverResult& result) {
  gui::ExperimentalContourBackendResult out;
  out.ok = result.ok;
  out.elapsed_ms = result.stats.elapsed_ms;
  out.extra_timings_ms = result.stats.extra_timings_ms;
  out.backend = result.backend.empty() ? kExperimentalContourBackendId : result.backend;
  out.summary = format_experimental_contour_solver_summary(result.stats);
  out.error = result.error;
  out.layout = result.layout;
  return out;
}

std::string format_experimental_contour_solver_summary(const ExperimentalContourSolverStats& s) {
  std::ostringstream out;
  // The classic locale keeps digits ungrouped whatever the global locale is, so 10000 never prints
  // as 10,000.
  out.imbue(std::locale::classic());
  out << "strategy=" << s.strategy << ", cancelled=" << (s.cancelled ? 1 : 0) << ", input_shapes=" << s.input_shapes
      << ", solver_shapes=" << s.solver_shapes << ", sheets=" << s.sheets << ", placed=" << s.placed
      << ", unplaced=" << s.unplaced << ", prepare_ms=" << s.prepare_ms << ", preprocess_ms=" << s.preprocess_ms
      << ", placement_ms=" << s.placement_ms << ", elapsed_ms=" << s.elapsed_ms
      << ", candidate_positions=" << s.layout_stats.evaluations;
  if (!s.notes.empty()) {
    out << ", notes=[";
    // Notes "a" and "b" give ", notes=[a | b]".
    for (std::size_t i = 0; i < s.notes.size(); ++i) out << (i == 0 ? "" : " | ") << s.notes[i];
    out << "]";
  }
  return out.str();
}

void log_experimental_contour_solver_timing(ExperimentalContourTimingLog& context, const std::string& message) {
  const auto now = std::chrono::steady_clock::now();
  const std::uint64_t total = whole_ms(now - context.start);
  const std::uint64_t delta = whole_ms(now - context.previous);
  // The tick is the time read before the line is emitted, so time spent in the callback counts
  // towards the next line's step.
  context.previous = now;
  gui::emit_contour_backend_line(context.callbacks, "[INFO] Experimental contour native solver: [t+" +
                                                        std::to_string(total) + "ms | +" + std::to_string(delta) +
                                                        "ms] " + message);
}

ExperimentalContourSolverResult make_native_solver_cancelled_result(ExperimentalContourSolverResult& result,
                                                                    std::chrono::steady_clock::time_point run_start,
                                                                    ExperimentalContourTimingLog& context) {
  mark_cancelled(result);
  result.stats.elapsed_ms = whole_ms_since(run_start);
  result.stats.notes.push_back("Native solver cancelled.");
  log_experimental_contour_solver_timing(context, "native solver cancelled.");
  return result;
}

ExperimentalContourSolverResult make_svgnest_parity_cancelled_result(
    ExperimentalContourSolverResult& result, std::chrono::steady_clock::time_point placement_start,
    ExperimentalContourTimingLog& context) {
  mark_cancelled(result);
  result.stats.placement_ms = whole_ms_since(placement_start);
  result.stats.extra_timings_ms[1] = result.stats.placement_ms;
  // Copied after mark_cancelled has set the layout's own flag, so the copy still says cancelled
  // and the summary gets the evaluations made so far.
  result.stats.layout_stats = result.layout.stats;
  result.stats.notes.push_back("Placement cancelled.");
  log_experimental_contour_solver_timing(context, "SVGnest-parity placement cancelled.");
  return result;
}

// With a limit of 2 and sheets of 3, 3 and 2 parts, the last two parts become unplaced and a
// placed count of 8 drops to 6.
void drop_sheets_beyond_limit(VectorNestingResult& layout, std::int32_t max_sheets) {
  // The sign is tested before the cast, which would turn a negative limit into a huge one.
  if (max_sheets <= 0 || layout.sheets.size() <= static_cast<std::size_t>(max_sheets)) return;
  for (std::size_t i = static_cast<std::size_t>(max_sheets); i < layout.sheets.size(); ++i) {
    for (const VectorNestingPlacement& p : layout.sheets[i].placements) {
      layout.unplaced.push_back({p.name, p.id.empty() ? p.name : p.id, kSheetLimitReason});
      if (layout.stats.placed > 0) --layout.stats.placed;
    }
  }
  // Cut only after the loop, which still reads the placements of the dropped sheets.
  layout.sheets.resize(static_cast<std::size_t>(max_sheets));
}

}  // namespace qor
