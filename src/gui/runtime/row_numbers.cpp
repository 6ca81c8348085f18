/*
 * Moves the counter to a larger number and ignores a smaller one.
 */
#include "gui/runtime/row_numbers.h"

#include <algorithm>
#include <limits>

namespace qor::gui::runtime {

void RowNumbers::move_past(std::uint64_t used) {
  // With the counter at 5, a used 9 moves it to 10 and a used 3 leaves it at 5.
  if (used != std::numeric_limits<std::uint64_t>::max()) next_ = std::max(next_, used + 1);
}

void RowNumbers::move_to(std::uint64_t next) { next_ = std::max(next_, next); }

}  // namespace qor::gui::runtime
