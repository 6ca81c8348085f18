/*
 * Measures time since a steady-clock start, unaffected by wall-clock changes.
 */
#include "core/stopwatch.h"

#include <algorithm>

namespace qor {

std::int64_t elapsed_ms_since(std::chrono::steady_clock::time_point start) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start);
  // Division drops the fraction: 1,999,999 ns is 1 ms.
  return static_cast<std::int64_t>(ns.count() / 1'000'000);
}

std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point start) {
  // A start in the future gives 0; a negative value cast to unsigned would become huge.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed_ms_since(start), 0));
}

std::int64_t elapsed_ns_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace qor
