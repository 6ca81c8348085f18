// Random cases through the contour backend, every layout checked by the
// layout oracle. Bounded by the number of seeds and by a time limit per seed
// (a run past it is cancelled and counted, its empty answer not checked). A
// failing seed prints its case as a ready test. Larger cases: the slow suite.
#include "support/random_layout_checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qor {
namespace {

TEST(ContourBackendRandom, EveryLayoutPassesTheOracle) {
  std::size_t timed_out = 0;
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    if (!test::expect_sound_random_contour_nest(test::random_layout_case(seed, 3), 2, 5.0)) ++timed_out;
    if (HasFailure()) return;
  }
  EXPECT_LE(timed_out, 3u) << "seeds that ran into their time limit";
}

// Small garment-like jobs, every other one as traced from an image (points
// 0.15 in apart, each off by up to 0.01 in), with and without a gap.
TEST(ContourBackendRandom, TracedGarmentJobsPassTheOracle) {
  std::size_t timed_out = 0;
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    test::RandomLayoutCase c = test::garment_like_case(seed, 8);
    if (seed % 2 == 0) c = test::traced_case(c, 0.15, 0.01);
    c.gap = seed % 3 == 0 ? 0.1 : 0.0;
    if (!test::expect_sound_random_contour_nest(c, 1, 5.0)) ++timed_out;
    if (HasFailure()) return;
  }
  EXPECT_LE(timed_out, 1u) << "seeds that ran into their time limit";
}

}  // namespace
}  // namespace qor
