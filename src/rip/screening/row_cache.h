#pragma once

// Per-row helpers shared by the whole-plane and strip paths.

#include <cstdint>
#include <cstring>
#include <vector>

#include "rip/screening/simd.h"

namespace qor::row_detail {

// Device rows that read the same single source row with the same nearest
// row for the edge override produce the same levels; such rows are keyed so
// the level row is folded only once.
struct RowKey {
  std::int64_t source_row = -1;  // -1: this row blends several rows, no reuse
  std::int64_t edge_row = -1;
  bool operator==(const RowKey& o) const { return source_row == o.source_row && edge_row == o.edge_row; }
};

// Codes outside the kept white become 0 (the same as screening level 0).
// Sixteen dots at a time; the last few as the plain loop does them all.
inline void apply_keep(const std::uint8_t* keep, std::uint32_t width, std::uint8_t* codes) {
  std::uint32_t x = 0;
  for (v16u8 k, c; x + 16 <= width; x += 16) {
    vector_load(k, keep + x);
    vector_load(c, codes + x);
    c &= reinterpret_cast<v16u8>(k != 0);
    vector_store(codes + x, c);
  }
  for (; x < width; ++x) codes[x] = keep[x] != 0 ? codes[x] : 0;
}

// The nearest-column map is monotonic, so the device columns that read one
// source column form a run: runs[sc] .. runs[sc + 1].
inline std::vector<std::uint32_t> column_runs(const std::vector<std::uint32_t>& cols, std::uint32_t source_width) {
  std::vector<std::uint32_t> runs(static_cast<std::size_t>(source_width) + 1, 0);
  std::uint32_t x = 0;
  const auto n = static_cast<std::uint32_t>(cols.size());
  for (std::uint32_t sc = 0; sc <= source_width; ++sc) {
    while (x < n && cols[x] < sc) ++x;
    runs[sc] = x;
  }
  return runs;
}

// Calls f(source_column, first_device_column, end_device_column) for every
// flagged source column; unflagged stretches are skipped eight at a time.
template <class F>
void for_each_flagged_run(const std::uint8_t* flags, std::uint32_t source_width, const std::vector<std::uint32_t>& runs,
                          F&& f) {
  std::uint32_t sc = 0;
  while (sc < source_width) {
    if (sc + 8 <= source_width) {
      std::uint64_t word;
      std::memcpy(&word, flags + sc, 8);
      if (word == 0) {
        sc += 8;
        continue;
      }
    }
    if (flags[sc]) f(sc, runs[sc], runs[sc + 1]);
    ++sc;
  }
}

}  // namespace qor::row_detail
