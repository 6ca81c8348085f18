/*
 * Runs the built-in nesting search from shapes to finished layout. Shapes become part instances,
 * whose repetition, rotations and outline decide the population size, the thread count and whether
 * evaluations are kept. The genetic search scores candidates through a shared fitness context; the
 * best order and rotations are then taken from that context's cache or run once more through the
 * placement worker, and the result is materialized. The context must be filled before the search
 * starts and must outlive it. Cancellation is polled between stages and ends the run with a
 * cancelled result.
 */
#include "nesting/contour/internal/parity_strategy.h"

#include "core/stopwatch.h"
#include "nesting/contour/internal/parity_fitness.h"
#include "nesting/contour/internal/parity_materialize.h"
#include "nesting/genetic/genetic_search.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <locale>
#include <optional>
#include <sstream>
#include <string>

namespace qor {

namespace {

constexpr double kStrategyEps = GEOMETRY_EPSILON;

struct RotationFamilies {
  bool horizontal = false;  // 0 or 180
  bool vertical = false;    // 90 or 270
  bool other = false;
};

RotationFamilies classify_rotations(const std::vector<double>& rotations) {
  RotationFamilies f;
  for (double r : rotations) {
    double a = std::isfinite(r) ? std::fmod(r, 360.0) : 0.0;
    if (a < 0.0) a += 360.0;
    if (a >= 359.999999999) a = 0.0;
    const long long k = std::llround(a * 1000.0);
    if (k == 0 || k == 180000) {
      f.horizontal = true;
    } else if (k == 90000 || k == 270000) {
      f.vertical = true;
    } else {
      f.other = true;
    }
  }
  return f;
}

// Six or more instances that all share one non-empty group key.
bool one_repeated_group(const std::vector<ParityPartInstance>& instances) {
  if (instances.size() < 6) return false;
  const auto group = [](const ParityPartInstance& i) -> const std::string& {
    return i.part.key.empty() ? i.part.source_id : i.part.key;
  };
  const std::string& first = group(instances.front());
  // Empty keys would compare equal to each other, so unidentified parts must not pass as one
  // group.
  if (first.empty()) return false;
  return std::all_of(instances.begin(), instances.end(),
                     [&](const ParityPartInstance& i) { return group(i) == first; });
}

bool both_right_angle_families(const RotationFamilies& f, bool no_rotations) {
  return (no_rotations || f.horizontal) && f.vertical;
}

// Compares the longer side with the shorter, taken from the render size, or from the outline's
// bounds when a render side is tiny or not finite. 110 by 100 gives 1.1 and passes; 120 by 100
// gives 1.2 and does not. The size checks also keep the division away from zero.
bool near_square(const ParityPartInstance& instance) {
  double c = instance.part.render_width;
  double d = instance.part.render_height;
  if (!(std::isfinite(c) && c > kStrategyEps && std::isfinite(d) && d > kStrategyEps)) {
    const PolygonBounds b = polygon_bounds(instance.part.outline);
    if (!b.valid || b.width() <= kStrategyEps || b.height() <= kStrategyEps) return false;
    c = b.width();
    d = b.height();
  }
  return std::max(c, d) / std::min(c, d) <= 1.15;
}

// Six digits after the point whatever the process locale; "inf" for infinity.
std::string six_decimals(double v) {
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::fixed << std::setprecision(6) << v;
  return out.str();
}

bool strategy_cancelled(const gui::ExperimentalContourBackendCallbacks& callbacks) {
  return callbacks.cancel && callbacks.cancel();
}

void set_placement_time(ExperimentalContourSolverResult& result, std::chrono::steady_clock::time_point start) {
  result.stats.placement_ms = whole_ms_since(start);
  result.stats.extra_timings_ms[1] = result.stats.placement_ms;
}

}  // namespace

// Looks for one corner that turns against the ring's own direction, after filters on polygon
// count, vertex count and the share of the bounding box that is filled. An L with corners (0,0),
// (2,0), (2,1), (1,1), (1,2), (0,2) has area 3 in a box of 4, so its fill is 0.75; its corner
// (1,1) gives a cross product of -1 against a positive area, hence concave.
bool is_concave_outline(const ParityPartInstance& instance) {
  if (instance.part.polygons.size() > 1) return false;
  const Polygon s = sanitize_polygon(instance.part.outline);
  if (s.size() < 5 || s.size() > 16) return false;
  const PolygonBounds b = polygon_bounds(s);
  const double box = b.width() * b.height();
  const double signed_area = polygon_signed_area(s);
  const double area = std::fabs(signed_area);
  if (!(box > kStrategyEps) || !(area > kStrategyEps)) return false;
  const double fill = area / box;
  if (fill < 0.2 || fill > 0.85) return false;
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; ++i) {
    const PointD& prev = s[(i + n - 1) % n];
    const PointD& cur = s[i];
    const PointD& next = s[(i + 1) % n];
    const double cross = (next.y - prev.y) * (cur.x - prev.x) - (cur.y - prev.y) * (next.x - prev.x);
    // Comparing with the sign of the area makes the test work for either winding. A cross product
    // within the epsilon is a straight corner and decides nothing.
    if (std::fabs(cross) > kStrategyEps && (cross > 0.0) != (signed_area > 0.0)) return true;
  }
  return false;
}

bool parity_repeated_concave(const std::vector<ParityPartInstance>& instances) {
  if (!one_repeated_group(instances)) return false;
  // The group test has shown that the instances share one key and that front() exists, so the
  // first stands for them all.
  const ParityPartInstance& first = instances.front();
  const RotationFamilies f = classify_rotations(first.rotations);
  return both_right_angle_families(f, first.rotations.empty()) && is_concave_outline(first);
}

// Decides by the rotations on offer. With both right-angle families the part must be near square
// and not concave; with one family or none, and no other angle, it passes whatever its shape;
// otherwise it must be near square. The first rule applies even when other angles are present as
// well.
bool parity_single_source_fast(const std::vector<ParityPartInstance>& instances) {
  if (!one_repeated_group(instances)) return false;
  const ParityPartInstance& first = instances.front();
  const RotationFamilies f = classify_rotations(first.rotations);
  if (both_right_angle_families(f, first.rotations.empty())) {
    return !is_concave_outline(first) && near_square(first);
  }
  if (!f.other) return true;
  return near_square(first);
}

// Leaves one hardware thread free and uses at most four: with 8 or more instances off the fast
// path, 4 hardware threads give 3, 16 give 4, and 0, 1 or 2 give 1.
std::uint64_t parity_fitness_thread_count(std::size_t instances, bool single_source_fast,
                                          std::uint64_t hardware_threads) {
  if (single_source_fast || instances < 8) return 1;
  const std::uint64_t h = std::max<std::uint64_t>(hardware_threads, 1);
  if (h <= 2) return 1;
  return std::min<std::uint64_t>({4, h - 1, static_cast<std::uint64_t>(instances)});
}

ExperimentalContourSolverResult run_svgnest_parity_strategy(ExperimentalContourSolverResult result,
                                                            const gui::ExperimentalContourBackendRequest& request,
                                                            const VectorNesting& settings,
                                                            const std::vector<ContourShape>& shapes,
                                                            const gui::ExperimentalContourBackendCallbacks& callbacks,
                                                            ExperimentalContourTimingLog& timing,
                                                            std::uint64_t hardware_threads) {
  log_experimental_contour_solver_timing(timing, "running native SVGnest-parity placement strategy.");
  const auto start = std::chrono::steady_clock::now();
  // An alias into result, so notes and counts written through it are part of what the returns of
  // result hand back.
  ExperimentalContourSolverStats& stats = result.stats;
  if (strategy_cancelled(callbacks)) return make_svgnest_parity_cancelled_result(result, start, timing);

  const std::vector<ParityPartInstance> instances = build_svgnest_parity_parts(shapes, request, settings);
  if (strategy_cancelled(callbacks)) return make_svgnest_parity_cancelled_result(result, start, timing);
  stats.notes.push_back(
      "Native SVGnest-parity strategy selected: built-in genetic search, NFP cache and placement worker.");

  if (instances.empty()) {
    result.layout.stats.input_shapes = shapes.size();
    set_placement_time(result, start);
    stats.layout_stats = result.layout.stats;
    stats.sheets = stats.placed = stats.unplaced = 0;
    // Having no instances is a success with an empty layout, not an error.
    result.ok = true;
    log_experimental_contour_solver_timing(timing, "SVGnest-parity placement skipped; no part instances.");
    return result;
  }

  const bool concave = parity_repeated_concave(instances);
  // At most one of the two flags is true. Either one cuts the search to a single generation, with
  // a population of 1 for the fast case and 2 for the concave one.
  const bool single_source_fast = !concave && parity_single_source_fast(instances);
  const std::uint64_t threads = parity_fitness_thread_count(instances.size(), single_source_fast, hardware_threads);
  // A kept evaluation lets the winner's worker result be reused below. Jobs above 64 instances
  // outside the two special cases go without, and run the worker again for the winner.
  const bool store_evaluations = single_source_fast || concave || instances.size() <= 64;

  ParityFitnessContext context(callbacks, instances, settings, threads, store_evaluations);
  context.bin_side_allowance = parity_bin_side_allowance(request, settings);
  ExperimentalContourGeneticSearchRequest search;
  search.parts = build_experimental_contour_genetic_parts(instances, settings, context.bin_side_allowance);
  ExperimentalContourGeneticOptions& o = search.options;
  o.sheet_width = settings.sheet_w;
  o.max_length = settings.max_length;
  o.population_size = single_source_fast ? 1 : concave ? 2 : 0;
  o.generations = single_source_fast || concave ? 1 : 0;
  o.time_limit_ms = 0;
  o.stagnation_generations = 0;
  o.mutation_rate = 10.0;
  o.right_angle_rotation_bias = 0.85;
  o.min_improvement = 1e-4;
  o.fitness_threads = threads;
  o.use_time_limit = true;
  o.stop_on_stagnation = true;
  // The callback holds a reference to context, which is declared before search and so destroyed
  // after it. With several threads it can be called concurrently, hence the mutex around the
  // context's caches.
  search.fitness = [&context](const ExperimentalContourGeneticCandidate& c) {
    return evaluate_candidate_fitness(context, c);
  };
  search.cancel = callbacks.cancel;

  log_experimental_contour_solver_timing(
      timing, "starting genetic search for " + std::to_string(search.parts.size()) + " part instance(s).");
  // The search drops what ends after its limit; evaluations still running then stop at the
  // limit (a hair after it, so the search sees them end past it) instead of running on.
  const ExperimentalContourGeneticPlan plan = plan_experimental_contour_genetic_search(search.parts, o);
  context.first_individual = make_base_genetic_candidate(search.parts, o.sheet_width, o.max_length);
  if (threads >= 2) {
    context.first_input = build_placement_worker_input(instances, context.first_individual, settings, nullptr, true,
                                                       true, context.bin_side_allowance);
  }
  // Measured from this moment, so nothing slow belongs between here and the search. A plan limit
  // of 500 ms gives a deadline 502 ms from now. The limit has to come from the plan because
  // o.time_limit_ms is 0.
  context.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(plan.time_limit_ms + 2);
  const ExperimentalContourGeneticSearchResult found = run_experimental_contour_genetic_search(search);
  // Tested ahead of found.ok, so that a cancelled search is not reported as a failure.
  if (strategy_cancelled(callbacks) || found.cancelled) return make_svgnest_parity_cancelled_result(result, start, timing);
  if (!found.ok) {
    result.error = found.error.empty() ? "native SVGnest parity genetic search failed" : found.error;
    set_placement_time(result, start);
    stats.notes.push_back("Genetic search failed before final placement.");
    log_experimental_contour_solver_timing(timing, "genetic search failed: " + result.error + ".");
    return result;
  }
  const std::string best = six_decimals(found.best_fitness);
  stats.notes.push_back("Genetic search elapsed_ms=" + std::to_string(found.elapsed_ms) +
                        ", evaluations=" + std::to_string(found.evaluations) +
                        ", cached_fitness_hits=" + std::to_string(context.cached_fitness_hits.load()) +
                        ", generations=" + std::to_string(found.generations) +
                        ", parallel_fitness_threads=" + std::to_string(found.parallel_fitness_threads) +
                        ", single_source_fast=" + (single_source_fast ? "1" : "0") + ", best_fitness=" + best + ".");
  log_experimental_contour_solver_timing(timing, "genetic search finished in " + std::to_string(found.elapsed_ms) +
                                                     "ms; evaluations=" + std::to_string(found.evaluations) +
                                                     ", best_fitness=" + best + ".");

  ExperimentalContourGeneticCandidate winner;
  winner.order = found.best_order;
  winner.rotations = found.best_rotations;
  std::optional<ParityEvaluation> reused;
  if (store_evaluations) {
    std::lock_guard<std::mutex> lock(context.evaluation_mutex);
    const auto hit = context.evaluation_cache.find(candidate_evaluation_key(winner));
    if (hit != context.evaluation_cache.end()) {
      // Moved out instead of copied; the emptied entry is erased under the same lock so that no
      // later lookup can find it.
      reused = std::move(hit->second);
      context.evaluation_cache.erase(hit);
    }
  }
  std::vector<std::uint64_t> order;
  PlacementWorkerInput input;
  if (!reused) {
    // This call also fills order, which maps the worker's part indices back to instances when the
    // result is materialized.
    input = build_placement_worker_input(instances, winner, settings, &order, true, true, context.bin_side_allowance);
    // The winner's own evaluation ran this input: its answers spare the final run the searching.
    std::lock_guard<std::mutex> lock(context.evaluation_mutex);
    const auto known = context.position_answers.find(candidate_evaluation_key(winner));
    if (known != context.position_answers.end()) input.known_positions = known->second;
  }
  if (strategy_cancelled(callbacks)) return make_svgnest_parity_cancelled_result(result, start, timing);

  PlacementWorkerResult worker;
  if (reused) {
    log_experimental_contour_solver_timing(timing, "reusing cached placement worker evaluation.");
    // Result and order belong to the same evaluation and must be taken together, or part indices
    // would point at the wrong instances.
    worker = std::move(reused->result);
    order = std::move(reused->order);
  } else {
    log_experimental_contour_solver_timing(timing, "running final placement worker evaluation.");
    const gui::ExperimentalContourBackendCallbacks worker_callbacks = callbacks;
    worker = run_experimental_contour_placement_worker(input, context.shared_nfp_cache, worker_callbacks);
  }
  if (strategy_cancelled(callbacks) || worker.stats.cancelled) {
    return make_svgnest_parity_cancelled_result(result, start, timing);
  }
  if (!worker.ok) {
    result.error = worker.message.empty() ? "native SVGnest parity placement worker failed" : worker.message;
    set_placement_time(result, start);
    stats.notes.push_back("Final placement worker failed before materialization.");
    log_experimental_contour_solver_timing(timing, "final placement worker failed: " + result.error + ".");
    return result;
  }
  stats.notes.push_back(std::string("Final placement worker result=") + (reused ? "cached" : "evaluated") + ".");
  result.layout = materialize_placement_worker_result(worker, instances, order, shapes.size());
  // Sheets are dropped before the counts are taken, so sheets, placed and unplaced describe the
  // trimmed layout.
  drop_sheets_beyond_limit(result.layout, settings.max_sheets);
  set_placement_time(result, start);
  stats.layout_stats = result.layout.stats;
  stats.sheets = result.layout.sheets.size();
  stats.placed = 0;
  for (const VectorNestingSheet& sheet : result.layout.sheets) stats.placed += sheet.placements.size();
  stats.unplaced = result.layout.unplaced.size();
  stats.notes.push_back("Placement worker: " + format_placement_worker_stats(worker.stats) + ".");
  log_experimental_contour_solver_timing(timing, "SVGnest-parity placement finished in " +
                                                     std::to_string(stats.placement_ms) + "ms; placed=" +
                                                     std::to_string(stats.placed) + ", unplaced=" +
                                                     std::to_string(stats.unplaced) + ".");
  // Set only once the layout and its counts are in place; the failure returns above leave it
  // untouched.
  result.ok = true;
  return result;
}

}  // namespace qor
