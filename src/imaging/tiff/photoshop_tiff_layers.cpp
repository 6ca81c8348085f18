/*
 * Rebuilds an interleaved RGBA image from the layer data Photoshop keeps in a TIFF tag, for a
 * single layer that covers the whole canvas. The parser walks the tagged blocks to the first layer
 * block, checks the layer record field by field, then calls the channel decoder once per channel
 * entry. The two share a byte position that the decoder moves forward, so channels have to be
 * decoded in stored order. A value outside this narrow shape gives false and leaves the caller's
 * image as it was, while a size product that overflows throws.
 */
#include "imaging/tiff/internal/photoshop_tiff_layers.h"

#include "imaging/tiff/internal/tiff_internal.h"

#include <array>
#include <cstring>
#include <map>
#include <optional>

namespace qor {
namespace {

constexpr char kHeader[] = "Adobe Photoshop Document Data Block";  // 35 chars + NUL
constexpr std::size_t kHeaderSize = sizeof kHeader;                  // 36
// Being larger than kHeaderSize, this keeps both the header comparison and the first size - pos
// subtraction in the parser within the value.
constexpr std::size_t kMinValueSize = 49;

// Reads numbers in the byte order of the block being parsed, never past `end`.
struct Reader {
  // Reads are checked against `end` alone, so whoever builds a Reader must keep `end` at or below
  // v.size().
  const std::vector<std::uint8_t>& v;
  std::size_t pos;
  std::size_t end;
  bool little;

  // Testing pos <= end first stops end - pos from wrapping, and comparing the remainder with n
  // avoids a pos + n that could overflow.
  bool has(std::size_t n) const { return pos <= end && end - pos >= n; }
  bool uint(std::size_t n, std::uint64_t& out) {
    if (!has(n)) return false;
    out = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t b = v[pos + i];
      // Bytes 01 02 give 0x0201 when little-endian and 0x0102 otherwise.
      out |= little ? (b << (8 * i)) : (b << (8 * (n - 1 - i)));
    }
    pos += n;
    return true;
  }
  bool u8(std::uint8_t& out) {
    std::uint64_t x;
    if (!uint(1, x)) return false;
    out = static_cast<std::uint8_t>(x);
    return true;
  }
  bool u16(std::uint16_t& out) {
    std::uint64_t x;
    if (!uint(2, x)) return false;
    out = static_cast<std::uint16_t>(x);
    return true;
  }
  bool i16(std::int16_t& out) {
    std::uint16_t x;
    if (!u16(x)) return false;
    out = static_cast<std::int16_t>(x);
    return true;
  }
  bool u32(std::uint32_t& out) {
    std::uint64_t x;
    if (!uint(4, x)) return false;
    out = static_cast<std::uint32_t>(x);
    return true;
  }
  bool i32(std::int32_t& out) {
    std::uint32_t x;
    if (!u32(x)) return false;
    out = static_cast<std::int32_t>(x);
    return true;
  }
  // A four-character code; little-endian blocks store it reversed.
  bool code(const char* expected) {
    if (!has(4)) return false;
    bool ok = true;
    for (std::size_t i = 0; i < 4; ++i) {
      const char want = little ? expected[3 - i] : expected[i];
      if (static_cast<char>(v[pos + i]) != want) ok = false;
    }
    // The position moves on even after a mismatch, so the block walk can still read the length of
    // a block it is about to skip.
    pos += 4;
    return ok;
  }
};

bool matches(const std::vector<std::uint8_t>& v, std::size_t pos, const char* text) {
  return std::memcmp(v.data() + pos, text, 4) == 0;
}

}  // namespace

// entry.length counts the two-byte compression code as well as the data. pos advances only on
// success, by the bytes consumed, but plane may already be overwritten when the result is false.
bool decode_photoshop_tiff_layer_channel(const std::vector<std::uint8_t>& value, std::size_t& pos,
                                         std::size_t limit, const PhotoshopLayerChannelEntry& entry,
                                         std::uint32_t width, std::uint32_t height, bool little_endian,
                                         bool wide, std::vector<std::uint8_t>& plane) {
  if (entry.length < 2 || pos > limit || limit - pos < entry.length) return false;
  const std::size_t channel_end = pos + static_cast<std::size_t>(entry.length);
  Reader r{value, pos, channel_end, little_endian};
  std::uint16_t compression = 0;
  if (!r.u16(compression)) return false;
  const std::uint64_t pixels = tiff_checked_mul(width, height, "Photoshop TIFF layer channel");
  plane.assign(static_cast<std::size_t>(pixels), 0);
  if (compression == 0) {
    if (!r.has(static_cast<std::size_t>(pixels))) return false;
    std::memcpy(plane.data(), value.data() + r.pos, static_cast<std::size_t>(pixels));
    r.pos += static_cast<std::size_t>(pixels);
  } else if (compression == 1) {
    std::vector<std::uint64_t> counts(height);
    // The byte counts of all rows come before the first row's data, so the table is read whole;
    // wide blocks use four bytes per count instead of two.
    for (auto& c : counts) {
      if (!r.uint(wide ? 4 : 2, c)) return false;
      if (c > channel_end - r.pos) return false;
    }
    for (std::uint32_t j = 0; j < height; ++j) {
      const std::uint64_t row_at = tiff_checked_mul(j, width, "Photoshop TIFF layer row");
      if (!r.has(static_cast<std::size_t>(counts[j]))) return false;
      const std::size_t row_end = r.pos + static_cast<std::size_t>(counts[j]);
      std::size_t in = r.pos;
      std::size_t out = 0;
      while (in < row_end && out < width) {
        // PackBits: n from 0 to 127 copies n + 1 literal bytes, -1 to -127 repeats the next byte 1
        // - n times, and -128 does nothing. With width 5, FE 07 01 08 09 gives 07 07 07 and then
        // 08 09.
        const auto n = static_cast<std::int8_t>(value[in++]);
        if (n >= 0) {
          const std::size_t run = static_cast<std::size_t>(n) + 1;
          if (row_end - in < run || width - out < run) return false;
          std::memcpy(plane.data() + row_at + out, value.data() + in, run);
          in += run;
          out += run;
        } else if (n != -128) {
          const std::size_t run = static_cast<std::size_t>(1 - n);
          if (in >= row_end || width - out < run) return false;
          std::memset(plane.data() + row_at + out, value[in++], run);
          out += run;
        }
      }
      // A row must fill the width exactly and use up its byte count exactly; otherwise the next
      // row would start at the wrong byte.
      if (out != width || in != row_end) return false;
      r.pos = row_end;
    }
  } else {
    return false;  // ZIP and anything newer
  }
  if (r.pos > channel_end) return false;
  pos = r.pos;
  return true;
}

bool parse_photoshop_tiff_layers(const std::vector<std::uint8_t>& value, const TiffMeta& meta,
                                 std::vector<std::uint8_t>& rgba) {
  if (value.size() < kMinValueSize || std::memcmp(value.data(), kHeader, kHeaderSize) != 0) return false;

  // Find the first "Layr" block.
  std::size_t pos = kHeaderSize;
  std::optional<std::size_t> block_start;
  std::size_t block_end = 0;
  bool little = false;
  bool wide = false;
  while (true) {
    // Twelve bytes are the signature, the block code and a 32-bit length. The longer 64-bit length
    // is bounds-checked by the Reader.
    if (value.size() - pos < 12) return false;
    bool le = false, is64 = false;
    // The signature fixes byte order and length width for the whole block: reversed spelling means
    // little-endian, and the 64 variants widen the length. This first case needs neither flag.
    if (matches(value, pos, "8BIM")) {
    } else if (matches(value, pos, "8B64")) {
      is64 = true;
    } else if (matches(value, pos, "MIB8")) {
      le = true;
    } else if (matches(value, pos, "46B8")) {
      le = is64 = true;
    } else {
      return false;
    }
    Reader r{value, pos + 4, value.size(), le};
    const bool is_layer = r.code("Layr");
    std::uint64_t length = 0;
    if (!r.uint(is64 ? 8 : 4, length)) return false;
    if (length > value.size() - r.pos) return false;
    if (is_layer) {
      block_start = r.pos;
      block_end = r.pos + static_cast<std::size_t>(length);
      little = le;
      wide = is64;
      break;
    }
    std::size_t next = r.pos + static_cast<std::size_t>(length);
    // Odd-sized blocks are followed by a pad byte: data at 48 with length 5 ends at 53, so the
    // next block starts at 54.
    if (length % 2) ++next;
    if (next > value.size()) return false;
    pos = next;
  }

  Reader r{value, *block_start, block_end, little};
  std::int16_t layers = 0;
  // The sign is ignored here; 1 and -1 both stand for a single layer.
  if (!r.i16(layers) || (layers != 1 && layers != -1)) return false;
  std::int32_t top, left, bottom, right;
  if (!r.i32(top) || !r.i32(left) || !r.i32(bottom) || !r.i32(right)) return false;
  // The layer must match the canvas exactly, because the planes are later copied pixel for pixel
  // with no offset or clipping.
  if (top != 0 || left != 0 || static_cast<std::int64_t>(bottom) != meta.height ||
      static_cast<std::int64_t>(right) != meta.width)
    return false;
  std::uint16_t channel_count = 0;
  if (!r.u16(channel_count) || channel_count < 1 || channel_count > 16) return false;
  std::vector<PhotoshopLayerChannelEntry> entries(channel_count);
  for (auto& e : entries)
    if (!r.i16(e.id) || !r.uint(wide ? 8 : 4, e.length)) return false;
  if (!r.code("8BIM") || !r.code("norm")) return false;
  std::uint8_t opacity = 0, skip = 0;
  if (!r.u8(opacity) || opacity != 255) return false;
  if (!r.u8(skip) || !r.u8(skip) || !r.u8(skip)) return false;
  std::uint32_t extra = 0;
  if (!r.u32(extra) || !r.has(extra)) return false;
  // With just one layer record, the channel data starts directly after its extra data.
  r.pos += extra;

  std::map<int, std::vector<std::uint8_t>> planes;
  std::size_t at = r.pos;
  // Unwanted channels are decoded too, since the position of the next channel is known only once
  // this one has been consumed. If an id repeats, the later plane replaces the earlier one.
  for (const auto& e : entries) {
    std::vector<std::uint8_t> plane;
    if (!decode_photoshop_tiff_layer_channel(value, at, block_end, e, meta.width, meta.height, little, wide, plane))
      return false;
    if (e.id >= -1 && e.id <= 2) planes[e.id] = std::move(plane);
  }

  const std::uint64_t pixels = tiff_checked_mul(meta.width, meta.height, "Photoshop TIFF layer pixels");
  // Id -1 is the transparency plane; it is required along with the three colours because alpha is
  // what the caller wants restored.
  for (int id : {-1, 0, 1, 2}) {
    auto it = planes.find(id);
    if (it == planes.end() || it->second.size() != pixels) return false;
  }
  const std::uint64_t bytes = tiff_checked_mul(pixels, 4, "Photoshop TIFF RGBA output");
  std::vector<std::uint8_t> out(static_cast<std::size_t>(bytes));
  const auto& red = planes[0];
  const auto& green = planes[1];
  const auto& blue = planes[2];
  const auto& alpha = planes[-1];
  for (std::size_t i = 0; i < pixels; ++i) {
    out[4 * i] = red[i];
    out[4 * i + 1] = green[i];
    out[4 * i + 2] = blue[i];
    out[4 * i + 3] = alpha[i];
  }
  rgba = std::move(out);
  return true;
}

}  // namespace qor
