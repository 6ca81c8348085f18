#pragma once

// The genetic search over the order and rotations of part instances. It knows
// nothing of placement: the caller's fitness function scores a candidate (lower
// is better). One synchronous call; all random draws and population changes
// happen on the caller's thread, fitness may run on worker tasks.

#include "nesting/genetic/genetic_evaluation.h"
#include "nesting/genetic/genetic_operators.h"
#include "nesting/genetic/genetic_part.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace qor {

// For the four counts 0 means automatic.
struct ExperimentalContourGeneticOptions {
  double sheet_width = 0.0;
  double max_length = 0.0;
  std::uint64_t population_size = 0;
  std::uint64_t generations = 0;
  std::uint64_t time_limit_ms = 0;  // counted from the start of the call, only with use_time_limit
  std::uint64_t stagnation_generations = 0;
  double mutation_rate = 0.0;               // percent per gene and per test
  double right_angle_rotation_bias = 0.0;   // clamped to [0, 1]
  double min_improvement = 0.0;
  std::uint64_t fitness_threads = 1;
  bool use_time_limit = false;
  bool stop_on_stagnation = false;
};

struct ExperimentalContourGeneticSearchRequest {
  std::vector<ExperimentalContourGeneticPart> parts;
  ExperimentalContourGeneticOptions options;
  ExperimentalContourGeneticFitness fitness;      // required
  ExperimentalContourGeneticRng* rng = nullptr;   // borrowed; null: a default source for the call
  ExperimentalContourGeneticCancel cancel;        // may be empty
};

struct ExperimentalContourGeneticPlan {
  std::uint64_t population_size = 0;
  std::uint64_t generations = 0;
  std::uint64_t time_limit_ms = 0;
  std::uint64_t stagnation_generations = 0;
  double mutation_rate = 0.0;
  double right_angle_rotation_bias = 0.0;
  double min_improvement = 0.0;
  std::uint64_t fitness_threads = 1;
  bool use_time_limit = false;
  bool stop_on_stagnation = false;
  std::uint64_t source_count = 0;
  bool single_source = false;
  bool repeated_parts = false;
};

struct ExperimentalContourGeneticSearchResult {
  bool ok = false;
  std::string error;
  std::vector<std::uint64_t> best_order;
  std::vector<double> best_rotations;
  std::uint64_t generations = 0;  // generations started
  bool time_limit_reached = false;
  bool stopped_on_stagnation = false;
  bool cancelled = false;
  std::int32_t best_generation = -1;
  double best_fitness = std::numeric_limits<double>::infinity();
  std::int64_t elapsed_ms = 0;
  std::uint64_t planned_generations = 0;
  std::uint64_t population_size = 0;
  std::uint64_t evaluations = 0;
  std::uint64_t stagnant_generations = 0;
  std::uint64_t source_count = 0;
  bool single_source = false;
  bool repeated_parts = false;
  std::uint64_t parallel_fitness_threads = 1;
};

ExperimentalContourGeneticPlan plan_experimental_contour_genetic_search(
    const std::vector<ExperimentalContourGeneticPart>& parts, const ExperimentalContourGeneticOptions& options);

// The first individual: base order, deterministic first rotations.
ExperimentalContourGeneticCandidate make_base_genetic_candidate(
    const std::vector<ExperimentalContourGeneticPart>& parts, double sheet_width, double max_length);

// Base order with rotations alternating between angle_a and angle_b where the part allows both.
ExperimentalContourGeneticCandidate make_patterned_genetic_candidate(
    const std::vector<ExperimentalContourGeneticPart>& parts, double sheet_width, double max_length, double angle_a,
    double angle_b, bool odd_phase);

// Adds the patterned individual unless the population is full, there are no
// parts, or an equal individual is already present.
void add_patterned_genetic_candidate(std::vector<ExperimentalContourGeneticCandidate>& population,
                                     const std::vector<ExperimentalContourGeneticPart>& parts, double sheet_width,
                                     double max_length, double angle_a, double angle_b, bool odd_phase,
                                     std::uint64_t population_size);

ExperimentalContourGeneticSearchResult run_experimental_contour_genetic_search(
    const ExperimentalContourGeneticSearchRequest& request);

}  // namespace qor
