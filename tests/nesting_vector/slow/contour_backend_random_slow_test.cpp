// The contour backend's random cases at full size, every layout checked by
// the layout oracle: 200 seeds of up to six shapes and three sheets (every
// other shape with a rotation list of its own), and
// garment-like jobs of 30 copies as drawn and as traced, each with a time
// limit. The default suite runs the small ones.
#include "support/random_layout_checks.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace qor {
namespace {

TEST(ContourBackendRandomSlow, EveryLayoutPassesTheOracle) {
  std::size_t timed_out = 0;
  for (std::uint32_t seed = 1000; seed < 1200; ++seed) {
    const test::RandomLayoutCase c = test::with_own_rotations(test::random_layout_case(seed, 6));
    if (!test::expect_sound_random_contour_nest(c, 3, 20.0)) ++timed_out;
    if (HasFailure()) return;
  }
  EXPECT_LE(timed_out, 10u) << "seeds that ran into their time limit";
}

TEST(ContourBackendRandomSlow, GarmentJobsPassTheOracle) {
  std::size_t timed_out = 0;
  for (std::uint32_t seed = 100; seed < 112; ++seed) {
    test::RandomLayoutCase c = test::garment_like_case(seed, 30);
    if (seed % 2 == 1) c = test::traced_case(c, 0.1, 0.02);
    c.gap = seed % 3 == 0 ? 0.25 : 0.0;
    if (seed % 4 == 0) c.rotations = {0, 90, 180, 270};
    if (!test::expect_sound_random_contour_nest(c, 2, 20.0)) ++timed_out;
    if (HasFailure()) return;
  }
  EXPECT_LE(timed_out, 2u) << "seeds that ran into their time limit";
}

}  // namespace
}  // namespace qor
