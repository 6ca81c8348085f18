#pragma once

// Element-wise combination of two byte rows, 16 bytes at a time: written as a
// plain loop the optimiser keeps it scalar, since the two rows might overlap.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qor {

// to[i] = op(to[i], from[i]); op takes two bytes or two 16-byte vectors.
template <class Op>
void combine_byte_rows(std::uint8_t* to, const std::uint8_t* from, std::size_t n, Op op) {
  typedef std::uint8_t v16u8 __attribute__((vector_size(16)));
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    v16u8 a, b;
    std::memcpy(&a, to + i, 16);
    std::memcpy(&b, from + i, 16);
    a = op(a, b);
    std::memcpy(to + i, &a, 16);
  }
  for (; i < n; ++i) to[i] = static_cast<std::uint8_t>(op(to[i], from[i]));
}

}  // namespace qor
