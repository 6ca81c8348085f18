#pragma once

// Per-row helpers shared by the whole-plane and strip paths.

#include <cstdint>
#include <cstring>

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
inline void apply_keep(const std::uint8_t* keep, std::uint32_t width, std::uint8_t* codes) {
  for (std::uint32_t x = 0; x < width; ++x) codes[x] = keep[x] != 0 ? codes[x] : 0;
}

}  // namespace qor::row_detail
