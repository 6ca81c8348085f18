#pragma once

// Storage of the strip-sized planes of the choke analysis. Internal to the
// screening engine.

#include <cstddef>
#include <vector>

#include "platform/memory_advice.h"

namespace qor {

// `plane` as n copies of `value`. Fresh storage is advised for huge pages
// before its first touch: the planes are written whole, and faulting ~100 MB
// in base pages one by one cost more than the analysis itself. Storage large
// enough is reused as it is.
template <class T>
void assign_plane(std::vector<T>& plane, std::size_t n, T value) {
  if (plane.capacity() < n) {
    std::vector<T> fresh;
    fresh.reserve(n);
    advise_huge_pages(fresh.data(), n * sizeof(T));
    plane = std::move(fresh);
  }
  plane.assign(n, value);
}

}  // namespace qor
