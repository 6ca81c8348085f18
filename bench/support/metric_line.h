#pragma once
// One result line of a micro benchmark: "name value unit", the value with
// four significant digits.

#include <cstdio>

namespace qor::bench {

inline void print_metric(const char* name, double value, const char* unit) {
  std::printf("%s %.4g %s\n", name, value, unit);
}

}  // namespace qor::bench
