#include "rip/stream/internal/pack_row_2bpp.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qor {

namespace {

// Eight codes loaded as one little-endian word become two packed bytes: after
// masking, code j sits at bit 8j; the four shifts move codes 0..3 (and 4..7 in
// the upper half) to bit pairs 6, 4, 2, 0 without touching each other.
inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline std::uint16_t pack8(const std::uint8_t* p) {
  const std::uint64_t x = load_le64(p) & 0x0303030303030303ull;
  const std::uint64_t t = (x << 6) | (x >> 4) | (x >> 14) | (x >> 24);
  return static_cast<std::uint16_t>((t & 0xFFu) | ((t >> 24) & 0xFF00u));
}

inline std::uint8_t pack_tail(const std::uint8_t* p, std::uint32_t n) {
  std::uint8_t b = 0;
  for (std::uint32_t i = 0; i < n; ++i) b |= static_cast<std::uint8_t>((p[i] & 3u) << (6 - 2 * i));
  return b;
}

#if defined(__SSE2__)
// Sixteen codes become four packed bytes, one in the low byte of each 32-bit
// lane: pairs of codes merge within 16-bit lanes, pairs of pairs within 32-bit lanes.
inline __m128i pack16_lanes(const std::uint8_t* p) {
  const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(3));
  const __m128i pairs =
      _mm_or_si128(_mm_and_si128(_mm_slli_epi16(v, 2), _mm_set1_epi16(0x000C)), _mm_srli_epi16(v, 8));
  return _mm_or_si128(_mm_and_si128(_mm_slli_epi32(pairs, 4), _mm_set1_epi32(0xF0)),
                      _mm_srli_epi32(pairs, 16));
}

// 64 codes to 16 packed bytes.
inline void pack64(const std::uint8_t* p, std::uint8_t* out) {
  const __m128i lo = _mm_packs_epi32(pack16_lanes(p), pack16_lanes(p + 16));
  const __m128i hi = _mm_packs_epi32(pack16_lanes(p + 32), pack16_lanes(p + 48));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(lo, hi));
}
#endif

}  // namespace

void pack_row_2bpp(const std::uint8_t* codes, std::uint8_t* block, std::uint32_t width,
                   std::uint32_t stride) {
  std::uint32_t x = 0;
  std::uint8_t* out = block;
#if defined(__SSE2__)
  for (; x + 64 <= width; x += 64, out += 16) pack64(codes + x, out);
#endif
  for (; x + 8 <= width; x += 8, out += 2) {
    const std::uint16_t two = pack8(codes + x);
    out[0] = static_cast<std::uint8_t>(two);
    out[1] = static_cast<std::uint8_t>(two >> 8);
  }
  if (x + 4 <= width) {
    *out++ = pack_tail(codes + x, 4);
    x += 4;
  }
  if (x < width) *out++ = pack_tail(codes + x, width - x);
  const std::size_t used = static_cast<std::size_t>(out - block);
  if (used < stride) std::memset(out, 0, stride - used);
}

void pack_row_2bpp_reference(const std::uint8_t* codes, std::uint8_t* block, std::uint32_t width,
                             std::uint32_t stride) {
  std::memset(block, 0, stride);
  for (std::uint32_t x = 0; x < width; ++x) {
    block[x / 4] |= static_cast<std::uint8_t>((codes[x] & 3u) << (6 - 2 * (x % 4)));
  }
}

}  // namespace qor
