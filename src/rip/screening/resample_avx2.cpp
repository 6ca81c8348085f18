#include "rip/screening/resample_avx2.h"

#include "rip/screening/simd.h"

#include <immintrin.h>

namespace qor {
namespace {

// The lanes of `levels` that `picks` names (vpermd). GCC's
// __builtin_shuffle with a variable mask has no Clang counterpart; the
// intrinsic is the same instruction on both.
__attribute__((target("avx2"))) inline void permute_lanes(v8s32& out, const v8s32& levels, const v8s32& picks) {
  out = (v8s32)_mm256_permutevar8x32_epi32((__m256i)levels, (__m256i)picks);
}

}  // namespace

// Every product and sum is an integer (or half) below 2^53, which doubles
// hold exactly, so only the last multiply rounds, as in the scalar path's
// exact quotient; levels and quotients stay below 2^31. AVX2 brings no FMA, so
// each multiply and add rounds on its own, as there. The eight source levels
// of a period are one load, spread to the columns by permutes.
__attribute__((target("avx2"))) void periodic_columns_avx2(const std::int32_t* row, std::size_t periods,
                                                           std::uint32_t shift, std::uint32_t period,
                                                           const std::int32_t* pick0, const std::int32_t* pick1,
                                                           const double* w0, const double* w1, const double* bias,
                                                           const double* inv, std::uint32_t* out) {
  for (std::size_t g = 0; g < periods; ++g) {
    v8s32 levels;
    vector_load(levels, row + g * shift);
    std::uint32_t* o = out + g * period;
    for (std::uint32_t i = 0; i < period; i += 4) {
      v4s32 i0, i1;
      vector_load(i0, pick0 + i);
      vector_load(i1, pick1 + i);
      // Four picks widened to eight with zeros (the upper four are not read).
      v8s32 a8, b8;
      permute_lanes(a8, levels, __builtin_shufflevector(i0, v4s32{}, 0, 1, 2, 3, 4, 5, 6, 7));
      permute_lanes(b8, levels, __builtin_shufflevector(i1, v4s32{}, 0, 1, 2, 3, 4, 5, 6, 7));
      // Converted all eight and the low four kept: GCC then converts four
      // lanes in one instruction instead of two halves joined.
      const v8f64 a_all = __builtin_convertvector(a8, v8f64), b_all = __builtin_convertvector(b8, v8f64);
      const v4f64 a = __builtin_shufflevector(a_all, a_all, 0, 1, 2, 3);
      const v4f64 b = __builtin_shufflevector(b_all, b_all, 0, 1, 2, 3);
      v4f64 wa, wb, add, scale;
      vector_load(wa, w0 + i);
      vector_load(wb, w1 + i);
      vector_load(add, bias + i);
      vector_load(scale, inv + i);
      const v4f64 sum = (wa * a + wb * b) + add;
      vector_store(o + i, __builtin_convertvector(sum * scale, v4s32));
    }
  }
}

}  // namespace qor
