#pragma once
// The validity check's verdict on a benchmark's layout: the layout oracle of
// the tests (every ring where its placement says, on the sheet, apart by the
// gap, every copy placed once, the sheet limit kept). Prints
// "<name>_oracle_faults <count> count" and the first fault on stderr.

#include "metric_line.h"
#include "support/layout_oracle.h"

#include <cstdio>
#include <string>
#include <vector>

namespace qor::bench {

inline std::size_t print_oracle_verdict(const std::string& name, const std::vector<test::OracleShape>& shapes,
                                        const test::OracleLayout& layout, const test::OracleLimits& limits) {
  const std::vector<std::string> faults = test::layout_faults(shapes, layout, limits);
  print_metric((name + "_oracle_faults").c_str(), static_cast<double>(faults.size()), "count");
  if (!faults.empty()) std::fprintf(stderr, "%s: %s\n", name.c_str(), faults.front().c_str());
  return faults.size();
}

}  // namespace qor::bench
