/*
 * Checks the building blocks of a genetic part-nesting search one at a time: angles, allowed
 * rotations, base order, random source, parent selection, crossover, mutation and breeding. Random
 * behaviour is pinned by feeding ScriptedRng fixed draws and comparing both the outcome and the
 * number of draws consumed, since one extra draw would shift the later decisions of a seeded
 * search. The part and candidate helpers build small inputs by hand. Two tests use the real
 * Mersenne Twister source instead, one for exact values and one for properties that hold whatever
 * is drawn.
 */
#include "nesting/genetic/genetic_operators.h"
#include "nesting/genetic/genetic_part.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <deque>
#include <limits>
#include <set>
#include <vector>

namespace qor {
namespace {

// Hands out scripted draws and counts them.
class ScriptedRng final : public ExperimentalContourGeneticRng {
 public:
  explicit ScriptedRng(std::deque<double> draws, double fallback = 0.5) : draws_(std::move(draws)), fallback_(fallback) {}
  double next_double() override {
    // Counts fallback draws too, and passes scripted values on unclamped, so a test can feed 1.5,
    // -2.0 or NaN to the code under test.
    ++count;
    if (draws_.empty()) return fallback_;
    const double v = draws_.front();
    draws_.pop_front();
    return v;
  }
  int count = 0;

 private:
  std::deque<double> draws_;
  double fallback_;
};

// The id doubles as source id, so two calls with the same id give copies of one source. An empty
// rotation list is passed on as it is.
ExperimentalContourGeneticPart part(const std::string& id, double w, double h, std::vector<double> rotations = {},
                                    std::uint64_t copy_index = 0, std::uint64_t copy_count = 1) {
  ExperimentalContourGeneticPart p;
  p.id = id;
  p.source_id = id;
  p.width = w;
  p.height = h;
  p.area = w * h;
  p.rotations = std::move(rotations);
  p.copy_index = copy_index;
  p.copy_count = copy_count;
  return p;
}

ExperimentalContourGeneticCandidate candidate(std::vector<std::uint64_t> order, std::vector<double> rotations) {
  ExperimentalContourGeneticCandidate c;
  c.order = std::move(order);
  c.rotations = std::move(rotations);
  return c;
}

TEST(GeneticAngles, NormalizeAndCompare) {
  EXPECT_EQ(normalize_genetic_angle(-90.0), 270.0);
  // The remainder of 0.0000001 vanishes when rounded to six decimals; the same rounding turns
  // 12.3456789 into 12.345679 below.
  EXPECT_EQ(normalize_genetic_angle(720.0000001), 0.0);
  EXPECT_EQ(normalize_genetic_angle(450.0), 90.0);
  EXPECT_EQ(normalize_genetic_angle(std::numeric_limits<double>::quiet_NaN()), 0.0);
  EXPECT_EQ(normalize_genetic_angle(12.3456789), 12.345679);
  EXPECT_TRUE(same_genetic_angle(-90.0, 270.0));
  EXPECT_FALSE(same_genetic_angle(0.0, 0.00001));
  EXPECT_TRUE(is_right_angle(-180.0));
  EXPECT_FALSE(is_right_angle(45.0));
  EXPECT_DOUBLE_EQ(right_angle_distance(350.0), 10.0);
  EXPECT_DOUBLE_EQ(right_angle_distance(135.0), 45.0);
}

TEST(GeneticRotations, UniqueAllowedAndRight) {
  // 450 normalizes to 90 and is dropped as a duplicate. Right angles come first in ascending
  // order, then the other angles, also ascending, so 45 ends up behind 90.
  EXPECT_EQ(unique_part_rotations({90, 0, 45, 450}), (std::vector<double>{0, 90, 45}));
  EXPECT_EQ(unique_part_rotations({}), (std::vector<double>{0}));
  EXPECT_EQ(unique_part_rotations({30, 270, 5, 180, 60}), (std::vector<double>{180, 270, 5, 30, 60}));

  // Empty list: {0} when the unrotated box fits, nothing otherwise.
  EXPECT_EQ(allowed_part_rotations(part("a", 5, 5), 8, 100), (std::vector<double>{0}));
  EXPECT_TRUE(allowed_part_rotations(part("a", 10, 5), 8, 100).empty());
  EXPECT_EQ(initial_part_rotation(part("a", 10, 5), 8, 100), 0.0);
  // Fitting at none of its own angles: the first of them, not an angle it does not allow.
  EXPECT_EQ(initial_part_rotation(part("a", 10, 9, {270, 90}), 8, 100), 90.0);
  EXPECT_EQ(initial_part_rotation(part("a", 10, 9, {45}), 8, 100), 45.0);
  // Too wide upright: only the quarter turn, and only when its height fits the width.
  EXPECT_EQ(allowed_part_rotations(part("a", 10, 8, {0, 90}), 8, 100), (std::vector<double>{90}));
  EXPECT_TRUE(allowed_part_rotations(part("a", 10, 9, {0, 90}), 8, 100).empty());
  EXPECT_EQ(right_angle_rotations({45, 90, 10, 180}), (std::vector<double>{90, 180}));
}

TEST(GeneticRotations, RotatedBoundsAndExplicitEntries) {
  auto p = part("a", 4, 2, {0, 90, 30});
  auto b = rotated_part_bounds(p, 90);
  EXPECT_TRUE(b.valid);
  EXPECT_EQ(b.width, 2.0);
  EXPECT_EQ(b.height, 4.0);
  b = rotated_part_bounds(p, 30);
  EXPECT_NEAR(b.width, 4 * std::cos(std::numbers::pi / 6) + 2 * 0.5, 1e-12);
  EXPECT_NEAR(b.height, 4 * 0.5 + 2 * std::cos(std::numbers::pi / 6), 1e-12);
  // An invalid entry for the angle rules it out although the plain box would fit.
  p.rotation_bounds = {{90.0, 1.0, 1.0, false}, {0.0, -3.0, 1.5, true}};
  EXPECT_FALSE(rotated_part_bounds(p, 450).valid);
  b = rotated_part_bounds(p, 0);
  EXPECT_EQ(b.width, 0.0);
  EXPECT_EQ(b.height, 1.5);
  // 90 is out through its invalid entry, 0 fits with its explicit box of 0 by 1.5, and 30, having
  // no entry, falls back to the box computed from width and height.
  EXPECT_EQ(allowed_part_rotations(p, 100, 100), (std::vector<double>{0, 30}));
  EXPECT_FALSE(rotated_part_bounds(part("inf", std::numeric_limits<double>::infinity(), 1), 0).valid);
}

TEST(GeneticRotations, InitialRotationAlternatesCopies) {
  const std::vector<double> all = {0, 90, 180, 270};
  // Even copies take the first angle of a half-turn pair, 0/180 or 90/270, and odd copies the
  // opposite one. Copy index 3 therefore gives 270 further down.
  EXPECT_EQ(initial_part_rotation(part("a", 2, 2, all, 0, 2), 10, 10), 0.0);
  EXPECT_EQ(initial_part_rotation(part("a", 2, 2, all, 1, 2), 10, 10), 180.0);
  EXPECT_EQ(initial_part_rotation(part("a", 2, 2, {90, 270}, 0, 2), 10, 10), 90.0);
  EXPECT_EQ(initial_part_rotation(part("a", 2, 2, {90, 270}, 3, 2), 10, 10), 270.0);
  EXPECT_EQ(initial_part_rotation(part("a", 2, 2, {270, 90}, 0, 1), 10, 10), 90.0);
  EXPECT_EQ(initial_part_rotation(part("a", 2, 2, {90, 180}, 1, 2), 10, 10), 180.0);
  // Without an opposite pair the copy index wraps around the sorted list: 4 % 3 = 1 gives 20.
  EXPECT_EQ(initial_part_rotation(part("a", 2, 2, {10, 20, 30}, 4, 5), 10, 10), 20.0);
}

// Larger area goes first, so the four parts of area 4 precede "small" with area 1. Among them
// a_other and b_other sort by id before "same", whose copy 0 at index 3 precedes copy 1 at index
// 2.
TEST(GeneticRotations, BaseOrder) {
  std::vector<ExperimentalContourGeneticPart> parts = {
      part("small", 1, 1),  part("big", 5, 5), part("same", 2, 2, {}, 1, 2), part("same", 2, 2, {}, 0, 2),
      part("b_other", 2, 2), part("a_other", 2, 2)};
  parts[1].area = std::numeric_limits<double>::quiet_NaN();  // counts as area 0: last
  // Equal area, box and side: copies of one source by copy index, else by id.
  EXPECT_EQ(base_part_order(parts), (std::vector<std::uint64_t>{5, 4, 3, 2, 0, 1}));
  // Equal ids keep index order.
  std::vector<ExperimentalContourGeneticPart> twins = {part("t", 1, 1), part("t", 1, 1)};
  twins[0].source_id = "s1";
  twins[1].source_id = "s2";
  EXPECT_TRUE(base_part_order_less(twins, 0, 1));
  EXPECT_FALSE(base_part_order_less(twins, 1, 0));
}

// Compares exactly, so a change of seed, engine or conversion to double shows up here and not as
// unexplained differences in search results.
TEST(GeneticRng, DefaultSeedDraws) {
  EXPECT_EQ(kExperimentalContourGeneticDefaultSeed, 0x5A454C564F5F4741ull);
  ExperimentalContourGeneticMt19937Rng rng;
  EXPECT_EQ(rng.next_double(), 0.65299353901647017);
  EXPECT_EQ(rng.next_double(), 0.47825513141942211);
  EXPECT_EQ(rng.next_double(), 0.047902652098988252);
}

TEST(GeneticRng, RandomIndex) {
  ScriptedRng rng({0.999999, 1.5, -2.0, std::numeric_limits<double>::quiet_NaN(), 0.5});
  EXPECT_EQ(rng.random_index(1), 0u);
  EXPECT_EQ(rng.random_index(0), 0u);
  EXPECT_EQ(rng.count, 0);
  // The index is the draw times the size, rounded down: 0.999999 * 3 = 2.999997 gives 2, and 0.5 *
  // 4 gives 2 further down.
  EXPECT_EQ(rng.random_index(3), 2u);
  EXPECT_EQ(rng.random_index(3), 2u);  // 1.5 taken as just below 1
  EXPECT_EQ(rng.random_index(3), 0u);
  EXPECT_EQ(rng.random_index(3), 0u);
  EXPECT_EQ(rng.random_index(4), 2u);
  EXPECT_EQ(rng.count, 5);
}

TEST(GeneticOperators, ParentSelectionIntervals) {
  std::vector<ExperimentalContourGeneticCandidate> pop(4);
  struct Case {
    double draw;
    std::size_t expected;
  };
  // 0.3, 0.4 and 0.46 pick indices 1, 2 and 3, while 0.5 falls back to index 0 although it is the
  // larger draw. The -1 passed below excludes nobody.
  for (const Case c : {Case{0.3, 1}, Case{0.46, 3}, Case{0.25, 0}, Case{0.5, 0}, Case{0.1, 0}, Case{0.4, 2},
                       Case{0.0, 0}}) {
    ScriptedRng rng({c.draw});
    EXPECT_EQ(select_genetic_parent(pop, rng, -1), c.expected) << c.draw;
  }
  // Excluding index 0 leaves three entries: (0, 1/3) picks index 1, (1/3, 1/2) index 2.
  ScriptedRng rng({0.3, 0.4});
  EXPECT_EQ(select_genetic_parent(pop, rng, 0), 1u);
  EXPECT_EQ(select_genetic_parent(pop, rng, 0), 2u);
  // A population of 2 always pairs the two.
  std::vector<ExperimentalContourGeneticCandidate> two(2);
  for (double draw : {0.1, 0.6, 0.99}) {
    ScriptedRng r({draw, draw});
    const auto a = select_genetic_parent(two, r, -1);
    EXPECT_NE(select_genetic_parent(two, r, static_cast<std::int32_t>(a)), a);
  }
  // With a lone candidate there is nobody else to return, so index 0 comes back although it is
  // excluded, and no draw is spent.
  std::vector<ExperimentalContourGeneticCandidate> one(1);
  ScriptedRng none({});
  EXPECT_EQ(select_genetic_parent(one, none, 0), 0u);
  EXPECT_EQ(none.count, 0);
}

TEST(GeneticOperators, Crossover) {
  {
    ScriptedRng rng({0.7});
    auto [c1, c2] = crossover_genetic_candidates(candidate({0}, {90}), candidate({0}, {180}), 1, rng);
    EXPECT_EQ(c1.rotations, (std::vector<double>{180}));
    EXPECT_EQ(c2.rotations, (std::vector<double>{90}));
  }
  std::vector<std::uint64_t> ascending(11), descending(11);
  std::vector<double> ra(11, 0.0), rb(11, 90.0);
  for (std::uint64_t i = 0; i < 11; ++i) {
    ascending[i] = i;
    descending[i] = 10 - i;
  }
  {
    ScriptedRng rng({0.95});  // clamped to 0.9: cut 9
    // The first child keeps genes 0 to 8 of its first parent, then takes the missing parts in the
    // order the other parent has them, 10 before 9. The second child mirrors this with 0 before 1.
    auto [c1, c2] = crossover_genetic_candidates(candidate(ascending, ra), candidate(descending, rb), 11, rng);
    EXPECT_EQ(c1.order, (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 9}));
    EXPECT_EQ(c1.rotations[8], 0.0);
    EXPECT_EQ(c1.rotations[9], 90.0);
    EXPECT_EQ(c2.order, (std::vector<std::uint64_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 0, 1}));
    EXPECT_FALSE(c1.evaluated);
    EXPECT_TRUE(std::isinf(c1.fitness));
  }
  {
    ScriptedRng rng({0.05});  // clamped to 0.1: cut 1
    auto [c1, c2] = crossover_genetic_candidates(candidate(ascending, ra), candidate(descending, rb), 11, rng);
    EXPECT_EQ(c1.order, (std::vector<std::uint64_t>{0, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(c2.order, (std::vector<std::uint64_t>{10, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  }
  {
    ScriptedRng rng({});
    // One rotation for two parts breaks the rule that both lists have the same length. Both
    // children come back empty and no draw is spent.
    auto [c1, c2] = crossover_genetic_candidates(candidate({0, 1}, {0}), candidate({1, 0}, {0, 0}), 2, rng);
    EXPECT_TRUE(c1.order.empty());
    EXPECT_TRUE(c2.order.empty());
    EXPECT_EQ(rng.count, 0);
  }
}

TEST(GeneticOperators, MutationRates) {
  const std::vector<ExperimentalContourGeneticPart> parts = {part("a", 1, 2, {0, 90}), part("b", 1, 2, {0, 90}),
                                                             part("c", 1, 2, {0, 90})};
  auto base = candidate({0, 1, 2}, {0, 0, 0});
  base.evaluated = true;
  base.fitness = 3.0;
  {
    ScriptedRng rng({}, 0.5);
    auto m = mutate_genetic_candidate(base, parts, 10, 10, 0.0, 0.85, rng);
    EXPECT_EQ(m.order, base.order);
    EXPECT_EQ(m.rotations, base.rotations);
    EXPECT_FALSE(m.evaluated);
    EXPECT_TRUE(std::isinf(m.fitness));
    EXPECT_EQ(rng.count, 6);  // two draws per gene even when nothing passes
  }
  {
    // Every test passes: the first part walks to the end; each rotation is drawn
    // anew (bias draw, then an index draw among the two right angles).
    ScriptedRng rng({}, 0.6);
    // The rate is a percentage, so at 100 a draw of 0.6 passes. Swapping neighbours turns 0,1,2
    // into 1,0,2 and then 1,2,0. For a rotation, 0.6 is below the bias of 0.85, so only 0 and 90
    // are in play, and 0.6 * 2 = 1.2 picks index 1, which is 90.
    auto m = mutate_genetic_candidate(base, parts, 10, 10, 100.0, 0.85, rng);
    EXPECT_EQ(m.order, (std::vector<std::uint64_t>{1, 2, 0}));
    EXPECT_EQ(m.rotations, (std::vector<double>{90, 90, 90}));
    // Four draws for each of three genes: swap test, rotation test, bias and index. The last gene
    // has no right neighbour but still spends its swap draw.
    EXPECT_EQ(rng.count, 3 * 4);
  }
}

TEST(GeneticOperators, RandomRotationDraws) {
  {
    ScriptedRng rng({0.9, 0.7});  // bias 0.85 not above 0.9: pick among all allowed
    // The allowed angles are held as 0, 90, 45, so 0.7 * 3 = 2.1 picks index 2, which is 45.
    EXPECT_EQ(random_part_rotation(part("a", 1, 1, {0, 45, 90}), 10, 10, 0.85, rng), 45.0);
  }
  {
    ScriptedRng rng({0.1, 0.99});
    EXPECT_EQ(random_part_rotation(part("a", 1, 1, {0, 45, 90}), 10, 10, 0.85, rng), 90.0);
  }
  {
    ScriptedRng rng({0.3});  // no right angles: one index draw
    EXPECT_EQ(random_part_rotation(part("a", 1, 1, {30, 60}), 10, 10, 0.85, rng), 30.0);
    EXPECT_EQ(rng.count, 1);
  }
  {
    ScriptedRng rng({0.3});  // a single right angle: the bias draw only
    EXPECT_EQ(random_part_rotation(part("a", 1, 1, {}), 10, 10, 0.85, rng), 0.0);
    EXPECT_EQ(rng.count, 1);
  }
  {
    ScriptedRng rng({});
    EXPECT_EQ(random_part_rotation(part("a", 20, 20, {}), 10, 10, 0.85, rng), 0.0);
    EXPECT_EQ(rng.count, 0);
  }
  {
    ScriptedRng rng({});  // fits at none of its own angles: the first of them, never 0
    EXPECT_EQ(random_part_rotation(part("a", 20, 20, {270, 90}), 10, 10, 0.85, rng), 90.0);
    EXPECT_EQ(rng.count, 0);
  }
  // Infinity goes to the lower bound, not the upper one, unlike a finite value that is too large,
  // such as the 5 below.
  EXPECT_EQ(clamp_finite(std::numeric_limits<double>::infinity(), 0.1, 0.9), 0.1);
  EXPECT_EQ(clamp_finite(5, 0, 1), 1.0);
}

TEST(GeneticOperators, BreedingKeepsOneEliteAndSize) {
  const std::vector<ExperimentalContourGeneticPart> parts = {part("a", 1, 1), part("b", 1, 1), part("c", 1, 1)};
  std::vector<ExperimentalContourGeneticCandidate> single = {candidate({0, 1, 2}, {0, 0, 0})};
  ScriptedRng none({});
  breed_genetic_generation(single, parts, 10, 10, 10, 0.85, none);
  EXPECT_EQ(none.count, 0);
  EXPECT_EQ(single.size(), 1u);

  std::vector<ExperimentalContourGeneticCandidate> pop;
  for (double f : {5.0, 1.0, 3.0, 2.0, 4.0}) {
    auto c = candidate({0, 1, 2}, {0, 0, 0});
    c.fitness = f;
    c.evaluated = true;
    pop.push_back(c);
  }
  // Gives the best candidate, fitness 1.0 at index 1, an order of its own, so it can be recognized
  // after breeding moves it to the front.
  pop[1].order = {2, 1, 0};
  ExperimentalContourGeneticMt19937Rng rng;
  breed_genetic_generation(pop, parts, 10, 10, 10, 0.85, rng);
  ASSERT_EQ(pop.size(), 5u);
  EXPECT_TRUE(pop[0].evaluated);
  // The elite keeps its flag and fitness, which spares the search another evaluation of it.
  EXPECT_EQ(pop[0].fitness, 1.0);
  EXPECT_EQ(pop[0].order, (std::vector<std::uint64_t>{2, 1, 0}));
  for (std::size_t i = 1; i < pop.size(); ++i) {
    EXPECT_FALSE(pop[i].evaluated);
    std::set<std::uint64_t> seen(pop[i].order.begin(), pop[i].order.end());
    EXPECT_EQ(seen.size(), 3u);  // still a permutation
    EXPECT_EQ(pop[i].rotations.size(), 3u);
  }
}

}  // namespace
}  // namespace qor
