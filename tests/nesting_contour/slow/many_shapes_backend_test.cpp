// A search over 65 different shapes keeps no worker runs, so the final layout
// always comes from a run of its own.
#include "nesting/contour/contour_backend.h"
#include "support/contour_layout_checks.h"
#include "support/vector_nesting_fixtures.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

TEST(ContourBackendSlow, SixtyFiveShapesEvaluateTheWinnerAgain) {
  gui::ExperimentalContourBackendRequest r;
  r.shapes = test::random_contour_shapes(65, 1, 65);
  r.gap = 0.25;
  std::vector<std::string> lines;
  gui::ExperimentalContourBackendCallbacks c;
  c.log = [&lines](const std::string& line) { lines.push_back(line); };
  const gui::ExperimentalContourBackendResult result = test::checked_contour_backend(r, c);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_NE(result.summary.find("Final placement worker result=evaluated."), std::string::npos) << result.summary;
  bool ran = false;
  for (const std::string& line : lines) ran = ran || line.find("running final placement worker evaluation.") != std::string::npos;
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qor
