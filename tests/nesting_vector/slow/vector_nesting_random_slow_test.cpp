// The vector nester's random cases at full size, every layout checked by the
// layout oracle: 300 seeds of up to eight shapes with a larger candidate
// budget, and garment-like jobs of 30 copies, each with a time limit. The
// default suite runs the small ones.
#include "support/random_layout_checks.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace qor {
namespace {

TEST(VectorNestingRandomSlow, EveryLayoutPassesTheOracle) {
  std::size_t timed_out = 0;
  for (std::uint32_t seed = 1000; seed < 1300; ++seed) {
    if (!test::expect_sound_random_vector_nest(test::random_layout_case(seed, 8), 0.25, 600, 3, 10.0)) ++timed_out;
    if (HasFailure()) return;
  }
  EXPECT_LE(timed_out, 15u) << "seeds that ran into their time limit";
}

TEST(VectorNestingRandomSlow, GarmentJobsPassTheOracle) {
  std::size_t timed_out = 0;
  for (std::uint32_t seed = 100; seed < 112; ++seed) {
    test::RandomLayoutCase c = test::garment_like_case(seed, 30);
    c.gap = seed % 3 == 0 ? 0.25 : 0.0;
    if (seed % 4 == 0) c.rotations = {0, 90, 180, 270};
    if (!test::expect_sound_random_vector_nest(c, 0.25, 3500, 2, 20.0)) ++timed_out;
    if (HasFailure()) return;
  }
  EXPECT_LE(timed_out, 2u) << "seeds that ran into their time limit";
}

}  // namespace
}  // namespace qor
