#pragma once
// The validity check's verdict on a benchmark's layout: the layout oracle of
// the tests (every ring where its placement says, on the sheet, apart by the
// gap, every copy placed once, the sheet limit kept). Prints
// "<name>_oracle_faults <count> count" and the first faults on stderr.

#include "metric_line.h"
#include "support/layout_oracle.h"

#include <cstdio>
#include <string>
#include <vector>

namespace qor::bench {

inline constexpr std::size_t kShownFaults = 40;

inline std::size_t print_oracle_verdict(const std::string& name, const std::vector<std::string>& faults) {
  print_metric((name + "_oracle_faults").c_str(), static_cast<double>(faults.size()), "count");
  for (std::size_t k = 0; k < faults.size() && k < kShownFaults; ++k) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), faults[k].c_str());
  }
  return faults.size();
}

inline std::size_t print_oracle_verdict(const std::string& name, const std::vector<test::OracleShape>& shapes,
                                        const test::OracleLayout& layout, const test::OracleLimits& limits) {
  return print_oracle_verdict(name, test::layout_faults(shapes, layout, limits));
}

}  // namespace qor::bench
