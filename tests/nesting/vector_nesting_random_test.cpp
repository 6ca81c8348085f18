// Random cases through the vector nester, every layout checked by the layout
// oracle. Bounded by the number of seeds and by each run's candidate limit,
// not by the clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "nesting/vector_nesting.h"
#include "support/layout_oracle.h"
#include "support/random_layout_cases.h"

namespace qor {
namespace {

TEST(VectorNestingRandom, EveryLayoutPassesTheOracle) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    const test::RandomLayoutCase c = test::random_layout_case(seed, 4);
    VectorNesting n;
    n.sheet_w = c.sheet_w;
    n.max_length = c.max_length;
    n.gap = c.gap;
    n.placement_step = 0.5;
    n.max_sheets = 2;
    n.max_candidates = 60;
    n.default_rotations = c.rotations;
    const VectorNestingResult r = n.nest(c.shapes);
    const std::vector<test::OracleShape> shapes = test::oracle_shapes(c.shapes);
    test::OracleLimits limits;
    limits.sheet_w = c.sheet_w;
    limits.max_length = c.max_length;
    limits.gap = c.gap;
    limits.max_sheets = n.max_sheets;
    const auto faults = test::layout_faults(shapes, test::oracle_layout(r, shapes), limits);
    ASSERT_TRUE(faults.empty()) << test::describe_faults(faults) << test::describe_case(c);
  }
}

}  // namespace
}  // namespace qor
