#pragma once

// Row-parallel runner: splits [0, n) into contiguous chunks, runs chunk 0 on
// the calling thread and the others on threads started for this call only,
// joins them all and rethrows the first failure (lowest chunk index).

#include "core/signal_stack.h"

#include <cstdint>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

namespace qor {

// Chunk i of t over n rows: [i * n / t, (i + 1) * n / t).
inline std::pair<std::uint32_t, std::uint32_t> row_chunk(std::uint32_t n, std::uint32_t t, std::uint32_t i) {
  const std::uint64_t first = static_cast<std::uint64_t>(i) * n / t;
  const std::uint64_t end = static_cast<std::uint64_t>(i + 1) * n / t;
  return {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end)};
}

// body(first_row, end_row, worker_index).
template <class Body>
void parallel_for_rows(std::uint32_t n, std::uint32_t threads, Body&& body) {
  const std::uint32_t t = threads < n ? threads : n;
  if (t <= 1) {
    body(std::uint32_t{0}, n, std::uint32_t{0});
    return;
  }
  std::vector<std::exception_ptr> errors(t);
  auto run = [&](std::uint32_t i) {
    try {
      const auto [first, end] = row_chunk(n, t, i);
      body(first, end, i);
    } catch (...) {
      errors[i] = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(t - 1);
  std::uint32_t started = 1;
  try {
    for (; started < t; ++started) {
      workers.emplace_back([&run, started] {
        ensure_alternate_signal_stack();
        run(started);
      });
    }
  } catch (...) {
    // A thread that cannot start leaves its chunk to this thread, after the
    // chunks of the threads that did start are under way.
  }
  run(0);
  for (std::uint32_t i = started; i < t; ++i) run(i);
  for (auto& w : workers) w.join();
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}

}  // namespace qor
