#pragma once

// The one vector style of the screening kernels: GCC vector types, which the
// compiler lowers to SSE2 on the baseline and to AVX2 inside a function built
// for it; loads and stores through memcpy, so rows need no alignment and may
// alias; and the one CPU check that picks a kernel built for more than the
// baseline. Each fast kernel keeps a plain reference beside it.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qor {

typedef std::uint8_t v16u8 __attribute__((vector_size(16)));
typedef std::int8_t v8s8 __attribute__((vector_size(8)));
typedef std::uint16_t v8u16 __attribute__((vector_size(16)));
typedef std::int16_t v8s16 __attribute__((vector_size(16)));
typedef std::int32_t v4s32 __attribute__((vector_size(16)));
typedef std::int32_t v8s32 __attribute__((vector_size(32)));
typedef std::uint32_t v8u32 __attribute__((vector_size(32)));
typedef double v4f64 __attribute__((vector_size(32)));
typedef double v8f64 __attribute__((vector_size(64)));

// Vectors go in and out by reference: a 32-byte vector passed by value would
// change the calling convention between baseline and AVX2 code.
template <class V>
inline void vector_load(V& v, const void* p) {
  std::memcpy(&v, p, sizeof(V));
}

template <class V>
inline void vector_store(void* p, const V& v) {
  std::memcpy(p, &v, sizeof(V));
}

// Whether any bit of the vector is set.
template <class V>
inline bool vector_any(const V& v) {
  std::uint64_t words[sizeof(V) / 8];
  std::memcpy(words, &v, sizeof(V));
  std::uint64_t any = 0;
  for (std::uint64_t word : words) any |= word;
  return any != 0;
}

// Two 8-lane 16-bit masks (compare results) as one 16-lane byte mask, kept in
// registers: stored as two halves and read back whole, it stalls.
inline v16u8 narrow_lane_masks(const v8s16& lo, const v8s16& hi) {
  const v8s8 a = __builtin_convertvector(lo, v8s8);
  const v8s8 b = __builtin_convertvector(hi, v8s8);
  return reinterpret_cast<v16u8>(__builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// True when this CPU runs AVX2 code; asked once.
inline bool cpu_has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

}  // namespace qor
