// Random cases through the contour backend, every layout checked by the
// layout oracle. Bounded by the number of seeds and by the backend's own
// candidate limit, not by the clock: every seed is checked. A failing seed
// prints its case as a ready test. Larger cases: the slow suite.
#include "support/random_layout_checks.h"
#include "support/vector_nesting_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qor {
namespace {

// Every other shape with a rotation list of its own.
TEST(ContourBackendRandom, EveryLayoutPassesTheOracle) {
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    const test::RandomLayoutCase c = test::with_own_rotations(test::random_layout_case(seed, 3));
    test::expect_sound_random_contour_nest(c, 2);
    if (HasFailure()) return;
  }
}

// Small garment-like jobs, every other one as traced from an image (points
// 0.15 in apart, each off by up to 0.01 in), with and without a gap.
TEST(ContourBackendRandom, TracedGarmentJobsPassTheOracle) {
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    test::RandomLayoutCase c = test::garment_like_case(seed, 8);
    if (seed % 2 == 0) c = test::traced_case(c, 0.15, 0.01);
    c.gap = seed % 3 == 0 ? 0.1 : 0.0;
    test::expect_sound_random_contour_nest(c, 1);
    if (HasFailure()) return;
  }
}

// A thin traced ring with a spike of a few thousandths of an inch at one
// corner, which the clipping offset does not grow cleanly: two copies still
// keep the whole gap.
TEST(ContourBackendRandom, SpikedRingKeepsTheGap) {
  const Polygon ring{{0.065322768, 0.017372579}, {0.065603897, 0.228081787}, {0.065262638, 0.228439813},
                     {0.412185870, 0.227968546}, {0.760289512, 0.228280642}, {0.761075880, 0.017903443},
                     {0.274064014, 0.018334633}};
  for (const double gap : {0.05, 0.186, 0.5}) {
    SCOPED_TRACE(gap);
    test::RandomLayoutCase c;
    c.shapes = {test::shape_of("spike", ring, 2)};
    c.sheet_w = 10.0;
    c.max_length = 60.0;
    c.gap = gap;
    c.rotations = {0, 90, 180, 270};
    test::expect_sound_random_contour_nest(c, 1);
  }
}

// A bar that fits the sheet only at an angle its own list does not allow:
// unplaced, never turned to that angle.
TEST(ContourBackendRandom, OwnAnglesHoldWhereNoneFits) {
  test::RandomLayoutCase c;
  c.shapes = {test::shape_of("bar", test::rect_ring(21, 1), 2), test::shape_of("sq", test::rect_ring(2, 2), 2)};
  c.shapes[0].shape_rotations = {90};
  c.sheet_w = 22.0;
  c.max_length = 20.0;
  c.gap = 0.1;
  c.rotations = {0, 90};
  test::expect_sound_random_contour_nest(c, 1);
}

}  // namespace
}  // namespace qor
