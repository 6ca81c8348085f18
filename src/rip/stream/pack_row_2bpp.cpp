#include "rip/stream/pack_row_2bpp.h"

#include <cstring>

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

}  // namespace

void pack_row_2bpp(const std::uint8_t* codes, std::uint8_t* block, std::uint32_t width,
                   std::uint32_t stride) {
  std::uint32_t x = 0;
  std::uint8_t* out = block;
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
