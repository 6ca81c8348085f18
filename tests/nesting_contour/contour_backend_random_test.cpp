// Random cases through the contour backend, every layout checked by the
// layout oracle. Bounded by the number of seeds, not by the clock.
#include "nesting/contour/contour_backend.h"
#include "support/contour_layout_checks.h"
#include "support/random_layout_cases.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qor {
namespace {

TEST(ContourBackendRandom, EveryLayoutPassesTheOracle) {
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    const test::RandomLayoutCase c = test::random_layout_case(seed, 3);
    gui::ExperimentalContourBackendRequest request;
    request.shapes = c.shapes;
    request.sheet_w = c.sheet_w;
    request.max_length = c.max_length;
    request.gap = c.gap;
    request.max_sheets = 2;
    request.default_rotations = c.rotations;
    const gui::ExperimentalContourBackendResult answer = calculate_experimental_contour_native_backend(request, {});
    ASSERT_TRUE(answer.ok) << answer.error << "\n" << test::describe_case(c);
    const VectorNestingResult& layout = answer.layout;
    const std::vector<test::OracleShape> shapes = test::oracle_shapes(c.shapes);
    const auto faults = test::layout_faults(shapes, test::oracle_layout(layout, shapes, true),
                                            test::contour_request_limits(request, layout));
    ASSERT_TRUE(faults.empty()) << test::describe_faults(faults) << test::describe_case(c);
  }
}

}  // namespace
}  // namespace qor
