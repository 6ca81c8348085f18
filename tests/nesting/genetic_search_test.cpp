/*
 * Tests the genetic search in three layers: planning, which turns options and parts into
 * population size, generations, time limit and thread count; evaluation, which runs the fitness
 * callback over pending candidates on one or more threads; and the complete search. Evaluation
 * returns entries that refer to candidates by index, and reports a reached time limit through a
 * flag. Cheap fitness functions stand in for real nesting, so results, call counts and the effects
 * of cancelling can be stated exactly. The time limit tests work against the steady clock.
 */
#include "core/stopwatch.h"
#include "nesting/genetic/genetic_evaluation.h"
#include "nesting/genetic/genetic_search.h"
#include "platform/usable_cores.h"
#include "support/cpu_mask.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>

#include <thread>
#include <vector>

namespace qor {
namespace {

using Clock = std::chrono::steady_clock;

// Takes id and source apart because copies of one shape share a source while keeping their own
// ids; the planner's single_source and repeated_parts follow from that. All four right angles are
// allowed.
ExperimentalContourGeneticPart sourced_part(const std::string& id, const std::string& source, double w, double h,
                                    std::uint64_t copy_index = 0, std::uint64_t copy_count = 1) {
  ExperimentalContourGeneticPart p;
  p.id = id;
  p.source_id = source;
  p.width = w;
  p.height = h;
  p.area = w * h;
  p.rotations = {0, 90, 180, 270};
  p.copy_index = copy_index;
  p.copy_count = copy_count;
  return p;
}

// Sizes repeat every 15 parts, so p15 has the box of p0, but no source repeats. That is why 20 of
// these still count as unrepeated.
std::vector<ExperimentalContourGeneticPart> distinct_parts(int n) {
  std::vector<ExperimentalContourGeneticPart> parts;
  for (int i = 0; i < n; ++i) {
    parts.push_back(sourced_part("p" + std::to_string(i), "s" + std::to_string(i), 1.0 + i % 5, 2.0 + i % 3));
  }
  return parts;
}

// Depends only on the candidate: order positions weighted, plus the rotations.
double deterministic_fitness(const ExperimentalContourGeneticCandidate& c) {
  // Without shared state the value is the same whichever thread computes it. The order {0, 1} with
  // both rotations 0 scores (0 % 11) * 1 + (10 % 11) * 2 = 20, and a quarter turn of one part adds
  // 0.25.
  double f = 0.0;
  for (std::size_t k = 0; k < c.order.size(); ++k) {
    f += static_cast<double>((c.order[k] * 7 + k * 3) % 11) * static_cast<double>(k + 1);
    f += c.rotations[k] / 90.0 * 0.25;
  }
  return f;
}

ExperimentalContourGeneticSearchRequest request_for(std::vector<ExperimentalContourGeneticPart> parts) {
  ExperimentalContourGeneticSearchRequest r;
  r.parts = std::move(parts);
  r.options.sheet_width = 22;
  r.options.max_length = 100;
  r.options.mutation_rate = 10.0;
  r.options.right_angle_rotation_bias = 0.85;
  r.options.min_improvement = 1e-4;
  r.options.stop_on_stagnation = true;
  r.fitness = deterministic_fitness;
  return r;
}

std::vector<ExperimentalContourGeneticCandidate> pending_population(std::size_t n) {
  std::vector<ExperimentalContourGeneticCandidate> pop(n);
  // Each order holds just the candidate's own index, not a permutation, so a fitness callback can
  // tell from order[0] which candidate it got.
  for (std::size_t i = 0; i < n; ++i) pop[i].order = {i};
  return pop;
}

TEST(GeneticPlan, AutomaticCounts) {
  ExperimentalContourGeneticOptions opts;
  auto plan = plan_experimental_contour_genetic_search({}, opts);
  EXPECT_EQ(plan.population_size, 1u);
  EXPECT_EQ(plan.generations, 1u);
  EXPECT_EQ(plan.time_limit_ms, 1500u);
  EXPECT_EQ(plan.stagnation_generations, 2u);

  plan = plan_experimental_contour_genetic_search(distinct_parts(20), opts);
  EXPECT_EQ(plan.population_size, 12u);
  EXPECT_EQ(plan.generations, 6u);
  EXPECT_EQ(plan.time_limit_ms, 4600u);
  EXPECT_EQ(plan.source_count, 20u);
  EXPECT_FALSE(plan.repeated_parts);

  plan = plan_experimental_contour_genetic_search(distinct_parts(2), opts);
  EXPECT_EQ(plan.population_size, 4u);
  EXPECT_EQ(plan.generations, 3u);

  plan = plan_experimental_contour_genetic_search(distinct_parts(100), opts);
  EXPECT_EQ(plan.time_limit_ms, 8000u);

  std::vector<ExperimentalContourGeneticPart> one_source;
  // Copies of one source get fewer individuals and generations: 5 and 1 here, whereas six distinct
  // parts get a population of 6 in the cancel test below.
  for (int i = 0; i < 6; ++i) one_source.push_back(sourced_part("c#" + std::to_string(i + 1), "c", 2, 3, i, 6));
  plan = plan_experimental_contour_genetic_search(one_source, opts);
  EXPECT_TRUE(plan.single_source);
  EXPECT_TRUE(plan.repeated_parts);
  EXPECT_EQ(plan.population_size, 5u);
  EXPECT_EQ(plan.generations, 1u);
  EXPECT_EQ(plan.stagnation_generations, 1u);

  auto repeated = distinct_parts(3);
  for (int i = 0; i < 3; ++i) repeated.push_back(sourced_part("r" + std::to_string(i), "r", 2, 3, i, 3));
  plan = plan_experimental_contour_genetic_search(repeated, opts);
  EXPECT_FALSE(plan.single_source);
  EXPECT_TRUE(plan.repeated_parts);
  EXPECT_EQ(plan.population_size, 6u);
  EXPECT_EQ(plan.generations, 2u);
}

TEST(GeneticPlan, ExplicitValuesAndClamping) {
  ExperimentalContourGeneticOptions opts;
  opts.population_size = 3;
  opts.generations = 9;
  opts.time_limit_ms = 77;
  opts.stagnation_generations = 4;
  // NaN and the negative improvement both become 0 in the plan. Further down a bias of 3 is cut to
  // 1, and zero threads are raised to 1.
  opts.right_angle_rotation_bias = std::numeric_limits<double>::quiet_NaN();
  opts.min_improvement = -1;
  opts.fitness_threads = 1000000;
  auto plan = plan_experimental_contour_genetic_search(distinct_parts(20), opts);
  EXPECT_EQ(plan.population_size, 3u);
  EXPECT_EQ(plan.generations, 9u);
  EXPECT_EQ(plan.time_limit_ms, 77u);
  EXPECT_EQ(plan.stagnation_generations, 4u);
  EXPECT_EQ(plan.right_angle_rotation_bias, 0.0);
  EXPECT_EQ(plan.min_improvement, 0.0);
  EXPECT_GE(plan.fitness_threads, 1u);
  EXPECT_LE(plan.fitness_threads, std::max(1u, usable_core_count()));
  opts.right_angle_rotation_bias = 3;
  opts.fitness_threads = 0;
  plan = plan_experimental_contour_genetic_search({}, opts);
  EXPECT_EQ(plan.right_angle_rotation_bias, 1.0);
  EXPECT_EQ(plan.fitness_threads, 1u);
}

// Fitness threads are capped by the cores the process may run on, not by
// the machine's count (a container or a pinned CI job has fewer).
TEST(GeneticSearch, FitnessThreadsFollowTheAffinityMask) {
  const std::vector<int> own = test::own_mask_cpus();
  ASSERT_FALSE(own.empty());
  ExperimentalContourGeneticOptions opts;
  opts.fitness_threads = 8;
  // On one core the eight threads asked for come down to one, even where the machine has more.
  test::run_on_thread_pinned_to({own.front()}, [&] {
    EXPECT_EQ(plan_experimental_contour_genetic_search(distinct_parts(20), opts).fitness_threads, 1u);
  });
}

TEST(GeneticEvaluation, SkipsEvaluatedAndMapsNonFinite) {
  auto pop = pending_population(4);
  // An evaluated candidate gets no entry, so entry position and population index part ways:
  // entries[1] refers to candidate 2.
  pop[1].evaluated = true;
  bool flag = false;
  std::atomic<int> calls{0};
  auto fitness = [&](const ExperimentalContourGeneticCandidate& c) {
    ++calls;
    // Lower fitness is better, so an unmapped negative infinity would beat every real result; it
    // has to come back as positive infinity.
    return c.order[0] == 2 ? -std::numeric_limits<double>::infinity() : static_cast<double>(c.order[0]);
  };
  for (std::uint64_t threads : {1u, 3u}) {
    calls = 0;
    auto entries = evaluate_genetic_population(pop, fitness, {}, threads, false, 0, Clock::now(), flag);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(calls.load(), 3);
    EXPECT_EQ(entries[0].index, 0u);
    EXPECT_EQ(entries[1].index, 2u);
    EXPECT_TRUE(std::isinf(entries[1].fitness) && entries[1].fitness > 0);
    EXPECT_EQ(entries[2].index, 3u);
    EXPECT_EQ(entries[2].fitness, 3.0);
    EXPECT_FALSE(flag);
  }
  for (auto& c : pop) c.evaluated = true;
  calls = 0;
  EXPECT_TRUE(evaluate_genetic_population(pop, fitness, {}, 4, false, 0, Clock::now(), flag).empty());
  EXPECT_EQ(calls.load(), 0);
}

TEST(GeneticEvaluation, SpentBudgetEvaluatesNothing) {
  const auto long_ago = Clock::now() - std::chrono::hours(1);
  // A plain counter is enough: the runs with several threads must not call fitness at all, and the
  // last run uses one thread.
  int calls = 0;
  auto fitness = [&](const ExperimentalContourGeneticCandidate&) { return ++calls, 1.0; };
  for (std::uint64_t threads : {1u, 4u}) {
    bool flag = false;
    auto entries = evaluate_genetic_population(pending_population(3), fitness, {}, threads, true, 1000, long_ago, flag);
    EXPECT_TRUE(flag);
    EXPECT_TRUE(entries.empty());
  }
  EXPECT_EQ(calls, 0);
  // Without use_time_limit the same start does not matter.
  bool flag = false;
  auto entries = evaluate_genetic_population(pending_population(3), fitness, {}, 1, false, 1000, long_ago, flag);
  EXPECT_FALSE(flag);
  EXPECT_EQ(calls, 3);
}

// An evaluation still running when the limit passes is dropped; the first
// individual of a search that has no answer yet is kept. The slow fitness
// waits for the limit to pass (on a condition with a time bound) instead of
// sleeping a guessed time.
TEST(GeneticEvaluation, AnswersEndingPastTheLimitAreDropped) {
  constexpr std::uint64_t kLimitMs = 30;
  for (std::uint64_t threads : {1u, 3u}) {
    for (bool carried_best : {false, true}) {
      SCOPED_TRACE(std::to_string(threads) + (carried_best ? " carried best" : " first generation"));
      auto pop = pending_population(4);
      // Stands for an elite from an earlier generation: the search then has an answer already, and
      // candidate 1 becomes the first pending one without being entitled to a late result.
      if (carried_best) pop[0].evaluated = true;
      const auto start = Clock::now();
      std::mutex m;
      std::condition_variable never;
      auto fitness = [&](const ExperimentalContourGeneticCandidate& c) {
        if (c.order[0] <= 1) {  // slow: ends after the limit
          std::unique_lock<std::mutex> lock(m);
          // Nobody notifies this condition, so the wait normally ends by its deadline, 5 ms past
          // the limit of 30. Waiting releases the mutex, which lets several slow workers wait at
          // once.
          never.wait_until(lock, start + std::chrono::milliseconds(kLimitMs + 5),
                           [&] { return elapsed_ms_since(start) > static_cast<std::int64_t>(kLimitMs); });
        }
        return 1.0 + static_cast<double>(c.order[0]);
      };
      bool flag = false;
      const auto entries = evaluate_genetic_population(pop, fitness, {}, threads, true, kLimitMs, start, flag);
      EXPECT_TRUE(flag);
      for (const GeneticFitnessEntry& e : entries) {
        // Unreached entries keep the default index 0. Without this skip they would be taken for
        // candidate 0 and fail the check below when an earlier best is carried.
        if (!e.evaluated) continue;
        EXPECT_NE(e.index, 1u);  // always slow and never the first: dropped
        if (e.index == 0) {
          EXPECT_FALSE(carried_best);
        }
      }
      if (!carried_best) {
        ASSERT_FALSE(entries.empty());
        EXPECT_TRUE(entries[0].evaluated);  // the search's only answer, kept though late
        EXPECT_EQ(entries[0].fitness, 1.0);
      }
    }
  }
}

TEST(GeneticEvaluation, OneWorkerPerPendingCandidateAtMost) {
  std::mutex m;
  std::set<std::thread::id> cancel_threads;
  const auto caller = std::this_thread::get_id();
  auto cancel = [&] {
    std::lock_guard<std::mutex> lock(m);
    // Each worker has to ask cancel at least once for the ids collected here to count the workers.
    // The calling thread is left out because it may ask too without being one.
    if (std::this_thread::get_id() != caller) cancel_threads.insert(std::this_thread::get_id());
    return false;
  };
  bool flag = false;
  auto entries = evaluate_genetic_population(
      pending_population(3), [](const ExperimentalContourGeneticCandidate&) { return 1.0; }, cancel, 8, false, 0,
      Clock::now(), flag);
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_EQ(cancel_threads.size(), 3u);
}

TEST(GeneticEvaluation, CancelLeavesUnreachedEntries) {
  int calls = 0;
  auto fitness = [&](const ExperimentalContourGeneticCandidate&) { return ++calls, 1.0; };
  auto cancel = [&] { return calls >= 2; };
  bool flag = false;
  auto entries = evaluate_genetic_population(pending_population(5), fitness, cancel, 1, false, 0, Clock::now(), flag);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_TRUE(entries[1].evaluated);
  EXPECT_FALSE(entries[2].evaluated);
  EXPECT_EQ(entries[2].index, 0u);
  EXPECT_TRUE(std::isinf(entries[4].fitness));
  // The flag reports the time limit only; cancelling leaves it false.
  EXPECT_FALSE(flag);
}

TEST(GeneticEvaluation, WorkerExceptionPassesThrough) {
  auto fitness = [](const ExperimentalContourGeneticCandidate& c) -> double {
    // With several threads this is thrown on a worker, where an uncaught exception would end the
    // process through std::terminate. The evaluation has to carry it over to the calling thread.
    if (c.order[0] == 3) throw std::runtime_error("fitness broke");
    return 1.0;
  };
  bool flag = false;
  EXPECT_THROW(evaluate_genetic_population(pending_population(6), fitness, {}, 3, false, 0, Clock::now(), flag),
               std::runtime_error);
}

TEST(GeneticSearch, ValidationErrors) {
  auto r = request_for(distinct_parts(3));
  r.fitness = nullptr;
  auto res = run_experimental_contour_genetic_search(r);
  EXPECT_FALSE(res.ok);
  EXPECT_EQ(res.error, "fitness callback is required");
  EXPECT_EQ(res.population_size, 0u);

  for (double bad : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    r = request_for(distinct_parts(3));
    r.options.max_length = bad;
    res = run_experimental_contour_genetic_search(r);
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.error, "sheet_width and max_length must be finite positive values");
  }
}

// The empty layout is still scored once, so the result carries a real fitness. best_generation
// counts from 0, while generations is a count and therefore 1.
TEST(GeneticSearch, NoPartsEvaluatesOnce) {
  auto r = request_for({});
  int calls = 0;
  r.fitness = [&](const ExperimentalContourGeneticCandidate& c) {
    EXPECT_TRUE(c.order.empty());
    return ++calls, 5.0;
  };
  auto res = run_experimental_contour_genetic_search(r);
  EXPECT_TRUE(res.ok);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(res.best_order.empty());
  EXPECT_EQ(res.best_fitness, 5.0);
  EXPECT_EQ(res.best_generation, 0);
  EXPECT_EQ(res.generations, 1u);
  EXPECT_EQ(res.planned_generations, 1u);
}

TEST(GeneticSearch, SameResultWithOneAndFourThreads) {
  ExperimentalContourGeneticSearchResult results[2];
  for (int t = 0; t < 2; ++t) {
    auto r = request_for(distinct_parts(20));
    r.options.fitness_threads = t == 0 ? 1 : 4;
    // Stopping early is off so that all 6 planned generations run: 12 evaluations in the first and
    // 11 in each of the other five make 67.
    r.options.stop_on_stagnation = false;
    results[t] = run_experimental_contour_genetic_search(r);
  }
  ASSERT_TRUE(results[0].ok);
  EXPECT_EQ(results[0].best_order, results[1].best_order);
  EXPECT_EQ(results[0].best_rotations, results[1].best_rotations);
  EXPECT_EQ(results[0].evaluations, results[1].evaluations);
  EXPECT_EQ(results[0].best_fitness, results[1].best_fitness);
  EXPECT_EQ(results[0].evaluations, 12u + 5u * 11u);  // the elite is never evaluated again
  EXPECT_EQ(results[0].generations, 6u);
  std::set<std::uint64_t> seen(results[0].best_order.begin(), results[0].best_order.end());
  EXPECT_EQ(seen.size(), 20u);
  // The base candidate is in the first generation and the elite survives each breeding, so the
  // best cannot end up worse than the base.
  EXPECT_LE(results[0].best_fitness, deterministic_fitness(make_base_genetic_candidate(distinct_parts(20), 22, 100)));
}

TEST(GeneticSearch, CallerSourceContinuesAcrossCalls) {
  auto r = request_for(distinct_parts(8));
  ExperimentalContourGeneticMt19937Rng rng;
  // A caller's source is advanced, not reseeded, so after two searches its next draw differs from
  // that of a fresh source. With a null source the search starts from the default seed.
  r.rng = &rng;
  const auto first = run_experimental_contour_genetic_search(r);
  const auto second = run_experimental_contour_genetic_search(r);
  r.rng = nullptr;
  const auto own = run_experimental_contour_genetic_search(r);
  EXPECT_EQ(first.best_order, own.best_order);  // the default source starts from the same seed
  EXPECT_EQ(first.best_rotations, own.best_rotations);
  ExperimentalContourGeneticMt19937Rng fresh;
  EXPECT_NE(rng.next_double(), fresh.next_double());
  (void)second;
}

TEST(GeneticSearch, NotANumberFitnessStillGivesABest) {
  auto r = request_for(distinct_parts(4));
  // NaN is mapped to infinity, so all candidates tie at the worst value. The base order must still
  // become the best, or the result would have no layout to return.
  r.fitness = [](const ExperimentalContourGeneticCandidate&) { return std::numeric_limits<double>::quiet_NaN(); };
  auto res = run_experimental_contour_genetic_search(r);
  EXPECT_TRUE(res.ok);
  EXPECT_TRUE(std::isinf(res.best_fitness));
  EXPECT_EQ(res.best_generation, 0);
  EXPECT_EQ(res.best_order, base_part_order(r.parts));
}

TEST(GeneticSearch, PopulationOfOneStagnates) {
  auto r = request_for(distinct_parts(5));
  r.options.population_size = 1;
  r.options.generations = 5;
  r.options.stagnation_generations = 2;
  int calls = 0;
  r.fitness = [&](const ExperimentalContourGeneticCandidate&) { return ++calls, 1.0; };
  auto res = run_experimental_contour_genetic_search(r);
  EXPECT_TRUE(res.ok);
  EXPECT_EQ(calls, 1);
  // The first generation sets the best. The second and third bring no gain, so the count reaches 2
  // and the search stops in the third of 5 generations. One evaluation serves throughout, as the
  // elite is kept.
  EXPECT_TRUE(res.stopped_on_stagnation);
  EXPECT_EQ(res.generations, 3u);
  EXPECT_EQ(res.stagnant_generations, 2u);

  // Never in the last planned generation.
  r.options.generations = 3;
  res = run_experimental_contour_genetic_search(r);
  EXPECT_FALSE(res.stopped_on_stagnation);
  EXPECT_EQ(res.generations, 3u);
  EXPECT_EQ(res.stagnant_generations, 2u);
}

TEST(GeneticSearch, CancelDuringEvaluationKeepsEarlierBest) {
  auto r = request_for(distinct_parts(6));
  r.options.stop_on_stagnation = false;
  std::atomic<int> calls{0};
  r.fitness = [&](const ExperimentalContourGeneticCandidate& c) {
    ++calls;
    return deterministic_fitness(c);
  };
  r.cancel = [&] { return calls.load() > 8; };  // inside the second generation (6 individuals)
  auto res = run_experimental_contour_genetic_search(r);
  EXPECT_TRUE(res.cancelled);
  // Cancelling is not an error: ok is false, yet error stays empty.
  EXPECT_FALSE(res.ok);
  EXPECT_TRUE(res.error.empty());
  EXPECT_EQ(res.generations, 2u);
  // The callback also ran in the second generation, but the results of an interrupted generation
  // are not counted: only the 6 of the first remain, and the best stays from generation 0.
  EXPECT_EQ(res.evaluations, 6u);
  EXPECT_EQ(res.best_generation, 0);
  EXPECT_EQ(res.population_size, 6u);

  r.cancel = [] { return true; };
  res = run_experimental_contour_genetic_search(r);
  EXPECT_TRUE(res.cancelled);
  EXPECT_EQ(res.population_size, 0u);  // cancelled before planning
}

TEST(GeneticSearch, FitnessExceptionLeavesTheCall) {
  auto r = request_for(distinct_parts(4));
  // Unlike a bad request, which is reported through ok and error, an exception from the callback
  // travels out of the search to the caller.
  r.fitness = [](const ExperimentalContourGeneticCandidate&) -> double { throw std::logic_error("bad"); };
  EXPECT_THROW(run_experimental_contour_genetic_search(r), std::logic_error);
}

TEST(GeneticSearch, PatternedIndividuals) {
  // Six copies of one shape: the base alternates 0/180, so the first pattern equals
  // it and the 90/270 one is the one added to a population of 2.
  std::vector<ExperimentalContourGeneticPart> parts;
  for (int i = 0; i < 6; ++i) parts.push_back(sourced_part("c#" + std::to_string(i + 1), "c", 2, 3, i, 6));
  std::vector<ExperimentalContourGeneticCandidate> pop = {make_base_genetic_candidate(parts, 22, 100)};
  EXPECT_EQ(pop[0].rotations, (std::vector<double>{0, 180, 0, 180, 0, 180}));
  // Each copy takes the first or second angle by turns, which repeats the base candidate here, so
  // the duplicate is not added and the size stays 1.
  add_patterned_genetic_candidate(pop, parts, 22, 100, 0, 180, false, 2);
  EXPECT_EQ(pop.size(), 1u);
  add_patterned_genetic_candidate(pop, parts, 22, 100, 90, 270, false, 2);
  ASSERT_EQ(pop.size(), 2u);
  EXPECT_EQ(pop[1].rotations, (std::vector<double>{90, 270, 90, 270, 90, 270}));
  add_patterned_genetic_candidate(pop, parts, 22, 100, 0, 180, true, 2);
  EXPECT_EQ(pop.size(), 2u);  // full

  // Through the search: population 2, no fill mutation draws anything.
  auto r = request_for(parts);
  // The base and the 90/270 pattern take both places. One source means one planned generation, so
  // fitness is called exactly twice.
  r.options.population_size = 2;
  std::mutex m;
  std::vector<std::vector<double>> seen;
  r.fitness = [&](const ExperimentalContourGeneticCandidate& c) {
    std::lock_guard<std::mutex> lock(m);
    seen.push_back(c.rotations);
    return 1.0;
  };
  auto res = run_experimental_contour_genetic_search(r);
  EXPECT_TRUE(res.ok);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1], (std::vector<double>{90, 270, 90, 270, 90, 270}));
}

}  // namespace
}  // namespace qor
