#pragma once

// Element-wise combination of two byte rows, 16 bytes at a time: written as a
// plain loop the optimiser keeps it scalar, since the two rows might overlap.

#include <cstddef>
#include <cstdint>

#include "rip/screening/simd.h"

namespace qor {

// to[i] = op(to[i], from[i]); op takes two bytes or two 16-byte vectors.
template <class Op>
void combine_byte_rows(std::uint8_t* to, const std::uint8_t* from, std::size_t n, Op op) {
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    v16u8 a, b;
    vector_load(a, to + i);
    vector_load(b, from + i);
    a = op(a, b);
    vector_store(to + i, a);
  }
  for (; i < n; ++i) to[i] = static_cast<std::uint8_t>(op(to[i], from[i]));
}

}  // namespace qor
