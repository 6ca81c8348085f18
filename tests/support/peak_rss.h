#pragma once

// The peak resident set of this test or benchmark process, for the cases
// that bound how much memory a road takes.

#include <cstdlib>
#include <fstream>
#include <string>

namespace qor::test {

// VmHWM of /proc/self/status in KiB; -1 when it cannot be read.
inline long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Starts the peak over from the current resident set.
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace qor::test
