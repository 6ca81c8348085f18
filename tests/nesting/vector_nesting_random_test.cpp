// Random cases through the vector nester, every layout checked by the layout
// oracle. Bounded by the number of seeds, by each run's candidate limit and
// by a time limit per seed (a run past it is cancelled; its layout is still
// checked, without asking for every copy). A failing seed prints its case as
// a ready test. Larger cases: the slow suite.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/random_layout_checks.h"

namespace qor {
namespace {

TEST(VectorNestingRandom, EveryLayoutPassesTheOracle) {
  std::size_t timed_out = 0;
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    if (!test::expect_sound_random_vector_nest(test::random_layout_case(seed, 4), 0.5, 60, 2, 2.0)) ++timed_out;
    if (HasFailure()) return;
  }
  EXPECT_LE(timed_out, 10u) << "seeds that ran into their time limit";
}

// Small garment-like jobs, every other one as traced from an image.
TEST(VectorNestingRandom, TracedGarmentJobsPassTheOracle) {
  std::size_t timed_out = 0;
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    test::RandomLayoutCase c = test::garment_like_case(seed, 10);
    if (seed % 2 == 0) c = test::traced_case(c, 0.15, 0.01);
    c.gap = seed % 3 == 0 ? 0.1 : 0.0;
    if (!test::expect_sound_random_vector_nest(c, 0.25, 400, 2, 10.0)) ++timed_out;
    if (HasFailure()) return;
  }
  EXPECT_LE(timed_out, 1u) << "seeds that ran into their time limit";
}

}  // namespace
}  // namespace qor
