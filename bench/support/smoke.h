#pragma once

// Smoke runs of the benchmarks: ctest (label "bench-smoke") runs every
// benchmark program once with ZELVO_BENCH_SMOKE set, to prove it runs to its
// end; the program then uses tiny sizes and single runs, and its figures mean
// nothing.

#include <cstdlib>

namespace qor::bench {

inline bool smoke_run() {
  const char* v = std::getenv("ZELVO_BENCH_SMOKE");
  return v != nullptr && *v != '\0' && *v != '0';
}

// `full` in a real run, `tiny` in a smoke run.
template <class T>
T full_or_smoke(T full, T tiny) {
  return smoke_run() ? tiny : full;
}

}  // namespace qor::bench
