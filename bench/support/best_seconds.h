#pragma once
// Best-of-N wall time of a callable, shared by the micro benchmarks.

#include <algorithm>
#include <chrono>
#include <functional>

#include "best_ms.h"
#include "smoke.h"

namespace qor::bench {

inline double best_seconds(int runs, const std::function<void()>& f) {
  double best = 1e30;
  if (smoke_run()) runs = std::min(runs, 1);
  for (int i = 0; i < runs; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace qor::bench
