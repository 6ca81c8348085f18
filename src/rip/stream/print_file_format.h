#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

// Per-board description of a print file, computed before every header is
// written. kind 0 is the 48-byte Hoson header, kind 1 the 84-byte BYHX one.
struct PrintFileLayout {
  std::uint32_t kind = 0;
  std::uint32_t header_bytes = 48;
  std::uint32_t slot_count = 5;
  std::uint32_t bits_per_dot = 2;
  std::uint32_t extra = 0;        // Hoson word 9; passes on BYHX (written at word 11)
  std::uint32_t board_word = 0;   // BYHX word 13
  std::uint32_t stride_alignment = 4;
};

inline constexpr std::uint32_t kHosonMagic = 0x5555u;
inline constexpr std::uint32_t kByhxMagic = 0x58485942u;  // "BYHX" little-endian
inline constexpr std::uint32_t kHosonHeaderBytes = 48;
inline constexpr std::uint32_t kByhxHeaderBytes = 84;

// Layout for a board (0 Hoson, 1 BYHX) and head (0 i3200, 1 i1600, 2 xp600);
// requested_slots is the slot count the channel map asks for. Values outside
// the tables read as Hoson / i3200. Throws std::overflow_error
// "HosonWriter channel slot count overflow" past 32 bits.
PrintFileLayout make_print_file_layout(std::int32_t device_board, std::int32_t print_head,
                                       std::uint32_t passes, std::uint64_t requested_slots);

// Bytes per slot per row: ceil(width / 4) rounded up to the layout's alignment.
// Throws std::overflow_error "HosonWriter stride alignment overflow".
std::uint32_t print_file_stride(const PrintFileLayout& layout, std::uint32_t width);

// stride * slot_count. Throws std::overflow_error "HosonWriter stride cycle_len overflow".
std::uint32_t print_file_cycle_len(std::uint32_t stride, std::uint32_t slot_count);

// The header bytes (layout.header_bytes long), all words little-endian.
std::vector<std::uint8_t> encode_print_file_header(const PrintFileLayout& layout,
                                                   std::uint32_t x_dpi, std::uint32_t y_dpi,
                                                   std::uint32_t passes, std::uint32_t width,
                                                   std::uint32_t height, std::uint32_t stride);

// What a print file's header says, and whether its body has the size it implies.
struct PrintFileHeaderInfo {
  std::string path;
  std::int64_t file_size = 0;
  std::uint64_t expected_body_bytes = 0;
  std::uint64_t actual_body_bytes = 0;
  std::uint32_t header_bytes = kHosonHeaderBytes;
  bool decoded = false;
  bool body_size_ok = false;
  std::uint32_t magic = 0;
  std::uint32_t x_dpi = 0;
  std::uint32_t y_dpi = 0;
  std::uint32_t stride = 0;
  std::uint32_t height = 0;
  std::uint32_t width = 0;
  std::uint32_t version = 0;
  std::uint32_t slot_count = 0;
  std::uint32_t bits_per_dot = 0;
  std::uint32_t extra = 0;
  std::uint32_t word10 = 0;
  std::uint32_t word11 = 0;
  std::string error;
};

// Reads and decodes the header of a print file; problems land in error.
PrintFileHeaderInfo read_print_file_header(const std::string& path);

}  // namespace qor
