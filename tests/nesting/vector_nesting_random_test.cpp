// Random cases through the vector nester, every layout checked by the layout
// oracle. Bounded by the number of seeds and by each run's candidate limit,
// not by the clock: every seed is checked. A failing seed prints its case as
// a ready test. Larger cases: the slow suite.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/random_layout_checks.h"

namespace qor {
namespace {

TEST(VectorNestingRandom, EveryLayoutPassesTheOracle) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    test::expect_sound_random_vector_nest(test::random_layout_case(seed, 4), 0.5, 60, 2);
    if (HasFailure()) return;
  }
}

// Small garment-like jobs, every other one as traced from an image.
TEST(VectorNestingRandom, TracedGarmentJobsPassTheOracle) {
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    test::RandomLayoutCase c = test::garment_like_case(seed, 10);
    if (seed % 2 == 0) c = test::traced_case(c, 0.15, 0.01);
    c.gap = seed % 3 == 0 ? 0.1 : 0.0;
    test::expect_sound_random_vector_nest(c, 0.25, 400, 2);
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace qor
