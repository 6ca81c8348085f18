#pragma once

// 64-bit FNV-1a: the checksum of the mask files and the quick hash of cache
// keys and stage hashes. `h` lets a caller hash in pieces or from a start
// value of its own.

#include <cstddef>
#include <cstdint>

namespace qor {

inline constexpr std::uint64_t kFnv1a64Basis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnv1a64Prime = 0x100000001b3ull;

inline std::uint64_t fnv1a64(const std::uint8_t* data, std::size_t n, std::uint64_t h = kFnv1a64Basis) {
  for (std::size_t i = 0; i < n; ++i) {
    h ^= data[i];
    h *= kFnv1a64Prime;
  }
  return h;
}

}  // namespace qor
