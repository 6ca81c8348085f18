/*
 * Lays out the header of a print file for a board and head, writes it as little-endian 32-bit
 * words, and reads it back to judge whether the body has the right size. A writer needs the layout
 * first, then the stride derived from it, then the cycle length; the encoder takes layout and
 * stride together. Encoder and reader hold the word positions separately, so a word moved in one
 * must move in the other. The size functions throw on overflow, while the reader reports problems
 * in the error field of its result.
 */
#include "rip/stream/print_file_format.h"

#include <cerrno>
#include <cstring>
#include <limits>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor {

namespace {

// Sizes are computed in 64 bits and compared with this before they are narrowed, so an overflow
// throws instead of wrapping.
constexpr std::uint64_t kU32Max = std::numeric_limits<std::uint32_t>::max();

// The position counts words, not bytes: word 9 covers bytes 36 to 39. The vector must already be
// long enough, since nothing here grows it or checks the index.
void put_word(std::vector<std::uint8_t>& out, std::size_t word, std::uint32_t value) {
  const std::size_t at = word * 4;
  out[at + 0] = static_cast<std::uint8_t>(value);
  out[at + 1] = static_cast<std::uint8_t>(value >> 8);
  out[at + 2] = static_cast<std::uint8_t>(value >> 16);
  out[at + 3] = static_cast<std::uint8_t>(value >> 24);
}

std::uint32_t get_word(const std::uint8_t* bytes, std::size_t word) {
  const std::uint8_t* p = bytes + word * 4;
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Owns the descriptor, so the early returns of the reader close it too. Copying is disabled
// because two owners would close the same descriptor twice.
class ReadFd {
 public:
  explicit ReadFd(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ReadFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  ReadFd(const ReadFd&) = delete;
  ReadFd& operator=(const ReadFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Loops because read may deliver less than asked. An interrupted call is repeated; end of file and
// a read error both end the loop, so the caller sees just a short count.
std::size_t read_up_to(int fd, std::uint8_t* buf, std::size_t want) {
  std::size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(fd, buf + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace

PrintFileLayout make_print_file_layout(std::int32_t device_board, std::int32_t print_head,
                                       std::uint32_t passes, std::uint64_t requested_slots) {
  PrintFileLayout layout;  // Hoson defaults: 48-byte header, 2 bits, alignment 4
  if (device_board == 1) {
    layout.kind = 1;
    layout.header_bytes = kByhxHeaderBytes;
    layout.slot_count = 5;  // the BYHX board always takes five slots
    layout.extra = passes;
    layout.board_word = 768;
    layout.stride_alignment = 1;
    return layout;
  }
  std::uint64_t minimum = 5;
  if (print_head == 1) {
    layout.extra = 4;
  } else if (print_head == 2) {
    layout.extra = 0;
    layout.stride_alignment = 8;
    minimum = 7;
  } else {
    layout.extra = passes;
  }
  // The head's minimum is a floor, not a fixed count: on head 2 a request for 6 slots gives 7, and
  // a request for 9 stays 9.
  const std::uint64_t slots = requested_slots > minimum ? requested_slots : minimum;
  if (slots > kU32Max) throw std::overflow_error("HosonWriter channel slot count overflow");
  layout.slot_count = static_cast<std::uint32_t>(slots);
  return layout;
}

std::uint32_t print_file_stride(const PrintFileLayout& layout, std::uint32_t width) {
  // Four 2-bit dots fit in a byte. A width of 1001 packs into 251 bytes, which becomes 252 at
  // alignment 4, 256 at alignment 8 and stays 251 at alignment 1.
  const std::uint64_t packed = (static_cast<std::uint64_t>(width) + 3) / 4;
  // An alignment of zero counts as 1, which keeps the division below defined.
  const std::uint64_t align = layout.stride_alignment == 0 ? 1 : layout.stride_alignment;
  const std::uint64_t stride = (packed + align - 1) / align * align;
  if (stride > kU32Max) throw std::overflow_error("HosonWriter stride alignment overflow");
  return static_cast<std::uint32_t>(stride);
}

std::uint32_t print_file_cycle_len(std::uint32_t stride, std::uint32_t slot_count) {
  const std::uint64_t cycle = static_cast<std::uint64_t>(stride) * slot_count;
  if (cycle > kU32Max) throw std::overflow_error("HosonWriter stride cycle_len overflow");
  return static_cast<std::uint32_t>(cycle);
}

std::vector<std::uint8_t> encode_print_file_header(const PrintFileLayout& layout,
                                                   std::uint32_t x_dpi, std::uint32_t y_dpi,
                                                   std::uint32_t passes, std::uint32_t width,
                                                   std::uint32_t height, std::uint32_t stride) {
  // Zero filling gives a value to the words not set below: 6, 10 and 11 in the Hoson header; 8,
  // 10, 12 and 14 to 20 in the BYHX one.
  std::vector<std::uint8_t> out(layout.header_bytes, 0);
  if (layout.kind == 1) {
    put_word(out, 0, kByhxMagic);
    put_word(out, 1, 3);  // format version
    put_word(out, 2, width);
    put_word(out, 3, height);
    put_word(out, 4, layout.slot_count);
    put_word(out, 5, layout.bits_per_dot);
    put_word(out, 6, x_dpi);
    put_word(out, 7, y_dpi);
    put_word(out, 9, stride);
    put_word(out, 11, passes);
    put_word(out, 13, layout.board_word);
  } else {
    put_word(out, 0, kHosonMagic);
    put_word(out, 1, x_dpi);
    put_word(out, 2, y_dpi);
    put_word(out, 3, stride);
    put_word(out, 4, height);
    put_word(out, 5, width);
    put_word(out, 7, layout.slot_count);
    put_word(out, 8, layout.bits_per_dot);
    put_word(out, 9, layout.extra);
  }
  return out;
}

PrintFileHeaderInfo read_print_file_header(const std::string& path) {
  PrintFileHeaderInfo info;
  info.path = path;

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    info.file_size = -1;
    info.error = std::string("cannot stat file: ") + std::strerror(errno);
    return info;
  }
  info.file_size = static_cast<std::int64_t>(st.st_size);

  ReadFd fd(path);
  if (fd.get() < 0) {
    info.error = "cannot open file: " + std::string(std::strerror(errno));
    return info;
  }
  // Sized for the larger header so that one read serves both kinds. In a Hoson file the bytes past
  // 48 belong to the body and are not decoded.
  std::uint8_t head[kByhxHeaderBytes] = {};
  const std::size_t got = read_up_to(fd.get(), head, sizeof head);
  if (got < kHosonHeaderBytes) {
    info.error = "file is smaller than 48-byte header";
    return info;
  }

  // The first word alone picks the word table. A value other than the BYHX one is decoded as
  // Hoson, and magic keeps it for the caller to inspect.
  info.magic = get_word(head, 0);
  if (info.magic == kByhxMagic) {
    if (got < kByhxHeaderBytes) {
      info.error = "file is smaller than 84-byte BYHX header";
      return info;
    }
    info.header_bytes = kByhxHeaderBytes;
    info.version = get_word(head, 1);
    info.width = get_word(head, 2);
    info.height = get_word(head, 3);
    info.slot_count = get_word(head, 4);
    info.bits_per_dot = get_word(head, 5);
    info.x_dpi = get_word(head, 6);
    info.y_dpi = get_word(head, 7);
    // The encoder leaves word 8 at zero for BYHX; the passes it wrote come back through word11.
    info.extra = get_word(head, 8);
    info.stride = get_word(head, 9);
  } else {
    info.version = get_word(head, 6);
    info.width = get_word(head, 5);
    info.height = get_word(head, 4);
    info.slot_count = get_word(head, 7);
    info.bits_per_dot = get_word(head, 8);
    info.x_dpi = get_word(head, 1);
    info.y_dpi = get_word(head, 2);
    info.extra = get_word(head, 9);
    info.stride = get_word(head, 3);
  }
  info.word10 = get_word(head, 10);
  info.word11 = get_word(head, 11);
  // Set before the size check, so a header with an overflowing body size still counts as decoded
  // although error is filled.
  info.decoded = true;

  std::uint64_t expected = 0;
  // The first product of two 32-bit values fits in 64 bits; the slot count can push it over.
  // Stride 252, height 1000 and 5 slots give 1260000 body bytes.
  if (__builtin_mul_overflow(static_cast<std::uint64_t>(info.stride), info.height, &expected) ||
      __builtin_mul_overflow(expected, static_cast<std::uint64_t>(info.slot_count), &expected)) {
    info.expected_body_bytes = std::numeric_limits<std::uint64_t>::max();
    info.error = "expected body size overflows 64-bit range";
  } else {
    info.expected_body_bytes = expected;
  }
  const std::uint64_t size = static_cast<std::uint64_t>(info.file_size);
  // Checked before subtracting, because the unsigned difference would wrap to a huge size for a
  // file shorter than its header.
  const bool long_enough = size >= info.header_bytes;
  info.actual_body_bytes = long_enough ? size - info.header_bytes : 0;
  info.body_size_ok =
      info.error.empty() && long_enough && info.actual_body_bytes == info.expected_body_bytes;
  return info;
}

}  // namespace qor
