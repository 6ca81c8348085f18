/*
 * Walks a PNG file chunk by chunk and returns a text for the first damage it meets, or an empty
 * string when it finds none. Each chunk's checksum is verified while IDAT data runs through one
 * inflater that counts its output and discards it. The header fields give the number of bytes that
 * output must reach, and the two are compared after IEND, since a compressed stream that merely
 * stops short raises no error while it is fed.
 */
#include "imaging/png/png_damage.h"

#include "imaging/internal/zlib_inflate_stream.h"

#include <zlib.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <vector>

namespace qor {
namespace {

constexpr std::array<unsigned char, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
// Size of both the read buffer and the inflate buffer, so a chunk's declared length does not
// decide how much is read at once.
constexpr std::size_t kBlock = 1u << 18;

// The cast comes before the shift because a byte of 0x80 or more moved up 24 bits would overflow
// int.
std::uint32_t big_endian_32(const unsigned char* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}

// Bytes of the filtered image data the header promises: a filter byte and the
// packed samples for every row of every pass.
std::uint64_t expected_image_bytes(std::uint32_t width, std::uint32_t height, int channels, int bit_depth,
                                   bool interlaced) {
  // Adding 7 rounds up to whole bytes: 10 one-bit pixels give (10 + 7) / 8 = 2.
  const auto row_bytes = [&](std::uint64_t w) { return (w * static_cast<std::uint64_t>(channels * bit_depth) + 7) / 8; };
  if (!interlaced) return static_cast<std::uint64_t>(height) * (1 + row_bytes(width));
  // Adam7: start and step of columns and rows of each pass.
  constexpr int kX0[7] = {0, 4, 0, 2, 0, 1, 0}, kDx[7] = {8, 8, 4, 4, 2, 2, 1};
  constexpr int kY0[7] = {0, 0, 4, 0, 2, 0, 1}, kDy[7] = {8, 8, 8, 4, 4, 2, 2};
  std::uint64_t total = 0;
  for (int pass = 0; pass < 7; ++pass) {
    // Rounds up the count of columns from the pass's start: width 10 in the second pass gives (10
    // - 4 + 8 - 1) / 8 = 1, column 4. The comparison stops the unsigned subtraction from wrapping
    // on narrow images.
    const std::uint64_t w = width > static_cast<std::uint32_t>(kX0[pass]) ? (width - kX0[pass] + kDx[pass] - 1) / kDx[pass] : 0;
    const std::uint64_t h =
        height > static_cast<std::uint32_t>(kY0[pass]) ? (height - kY0[pass] + kDy[pass] - 1) / kDy[pass] : 0;
    // A pass without columns or rows has no filter bytes either, so it adds nothing.
    if (w != 0 && h != 0) total += h * (1 + row_bytes(w));
  }
  return total;
}

// Samples per pixel; a palette image (3) stores one index. The 0 for an unknown type makes the
// caller report a damaged header.
int channels_of(int color_type) {
  switch (color_type) {
    case 0: return 1;
    case 2: return 3;
    case 3: return 1;
    case 4: return 2;
    case 6: return 4;
    default: return 0;
  }
}

// All IDAT chunks form a single zlib stream, so one object keeps the inflate state from one feed
// to the next.
class IdatInflater {
 public:
  // Feeds compressed bytes; false when zlib calls them corrupt.
  bool feed(const unsigned char* data, std::size_t size) {
    if (!stream_.ok()) return false;
    z_stream& z = stream_.z();
    if (ended_) return true;  // data after the stream's end is ignored, as the decoder does
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    while (z.avail_in != 0 && !ended_) {
      z.next_out = scratch_.data();
      z.avail_out = static_cast<uInt>(scratch_.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      // avail_out is what remained unused, so the difference is what this call wrote; the next
      // call overwrites it.
      produced_ += scratch_.size() - z.avail_out;
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return false;
      } else if (rc == Z_BUF_ERROR && z.avail_out != 0) {
        // No progress despite free output space means zlib needs more input, so the loop waits for
        // the next feed instead of spinning.
        break;
      }
    }
    return true;
  }
  std::uint64_t produced() const { return produced_; }

 private:
  ZlibInflateStream stream_;
  bool ended_ = false;
  std::uint64_t produced_ = 0;
  std::vector<unsigned char> scratch_ = std::vector<unsigned char>(kBlock);
};

}  // namespace

std::string png_damage_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return "cannot open the file";
  const std::string ends_early = "damaged PNG: the data ends early";
  std::array<unsigned char, 8> head{};
  // A file shorter than the signature, even an empty one, counts as ending early.
  if (!in.read(reinterpret_cast<char*>(head.data()), head.size())) return ends_early;
  if (head != kPngSignature) return "not a PNG file";

  IdatInflater inflater;
  std::vector<unsigned char> block(kBlock);
  bool header_seen = false;
  std::uint64_t expected = 0;
  for (bool first = true;; first = false) {
    unsigned char chunk_head[8];
    if (!in.read(reinterpret_cast<char*>(chunk_head), 8)) return ends_early;
    const std::uint32_t length = big_endian_32(chunk_head);
    const std::uint32_t type = big_endian_32(chunk_head + 4);
    if (length > 0x7FFFFFFFu) return "damaged PNG: a chunk has an impossible length";
    constexpr std::uint32_t kIhdr = 0x49484452u, kIdat = 0x49444154u, kIend = 0x49454E44u;
    if (first && type != kIhdr) return "damaged PNG: the header is missing";
    // The PNG checksum covers the type and the data but not the length, so it starts at the fifth
    // byte.
    uLong crc = crc32(0L, chunk_head + 4, 4);
    std::vector<unsigned char> ihdr;
    for (std::uint32_t left = length; left != 0;) {
      const std::size_t take = left < kBlock ? left : kBlock;
      if (!in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(take))) return ends_early;
      crc = crc32(crc, block.data(), static_cast<uInt>(take));
      // Inflating happens while the chunk is being read, so corrupt image data is reported ahead
      // of a checksum mismatch.
      if (type == kIdat && !inflater.feed(block.data(), take)) return "damaged PNG: the image data is corrupt";
      if (type == kIhdr) ihdr.insert(ihdr.end(), block.data(), block.data() + take);
      left -= static_cast<std::uint32_t>(take);
    }
    unsigned char stored[4];
    if (!in.read(reinterpret_cast<char*>(stored), 4)) return ends_early;
    if (big_endian_32(stored) != static_cast<std::uint32_t>(crc)) return "damaged PNG: a checksum does not match";
    if (type == kIhdr) {
      // Byte 8 of the 13 is the bit depth, 9 the colour type and 12 the interlace method.
      if (ihdr.size() != 13) return "damaged PNG: the header is damaged";
      const std::uint32_t width = big_endian_32(ihdr.data());
      const std::uint32_t height = big_endian_32(ihdr.data() + 4);
      const int channels = channels_of(ihdr[9]);
      if (width == 0 || height == 0 || channels == 0 || ihdr[8] == 0) return "damaged PNG: the header is damaged";
      expected = expected_image_bytes(width, height, channels, ihdr[8], ihdr[12] != 0);
      header_seen = true;
    }
    // Reading stops here, so bytes after IEND are not examined.
    if (type == kIend) break;
  }
  if (!header_seen) return "damaged PNG: the header is missing";
  // Compressed data beyond the rows is harmless to the decoder; too little is not.
  if (inflater.produced() < expected) return ends_early;
  return {};
}

}  // namespace qor
