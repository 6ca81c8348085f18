// A grouped backend call of production size on two hardware threads.
#include "nesting/vector/internal/grouped_rows_backend.h"

#include "support/contour_layout_checks.h"
#include "support/grouped_layout_checks.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

TEST(GroupedRowsBackendSlow, TwentySourcesOfTwentyFiveCopiesOnTwoCores) {
  // Twenty shapes of 25 copies make 20 x 25 = 500 pieces, the count handed to the last check, so
  // the numbers must change together.
  gui::ExperimentalContourBackendRequest request = test::grouped_backend_request(test::sized_random_shapes(20, 25, 11));
  request.sheet_w = 23;
  request.max_length = 120;
  GroupedBackendOptions two;
  // The thread count is given explicitly, so the machine's own count is not what this call asks
  // for.
  two.hardware_threads = 2;
  const gui::ExperimentalContourBackendResult r = calculate_grouped_vector_rows_backend(request, {}, two);
  test::expect_sound_contour_answer(request, r, false, false);
  test::expect_sound_grouped_layout(request, r, 500);
}

}  // namespace
}  // namespace qor
