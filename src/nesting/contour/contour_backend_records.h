#pragma once

// The records of the contour backend: the request a nest build hands in, the
// result it gets back, and the solver's own result with its statistics, its
// one-line summary and its timing lines. The callbacks record is shared with
// the placement worker.

#include "nesting/contour/internal/placement_worker_stats.h"
#include "nesting/contour/internal/shape_preparation.h"
#include "nesting/geometry/polygon_geometry.h"
#include "nesting/vector_nesting/vector_nesting.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qor {

enum class ExperimentalContourStrategy : std::int32_t {
  vector_nesting_fallback = 0,
  svgnest_parity_placement = 1,
};

// "vector-nesting-fallback" or "svgnest-parity-placement"; other values name the first.
const char* experimental_contour_strategy_id(ExperimentalContourStrategy strategy);

inline constexpr const char* kExperimentalContourBackendId = "experimental-contour-native";

namespace gui {

struct ExperimentalContourBackendRequest {
  std::vector<ContourShape> shapes;
  double sheet_w = 23.0;
  double max_length = 120.0;
  double gap = 0.5;
  double placement_step = 0.25;
  std::int32_t max_sheets = 40;
  std::vector<double> default_rotations{0.0, 90.0};
  std::uint64_t max_candidates = 10000;
  std::function<bool()> cancel;  // carried along; the solver asks the callbacks' cancel
  ContourPreparationSettings preparation;
  ExperimentalContourStrategy strategy = ExperimentalContourStrategy::vector_nesting_fallback;
  std::vector<double> solver_rotations{0.0, 90.0, 180.0, 270.0};
  bool prepare_shapes = false;
  // The spacing keeps parts apart from each other, not from the sheet's side
  // edges: a part's grown outline may reach past them while its frame stays
  // on the sheet. False keeps the whole grown outline on the sheet; the
  // grouped rows backend hands the flag on to its groups and its blocks.
  bool outlines_reach_sheet_sides = true;
};

struct ExperimentalContourBackendResult {
  bool ok = false;
  std::uint64_t elapsed_ms = 0;
  std::array<std::uint64_t, 3> extra_timings_ms{};  // [1] is the placement time
  std::string backend;
  std::string summary;
  std::string error;
  VectorNestingResult layout;
};

}  // namespace gui

// How much further than half the spacing the backends let a grown
// outline reach past the sheet's side edges. Without it a part whose frame
// is as wide as the sheet has an inside NFP of no width, which the feasible
// region's area filter drops as soon as the sheet holds another part; the
// render frame is pushed back onto the sheet.
inline constexpr double kSheetSideSlack = 0.05;

// How far a grown outline may reach past each side edge: nothing unless the
// request lets outlines reach the sides, else half the spacing plus the slack.
inline double sheet_side_allowance(bool outlines_reach_sheet_sides, double gap) {
  return outlines_reach_sheet_sides ? 0.5 * std::max(gap, 0.0) + kSheetSideSlack : 0.0;
}

// Why a part that would need a sheet past the request's max_sheets is unplaced.
inline constexpr const char* kSheetLimitReason = "sheet count limit reached";

// The parts on sheets past the limit are taken off and listed unplaced with
// kSheetLimitReason, in sheet and placing order (both backends open sheets as
// their parts need them). max_sheets <= 0 limits nothing.
void drop_sheets_beyond_limit(VectorNestingResult& layout, std::int32_t max_sheets);

struct ExperimentalContourSolverStats {
  std::uint64_t elapsed_ms = 0;
  std::uint64_t prepare_ms = 0;
  std::uint64_t preprocess_ms = 0;
  std::uint64_t placement_ms = 0;
  std::array<std::uint64_t, 3> extra_timings_ms{};  // [1] repeats placement_ms
  ContourPreparationStats preparation;
  VectorNestingStats layout_stats;  // the layout's counters when the placement ends
  std::uint64_t input_shapes = 0;
  std::uint64_t solver_shapes = 0;
  std::uint64_t sheets = 0;
  std::uint64_t placed = 0;
  std::uint64_t unplaced = 0;
  bool cancelled = false;
  std::string strategy;
  std::vector<std::string> notes;
};

struct ExperimentalContourSolverResult {
  bool ok = false;
  std::string backend;
  std::string error;
  VectorNestingResult layout;
  ExperimentalContourSolverStats stats;
};

// The clock of one solver run's lines.
struct ExperimentalContourTimingLog {
  const gui::ExperimentalContourBackendCallbacks& callbacks;
  std::chrono::steady_clock::time_point start;
  std::chrono::steady_clock::time_point previous;
};

// Starts the clock now.
ExperimentalContourTimingLog make_experimental_contour_timing_log(
    const gui::ExperimentalContourBackendCallbacks& callbacks);

// The caller's request as the parity strategy runs it: default preparation,
// the caller's default rotations (else the four quarter turns) as the solver's.
gui::ExperimentalContourBackendRequest to_svgnest_parity_request(const gui::ExperimentalContourBackendRequest& request);

gui::ExperimentalContourBackendResult to_experimental_contour_backend_result(
    const ExperimentalContourSolverResult& result);

// "strategy=..., cancelled=..., ..., candidate_positions=..." and the notes in brackets.
std::string format_experimental_contour_solver_summary(const ExperimentalContourSolverStats& stats);

// "[INFO] Experimental contour native solver: [t+<total>ms | +<step>ms] " + message,
// then the tick.
void log_experimental_contour_solver_timing(ExperimentalContourTimingLog& context, const std::string& message);

ExperimentalContourSolverResult make_native_solver_cancelled_result(ExperimentalContourSolverResult& result,
                                                                    std::chrono::steady_clock::time_point run_start,
                                                                    ExperimentalContourTimingLog& context);

ExperimentalContourSolverResult make_svgnest_parity_cancelled_result(
    ExperimentalContourSolverResult& result, std::chrono::steady_clock::time_point placement_start,
    ExperimentalContourTimingLog& context);

}  // namespace qor
