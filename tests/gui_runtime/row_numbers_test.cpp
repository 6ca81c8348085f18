// The runtime's numbers only move forward: what is read back from saved state
// never makes the counter give a number already given.

#include "gui/runtime/row_numbers.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace qor::gui::runtime {
namespace {

TEST(RowNumbers, ReadsBackMoveTheCounterOnlyPastWhatIsInUse) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t start;
    std::uint64_t used;  // move_past
    std::uint64_t next;  // move_to
    std::uint64_t expected;
  };
  const Case cases[] = {
      {1, 0, 0, 1},        // nothing in use
      {5, 9, 0, 10},       // a number in use ahead of the counter
      {12, 3, 7, 12},      // both behind: the counter stays
      {5, 2, 20, 20},      // a saved next number ahead
      {5, kMax, 0, 5},     // the largest number names none: no wrap to 0
      {kMax - 1, kMax - 2, 0, kMax - 1},
  };
  for (const Case& c : cases) {
    RowNumbers numbers;
    numbers.reset(c.start);
    numbers.move_past(c.used);
    numbers.move_to(c.next);
    EXPECT_EQ(numbers.next(), c.expected) << c.start << " " << c.used << " " << c.next;
  }

  RowNumbers numbers;
  EXPECT_EQ(numbers.take(), 1u);
  EXPECT_EQ(numbers.take_pair(), 2u);  // a job and its output: 2 and 3
  EXPECT_EQ(numbers.take(), 4u);
}

}  // namespace
}  // namespace qor::gui::runtime
