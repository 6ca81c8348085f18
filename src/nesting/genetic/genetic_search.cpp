/*
 * Runs a genetic search for the placement order and part rotations that minimise a caller's
 * fitness value. A plan is derived from parts and options; the population starts with a
 * size-ordered base candidate, then alternating patterns for repeated parts, then mutations of the
 * base. Each generation is evaluated and merged into the best result so far, and the next is bred
 * from it until the generations, the time budget or progress run out. Breeding ranks by the
 * fitness that the merge stores, so the merge must come first. Cancellation is polled between
 * steps and ends the run without success.
 */
#include "nesting/genetic/genetic_search.h"

#include "platform/usable_cores.h"

#include "core/stopwatch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <thread>

namespace qor {

namespace {

// Reserve no more than this up front; a larger population still grows as it fills.
constexpr std::uint64_t kMaxReservedPopulation = 4096;

// An empty callback means the search cannot be cancelled; testing it first avoids
// std::bad_function_call.
bool search_cancelled(const ExperimentalContourGeneticCancel& cancel) { return cancel && cancel(); }

bool same_candidate(const ExperimentalContourGeneticCandidate& a, const ExperimentalContourGeneticCandidate& b) {
  if (a.order != b.order || a.rotations.size() != b.rotations.size()) return false;
  for (std::size_t k = 0; k < a.rotations.size(); ++k) {
    if (!same_genetic_angle(a.rotations[k], b.rotations[k])) return false;
  }
  return true;
}

}  // namespace

ExperimentalContourGeneticPlan plan_experimental_contour_genetic_search(
    const std::vector<ExperimentalContourGeneticPart>& parts, const ExperimentalContourGeneticOptions& options) {
  ExperimentalContourGeneticPlan plan;
  const std::uint64_t n = parts.size();

  std::map<std::string, std::uint64_t> per_source;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const auto& p = parts[i];
    // Parts without a source id group by their id, and a part with neither is counted under its
    // index.
    const std::string key = !p.source_id.empty() ? p.source_id : !p.id.empty() ? p.id : std::to_string(i);
    ++per_source[key];
  }
  std::uint64_t largest = 0;
  for (const auto& [key, count] : per_source) largest = std::max(largest, count);
  plan.source_count = per_source.size();
  // One source with six or more parts also satisfies repeated_parts, so the choices below test
  // single_source first.
  plan.single_source = plan.source_count == 1 && n >= 6;
  plan.repeated_parts = n >= 6 && largest >= 3;

  std::uint64_t population = 1;
  std::uint64_t generations = 1;
  if (n > 0) {
    const std::uint64_t cap = plan.single_source ? 5 : plan.repeated_parts ? 10 : 12;
    // Six copies of one part give 5 individuals, eight parts with one source used three times give
    // 8, and twenty unrelated parts give 12.
    population = std::min<std::uint64_t>(std::max<std::uint64_t>(n, 4), cap);
    if (plan.single_source) {
      generations = 1;
    } else if (plan.repeated_parts) {
      generations = 2;
    } else {
      // The part count divided by 3, rounded up: 12 parts give 4 generations, 20 give 7, cut to 6.
      generations = std::clamp<std::uint64_t>((n + 2) / 3, 3, 6);
    }
  }
  // 180 ms per part on top of one second, within [1.5 s, 8 s]; computed without overflow.
  const std::uint64_t time_limit = n >= 40 ? 8000 : std::clamp<std::uint64_t>(180 * n + 1000, 1500, 8000);
  const std::uint64_t stagnation = plan.repeated_parts ? 1 : 2;

  // Zero in an option means that the derived value applies, so none of these four can end up 0.
  plan.population_size = options.population_size != 0 ? options.population_size : population;
  plan.generations = options.generations != 0 ? options.generations : generations;
  plan.time_limit_ms = options.time_limit_ms != 0 ? options.time_limit_ms : time_limit;
  plan.stagnation_generations = options.stagnation_generations != 0 ? options.stagnation_generations : stagnation;
  plan.mutation_rate = options.mutation_rate;
  plan.right_angle_rotation_bias = clamp_finite(options.right_angle_rotation_bias, 0.0, 1.0);
  plan.min_improvement = options.min_improvement >= 0.0 ? options.min_improvement : 0.0;
  if (options.fitness_threads <= 1) {
    plan.fitness_threads = 1;
  } else {
    const std::uint64_t hardware = std::max<std::uint64_t>(1, usable_core_count());
    plan.fitness_threads = std::min(options.fitness_threads, hardware);
  }
  plan.use_time_limit = options.use_time_limit;
  plan.stop_on_stagnation = options.stop_on_stagnation;
  return plan;
}

ExperimentalContourGeneticCandidate make_base_genetic_candidate(
    const std::vector<ExperimentalContourGeneticPart>& parts, double sheet_width, double max_length) {
  ExperimentalContourGeneticCandidate c;
  c.order = base_part_order(parts);
  c.rotations.reserve(c.order.size());
  for (std::uint64_t index : c.order) {
    c.rotations.push_back(initial_part_rotation(parts[index], sheet_width, max_length));
  }
  return c;
}

ExperimentalContourGeneticCandidate make_patterned_genetic_candidate(
    const std::vector<ExperimentalContourGeneticPart>& parts, double sheet_width, double max_length, double angle_a,
    double angle_b, bool odd_phase) {
  ExperimentalContourGeneticCandidate c;
  c.order = base_part_order(parts);
  c.rotations.reserve(c.order.size());
  for (std::size_t k = 0; k < c.order.size(); ++k) {
    const auto& part = parts[c.order[k]];
    const auto allowed = allowed_part_rotations(part, sheet_width, max_length);
    auto allows = [&](double angle) {
      return std::any_of(allowed.begin(), allowed.end(), [&](double v) { return same_genetic_angle(v, angle); });
    };
    if (allows(angle_a) && allows(angle_b)) {
      // Alternation goes by position in the order, not by copy number: with 0 and 180 the parts
      // get 0, 180, 0, and with odd_phase 180, 0, 180. A part that does not allow both angles
      // still uses up its position.
      c.rotations.push_back((k + (odd_phase ? 1 : 0)) % 2 == 0 ? angle_a : angle_b);
    } else {
      c.rotations.push_back(initial_part_rotation(part, sheet_width, max_length));
    }
  }
  return c;
}

void add_patterned_genetic_candidate(std::vector<ExperimentalContourGeneticCandidate>& population,
                                     const std::vector<ExperimentalContourGeneticPart>& parts, double sheet_width,
                                     double max_length, double angle_a, double angle_b, bool odd_phase,
                                     std::uint64_t population_size) {
  if (population.size() >= population_size || parts.empty()) return;
  auto c = make_patterned_genetic_candidate(parts, sheet_width, max_length, angle_a, angle_b, odd_phase);
  if (c.order.size() != parts.size() || c.rotations.size() != parts.size()) return;
  for (const auto& existing : population) {
    // Where no part allows both angles, the pattern equals the base candidate; skipping it saves
    // an evaluation and leaves the place to a later candidate.
    if (same_candidate(existing, c)) return;
  }
  population.push_back(std::move(c));
}

ExperimentalContourGeneticSearchResult run_experimental_contour_genetic_search(
    const ExperimentalContourGeneticSearchRequest& request) {
  // Taken before planning and seeding, so the time budget, which is shared by all generations,
  // covers them too.
  const auto start = std::chrono::steady_clock::now();
  ExperimentalContourGeneticSearchResult result;
  auto finish = [&]() -> ExperimentalContourGeneticSearchResult& {
    result.elapsed_ms = elapsed_ms_since(start);
    return result;
  };
  // Cancellation is reported by its flag with an empty error; counters and a best found earlier
  // stay in the result, though ok is false.
  auto cancelled = [&]() -> ExperimentalContourGeneticSearchResult& {
    result.cancelled = true;
    result.ok = false;
    result.error.clear();
    return finish();
  };

  const auto& options = request.options;
  if (!request.fitness) {
    result.error = "fitness callback is required";
    return finish();
  }
  const double sw = options.sheet_width;
  const double ml = options.max_length;
  if (!(std::isfinite(sw) && sw > 0.0 && std::isfinite(ml) && ml > 0.0)) {
    result.error = "sheet_width and max_length must be finite positive values";
    return finish();
  }
  if (search_cancelled(request.cancel)) return cancelled();

  const auto& parts = request.parts;
  const auto plan = plan_experimental_contour_genetic_search(parts, options);
  result.planned_generations = plan.generations;
  result.population_size = plan.population_size;
  result.source_count = plan.source_count;
  result.single_source = plan.single_source;
  result.repeated_parts = plan.repeated_parts;
  result.parallel_fitness_threads = plan.fitness_threads;

  std::unique_ptr<ExperimentalContourGeneticMt19937Rng> own_rng;
  ExperimentalContourGeneticRng* rng = request.rng;
  // Without a caller's source each run restarts from the same seed. A caller's source is not owned
  // here and continues from its current state, so a second run with it does not restart the
  // sequence.
  if (rng == nullptr) {
    own_rng = std::make_unique<ExperimentalContourGeneticMt19937Rng>(kExperimentalContourGeneticDefaultSeed);
    rng = own_rng.get();
  }

  std::vector<ExperimentalContourGeneticCandidate> population;
  population.reserve(std::min(plan.population_size, kMaxReservedPopulation));
  // The base goes first because evaluation keeps the first individual's answer even past the time
  // limit, and because the filling loop below mutates front().
  population.push_back(make_base_genetic_candidate(parts, sw, ml));
  if (search_cancelled(request.cancel)) return cancelled();

  if (plan.repeated_parts) {
    add_patterned_genetic_candidate(population, parts, sw, ml, 0.0, 180.0, false, plan.population_size);
    add_patterned_genetic_candidate(population, parts, sw, ml, 90.0, 270.0, false, plan.population_size);
    add_patterned_genetic_candidate(population, parts, sw, ml, 0.0, 180.0, true, plan.population_size);
    add_patterned_genetic_candidate(population, parts, sw, ml, 90.0, 270.0, true, plan.population_size);
  }
  while (population.size() < plan.population_size) {
    if (search_cancelled(request.cancel)) return cancelled();
    population.push_back(mutate_genetic_candidate(population.front(), parts, sw, ml, plan.mutation_rate,
                                                  plan.right_angle_rotation_bias, *rng));
  }

  bool have_best = false;
  bool had_best_before = false;
  double previous_best = 0.0;
  for (std::uint64_t i = 0; i < plan.generations; ++i) {
    if (search_cancelled(request.cancel)) return cancelled();
    ++result.generations;

    bool budget_hit = false;
    const auto entries = evaluate_genetic_population(population, request.fitness, request.cancel,
                                                     plan.fitness_threads, plan.use_time_limit, plan.time_limit_ms,
                                                     start, budget_hit);
    // Checked before the answers are read, so those of a cancelled generation are dropped as a
    // whole.
    if (search_cancelled(request.cancel)) return cancelled();
    if (budget_hit) result.time_limit_reached = true;

    for (const auto& e : entries) {
      if (!e.evaluated || e.index >= population.size()) continue;
      auto& c = population[e.index];
      c.fitness = e.fitness;
      c.evaluated = true;
      ++result.evaluations;
      // The first answer is taken even if it is infinity. After that only a strictly lower one
      // wins, so on a tie the earlier individual stays; with entries in population order, thread
      // timing does not decide it.
      if (!have_best || c.fitness < result.best_fitness) {
        have_best = true;
        result.best_order = c.order;
        result.best_rotations = c.rotations;
        result.best_fitness = c.fitness;
        result.best_generation = static_cast<std::int32_t>(std::min<std::uint64_t>(i, INT32_MAX));
      }
    }
    // Comes after the merge, so answers finished within the budget still count.
    if (result.time_limit_reached) break;

    if (have_best) {
      // Compares with the generation before: with min_improvement 0.5, bests of 100, 99.8 and 99.4
      // give counts of 0, 1 and 2, because each small gain moves previous_best along and the gains
      // do not add up.
      if (!had_best_before || result.best_fitness < previous_best - plan.min_improvement) {
        result.stagnant_generations = 0;
      } else {
        ++result.stagnant_generations;
      }
      had_best_before = true;
      previous_best = result.best_fitness;
    }
    const bool last = i + 1 >= plan.generations;
    // The last generation ends the loop by itself and is not reported as a stagnation stop.
    if (plan.stop_on_stagnation && !last && result.stagnant_generations >= plan.stagnation_generations) {
      result.stopped_on_stagnation = true;
      break;
    }
    if (!last) {
      if (search_cancelled(request.cancel)) return cancelled();
      breed_genetic_generation(population, parts, sw, ml, plan.mutation_rate, plan.right_angle_rotation_bias, *rng);
    }
  }

  // Stopping on time or stagnation is still a success once one answer exists.
  result.ok = have_best;
  if (!have_best) result.error = "no individual was evaluated";
  return finish();
}

}  // namespace qor
