#pragma once
// Peak resident memory of the benchmark process (Linux): read from
// /proc/self/status and reset to the current size between runs (Linux 4.0
// on), so that several runs in one process each get their own peak.

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace qor::bench {

inline void reset_peak_rss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

inline std::uint64_t status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::strtoull(line.c_str() + prefix.size(), nullptr, 10);
  }
  return 0;
}

inline std::uint64_t peak_rss_kib() { return status_kib("VmHWM"); }
inline std::uint64_t current_rss_kib() { return status_kib("VmRSS"); }

}  // namespace qor::bench
