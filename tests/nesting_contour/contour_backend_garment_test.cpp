// Garment-like jobs through the contour backend, every layout checked by the
// layout oracle: designs whose outlines have more points than the shape
// preparation keeps (a cog logo, a traced badge) beside plain ones, no gap,
// so the outline each part is placed by must hold the whole design.
#include "nesting/contour/contour_backend.h"
#include "support/contour_layout_checks.h"
#include "support/polygon_fixtures.h"
#include "support/random_layout_cases.h"
#include "support/vector_nesting_fixtures.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace qor {
namespace {

// A cog of 36 teeth 0.25 in deep, 3.2 in across, moved to start at the origin.
Polygon cog_logo() { return translate_polygon(test::gear_ring(36, 1.6, 0.25), 1.6, 1.6); }

// A round badge as an alpha trace gives it: 300 points, each off by up to 0.01 in.
Polygon traced_badge() {
  std::mt19937 gen(97);
  std::uniform_real_distribution<double> wobble(0.0, 0.02);
  Polygon ring;
  for (const PointD& p : test::circle_ring(300, 1.2, 1.21, 1.21)) ring.push_back({p.x + wobble(gen), p.y + wobble(gen)});
  return ring;
}

// Before the preparation grew a reduced outline to hold its design, cogs,
// badges and the shirt front printed over each other here (up to 0.016 in
// thick; 0.11 in on a garment-like job of 99 copies).
TEST(ContourBackendGarment, DetailedDesignsNeverOverlapWithoutAGap) {
  gui::ExperimentalContourBackendRequest request;
  request.shapes = {test::shape_of("cog", cog_logo(), 6), test::shape_of("badge", traced_badge(), 3),
                    test::shape_of("front", {{1.5, 0}, {6.5, 0}, {6.5, 5}, {8, 5.8}, {7.2, 7.5}, {5, 7.5}, {4, 6.8},
                                             {3, 7.5}, {0.8, 7.5}, {0, 5.8}, {1.5, 5}},
                                   1),
                    test::shape_of("label", test::rect_ring(1.6, 0.6), 4)};
  request.sheet_w = 22;
  request.max_length = 60;
  request.gap = 0;
  request.max_sheets = 1;
  request.default_rotations = {0, 180};
  const gui::ExperimentalContourBackendResult answer = test::checked_contour_backend(request, {});
  ASSERT_TRUE(answer.ok) << answer.error;
  EXPECT_TRUE(answer.layout.unplaced.empty());
}

}  // namespace
}  // namespace qor
