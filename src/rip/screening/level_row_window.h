#pragma once

// A row worker's window of horizontally resampled source rows, shared by the
// strip screening and the choke context build.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "rip/screening/resample.h"

namespace qor {

// Consecutive horizontally resampled source rows [first, first + count),
// kept by one row worker. Device rows read non-decreasing source rows, so the
// window only slides forward.
struct LevelRowWindow {
  std::vector<std::uint32_t>& data;
  std::uint32_t width;
  std::uint32_t first = 0;
  std::uint32_t count = 0;

  // Makes rows lo..hi present; resample(r, dst) fills source row r.
  template <class Resample>
  void hold(std::uint32_t lo, std::uint32_t hi, Resample&& resample) {
    if (count > 0 && lo >= first && lo < first + count) {
      const std::uint32_t drop = lo - first;
      if (drop > 0) {
        std::memmove(data.data(), data.data() + static_cast<std::size_t>(drop) * width,
                     sizeof(std::uint32_t) * static_cast<std::size_t>(count - drop) * width);
        count -= drop;
      }
    } else {
      count = 0;
    }
    first = lo;
    const std::uint32_t need = hi - lo + 1;
    if (data.size() < static_cast<std::size_t>(std::max(need, count)) * width)
      data.resize(static_cast<std::size_t>(std::max(need, count)) * width);
    for (; count < need; ++count) resample(first + count, data.data() + static_cast<std::size_t>(count) * width);
  }
  const std::uint32_t* row(std::uint32_t r) const { return data.data() + static_cast<std::size_t>(r - first) * width; }
};

// The same span over rows numbered from `base`: every weight is a difference
// of positions, so shifting them all leaves the arithmetic unchanged.
inline FixedSpan shifted_span(const FixedSpan& s, std::uint32_t base) {
  FixedSpan out = s;
  const std::uint64_t offset = static_cast<std::uint64_t>(base) << 24;
  out.first -= base;
  out.last -= base;
  out.start -= offset;
  out.end -= offset;
  return out;
}

}  // namespace qor
