#pragma once

// Fitness of one generation: every candidate not yet evaluated, on the calling
// thread or on several worker tasks, with the search's cancel check and time
// budget tested between evaluations. An evaluation that ends past the time
// limit was still running at it: its answer is dropped (the fitness function
// is expected to stop such an evaluation early), except the first
// individual's while none of the population is evaluated, which the search
// needs to have any answer. Answers come back in population order, whatever
// the number of threads.

#include "nesting/genetic/genetic_operators.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace qor {

using ExperimentalContourGeneticFitness = std::function<double(const ExperimentalContourGeneticCandidate&)>;
using ExperimentalContourGeneticCancel = std::function<bool()>;

struct GeneticFitnessEntry {
  std::uint64_t index = 0;  // position of the candidate in the population
  double fitness = std::numeric_limits<double>::infinity();
  bool evaluated = false;
};

// What the workers of one evaluation share. Each entry is written by exactly
// the worker that claimed it.
struct GeneticFitnessShared {
  const std::vector<ExperimentalContourGeneticCandidate>& population;
  const ExperimentalContourGeneticFitness& fitness;
  const ExperimentalContourGeneticCancel& cancel;
  bool use_time_limit = false;
  std::uint64_t time_limit_ms = 0;
  std::chrono::steady_clock::time_point start;
  const std::vector<std::uint64_t>& pending;
  std::vector<GeneticFitnessEntry>& entries;
  bool keep_first = false;  // entry 0 is kept even when it ends past the time limit
  std::atomic<std::uint64_t> next_claim{0};
  std::atomic<bool> time_limit_reached{false};
};

// The body of one worker task: claims candidates one at a time until none is
// left, the search is cancelled or the time budget is spent.
void genetic_fitness_worker(GeneticFitnessShared& shared);

// time_limit_reached is set on return when the time budget stopped the evaluation.
// Exceptions of fitness and cancel pass through (the first worker's, in start order).
std::vector<GeneticFitnessEntry> evaluate_genetic_population(
    const std::vector<ExperimentalContourGeneticCandidate>& population,
    const ExperimentalContourGeneticFitness& fitness, const ExperimentalContourGeneticCancel& cancel,
    std::uint64_t fitness_threads, bool use_time_limit, std::uint64_t time_limit_ms,
    std::chrono::steady_clock::time_point start, bool& time_limit_reached);

}  // namespace qor
