// Whole garment-like jobs of 99 copies through the contour backend, every
// layout checked by the layout oracle: a 22 in strip, rotations 0 and 180, no
// gap, one sheet; the designs as drawn and as an alpha trace gives them
// (every side cut into pieces of 0.15 in, each point off by up to 0.01 in).
#include "nesting/contour/contour_backend.h"
#include "support/contour_layout_checks.h"
#include "support/random_layout_cases.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace qor {
namespace {

void expect_sound(const test::RandomLayoutCase& c) {
  gui::ExperimentalContourBackendRequest request;
  request.shapes = c.shapes;
  request.sheet_w = c.sheet_w;
  request.max_length = c.max_length;
  request.gap = c.gap;
  request.max_sheets = 1;
  request.default_rotations = c.rotations;
  const gui::ExperimentalContourBackendResult answer = calculate_experimental_contour_native_backend(request, {});
  ASSERT_TRUE(answer.ok) << answer.error << "\n" << test::describe_case(c);
  const std::vector<test::OracleShape> shapes = test::oracle_shapes(c.shapes);
  const auto faults = test::layout_faults(shapes, test::oracle_layout(answer.layout, shapes, true),
                                          test::contour_request_limits(request, answer.layout));
  EXPECT_TRUE(faults.empty()) << test::describe_faults(faults) << test::describe_case(c);
}

TEST(ContourBackendGarmentSlow, NinetyNineCopiesPassTheOracle) {
  for (std::uint32_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE(seed);
    const test::RandomLayoutCase c = test::garment_like_case(seed);
    expect_sound(c);
    expect_sound(test::traced_case(c, 0.15, 0.01));
  }
}

}  // namespace
}  // namespace qor
