/*
 * Fixes the byte layout and the naming of mask files for both writer and reader. The header is
 * packed field by field at set offsets, and decode_header mirrors encode_header, so an offset
 * changed in one must change in the other. Decoding judges only the magic; MaskCache compares the
 * versions, sizes and checksum itself.
 */
#pragma once

// Layout of the blue-noise mask files ("BMSK"). Header-only so that the
// build-time generator in tools/ writes exactly what MaskCache reads.

#include "core/fnv1a.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace qor::mask_format {

// The fields end at byte 28 and the checksum fills bytes 48 to 55; the 20 bytes between are
// reserved.
inline constexpr std::size_t kHeaderSize = 56;
inline constexpr std::uint32_t kFormatVersion = 5;
inline constexpr char kMagic[4] = {'B', 'M', 'S', 'K'};
inline constexpr std::uint64_t kMaxPayloadBytes = 536870912ull;  // 512 MiB

inline constexpr std::uint64_t kFnvOffsetBasis = kFnv1a64Basis;
// The payload checksum.
using qor::fnv1a64;

struct Header {
  std::uint32_t format_version = kFormatVersion;
  std::uint32_t tile_w = 0;
  std::uint32_t tile_h = 0;
  std::uint32_t n_masks = 0;
  float sigma = 0.0f;
  std::uint32_t set_version = 0;
  // Covers the payload only, not the header fields.
  std::uint64_t payload_fnv1a64 = 0;
};

namespace detail {
inline void put_u32(std::uint8_t* p, std::uint32_t v) {
  // Shifting makes the byte order independent of the host: 0x01020304 is stored as 04 03 02 01.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t get_u32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
  return v;
}
}  // namespace detail

// Little-endian 56-byte header; reserved bytes are zero.
inline void encode_header(const Header& h, std::uint8_t out[kHeaderSize]) {
  // Clears the reserved bytes, which nothing below writes.
  std::memset(out, 0, kHeaderSize);
  std::memcpy(out, kMagic, 4);
  detail::put_u32(out + 4, h.format_version);
  detail::put_u32(out + 8, h.tile_w);
  detail::put_u32(out + 12, h.tile_h);
  detail::put_u32(out + 16, h.n_masks);
  std::uint32_t sigma_bits = 0;
  // Copying the bits brings the float back exactly, which the equality test on sigma in MaskCache
  // needs.
  std::memcpy(&sigma_bits, &h.sigma, 4);
  detail::put_u32(out + 20, sigma_bits);
  detail::put_u32(out + 24, h.set_version);
  detail::put_u32(out + 48, static_cast<std::uint32_t>(h.payload_fnv1a64));
  detail::put_u32(out + 52, static_cast<std::uint32_t>(h.payload_fnv1a64 >> 32));
}

// False when the magic is wrong; the fields are returned as stored.
inline bool decode_header(const std::uint8_t in[kHeaderSize], Header& h) {
  // On a wrong magic h is left untouched.
  if (std::memcmp(in, kMagic, 4) != 0) return false;
  h.format_version = detail::get_u32(in + 4);
  h.tile_w = detail::get_u32(in + 8);
  h.tile_h = detail::get_u32(in + 12);
  h.n_masks = detail::get_u32(in + 16);
  const std::uint32_t sigma_bits = detail::get_u32(in + 20);
  std::memcpy(&h.sigma, &sigma_bits, 4);
  h.set_version = detail::get_u32(in + 24);
  h.payload_fnv1a64 = static_cast<std::uint64_t>(detail::get_u32(in + 48)) |
                      (static_cast<std::uint64_t>(detail::get_u32(in + 52)) << 32);
  return true;
}

// "bnmask_v5_1024x1024_m6_sg15.bin": sigma x 10 in single precision, truncated.
inline std::string file_name(std::uint32_t set_version, std::uint32_t tile_w, std::uint32_t tile_h,
                             std::uint32_t n_masks, float sigma) {
  // Sigma 1.5 gives 15, and so does 1.58, so different sets can share a name and the header has to
  // tell them apart.
  const float scaled = sigma * 10.0f;
  const long long sg = static_cast<long long>(std::trunc(scaled));
  return "bnmask_v" + std::to_string(set_version) + "_" + std::to_string(tile_w) + "x" +
         std::to_string(tile_h) + "_m" + std::to_string(n_masks) + "_sg" + std::to_string(sg) +
         ".bin";
}

}  // namespace qor::mask_format
