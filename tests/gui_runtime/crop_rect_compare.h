#pragma once

// Comparison and printing of the nester's crop record, which has neither of
// its own, for the expectations of crop tests.

#include "nesting/nesting_records.h"

#include <ostream>

namespace qor {

inline bool operator==(const CropRect& a, const CropRect& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

inline std::ostream& operator<<(std::ostream& out, const CropRect& r) {
  return out << "{" << r.x << ", " << r.y << ", " << r.width << ", " << r.height << "}";
}

}  // namespace qor
