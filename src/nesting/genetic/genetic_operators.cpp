/*
 * Breeds the next generation of the genetic search from the current one. breed_genetic_generation
 * ranks the population by fitness, then picks two parents, crosses them and mutates the children
 * until the old size is reached. Parent choice reads rank from position, so it needs the
 * population sorted best first, as the sort in breeding leaves it. The steps share one random
 * source, so an added, dropped or moved draw shifts the numbers that later steps receive.
 */
#include "nesting/genetic/genetic_operators.h"

#include <algorithm>
#include <cmath>

namespace qor {

std::uint64_t ExperimentalContourGeneticRng::random_index(std::uint64_t n) {
  if (n < 2) return 0;
  double r = next_double();
  // Keeps a source that leaves the [0, 1) range usable: NaN, infinity and negatives pick index 0,
  // while a finite 1.0 or more picks the last index.
  if (!std::isfinite(r) || r < 0.0) r = 0.0;
  if (r >= 1.0) r = std::nextafter(1.0, 0.0);
  const double scaled = std::floor(static_cast<double>(n) * r);
  // n * r can round up to n itself for large n.
  if (!(scaled < static_cast<double>(n))) return n - 1;
  const auto index = static_cast<std::uint64_t>(scaled);
  return index >= n ? n - 1 : index;
}

double ExperimentalContourGeneticMt19937Rng::next_double() {
  // The top 53 of the 64 bits fit a double exactly, so no rounding can produce 1.0: the largest
  // result is 1 - 2^-53.
  return static_cast<double>(engine_() >> 11) * 0x1.0p-53;
}

double clamp_finite(double value, double low, double high) {
  if (!std::isfinite(value)) return low;
  return std::max(low, std::min(value, high));
}

double random_part_rotation(const ExperimentalContourGeneticPart& part, double sheet_width, double max_length,
                            double right_angle_rotation_bias, ExperimentalContourGeneticRng& rng) {
  const auto allowed = allowed_part_rotations(part, sheet_width, max_length);
  if (allowed.empty()) return unique_part_rotations(part.rotations).front();  // fits at none: its first angle
  const auto right = right_angle_rotations(allowed);
  if (right.empty()) return allowed[rng.random_index(allowed.size())];
  const double r = rng.next_double();
  // With r in [0, 1) the strict comparison makes bias 0 never force a right angle and bias 1
  // always force one. Otherwise the pick falls to the whole allowed list, right angles included.
  if (right_angle_rotation_bias > r) return right[rng.random_index(right.size())];
  return allowed[rng.random_index(allowed.size())];
}

std::size_t select_genetic_parent(const std::vector<ExperimentalContourGeneticCandidate>& population,
                                  ExperimentalContourGeneticRng& rng, std::int32_t excluded) {
  std::vector<std::size_t> eligible;
  eligible.reserve(population.size());
  for (std::size_t i = 0; i < population.size(); ++i) {
    if (excluded < 0 || i != static_cast<std::size_t>(excluded)) eligible.push_back(i);
  }
  if (eligible.empty()) return 0;
  const double r = rng.next_double();
  // Shares halve with rank and do not add up to 1. With four eligible they are 0.25, 0.125, 0.0625
  // and 0.03125, ending at 0.46875; a larger r, like one exactly on a boundary, goes to the front,
  // which therefore gets about 0.78 in total.
  double width = 1.0 / static_cast<double>(eligible.size());
  double lower = 0.0;
  for (std::size_t k = 0; k < eligible.size(); ++k) {
    const double upper = lower + width;
    if (lower < r && r < upper) return eligible[k];
    lower = upper;
    width *= 0.5;
  }
  return eligible.front();
}

std::pair<ExperimentalContourGeneticCandidate, ExperimentalContourGeneticCandidate> crossover_genetic_candidates(
    const ExperimentalContourGeneticCandidate& a, const ExperimentalContourGeneticCandidate& b,
    std::size_t part_count, ExperimentalContourGeneticRng& rng) {
  const std::size_t n = a.order.size();
  if (n == 0 || b.order.size() != n || a.rotations.size() != n || b.rotations.size() != n) return {};
  const double c = clamp_finite(rng.next_double(), 0.1, 0.9);
  // With n = 5 and c = 0.5 the cut is 2: the orders 0 1 2 3 4 and 4 3 2 1 0 give the children 0 1
  // 4 3 2 and 4 3 0 1 2.
  const auto cut = static_cast<std::size_t>(std::round(static_cast<double>(n - 1) * c));

  auto make_child = [&](const ExperimentalContourGeneticCandidate& first,
                        const ExperimentalContourGeneticCandidate& second) {
    ExperimentalContourGeneticCandidate child;
    child.order.reserve(n);
    child.rotations.reserve(n);
    std::vector<bool> held(part_count, false);
    auto take = [&](std::uint64_t part, double rotation) {
      if (part >= part_count || held[part]) return;
      held[part] = true;
      child.order.push_back(part);
      child.rotations.push_back(rotation);
    };
    for (std::size_t k = 0; k < cut; ++k) take(first.order[k], first.rotations[k]);
    // Runs over the whole second parent, not from the cut, since parts missing from the head may
    // sit anywhere in it. Parts already held are skipped, so two permutations give a permutation.
    for (std::size_t k = 0; k < n; ++k) take(second.order[k], second.rotations[k]);
    return child;
  };
  return {make_child(a, b), make_child(b, a)};
}

ExperimentalContourGeneticCandidate mutate_genetic_candidate(
    const ExperimentalContourGeneticCandidate& candidate, const std::vector<ExperimentalContourGeneticPart>& parts,
    double sheet_width, double max_length, double mutation_rate, double right_angle_rotation_bias,
    ExperimentalContourGeneticRng& rng) {
  ExperimentalContourGeneticCandidate out = candidate;
  out.fitness = std::numeric_limits<double>::infinity();
  out.evaluated = false;
  const double rate = mutation_rate * 0.01;
  const std::size_t n = out.order.size();
  // Rotations of a malformed candidate are only touched where they exist.
  const std::size_t nr = out.rotations.size();
  for (std::size_t i = 0; i < n; ++i) {
    // r1 and r2 are drawn for each gene whether or not they lead to a change. A swapped part lands
    // at i + 1 and is visited next, so it can drift several places in one pass.
    const double r1 = rng.next_double();
    if (r1 < rate && i + 1 < n) {
      std::swap(out.order[i], out.order[i + 1]);
      if (i + 1 < nr) std::swap(out.rotations[i], out.rotations[i + 1]);
    }
    const double r2 = rng.next_double();
    if (r2 < rate && out.order[i] < parts.size()) {
      const double rotation =
          random_part_rotation(parts[out.order[i]], sheet_width, max_length, right_angle_rotation_bias, rng);
      if (i < nr) out.rotations[i] = rotation;
    }
  }
  return out;
}

void breed_genetic_generation(std::vector<ExperimentalContourGeneticCandidate>& population,
                              const std::vector<ExperimentalContourGeneticPart>& parts, double sheet_width,
                              double max_length, double mutation_rate, double right_angle_rotation_bias,
                              ExperimentalContourGeneticRng& rng) {
  if (population.size() < 2) return;
  std::stable_sort(population.begin(), population.end(),
                   [](const ExperimentalContourGeneticCandidate& a, const ExperimentalContourGeneticCandidate& b) {
                     return a.fitness < b.fitness;
                   });
  std::vector<ExperimentalContourGeneticCandidate> next;
  next.reserve(population.size());
  // The best keeps its fitness and evaluated flag, so it needs no new evaluation and the best of
  // the population cannot get worse by breeding.
  next.push_back(population.front());
  while (next.size() < population.size()) {
    const std::size_t a = select_genetic_parent(population, rng, -1);
    const std::size_t b = select_genetic_parent(population, rng, static_cast<std::int32_t>(a));
    auto children = crossover_genetic_candidates(population[a], population[b], parts.size(), rng);
    next.push_back(mutate_genetic_candidate(children.first, parts, sheet_width, max_length, mutation_rate,
                                            right_angle_rotation_bias, rng));
    if (next.size() < population.size()) {
      next.push_back(mutate_genetic_candidate(children.second, parts, sheet_width, max_length, mutation_rate,
                                              right_angle_rotation_bias, rng));
    }
  }
  population = std::move(next);
}

}  // namespace qor
