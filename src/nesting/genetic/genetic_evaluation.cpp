#include "nesting/genetic/genetic_evaluation.h"

#include "core/signal_stack.h"
#include "core/stopwatch.h"

#include <cmath>
#include <exception>
#include <future>

namespace qor {

namespace {

bool is_cancelled(const ExperimentalContourGeneticCancel& cancel) { return cancel && cancel(); }

bool over_time(bool use_time_limit, std::uint64_t time_limit_ms, std::chrono::steady_clock::time_point start) {
  if (!use_time_limit) return false;
  const std::int64_t elapsed = elapsed_ms_since(start);
  return elapsed > 0 && static_cast<std::uint64_t>(elapsed) > time_limit_ms;
}

// False when the evaluation ended past the time limit: it was still running
// at the limit, so its answer is dropped and the entry stays unevaluated,
// unless keep (the one answer the search cannot do without).
bool evaluate_entry(GeneticFitnessEntry& entry, std::uint64_t index,
                    const std::vector<ExperimentalContourGeneticCandidate>& population,
                    const ExperimentalContourGeneticFitness& fitness, bool use_time_limit, std::uint64_t time_limit_ms,
                    std::chrono::steady_clock::time_point start, bool keep) {
  const double value = fitness(population[index]);
  if (!keep && over_time(use_time_limit, time_limit_ms, start)) return false;
  entry.index = index;
  entry.fitness = std::isfinite(value) ? value : std::numeric_limits<double>::infinity();
  entry.evaluated = true;
  return true;
}

bool none_evaluated(const std::vector<ExperimentalContourGeneticCandidate>& population) {
  for (const auto& c : population) {
    if (c.evaluated) return false;
  }
  return true;
}

}  // namespace

void genetic_fitness_worker(GeneticFitnessShared& shared) {
  while (!is_cancelled(shared.cancel)) {
    const std::uint64_t k = shared.next_claim.fetch_add(1);
    if (k >= shared.pending.size()) return;
    if (over_time(shared.use_time_limit, shared.time_limit_ms, shared.start)) {
      shared.time_limit_reached.store(true);
      return;
    }
    if (!evaluate_entry(shared.entries[k], shared.pending[k], shared.population, shared.fitness,
                        shared.use_time_limit, shared.time_limit_ms, shared.start, shared.keep_first && k == 0)) {
      shared.time_limit_reached.store(true);
      return;
    }
  }
}

std::vector<GeneticFitnessEntry> evaluate_genetic_population(
    const std::vector<ExperimentalContourGeneticCandidate>& population,
    const ExperimentalContourGeneticFitness& fitness, const ExperimentalContourGeneticCancel& cancel,
    std::uint64_t fitness_threads, bool use_time_limit, std::uint64_t time_limit_ms,
    std::chrono::steady_clock::time_point start, bool& time_limit_reached) {
  std::vector<std::uint64_t> pending;
  for (std::size_t i = 0; i < population.size(); ++i) {
    if (population[i].evaluated) continue;
    if (is_cancelled(cancel)) break;
    if (over_time(use_time_limit, time_limit_ms, start)) {
      time_limit_reached = true;
      break;
    }
    pending.push_back(i);
  }
  std::vector<GeneticFitnessEntry> entries(pending.size());
  if (pending.empty() || is_cancelled(cancel)) return entries;

  // The first individual of a search that has none evaluated yet is kept
  // whenever it ends: without one answer the search has no layout to give.
  const bool keep_first = none_evaluated(population);
  const std::uint64_t t = std::min<std::uint64_t>(fitness_threads, pending.size());
  if (t < 2) {
    for (std::size_t k = 0; k < pending.size(); ++k) {
      if (is_cancelled(cancel)) break;
      if (over_time(use_time_limit, time_limit_ms, start) ||
          !evaluate_entry(entries[k], pending[k], population, fitness, use_time_limit, time_limit_ms, start,
                          keep_first && k == 0)) {
        time_limit_reached = true;
        break;
      }
    }
    return entries;
  }

  GeneticFitnessShared shared{population, fitness, cancel, use_time_limit, time_limit_ms, start, pending, entries};
  shared.keep_first = keep_first;
  std::vector<std::future<void>> workers;
  workers.reserve(t);
  std::exception_ptr failure;
  try {
    for (std::uint64_t w = 0; w < t; ++w) {
      workers.push_back(std::async(std::launch::async, [&shared] {
        ensure_alternate_signal_stack();
        genetic_fitness_worker(shared);
      }));
    }
  } catch (...) {
    // A worker that could not start: the ones running still finish before the error leaves.
    failure = std::current_exception();
  }
  for (auto& f : workers) {
    try {
      f.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  // Time only grows, so a walk stopped by the budget is also seen by the workers;
  // keep its answer either way.
  time_limit_reached = time_limit_reached || shared.time_limit_reached.load();
  return entries;
}

}  // namespace qor
