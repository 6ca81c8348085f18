/*
 * Runs the native contour solver for a request and turns every outcome, including exceptions
 * thrown while solving, into a backend result. The outer function converts the request, calls the
 * solver and converts what comes back, then corrects the reasons of copies that could not fit. The
 * solver function prepares the shapes, rejects unsupported strategies and hands the placement to
 * the parity strategy. Cancellation is polled between these stages, and a cancelled run takes its
 * own way out, apart from success and failure.
 */
#include "nesting/contour/contour_backend.h"

#include "core/stopwatch.h"
#include "nesting/contour/internal/parity_materialize.h"
#include "nesting/contour/internal/parity_strategy.h"
#include "nesting/contour/internal/placement_worker.h"
#include "nesting/contour/internal/shape_preparation.h"
#include "nesting/vector_nesting/vector_nesting.h"
#include "platform/usable_cores.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace qor {

namespace {

// The callback is optional, and a request without one is never cancelled here.
bool cancel_requested(const gui::ExperimentalContourBackendCallbacks& callbacks) {
  return callbacks.cancel && callbacks.cancel();
}

// Used for exceptions, where no solver result exists to convert. Only the backend id and the error
// are filled in.
gui::ExperimentalContourBackendResult failed_backend_result(std::string error) {
  gui::ExperimentalContourBackendResult r;
  r.backend = kExperimentalContourBackendId;
  r.error = std::move(error);
  return r;
}

// The vector nester's reason for a copy without a rotation that fits.
constexpr const char* kBoundsExceedSheetReason = "polygon bounds exceed sheet constraints";

// A copy that the sheet takes in none of its allowed rotations never had a
// place to be found: it is named for that, in the vector nester's words,
// rather than as one the placement worker did not get to.
void name_copies_that_never_fit(const gui::ExperimentalContourBackendRequest& converted,
                                gui::ExperimentalContourBackendResult& result) {
  // Rotation leaves small rounding errors, and without this slack a part exactly as wide as the
  // sheet could be reported as too large.
  constexpr double kSlack = 1e-6;
  VectorNesting rotations;
  // The same normalised list that experimental_contour_solver_settings builds, so a copy is judged
  // by the default rotations the solver was given.
  rotations.default_rotations = normalize_rotation_list(converted.solver_rotations, converted.preparation.max_rotations);
  for (VectorNestingUnplaced& u : result.layout.unplaced) {
    // Only the general "not placed" reasons are replaced. A more specific reason set earlier
    // stays.
    if (u.reason != kNotPlacedReason && u.reason != kParityNotPlacedReason) continue;
    const auto shape = std::find_if(converted.shapes.begin(), converted.shapes.end(),
                                    [&](const ContourShape& s) { return s.id == u.id; });
    // Without a matching shape there is nothing to measure, so the reason is left alone.
    if (shape == converted.shapes.end()) continue;
    // Taken from the converted request, whose shapes the solver does not modify, rather than from
    // the prepared copies.
    const PolygonSet rings = shape->polygons();
    bool fits = false;
    for (const double angle : shape_rotation_angles(*shape, rotations)) {
      const PolygonBounds b = multi_polygon_bounds(rotate_translate_polygons(rings, angle, 0.0, 0.0));
      // One fitting rotation is enough. On a sheet 100 wide and 200 long, a 150 by 80 part fails
      // at 0 degrees but fits at 90 as 80 by 150, so it keeps its original reason.
      if (!b.valid || (b.width() <= converted.sheet_w + kSlack && b.height() <= converted.max_length + kSlack)) {
        fits = true;  // an outline without bounds is not judged here
        break;
      }
    }
    if (!fits) u.reason = kBoundsExceedSheetReason;
  }
}

}  // namespace

gui::ExperimentalContourBackendResult calculate_experimental_contour_native_backend(
    const gui::ExperimentalContourBackendRequest& request, const gui::ExperimentalContourBackendCallbacks& callbacks) {
  // Cancelling before any work is not an error: the result has the cancelled flag and the input
  // count, and the error stays unset.
  if (cancel_requested(callbacks)) {
    gui::ExperimentalContourBackendResult r;
    r.backend = kExperimentalContourBackendId;
    r.layout.stats.input_shapes = request.shapes.size();
    r.layout.stats.cancelled = true;
    r.summary = "cancelled=1";
    return r;
  }
  gui::emit_contour_backend_line(callbacks,
                                 "[INFO] Experimental contour native backend: evaluating placements with the native "
                                 "C++ SVGnest-parity solver.");
  // Covers conversion, solving and naming, so an exception from any of them is logged and returned
  // as a failed result.
  try {
    const gui::ExperimentalContourBackendCallbacks own = callbacks;
    ExperimentalContourSolverResult solved;
    const gui::ExperimentalContourBackendRequest converted = to_svgnest_parity_request(request);
    solved = run_experimental_contour_native_solver(converted, own);
    // Tested before ok, so a cancelled run is logged neither as success nor as failure. The
    // callback is asked again because a cancel may arrive after the solver's last check. Unplaced
    // copies keep their reasons, since an interrupted run may not have tried them.
    if (cancel_requested(callbacks) || solved.stats.cancelled || solved.layout.stats.cancelled) {
      return to_experimental_contour_backend_result(solved);
    }
    if (solved.ok) {
      gui::emit_contour_backend_line(callbacks,
                                     "[INFO] Experimental contour native backend: native solver completed successfully.");
      gui::ExperimentalContourBackendResult result = to_experimental_contour_backend_result(solved);
      // Needs the converted request, because its sheet size and rotations are the ones the solver
      // worked with.
      name_copies_that_never_fit(converted, result);
      return result;
    } else {
      gui::emit_contour_backend_line(callbacks, "[WARN] Experimental contour native backend failed: " +
                                                    (solved.error.empty() ? std::string("unknown native error")
                                                                          : solved.error) +
                                                    ".");
    }
    // A failure the solver reports itself goes through the same conversion as a success, so its
    // statistics are passed on, unlike in the exception paths below.
    return to_experimental_contour_backend_result(solved);
  } catch (const std::exception& e) {
    gui::emit_contour_backend_line(callbacks,
                                   std::string("[WARN] Experimental contour native backend threw: ") + e.what() + ".");
    return failed_backend_result(e.what());
  } catch (...) {
    gui::emit_contour_backend_line(callbacks, "[WARN] Experimental contour native backend threw an unknown exception.");
    return failed_backend_result("unknown native backend exception");
  }
}

// Copies the limits and normalises the rotations. The cancel callback is not set here, so whoever
// runs a solver with these settings has to add it.
VectorNesting experimental_contour_solver_settings(const gui::ExperimentalContourBackendRequest& request) {
  VectorNesting settings;
  settings.sheet_w = request.sheet_w;
  settings.max_length = request.max_length;
  settings.gap = request.gap;
  settings.placement_step = request.placement_step;
  settings.max_sheets = request.max_sheets;
  settings.max_candidates = request.max_candidates;
  settings.default_rotations = normalize_rotation_list(request.solver_rotations, request.preparation.max_rotations);
  return settings;
}

// Fills one result step by step: counts first, then preparation times, then the placement from the
// strategy. A hardware_threads value of 0 means the usable cores are counted here, and any other
// value is taken as given.
ExperimentalContourSolverResult run_experimental_contour_native_solver(
    const gui::ExperimentalContourBackendRequest& request, const gui::ExperimentalContourBackendCallbacks& callbacks,
    std::uint64_t hardware_threads) {
  ExperimentalContourSolverResult result;
  ExperimentalContourTimingLog timing = make_experimental_contour_timing_log(callbacks);
  const auto run_start = std::chrono::steady_clock::now();
  log_experimental_contour_solver_timing(
      timing, "starting compiled placement request for " + std::to_string(request.shapes.size()) + " shape(s).");
  result.backend = kExperimentalContourBackendId;
  result.stats.input_shapes = request.shapes.size();
  result.stats.strategy = experimental_contour_strategy_id(request.strategy);
  // Repeated before and after preparation, so a cancel does not have to wait for the whole run.
  // Each of these exits still returns the statistics gathered so far.
  if (cancel_requested(callbacks)) return make_native_solver_cancelled_result(result, run_start, timing);

  const auto prepare_start = std::chrono::steady_clock::now();
  VectorNesting settings = experimental_contour_solver_settings(request);
  settings.cancel = callbacks.cancel;

  // The request is const and keeps its shapes. This copy goes to the strategy unchanged if
  // prepare_shapes is off, and is replaced by the prepared shapes otherwise.
  std::vector<ContourShape> shapes = request.shapes;
  if (cancel_requested(callbacks)) return make_native_solver_cancelled_result(result, run_start, timing);
  if (request.prepare_shapes) {
    shapes = prepare_contour_shapes(request.shapes, request.gap, request.preparation, request.solver_rotations,
                                    &result.stats.preparation);
  }
  if (cancel_requested(callbacks)) return make_native_solver_cancelled_result(result, run_start, timing);
  // May differ from input_shapes, as it counts what is left after preparation.
  result.stats.solver_shapes = shapes.size();
  // prepare_ms spans this whole stage, including settings and the shape copy, while preprocess_ms
  // is the time the preparation step recorded for itself.
  result.stats.prepare_ms = whole_ms_since(prepare_start);
  result.stats.preprocess_ms = result.stats.preparation.elapsed_ms;
  log_experimental_contour_solver_timing(timing, "prepared " + std::to_string(shapes.size()) + " solver shape(s) in " +
                                                     std::to_string(result.stats.prepare_ms) + "ms.");

  // Comes after preparation, so the rejected result still carries the preparation statistics. ok
  // is not set, and the caller logs the error text.
  if (request.strategy != ExperimentalContourStrategy::svgnest_parity_placement) {
    result.error = std::string("contour strategy is not available: ") + experimental_contour_strategy_id(request.strategy);
    result.stats.elapsed_ms = whole_ms_since(run_start);
    return result;
  }
  // The cores this process may use (affinity, cgroup quota), not the machine's: threads planned past them only queue.
  const std::uint64_t hardware = hardware_threads != 0 ? hardware_threads : usable_core_count();
  // The result is moved in and assigned back, so the statistics gathered above travel through the
  // strategy. Nothing may read it in between.
  result = run_svgnest_parity_strategy(std::move(result), request, settings, shapes, callbacks, timing, hardware);
  // Set last, so the total covers preparation as well as placement and replaces any value the
  // strategy stored.
  result.stats.elapsed_ms = whole_ms_since(run_start);
  return result;
}

}  // namespace qor
