#pragma once

// 64-bit FNV-1a: the checksum of the mask files and the quick hash of cache
// keys, stage hashes and the window's signatures. `h` lets a caller hash in
// pieces or from a start value of its own.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qor {

inline constexpr std::uint64_t kFnv1a64Basis = 0xcbf29ce484222325ull;
inline constexpr std::uint64_t kFnv1a64Prime = 0x100000001b3ull;
// The start value of the cache keys and signatures: their own, so that they
// never collide with plain FNV-1a checksums of the same bytes.
inline constexpr std::uint64_t kFnv1a64SeededStart = 0x14650fb0739d0383ull;

inline std::uint64_t fnv1a64(const std::uint8_t* data, std::size_t n, std::uint64_t h = kFnv1a64Basis) {
  for (std::size_t i = 0; i < n; ++i) {
    h ^= data[i];
    h *= kFnv1a64Prime;
  }
  return h;
}

// One whole 64-bit value in one step, as the signatures fold numbers.
constexpr std::uint64_t fnv1a64_word(std::uint64_t h, std::uint64_t word) { return (h ^ word) * kFnv1a64Prime; }

// The bytes of `text`, from kFnv1a64SeededStart unless `h` says otherwise.
inline std::uint64_t fnv1a_hash_seeded(std::string_view text, std::uint64_t h = kFnv1a64SeededStart) {
  return fnv1a64(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), h);
}

}  // namespace qor
