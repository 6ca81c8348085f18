/*
 * Cuts the system clock to whole seconds; a clock change can move the result backwards.
 */
#include "core/unix_time.h"

#include <chrono>

namespace qor {

std::int64_t current_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace qor
