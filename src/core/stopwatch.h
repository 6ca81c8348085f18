#pragma once

// Time taken since a start on the steady clock. Safe from any thread.

#include <chrono>
#include <cstdint>

namespace qor {

// Milliseconds from `start` to now on the steady clock, truncated toward zero.
std::int64_t elapsed_ms_since(std::chrono::steady_clock::time_point start);
// The same count for unsigned statistics: 0 when `start` lies ahead of now.
std::uint64_t whole_ms_since(std::chrono::steady_clock::time_point start);
// Nanoseconds from `start` to now on the steady clock.
std::int64_t elapsed_ns_since(std::chrono::steady_clock::time_point start);

}  // namespace qor
