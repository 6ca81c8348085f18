#pragma once
// The best time of a few runs of one operation, in milliseconds: each run
// times only `op`, after a fresh `setup`.

#include <algorithm>
#include <chrono>
#include <functional>

#include "smoke.h"

namespace qor::bench {

inline double best_ms(int runs, const std::function<void()>& setup, const std::function<void()>& op) {
  double best = 1e30;
  if (smoke_run()) runs = std::min(runs, 1);
  for (int i = 0; i < runs; ++i) {
    setup();
    const auto t0 = std::chrono::steady_clock::now();
    op();
    best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace qor::bench
