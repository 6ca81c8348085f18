// BMP frames, our own reader. Uncompressed rows are read from the file as
// they are asked for; RLE bitmaps are expanded once into palette indices.
// Every offset and size comes from the file, so each one is checked against
// the file's length before it is used.

#include "imaging/wic/internal/wic_decode.h"
#include "imaging/wic/internal/wic_frame.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <vector>

namespace qor {
namespace {

using Rgba = std::array<std::uint8_t, 4>;

// Values of the header's compression field. The two bit-field kinds differ in read_layout by how
// many masks are read; afterwards is_bitfields treats them alike.
constexpr std::uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3, kAlphaBitfields = 6;

// Owns one descriptor for the life of a frame. Copying is deleted because two owners would close
// the same descriptor twice. A failed open is kept as a negative value for is_open to report.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;
  ~ReadOnlyFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool is_open() const { return fd_ >= 0; }
  // A failed fstat and an empty file both give 0, which read_layout rejects as too short for a
  // header.
  std::uint64_t size() const {
    struct stat st {};
    return ::fstat(fd_, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  }
  // All `n` bytes at `offset`, or false (read error, or the file ends first).
  bool read_at(std::uint8_t* out, std::size_t n, std::uint64_t offset) const {
    // pread may return fewer bytes than asked, so the loop advances until n reaches 0. A signal
    // before any data is retried, while a return of 0 means end of file and fails. On failure, out
    // may already hold some of the bytes.
    while (n > 0) {
      const ssize_t got = ::pread(fd_, out, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      out += got;
      n -= static_cast<std::size_t>(got);
      offset += static_cast<std::uint64_t>(got);
    }
    return true;
  }

 private:
  int fd_;
};

// Built byte by byte, so neither the host's byte order nor the alignment of p matters; header
// fields and packed pixels can be read in place.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) { return std::uint32_t{le16(p)} | std::uint32_t{le16(p + 2)} << 16; }

// One colour mask, widened to 8 bits by repeating its bits (5 bits abcde
// become abcdeabc), so full scale stays full scale.
class MaskChannel {
 public:
  explicit MaskChannel(std::uint32_t mask = 0) : mask_(mask) {
    if (mask == 0) return;
    // The field runs from the lowest to the highest set bit: mask 0x07E0 gives shift 5 and 6 bits.
    shift_ = std::countr_zero(mask);
    bits_ = std::bit_width(mask >> shift_);
    if (bits_ <= 8) {
      lut_.resize(std::size_t{1} << bits_);
      for (std::uint32_t v = 0; v < lut_.size(); ++v) {
        std::uint32_t r = 0;
        int have = 0;
        // Copies of v are appended until at least 8 bits exist, then the top 8 are kept. For 5
        // bits, v = 16 becomes 16 * 32 + 16 = 528 in 10 bits, and 528 >> 2 = 132; v = 31 gives
        // 1023 >> 2 = 255.
        while (have < 8) {
          r = (r << bits_) | v;
          have += bits_;
        }
        lut_[v] = static_cast<std::uint8_t>(r >> (have - 8));
      }
    }
  }
  bool present() const { return mask_ != 0; }
  std::uint8_t operator()(std::uint32_t px) const {
    if (mask_ == 0) return 0;
    const std::uint32_t v = (px & mask_) >> shift_;
    // Fields wider than 8 bits have no table and keep their top 8 bits, so a 10-bit 1023 becomes
    // 255.
    return bits_ <= 8 ? lut_[v] : static_cast<std::uint8_t>(v >> (bits_ - 8));
  }

 private:
  std::uint32_t mask_;
  int shift_ = 0;
  int bits_ = 0;
  std::vector<std::uint8_t> lut_;
};

// What read_layout has checked and BmpFrame relies on: data_offset lies within the file,
// stored_row * stride cannot overflow, and a palette, where there is one, has an entry for every
// index that bpp bits can express.
struct BmpLayout {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool top_down = false;
  std::uint16_t bpp = 0;
  std::uint32_t compression = kRgb;
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha; bit fields only
  double dpi_x = 0.0;
  double dpi_y = 0.0;
  std::vector<Rgba> palette;
  std::uint64_t data_offset = 0;
  std::uint64_t stride = 0;  // bytes per stored row (uncompressed)
};

bool is_bitfields(std::uint32_t c) { return c == kBitfields || c == kAlphaBitfields; }

// The file's headers, or nothing when they cannot be used.
std::optional<BmpLayout> read_layout(const ReadOnlyFile& file, std::uint64_t file_size) {
  // Room for the 14-byte file header, the largest accepted info header and 16 more bytes, so masks
  // that follow a 40-byte header arrive in the same read. A shorter file fills only head_len
  // bytes, and later checks compare against that.
  std::uint8_t head[14 + 124 + 16] = {};
  const std::size_t head_len = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, file_size));
  // 18 bytes are the least that include the info header's own size field at offset 14.
  if (head_len < 18 || !file.read_at(head, head_len, 0) || head[0] != 'B' || head[1] != 'M') return std::nullopt;
  const std::uint32_t off_bits = le32(head + 10);
  const std::uint32_t hsize = le32(head + 14);
  if (hsize != 12 && hsize != 40 && hsize != 52 && hsize != 56 && hsize != 108 && hsize != 124) return std::nullopt;
  if (14 + hsize > head_len) return std::nullopt;
  const std::uint8_t* h = head + 14;
  BmpLayout l;
  std::uint64_t palette_at = 14 + hsize;
  std::size_t entry_size = 4;
  std::uint32_t colours_used = 0;
  // The 12-byte header has 16-bit dimensions and 3-byte palette entries. It has no compression or
  // resolution fields, so the defaults stay: uncompressed, bottom-up, 0 dpi.
  if (hsize == 12) {
    l.width = le16(h + 4);
    l.height = le16(h + 6);
    l.bpp = le16(h + 10);
    entry_size = 3;
    if (l.bpp != 1 && l.bpp != 4 && l.bpp != 8 && l.bpp != 24) return std::nullopt;
  } else {
    const auto w = static_cast<std::int32_t>(le32(h + 4));
    const auto ht = static_cast<std::int32_t>(le32(h + 8));
    // A negative height marks rows stored top first. INT32_MIN is refused because its negation
    // does not fit in 32 bits.
    if (w < 0 || ht == INT32_MIN) return std::nullopt;
    l.width = static_cast<std::uint32_t>(w);
    l.top_down = ht < 0;
    l.height = static_cast<std::uint32_t>(ht < 0 ? -ht : ht);
    l.bpp = le16(h + 14);
    l.compression = le32(h + 16);
    const auto ppm_x = static_cast<std::int32_t>(le32(h + 24));
    const auto ppm_y = static_cast<std::int32_t>(le32(h + 28));
    // Pixels per metre to dots per inch: 2835 * 0.0254 is about 72. Zero or negative values become
    // 0, meaning none stated.
    l.dpi_x = ppm_x > 0 ? ppm_x * 0.0254 : 0.0;
    l.dpi_y = ppm_y > 0 ? ppm_y * 0.0254 : 0.0;
    colours_used = le32(h + 32);
    switch (l.compression) {
      case kRgb:
        if (l.bpp != 1 && l.bpp != 4 && l.bpp != 8 && l.bpp != 16 && l.bpp != 24 && l.bpp != 32) return std::nullopt;
        break;
      case kRle8:
      case kRle4:
        // RLE must match its own depth and be bottom-up, since expand_rle always flips the rows
        // and picks nibbles or bytes from the compression alone.
        if (l.bpp != (l.compression == kRle8 ? 8 : 4) || l.top_down) return std::nullopt;
        break;
      case kBitfields:
      case kAlphaBitfields:
        if (l.bpp != 16 && l.bpp != 32) return std::nullopt;
        break;
      default:  // embedded JPEG or PNG, and anything unknown
        return std::nullopt;
    }
    if (is_bitfields(l.compression)) {
      // A plain info header is followed by the masks; the later headers hold them.
      const std::size_t count = hsize >= 56 || l.compression == kAlphaBitfields ? 4 : 3;
      // With a 40-byte header the masks sit between header and palette, so three of them move the
      // palette from 54 to 66. Larger headers have the masks at the same offset 40 but inside
      // themselves, so nothing moves.
      if (hsize == 40) palette_at += 4 * count;
      if (14 + 40 + 4 * count > head_len) return std::nullopt;
      for (std::size_t i = 0; i < count; ++i) l.masks[i] = le32(h + 40 + 4 * i);
    }
  }
  if (l.bpp <= 8) {
    const std::uint32_t full = 1u << l.bpp;
    // A count of 0, or one at or above the full size, means a full palette. With 8 bpp, a palette
    // at 54 and pixels at 454, the cut below leaves (454 - 54) / 4 = 100 entries.
    std::uint64_t entries = colours_used > 0 && colours_used < full ? colours_used : full;
    // A pixel array that starts inside the palette cuts it short.
    if (off_bits > palette_at && off_bits < palette_at + entries * entry_size)
      entries = (off_bits - palette_at) / entry_size;
    if (palette_at + entries * entry_size > file_size) return std::nullopt;
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(entries * entry_size));
    if (!raw.empty() && !file.read_at(raw.data(), raw.size(), palette_at)) return std::nullopt;
    // Sized for every possible index and filled with opaque black, so pixels that point past the
    // stored entries are still valid lookups; the decoding loops do no bounds check of their own.
    l.palette.resize(full, Rgba{0, 0, 0, 255});
    for (std::size_t i = 0; i < entries; ++i) {
      const std::uint8_t* e = raw.data() + i * entry_size;
      l.palette[i] = {e[2], e[1], e[0], 255};
    }
    palette_at += entries * entry_size;
  }
  // A zero offset means the pixels directly follow the masks and palette.
  l.data_offset = off_bits != 0 ? off_bits : palette_at;
  // The upper bound also keeps file_size_ - data_offset in expand_rle from wrapping below zero.
  if (l.data_offset < 14 + hsize || l.data_offset > file_size) return std::nullopt;
  // Rows are padded to whole 32-bit units: 5 pixels at 24 bpp are 120 bits, (120 + 31) / 32 = 4
  // units, 16 bytes.
  l.stride = (std::uint64_t{l.width} * l.bpp + 31) / 32 * 4;
  if (l.stride != 0 && l.height > UINT64_MAX / l.stride) return std::nullopt;
  return l;
}

class BmpFrame final : public WicFrame {
 public:
  BmpFrame(std::unique_ptr<ReadOnlyFile> file, std::uint64_t file_size, BmpLayout layout)
      : file_(std::move(file)), file_size_(file_size), l_(std::move(layout)) {
    // 16-bit pixels without declared masks are 5-5-5 with the top bit ignored. Filling in masks
    // here lets both 16-bit kinds share put_masked.
    if (l_.compression == kRgb && l_.bpp == 16) l_.masks = {0x7C00, 0x03E0, 0x001F, 0};
    if (is_bitfields(l_.compression) || l_.bpp == 16) {
      for (int i = 0; i < 4; ++i) channels_[i] = MaskChannel(l_.masks[i]);
    }
  }

  std::uint32_t width() const override { return l_.width; }
  std::uint32_t height() const override { return l_.height; }
  // Only a declared alpha mask counts; a 32-bit BI_RGB file's fourth byte is padding.
  bool has_alpha() const override { return is_bitfields(l_.compression) && l_.masks[3] != 0; }
  double dpi_x() const override { return l_.dpi_x; }
  double dpi_y() const override { return l_.dpi_y; }
  // Rows are read from the file one by one (RLE data is expanded once).
  bool streams_rows() const override { return true; }

  // RLE frames are served from indices_, other frames by reading and converting one stored row at
  // a time. Both paths change members, so calls must not overlap. A false return can leave earlier
  // rows already written to the buffer.
  bool copy_pixels(const WicRect& r, std::uint32_t stride, std::uint32_t size, std::uint8_t* buffer) override {
    if (!wic_copy_fits(l_.width, l_.height, r, stride, size)) return false;
    if (l_.compression == kRle8 || l_.compression == kRle4) {
      // indices_ is filled only when expansion succeeds, so a failed attempt is repeated, not
      // remembered as an image.
      if (indices_.empty() && !expand_rle()) return false;
      for (std::uint32_t y = 0; y < r.height; ++y) {
        const std::uint8_t* s = indices_.data() + std::size_t{r.y + y} * l_.width + r.x;
        std::uint8_t* o = buffer + std::size_t{y} * stride;
        for (std::uint32_t x = 0; x < r.width; ++x, o += 4) std::copy_n(l_.palette[s[x]].data(), 4, o);
      }
      return true;
    }
    // The stored bytes that hold columns [x, x + width).
    const std::uint64_t first_byte = std::uint64_t{r.x} * l_.bpp / 8;
    // Rounded up to a whole byte. At 4 bpp, x = 3 and width = 2 cover bits 12 to 19, so bytes 1
    // and 2 are read and convert_row skips one pixel in the first.
    const std::uint64_t end_byte = ((std::uint64_t{r.x} + r.width) * l_.bpp + 7) / 8;
    row_.resize(static_cast<std::size_t>(end_byte - first_byte));
    for (std::uint32_t y = 0; y < r.height; ++y) {
      const std::uint32_t image_row = r.y + y;
      // Bottom-up files store the last image row first: with height 10, image row 0 is stored row
      // 9.
      const std::uint64_t stored_row = l_.top_down ? image_row : l_.height - 1 - image_row;
      const std::uint64_t at = l_.data_offset + stored_row * l_.stride + first_byte;
      // Subtracting instead of adding avoids overflow. Only the bytes needed are tested, so a file
      // lacking the padding of its final row still decodes.
      if (at > file_size_ || row_.size() > file_size_ - at) return false;  // pixel data ends early
      if (!file_->read_at(row_.data(), row_.size(), at)) return false;
      convert_row(row_.data(), r.x, r.width, buffer + std::size_t{y} * stride);
    }
    return true;
  }

 private:
  void convert_row(const std::uint8_t* s, std::uint32_t x0, std::uint32_t n, std::uint8_t* o) const {
    switch (l_.bpp) {
      case 1:
      case 4:
      case 8: {
        const unsigned bpp = l_.bpp, per_byte = 8 / bpp, mask = (1u << bpp) - 1;
        const std::uint32_t skip = x0 % per_byte;  // pixels before x0 in the first byte
        for (std::uint32_t i = 0; i < n; ++i, o += 4) {
          const std::uint32_t p = skip + i;
          // The leftmost pixel occupies the highest bits. At 4 bpp pixel 0 has shift 4 and pixel 1
          // shift 0; at 1 bpp pixel 9 is in byte 1 with shift 6.
          const unsigned shift = 8 - bpp * (p % per_byte + 1);
          std::copy_n(l_.palette[(s[p / per_byte] >> shift) & mask].data(), 4, o);
        }
        break;
      }
      case 24:
        for (std::uint32_t i = 0; i < n; ++i, s += 3, o += 4) {
          o[0] = s[2];
          o[1] = s[1];
          o[2] = s[0];
          o[3] = 255;
        }
        break;
      case 32:
        // Stored order is blue, green, red, padding. The fourth byte is dropped and alpha forced
        // to 255, in agreement with has_alpha.
        if (!is_bitfields(l_.compression)) {
          for (std::uint32_t i = 0; i < n; ++i, s += 4, o += 4) {
            o[0] = s[2];
            o[1] = s[1];
            o[2] = s[0];
            o[3] = 255;
          }
          break;
        }
        for (std::uint32_t i = 0; i < n; ++i, s += 4, o += 4) put_masked(le32(s), o);
        break;
      default:  // 16
        for (std::uint32_t i = 0; i < n; ++i, s += 2, o += 4) put_masked(le16(s), o);
        break;
    }
  }

  void put_masked(std::uint32_t px, std::uint8_t* o) const {
    for (int c = 0; c < 3; ++c) o[c] = channels_[c](px);
    // An absent channel evaluates to 0, which would make the pixel transparent, so a missing alpha
    // mask must be turned into 255 here.
    o[3] = channels_[3].present() ? channels_[3](px) : 255;
  }

  // Expands the RLE stream into one palette index per pixel. Pixels that
  // delta or early end-of-line escapes skip keep index 0.
  bool expand_rle() {
    const std::uint64_t pixels = std::uint64_t{l_.width} * l_.height;
    // A few RLE bytes can stand for a huge image, so the file's length does not bound this
    // allocation; the pixel cap does, and it is tested first.
    if (pixels > kWicDecodePixelCap) return false;
    const std::uint64_t avail = file_size_ - l_.data_offset;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(avail));
    if (!data.empty() && !file_->read_at(data.data(), data.size(), l_.data_offset)) return false;
    std::vector<std::uint8_t> idx(static_cast<std::size_t>(pixels), 0);
    const bool rle4 = l_.compression == kRle4;
    const std::uint64_t w = l_.width, h = l_.height;
    std::uint64_t x = 0, y = 0;  // y counts stored rows, bottom first
    // Writes outside the image are dropped but x still advances, so an overlong row or a delta
    // past the edge cannot touch other memory. The flip makes row 0 of idx the top row, which is
    // why copy_pixels needs none.
    auto put = [&](std::uint8_t v) {
      if (x < w && y < h) idx[static_cast<std::size_t>((h - 1 - y) * w + x)] = v;
      ++x;
    };
    std::size_t p = 0;
    bool ended = false;
    // Ends at the end-of-bitmap escape or once y passes the last row, so a missing end marker
    // after a final end-of-line is accepted. Running out of data before that is a failure.
    while (!ended && y < h) {
      if (data.size() - p < 2) return false;  // pixel data ends early
      const std::uint8_t n = data[p], c = data[p + 1];
      p += 2;
      if (n > 0) {
        // Clips the run to the row, then adds the rest to x. With w = 10, x = 8 and n = 5, two
        // pixels are written and x ends at 13.
        const std::uint64_t run = std::min<std::uint64_t>(n, x < w ? w - x : 0);
        // An RLE4 run alternates the two nibbles, high first: c = 0x3A gives 3, 10, 3 and so on.
        for (std::uint64_t i = 0; i < run; ++i) put(rle4 ? (i % 2 ? c & 0x0F : c >> 4) : c);
        x += n - run;
        continue;
      }
      switch (c) {
        case 0:
          x = 0;
          ++y;
          break;
        case 1: ended = true; break;
        // Delta: moves right and towards the image's top without writing. The position may leave
        // the image; put and the loop condition handle that.
        case 2:
          if (data.size() - p < 2) return false;
          x += data[p];
          y += data[p + 1];
          p += 2;
          break;
        default: {
          // Literal pixels, c being 3 or more, padded to an even byte count. Five RLE4 pixels take
          // 3 bytes and occupy 4.
          const std::size_t bytes = rle4 ? (c + 1u) / 2 : c;
          const std::size_t padded = bytes + (bytes % 2);
          if (data.size() - p < bytes) return false;
          for (unsigned i = 0; i < c; ++i) {
            const std::uint8_t b = data[p + (rle4 ? i / 2 : i)];
            put(rle4 ? (i % 2 ? b & 0x0F : b >> 4) : b);
          }
          // The literal bytes were checked above, but the pad byte may be missing at the very end
          // of the data, so the step is clamped to keep data.size() - p from wrapping.
          p += std::min(padded, data.size() - p);
          break;
        }
      }
    }
    indices_ = std::move(idx);
    return true;
  }

  std::unique_ptr<ReadOnlyFile> file_;
  // Length taken at open time, against which pixel offsets are checked.
  std::uint64_t file_size_;
  BmpLayout l_;
  std::array<MaskChannel, 4> channels_;
  // Scratch for one stored row's bytes, kept between calls to reuse its allocation.
  std::vector<std::uint8_t> row_;
  // RLE images only: one palette index per pixel, top row first, with no row padding.
  std::vector<std::uint8_t> indices_;
};

}  // namespace

// Only headers and palette are read here, so truncated or damaged pixel data shows up later as
// copy_pixels returning false. The frame takes over the open file and closes it when destroyed; on
// a throw it is closed at once.
std::unique_ptr<WicFrame> open_bmp_frame(const std::string& path) {
  auto file = std::make_unique<ReadOnlyFile>(path);
  if (!file->is_open()) throw std::runtime_error("WIC cannot open: " + path);
  const std::uint64_t size = file->size();
  std::optional<BmpLayout> layout = read_layout(*file, size);
  if (!layout) throw std::runtime_error("WIC cannot open: " + path);
  return std::make_unique<BmpFrame>(std::move(file), size, std::move(*layout));
}

}  // namespace qor
