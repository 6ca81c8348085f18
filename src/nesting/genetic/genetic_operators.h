#pragma once

// The individual of the genetic search, its random source and the operators
// that breed the next generation. The order of random draws is part of the
// contract: the same seed and the same fitness values replay a search exactly.

#include "nesting/genetic/genetic_part.h"

#include <cstdint>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace qor {

struct ExperimentalContourGeneticCandidate {
  std::vector<std::uint64_t> order;  // indices into the search's parts: placement order
  std::vector<double> rotations;     // degrees, for the part at the same position of order
  double fitness = std::numeric_limits<double>::infinity();  // lower is better
  bool evaluated = false;
};

class ExperimentalContourGeneticRng {
 public:
  virtual ~ExperimentalContourGeneticRng() = default;
  // A double in [0, 1).
  virtual double next_double() = 0;
  // An index below n, drawn through next_double (no draw for n below 2).
  std::uint64_t random_index(std::uint64_t n);
};

// The "ZELVO_GA" seed of the search's own source: its ASCII bytes, most significant first.
inline constexpr std::uint64_t kExperimentalContourGeneticDefaultSeed = 0x5A454C564F5F4741ull;

class ExperimentalContourGeneticMt19937Rng final : public ExperimentalContourGeneticRng {
 public:
  explicit ExperimentalContourGeneticMt19937Rng(std::uint64_t seed = kExperimentalContourGeneticDefaultSeed)
      : engine_(seed) {}
  double next_double() override;

 private:
  std::mt19937_64 engine_;  // the published MT19937-64 with its standard seeding
};

double clamp_finite(double value, double low, double high);

double random_part_rotation(const ExperimentalContourGeneticPart& part, double sheet_width, double max_length,
                            double right_angle_rotation_bias, ExperimentalContourGeneticRng& rng);

// Rank-weighted choice; excluded is a population index or negative for none.
std::size_t select_genetic_parent(const std::vector<ExperimentalContourGeneticCandidate>& population,
                                  ExperimentalContourGeneticRng& rng, std::int32_t excluded);

// One-cut order crossover.
std::pair<ExperimentalContourGeneticCandidate, ExperimentalContourGeneticCandidate> crossover_genetic_candidates(
    const ExperimentalContourGeneticCandidate& a, const ExperimentalContourGeneticCandidate& b,
    std::size_t part_count, ExperimentalContourGeneticRng& rng);

// Neighbour swaps and fresh rotations, each with mutation_rate percent per gene.
ExperimentalContourGeneticCandidate mutate_genetic_candidate(
    const ExperimentalContourGeneticCandidate& candidate, const std::vector<ExperimentalContourGeneticPart>& parts,
    double sheet_width, double max_length, double mutation_rate, double right_angle_rotation_bias,
    ExperimentalContourGeneticRng& rng);

// Sorts by fitness, keeps the best unchanged and fills up with mutated children.
void breed_genetic_generation(std::vector<ExperimentalContourGeneticCandidate>& population,
                              const std::vector<ExperimentalContourGeneticPart>& parts, double sheet_width,
                              double max_length, double mutation_rate, double right_angle_rotation_bias,
                              ExperimentalContourGeneticRng& rng);

}  // namespace qor
