// The plain forms of resampling: one span as the integer formula, and the
// coverage edge of one pixel; what the row kernels are tested against.
#include "rip/screening/resample.h"

#include <algorithm>

namespace qor {

// Scans the neighbourhood directly, without the column masks of coverage_edge_row. A position
// outside the plane is no edge.
bool is_coverage_edge(const std::uint8_t* plane, std::uint32_t width, std::uint32_t height, std::uint32_t x,
                      std::uint32_t y) {
  if (plane == nullptr || width == 0 || height == 0 || x >= width || y >= height) return false;
  bool hi = false, lo = false;
  // At the borders the window shrinks instead of repeating pixels: in row 0 it covers rows 0 and
  // 1.
  const std::uint32_t y0 = y > 0 ? y - 1 : 0, y1 = std::min(y + 1, height - 1);
  const std::uint32_t x0 = x > 0 ? x - 1 : 0, x1 = std::min(x + 1, width - 1);
  for (std::uint32_t yy = y0; yy <= y1; ++yy) {
    for (std::uint32_t xx = x0; xx <= x1; ++xx) {
      const std::uint8_t v = plane[static_cast<std::size_t>(yy) * width + xx];
      hi |= v > 2;
      lo |= v <= 2;
    }
  }
  return hi && lo;
}

// Index j is read at j * stride, so 1 walks along a row and a row's width walks down a column.
std::uint64_t apply_fixed_span(const FixedSpan& s, const std::uint32_t* values, std::size_t stride) {
  if (s.span == 0) return 0;
  const std::uint32_t k = s.first, l = s.last;
  if (k == l) return values[k * stride];
  const std::uint64_t c = s.span;
  if (l == k + 1) {
    const std::uint64_t edge = static_cast<std::uint64_t>(l) << 24;
    // For a span from 1.75 to 2.25 over the values 100 and 201, both weights are 2^22 and the mean
    // 150.5 becomes 151.
    return ((edge - s.start) * values[k * stride] + values[l * stride] * (s.end - edge) + c / 2) / c;
  }
  std::uint64_t sum = 0;
  for (std::uint32_t j = k; j <= l; ++j) {
    const std::uint64_t lo = std::max<std::uint64_t>(s.start, static_cast<std::uint64_t>(j) << 24);
    const std::uint64_t hi = std::min<std::uint64_t>(s.end, static_cast<std::uint64_t>(j + 1) << 24);
    if (hi > lo) sum += values[j * stride] * (hi - lo);
  }
  // Half the span is added before dividing, which rounds halves up.
  return (sum + c / 2) / c;
}

}  // namespace qor
