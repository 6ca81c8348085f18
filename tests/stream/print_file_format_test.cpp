/*
 * Pins the byte format of print files from a row of dots up to a whole file. Rows of drop codes
 * are packed four dots to a byte and checked against hand-worked bytes and a reference packer.
 * Layouts are then checked for each board and head, since the header size, slot count and row
 * stride follow from them. Last, headers encoded from such a layout are written to temporary files
 * and read back, and damaged or absent files must be reported through the returned info, not by an
 * exception.
 */
#include "rip/stream/internal/pack_row_2bpp.h"
#include "rip/stream/print_file_format.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor {
namespace {

// The buffer starts as 0xEE, so a padding byte the packer fails to zero shows up in the
// comparison.
std::vector<std::uint8_t> pack(const std::vector<std::uint8_t>& codes, std::uint32_t stride) {
  std::vector<std::uint8_t> out(stride, 0xEE);
  pack_row_2bpp(codes.data(), out.data(), static_cast<std::uint32_t>(codes.size()), stride);
  return out;
}

// The first dot lands in the top two bits: codes 1, 2, 3, 0 give 01 10 11 00, which is 0x6C. Ten
// dots of 3 fill 20 bits, so the third byte is 0xF0 and the rest of the stride is zero.
TEST(PackRow2bpp, KnownBytes) {
  struct Case {
    std::vector<std::uint8_t> codes;
    std::uint32_t stride;
    std::vector<std::uint8_t> expected;
  };
  const std::vector<Case> cases = {
      {{3}, 1, {0xC0}},
      {{1, 2, 3, 0}, 1, {0x6C}},
      {std::vector<std::uint8_t>(10, 3), 8, {0xFF, 0xFF, 0xF0, 0, 0, 0, 0, 0}},
      {std::vector<std::uint8_t>(8, 1), 4, {0x55, 0x55, 0, 0}},
      {std::vector<std::uint8_t>(8, 2), 4, {0xAA, 0xAA, 0, 0}},
      // Only the low two bits of a code are stored.
      {{7, 4, 0xFE, 0x81, 5}, 2, {0xC9, 0x40}},
  };
  for (const auto& c : cases) EXPECT_EQ(pack(c.codes, c.stride), c.expected);
}

// Widths 1 to 70 cover every remainder of a 64-dot block, and the fixed seed makes a failure
// repeatable. Codes are full random bytes, so masking to two bits is compared too.
TEST(PackRow2bpp, MatchesReferenceForEveryTailLength) {
  std::mt19937 rng(42);
  for (std::uint32_t width = 1; width <= 70; ++width) {
    std::vector<std::uint8_t> codes(width);
    for (auto& c : codes) c = static_cast<std::uint8_t>(rng());
    // Rounds up to whole bytes and adds five of padding: width 5 gives 2 + 5 = 7.
    const std::uint32_t stride = (width + 3) / 4 + 5;
    // Different fills make a byte that both routines leave unwritten differ as well.
    std::vector<std::uint8_t> fast(stride, 0xEE), ref(stride, 0x11);
    pack_row_2bpp(codes.data(), fast.data(), width, stride);
    pack_row_2bpp_reference(codes.data(), ref.data(), width, stride);
    EXPECT_EQ(fast, ref) << "width " << width;
  }
}

// The passes argument is 6 throughout, so an `extra` of 4 or 0 comes from the head. Requests for 3
// and 12 slots on the same head show that 5 is a minimum there, not a fixed count.
TEST(PrintFileLayout, BoardsAndHeads) {
  struct Case {
    int board, head;
    std::uint64_t requested;
    std::uint32_t kind, header, slots, extra, board_word, align;
  };
  const Case cases[] = {
      {1, 0, 12, 1, 84, 5, 6, 768, 1},  // BYHX ignores the map's slot count
      {0, 0, 3, 0, 48, 5, 6, 0, 4},     // i3200: passes
      {0, 0, 12, 0, 48, 12, 6, 0, 4},
      {0, 1, 5, 0, 48, 5, 4, 0, 4},     // i1600: 4
      {0, 2, 5, 0, 48, 7, 0, 0, 8},     // xp600: at least 7 slots
      {0, 9, 5, 0, 48, 5, 6, 0, 4},     // unknown head reads as i3200
  };
  for (const auto& c : cases) {
    const auto l = make_print_file_layout(c.board, c.head, 6, c.requested);
    EXPECT_EQ(l.kind, c.kind);
    EXPECT_EQ(l.header_bytes, c.header);
    EXPECT_EQ(l.slot_count, c.slots);
    EXPECT_EQ(l.bits_per_dot, 2u);
    EXPECT_EQ(l.extra, c.extra);
    EXPECT_EQ(l.board_word, c.board_word);
    EXPECT_EQ(l.stride_alignment, c.align);
  }
}

// Ten dots need 20 bits, so 3 bytes, which alignments of 1, 4 and 8 turn into 3, 4 and 8. The
// widest row checks that rounding up does not wrap in 32 bits.
TEST(PrintFileLayout, StrideAndOverflow) {
  EXPECT_EQ(print_file_stride(make_print_file_layout(1, 0, 6, 5), 10), 3u);
  EXPECT_EQ(print_file_stride(make_print_file_layout(0, 0, 6, 5), 10), 4u);
  EXPECT_EQ(print_file_stride(make_print_file_layout(0, 1, 6, 5), 10), 4u);
  EXPECT_EQ(print_file_stride(make_print_file_layout(0, 2, 6, 5), 10), 8u);
  EXPECT_EQ(print_file_stride(make_print_file_layout(0, 2, 6, 5), 0xFFFFFFFFu), 1073741824u);
  try {
    // 2^32 slots is one more than a 32-bit count can hold.
    make_print_file_layout(0, 0, 6, 0x100000000ull);
    FAIL();
  } catch (const std::overflow_error& e) {
    EXPECT_STREQ(e.what(), "HosonWriter channel slot count overflow");
  }
  try {
    // 2^30 times 4 is 2^32, again just past the 32-bit range.
    print_file_cycle_len(1073741824u, 4);
    FAIL();
  } catch (const std::overflow_error& e) {
    EXPECT_STREQ(e.what(), "HosonWriter stride cycle_len overflow");
  }
}

// The stream closes on return, so the file is complete before a test reads it.
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The body size is stride times height times slots: 4 * 2 * 5 = 40.
TEST(ReadPrintFileHeader, DecodesBothHeadersAndChecksBodySize) {
  const auto dir = test::make_temp_dir("header");
  // Hoson: width 10, height 2, stride 4, 5 slots -> body 40.
  {
    const auto layout = make_print_file_layout(0, 0, 6, 5);
    auto bytes = encode_print_file_header(layout, 720, 1800, 6, 10, 2, 4);
    // Checked before the resize, which would hide a header of the wrong length.
    ASSERT_EQ(bytes.size(), 48u);
    bytes.resize(48 + 40, 0);
    const std::string path = (dir / "h.prt").string();
    write_bytes(path, bytes);
    const auto info = read_print_file_header(path);
    EXPECT_TRUE(info.decoded);
    EXPECT_TRUE(info.body_size_ok) << info.error;
    EXPECT_EQ(info.header_bytes, 48u);
    EXPECT_EQ(info.magic, kHosonMagic);
    EXPECT_EQ(info.width, 10u);
    EXPECT_EQ(info.height, 2u);
    EXPECT_EQ(info.stride, 4u);
    EXPECT_EQ(info.slot_count, 5u);
    EXPECT_EQ(info.x_dpi, 720u);
    EXPECT_EQ(info.y_dpi, 1800u);
    EXPECT_EQ(info.extra, 6u);
    EXPECT_EQ(info.expected_body_bytes, 40u);
  }
  // BYHX: width 10, height 2, stride 3, 5 slots -> body 30.
  {
    const auto layout = make_print_file_layout(1, 0, 6, 5);
    auto bytes = encode_print_file_header(layout, 720, 1800, 6, 10, 2, 3);
    ASSERT_EQ(bytes.size(), 84u);
    bytes.resize(84 + 30, 0);
    const std::string path = (dir / "b.prn").string();
    write_bytes(path, bytes);
    const auto info = read_print_file_header(path);
    EXPECT_TRUE(info.body_size_ok) << info.error;
    EXPECT_EQ(info.header_bytes, 84u);
    EXPECT_EQ(info.version, 3u);
    EXPECT_EQ(info.width, 10u);
    EXPECT_EQ(info.height, 2u);
    EXPECT_EQ(info.slot_count, 5u);
    EXPECT_EQ(info.stride, 3u);
    EXPECT_EQ(info.word11, 6u);  // passes
  }
}

TEST(ReadPrintFileHeader, Failures) {
  const auto dir = test::make_temp_dir("header_bad");
  const std::string small = (dir / "small").string();
  write_bytes(small, std::vector<std::uint8_t>(30, 0));
  EXPECT_EQ(read_print_file_header(small).error, "file is smaller than 48-byte header");

  // 60 bytes pass the 48-byte minimum, so only the BYHX magic makes this file too short.
  std::vector<std::uint8_t> byhx(60, 0);
  byhx[0] = 'B'; byhx[1] = 'Y'; byhx[2] = 'H'; byhx[3] = 'X';
  const std::string short_byhx = (dir / "short_byhx").string();
  write_bytes(short_byhx, byhx);
  EXPECT_EQ(read_print_file_header(short_byhx).error, "file is smaller than 84-byte BYHX header");

  const auto missing = read_print_file_header((dir / "missing").string());
  EXPECT_EQ(missing.file_size, -1);
  EXPECT_EQ(missing.error.rfind("cannot stat file: ", 0), 0u) << missing.error;

  // Words overflowing 64 bits: stride, height and slot count all 0xFFFFFFFF.
  std::vector<std::uint8_t> huge(48, 0);
  // Header words are four bytes each, and all-0xFF words read the same in either byte order.
  for (int w : {3, 4, 7}) for (int b = 0; b < 4; ++b) huge[w * 4 + b] = 0xFF;
  const std::string huge_path = (dir / "huge").string();
  write_bytes(huge_path, huge);
  const auto info = read_print_file_header(huge_path);
  // The header itself still decodes; only the size check fails, with the expected size held at the
  // 64-bit maximum instead of a wrapped product.
  EXPECT_TRUE(info.decoded);
  EXPECT_FALSE(info.body_size_ok);
  EXPECT_EQ(info.expected_body_bytes, ~0ull);
  EXPECT_EQ(info.error, "expected body size overflows 64-bit range");
}

}  // namespace
}  // namespace qor
