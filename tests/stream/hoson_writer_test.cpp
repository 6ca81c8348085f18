/*
 * Checks the print files HosonWriter produces, byte by byte, and the state it leaves after errors.
 * Small drop maps are built with one code per pixel, then written either in one call to
 * write_dropmaps or as a stream: begin_stream_write, strips from the bottom of the image to the
 * top, end_stream_write. Whole writes serve as the reference for streamed, packed, direct and
 * multi-threaded ones. While a stream is open its data sits in a temporary file beside the target,
 * so the failure tests count folder entries to see whether it was removed.
 */
#include "rip/stream/internal/hoson_writer.h"

#include <gtest/gtest.h>

#include "platform/file_ops.h"
#include "rip/stream/internal/pack_row_2bpp.h"
#include "settings/job_settings.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <chrono>
#include <functional>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>

namespace qor {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// These numbers must equal the values of the board and head enumerators, because make_target casts
// them without a check.
constexpr int kHoson = 0, kByhx = 1;
constexpr int kI3200 = 0, kI1600 = 1, kXp600 = 2;

using test::ScopedEnv;

PrinterTarget make_target(int board, int head) {
  PrinterTarget t{};
  t.device_board = static_cast<decltype(t.device_board)>(board);
  t.print_head = static_cast<decltype(t.print_head)>(head);
  return t;
}

// A writer set up for a target with its default channel map, chosen by code.
void configure(HosonWriter& w, int board, int head) {
  // The target is set first, since both the print mode and the default channel map are derived
  // from it.
  w.target = make_target(board, head);
  w.print_mode = resolve_print_mode(w.target, w.print_mode);
  w.channel_map = default_output_channel_map(w.target);
  w.explicit_channel_map = false;
}

// Width and height must be set before allocate(), which takes no arguments and so depends on them.
// Every pixel then gets the same drop code.
DropMap filled(std::uint32_t w, std::uint32_t h, std::uint8_t code) {
  DropMap m;
  m.width = w;
  m.height = h;
  m.allocate();
  std::fill(m.bytes.begin(), m.bytes.end(), code);
  return m;
}

std::vector<DropMap> uniform_maps(std::size_t n, std::uint32_t w, std::uint32_t h, std::uint8_t code) {
  std::vector<DropMap> maps;
  for (std::size_t i = 0; i < n; ++i) maps.push_back(filled(w, h, code));
  return maps;
}

// Masking the raw generator output with 3 gives codes 0 to 3. The standard fixes the mt19937
// sequence, so a seed yields the same maps on every run and platform. One generator feeds all the
// maps, so they differ from each other.
std::vector<DropMap> random_maps(std::size_t n, std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<DropMap> maps;
  for (std::size_t i = 0; i < n; ++i) {
    DropMap m = filled(w, h, 0);
    for (auto& b : m.bytes) b = static_cast<std::uint8_t>(rng() & 3u);
    maps.push_back(std::move(m));
  }
  return maps;
}

// Rows [y0, y0 + rows) of each map, as a strip.
std::vector<DropMap> crop(const std::vector<DropMap>& maps, std::uint32_t y0, std::uint32_t rows) {
  // Pixels lie row after row, one byte each, so row y0 starts at y0 * width. The range is not
  // checked: y0 + rows must not exceed the map height. With rows = 0 the maps keep their width and
  // have no pixels.
  std::vector<DropMap> out;
  for (const auto& m : maps) {
    DropMap c = filled(m.width, rows, 0);
    std::copy_n(m.bytes.begin() + static_cast<std::ptrdiff_t>(y0) * m.width,
                static_cast<std::size_t>(rows) * m.width, c.bytes.begin());
    out.push_back(std::move(c));
  }
  return out;
}

Bytes read_all(const fs::path& p) { return test::read_file_bytes(p); }

// Truncates an existing file, so the result holds exactly the given bytes even if the old file was
// longer.
void write_all(const fs::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Reads a 32-bit little-endian value: bytes D0 02 00 00 give 0xD0 + (0x02 << 8) = 720. The top
// byte is cast before its shift so that it cannot land in the sign bit of an int. The four bytes
// must exist, as nothing here checks the size.
std::uint32_t word(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// There is no bounds check, so at + n must not pass the end of b. Several tests assert the file
// size first for that reason.
Bytes slice(const Bytes& b, std::size_t at, std::size_t n) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n));
}

// Counts the direct entries of a folder, so a temporary file left beside the target raises the
// number.
std::size_t entries(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// Returns the message of an exception of type E. An exception of another type passes through and
// fails the test, so the choice of E also checks the error type. When nothing is thrown, the
// placeholder text fails the comparison with the expected message.
template <class E>
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<no error>";
}

TEST(HosonWriterFormat, Xp600DefaultMapFile) {
  const auto dir = test::make_temp_dir("xp600");
  HosonWriter w;
  configure(w, kHoson, kXp600);
  const auto path = dir / "a.prt";
  w.write_dropmaps(uniform_maps(5, 10, 2, 3), path.string());
  const Bytes b = read_all(path);
  ASSERT_EQ(b.size(), 160u);  // 48 + 8 * 2 * 7
  EXPECT_EQ(slice(b, 0, 4), (Bytes{0x55, 0x55, 0, 0}));
  const std::pair<std::size_t, std::uint32_t> words[] = {
      {4, 720}, {8, 720}, {12, 8}, {16, 2}, {20, 10}, {24, 0}, {28, 7}, {32, 2}, {36, 0}, {40, 0}, {44, 0}};
  for (auto [at, v] : words) EXPECT_EQ(word(b, at), v) << "@" << at;
  for (std::size_t row = 0; row < 2; ++row) {
    // Ten pixels of code 3 take 20 bits, which pack to FF FF F0. On this target the block is
    // padded with zeros to 8 bytes, and seven slots make a row of 56 bytes.
    const std::size_t base = 48 + row * 56;
    EXPECT_EQ(slice(b, base, 8), (Bytes{0xFF, 0xFF, 0xF0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(slice(b, base + 5 * 8, 16), Bytes(16, 0));  // slots 5 and 6 are Off
  }
}

TEST(HosonWriterFormat, HeadersPerTarget) {
  const auto dir = test::make_temp_dir("targets");
  {
    HosonWriter w;
    configure(w, kByhx, kXp600);
    const auto path = dir / "b.prn";
    w.write_dropmaps(uniform_maps(5, 10, 2, 3), path.string());
    const Bytes b = read_all(path);
    // 84 header bytes + 3 bytes * 2 rows * 5 slots = 114. Ten pixels need 20 bits, so 3 bytes are
    // enough, and this board's blocks get no further padding.
    ASSERT_EQ(b.size(), 114u);
    EXPECT_EQ(slice(b, 0, 4), (Bytes{'B', 'Y', 'H', 'X'}));
    const std::pair<std::size_t, std::uint32_t> words[] = {{4, 3},     {8, 10},  {12, 2}, {16, 5},
                                                           {20, 2},    {24, 720}, {28, 1800}, {32, 0},
                                                           {36, 3},    {40, 0},  {44, 6}, {48, 0},
                                                           {52, 768}};
    for (auto [at, v] : words) EXPECT_EQ(word(b, at), v) << "@" << at;
    // The words from 56 to 80 are zero, which brings the header to its end at 84, where the pixel
    // data begins.
    for (std::size_t at = 56; at <= 80; at += 4) EXPECT_EQ(word(b, at), 0u) << "@" << at;
  }
  {
    HosonWriter w;  // default-constructed: Hoson i3200, default map
    const auto path = dir / "c.prt";
    w.write_dropmaps(uniform_maps(5, 10, 2, 3), path.string());
    const Bytes b = read_all(path);
    // 48 header bytes + 4 bytes * 2 rows * 5 slots = 88. The same ten pixels that took 3 bytes on
    // the other board are padded to 4 here.
    ASSERT_EQ(b.size(), 88u);
    EXPECT_EQ(word(b, 28), 5u);
    EXPECT_EQ(word(b, 36), 6u);
  }
  {
    HosonWriter w;
    configure(w, kHoson, kI1600);
    const auto path = dir / "d.prn";
    w.write_dropmaps(uniform_maps(5, 10, 2, 3), path.string());
    const Bytes b = read_all(path);
    EXPECT_EQ(word(b, 4), 720u);
    EXPECT_EQ(word(b, 8), 1800u);
    EXPECT_EQ(word(b, 36), 4u);
  }
}

TEST(HosonWriterFormat, RowsAreWrittenBottomFirst) {
  const auto dir = test::make_temp_dir("rows");
  HosonWriter w;
  std::vector<DropMap> maps;
  for (int i = 0; i < 5; ++i) {
    DropMap m = filled(8, 2, 1);
    // Row 0 keeps code 1 and row 1 gets code 2, so the packed bytes tell which image row comes
    // first in the file.
    std::fill(m.bytes.begin() + 8, m.bytes.end(), 2);  // image row 1
    maps.push_back(std::move(m));
  }
  const auto path = dir / "r.prt";
  w.write_dropmaps(maps, path.string());
  const Bytes b = read_all(path);
  ASSERT_EQ(b.size(), 48u + 4 * 2 * 5);
  // Code 2 is binary 10, and four such pixels give 0xAA; code 1 gives 0x55. Eight pixels fill 2
  // bytes, padded to 4. Image row 1 comes directly after the header, and row 0 follows one cycle
  // of 4 * 5 = 20 bytes later.
  EXPECT_EQ(slice(b, 48, 4), (Bytes{0xAA, 0xAA, 0, 0}));
  EXPECT_EQ(slice(b, 48 + 20, 4), (Bytes{0x55, 0x55, 0, 0}));
}

TEST(HosonWriterFormat, SharedAndEmptyDropMapSlots) {
  const auto dir = test::make_temp_dir("slots");
  HosonWriter w;
  using C = OutputChannelCode;
  // With a map that is not marked explicit, slots find their drop map by channel code and not by
  // position. That is why clearing maps[1] blanks slot 3, which carries M, and leaves slot 1 with
  // ink.
  w.channel_map = {C::K, C::K, C::C, C::M, C::Y};  // K twice, then C, M, Y
  auto maps = random_maps(5, 12, 3, 7);
  // A map with no bytes at all is accepted and prints as zeros. A map that has some bytes but too
  // few is refused, as the failure cases further down show.
  maps[1].bytes.clear();  // M: no data
  const auto path = dir / "s.prt";
  w.write_dropmaps(maps, path.string());
  const Bytes b = read_all(path);
  ASSERT_EQ(w.slot_count(), 5u);
  // Twelve pixels take 3 bytes, padded to 4, and five slots give a cycle of 20.
  const std::size_t stride = 4, cycle = 20;
  for (std::size_t r = 0; r < 3; ++r) {
    const std::size_t base = 48 + r * cycle;
    EXPECT_EQ(slice(b, base, stride), slice(b, base + stride, stride));
    EXPECT_EQ(slice(b, base + 3 * stride, stride), Bytes(stride, 0));
    EXPECT_NE(slice(b, base, stride), Bytes(stride, 0));
  }
}

TEST(HosonWriterStream, StripsMatchOneWholeWrite) {
  const auto dir = test::make_temp_dir("strips");
  const auto maps = random_maps(6, 37, 10, 11);
  HosonWriter whole;
  whole.write_dropmaps(maps, (dir / "whole.prt").string());

  HosonWriter w;
  w.set_profiling(true);
  w.begin_stream_write((dir / "strips.prt").string(), 37, 10);
  // Strips go from the bottom up, and each must end where the previous one began: rows 6 to 9,
  // then 3 to 5, then 0 to 2.
  w.write_dropmaps_strip(crop(maps, 6, 4), 6);
  w.write_dropmaps_strip(crop(maps, 3, 3), 3);
  w.write_dropmaps_strip(crop(maps, 0, 0), 0);  // an empty strip changes nothing
  w.write_dropmaps_strip(crop(maps, 0, 3), 0);
  w.end_stream_write();
  EXPECT_EQ(read_all(dir / "strips.prt"), read_all(dir / "whole.prt"));
  // Only the two finished files remain, so both writes have put their temporary file away.
  EXPECT_EQ(entries(dir), 2u);
  const auto st = w.stats();
  EXPECT_EQ(st.rows_written, 10u);
  // The count covers row data alone; the 48 header bytes are not in it.
  EXPECT_EQ(st.bytes_written, 10u * w.cycle_len());
  w.reset_stats();
  EXPECT_EQ(w.stats().rows_written, 0u);
}

TEST(HosonWriterStream, DirectAndCachedWritesGiveTheSameFile) {
  // Rows past several staging blocks, in strips that end off block boundaries.
  const auto dir = test::make_temp_dir("direct");
  const auto maps = random_maps(6, 8001, 2200, 9);
  Bytes cached;
  // The cached run comes first because its bytes are the reference for the direct run. The order
  // also explains the entry count: one file after the first pass, two after the second.
  for (bool direct : {false, true}) {
    HosonWriter w;
    w.direct_writes = direct;
    const auto path = dir / (direct ? "direct.prt" : "cached.prt");
    w.begin_stream_write(path.string(), 8001, 2200);
    // Guards the purpose of the test: with a larger staging block or a smaller image, the strips
    // might no longer cross block boundaries and the comparison would prove little.
    ASSERT_GT(std::uint64_t{w.cycle_len()} * 2200, 2 * SequentialFileAppender::kStageBytes);
    // The strips cover rows 1301 to 2199, then 1 to 1300, then row 0 alone, so the stream also
    // ends on a strip of a single row.
    w.write_dropmaps_strip(crop(maps, 1301, 899), 1301);
    w.write_dropmaps_strip(crop(maps, 1, 1300), 1);
    w.write_dropmaps_strip(crop(maps, 0, 1), 0);
    w.end_stream_write();
    EXPECT_EQ(entries(dir), direct ? 2u : 1u);
    if (!direct) {
      cached = read_all(path);
    } else {
      EXPECT_TRUE(read_all(path) == cached);
    }
  }
  HosonWriter whole;
  whole.write_dropmaps(maps, (dir / "whole.prt").string());
  EXPECT_TRUE(read_all(dir / "whole.prt") == cached);
}

// A strip packed the way a producer does it: each map's rows into the slots
// stream_slot_sources gives it, bottom row first, unmapped slots zero.
Bytes packed_strip(const HosonWriter& w, const std::vector<DropMap>& maps) {
  const std::uint32_t rows = maps[0].height, width = maps[0].width;
  // The 0xEE fill makes a forgotten byte visible: if the loop left padding or a slot unwritten,
  // the file would differ from the one made from drop maps.
  Bytes out(static_cast<std::size_t>(rows) * w.cycle_len(), 0xEE);
  const std::vector<int> sources = w.stream_slot_sources(maps.size());
  for (std::uint32_t r = 0; r < rows; ++r) {
    // Flips the strip, as the file holds the bottom row first. In a strip of 4 rows, image row 0
    // goes to cycle 3 and image row 3 to cycle 0.
    std::uint8_t* row = out.data() + static_cast<std::size_t>(rows - 1 - r) * w.cycle_len();
    for (std::size_t slot = 0; slot < sources.size(); ++slot) {
      std::uint8_t* block = row + slot * w.stride();
      // A negative source means that no drop map feeds this slot. Its block still has to be
      // cleared, because the caller's buffer is written with all slots in place.
      if (sources[slot] < 0) {
        std::fill(block, block + w.stride(), 0);
      } else {
        pack_row_2bpp(maps[static_cast<std::size_t>(sources[slot])].bytes.data() + std::size_t{r} * width, block,
                      width, w.stride());
      }
    }
  }
  return out;
}

TEST(HosonWriterStream, PackedStripsMatchDropMapStrips) {
  using C = OutputChannelCode;
  // The maps cover slots matched by code as well as explicit ones, with Off slots in the middle
  // and at the end, a shared channel, and a target with another header and padding.
  struct Case {
    const char* name;
    int board, head;
    bool explicit_map;
    std::vector<OutputChannelCode> map;
  } cases[] = {
      {"explicit", kHoson, kI3200, true, {C::K, C::C, C::M, C::Y, C::W}},
      {"explicit_off", kHoson, kI3200, true, {C::K, C::Off, C::C, C::M, C::Y, C::W}},
      {"by_code_shared", kHoson, kI3200, false, {C::K, C::K, C::C, C::Off, C::Y}},
      {"xp600", kHoson, kXp600, true, {C::K, C::C, C::M, C::Y, C::W, C::Off, C::Off}},
      {"byhx", kByhx, kI3200, true, {C::Y, C::M, C::C, C::K, C::W}},
  };
  const auto dir = test::make_temp_dir("packed");
  const auto maps = random_maps(5, 41, 9, 21);
  for (const Case& k : cases) {
    // Both writers need identical settings, since target, mode and channel map shape the header
    // and the slot layout.
    auto setup = [&](HosonWriter& w) {
      w.target = make_target(k.board, k.head);
      w.print_mode = resolve_print_mode(w.target, w.print_mode);
      w.channel_map = k.map;
      w.explicit_channel_map = k.explicit_map;
    };
    HosonWriter by_maps, by_packed;
    setup(by_maps);
    setup(by_packed);
    by_maps.write_dropmaps(maps, (dir / (std::string(k.name) + "_maps.prt")).string());
    by_packed.set_profiling(true);
    by_packed.begin_stream_write((dir / (std::string(k.name) + "_packed.prt")).string(), 41, 9);
    // Nine rows in two strips, bottom first: rows 5 to 8, then rows 0 to 4.
    for (std::uint32_t y0 : {5u, 0u}) {
      const auto strip = crop(maps, y0, y0 == 5 ? 4 : 5);
      const Bytes bytes = packed_strip(by_packed, strip);
      // The final argument is the time the producer spent packing. It is given as 7 for each of
      // the two strips, and the statistics add it up to the 14 expected below.
      by_packed.write_packed_strip(bytes.data(), 41, strip[0].height, y0, strip.size(), 7);
    }
    by_packed.end_stream_write();
    EXPECT_EQ(read_all(dir / (std::string(k.name) + "_packed.prt")), read_all(dir / (std::string(k.name) + "_maps.prt")))
        << k.name;
    EXPECT_EQ(by_packed.stats().rows_written, 9u) << k.name;
    EXPECT_EQ(by_packed.stats().pack_ns, 14u) << k.name;
  }

  // The same refusals as for DropMap strips; each aborts the stream.
  struct Refusal {
    // Each entry breaks one rule of a stream 41 wide and 9 high. Three maps are too few and width
    // 40 does not match. Rows 6 to 9 pass the last row, 8. Rows 4 to 7 fit inside the image but
    // skip row 8, which has to come first.
    std::uint32_t width, rows, y0;
    std::size_t maps;
    const char* message;
  } refusals[] = {
      {41, 4, 5, 3, "HosonWriter::write_dropmaps_strip: need at least 4 non-empty dropmaps (CMYK)"},
      {40, 4, 5, 5, "HosonWriter::write_dropmaps_strip: width mismatch"},
      {41, 4, 6, 5, "HosonWriter::write_dropmaps_strip: strip is out of device bounds"},
      {41, 4, 4, 5, "HosonWriter::write_dropmaps_strip: strips must be written in descending image-row order"},
  };
  const Bytes rows(4 * 41 * 5, 0);
  for (const Refusal& r : refusals) {
    const auto sub = test::make_temp_dir("packed_refused");
    HosonWriter w;
    // Every refusal gets a new writer and folder because the refused strip closes the stream. The
    // folder must then be empty, which shows that the temporary file went with it.
    w.begin_stream_write((sub / "x.prt").string(), 41, 9);
    EXPECT_EQ(error_of<std::exception>([&] { w.write_packed_strip(rows.data(), r.width, r.rows, r.y0, r.maps, 0); }),
              r.message);
    EXPECT_FALSE(w.is_open());
    EXPECT_EQ(entries(sub), 0u) << r.message;
  }
  HosonWriter w;
  w.begin_stream_write((dir / "empty.prt").string(), 41, 9);
  w.write_packed_strip(nullptr, 41, 0, 0, 5, 0);  // a strip of no rows changes nothing
  EXPECT_TRUE(w.is_open());
}

TEST(HosonWriterStream, FailuresLeaveNoTempFileAndTargetUntouched) {
  const auto dir = test::make_temp_dir("failures");
  const auto target = dir / "t.prt";
  const Bytes before{1, 2, 3, 4, 5};
  const auto maps = random_maps(5, 16, 8, 3);
  // Each run must end in the given message. The lambdas hold references to target and maps, so
  // both must outlive the list.
  struct Case {
    const char* name;
    std::function<void(HosonWriter&)> run;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"top strip first",
       [&](HosonWriter& w) {
         w.begin_stream_write(target.string(), 16, 8);
         // In an image of 8 rows the first strip must reach row 8. This one ends at row 4, so it
         // is refused although it lies within bounds.
         w.write_dropmaps_strip(crop(maps, 0, 4), 0);
       },
       "HosonWriter::write_dropmaps_strip: strips must be written in descending image-row order"},
      {"ended early",
       [&](HosonWriter& w) {
         w.begin_stream_write(target.string(), 16, 8);
         w.write_dropmaps_strip(crop(maps, 4, 4), 4);
         // Rows 0 to 3 are still due. Ending now must discard the file instead of replacing the
         // target with half an image.
         w.end_stream_write();
       },
       "HosonWriter::end_stream_write: stream finished before all rows were written"},
      {"three maps",
       [&](HosonWriter& w) {
         w.begin_stream_write(target.string(), 16, 8);
         auto strip = crop(maps, 0, 8);
         strip.resize(3);
         w.write_dropmaps_strip(strip, 0);
       },
       "HosonWriter::write_dropmaps_strip: need at least 4 non-empty dropmaps (CMYK)"},
      {"width mismatch",
       [&](HosonWriter& w) {
         w.begin_stream_write(target.string(), 17, 8);
         w.write_dropmaps_strip(crop(maps, 0, 8), 0);
       },
       "HosonWriter::write_dropmaps_strip: width mismatch"},
      {"out of bounds",
       [&](HosonWriter& w) {
         w.begin_stream_write(target.string(), 16, 4);
         w.write_dropmaps_strip(crop(maps, 0, 8), 0);
       },
       "HosonWriter::write_dropmaps_strip: strip is out of device bounds"},
      {"inconsistent sizes",
       [&](HosonWriter& w) {
         w.begin_stream_write(target.string(), 16, 8);
         auto strip = crop(maps, 0, 8);
         strip[2] = filled(16, 7, 1);
         w.write_dropmaps_strip(strip, 0);
       },
       "HosonWriter::write_dropmaps_strip: inconsistent strip dropmap sizes"},
      {"buffer shorter than its size",
       [&](HosonWriter& w) {
         w.begin_stream_write(target.string(), 16, 8);
         auto strip = crop(maps, 0, 8);
         // The map still claims 16 * 8 = 128 pixels but holds 10 bytes. Packing it unchecked would
         // read past the buffer.
         strip[4].bytes.resize(10);
         w.write_dropmaps_strip(strip, 0);
       },
       "HosonWriter::write_dropmaps_strip: inconsistent strip dropmap sizes"},
      {"destroyed while open",
       [&](HosonWriter&) {
         HosonWriter inner;
         inner.begin_stream_write(target.string(), 16, 8);
         inner.write_dropmaps_strip(crop(maps, 4, 4), 4);
         // Unwinding destroys inner before error_of catches the exception, so its temporary file
         // must already be gone when the folder is counted.
         throw std::runtime_error("destroyed");  // inner's destructor cleans up
       },
       "destroyed"},
  };
  for (const auto& c : cases) {
    // Gives the target known content before each case, so a stream that touched it would show in
    // the comparison at the end of the loop.
    write_all(target, before);
    HosonWriter w;
    EXPECT_EQ(error_of<std::exception>([&] { c.run(w); }), c.message) << c.name;
    EXPECT_FALSE(w.is_open()) << c.name;
    // The one entry is the target itself.
    EXPECT_EQ(entries(dir), 1u) << c.name;
    EXPECT_EQ(read_all(target), before) << c.name;
  }
}

TEST(HosonWriterStream, OpenAndArgumentErrors) {
  const auto dir = test::make_temp_dir("open");
  HosonWriter w;
  const std::string missing = (dir / "no_such_folder" / "x.prt").string();
  EXPECT_EQ(error_of<std::runtime_error>([&] { w.begin_stream_write(missing, 10, 2); }),
            "HosonWriter::begin_stream_write: cannot open output file: " + missing + ": No such file or directory");
  EXPECT_FALSE(w.is_open());

  EXPECT_EQ(error_of<std::invalid_argument>([&] { w.begin_stream_write((dir / "z.prt").string(), 0, 2); }),
            "HosonWriter::begin_stream_write: invalid device size");
  EXPECT_EQ(entries(dir), 0u);

  EXPECT_EQ(error_of<std::invalid_argument>(
                [&] { w.write_dropmaps(uniform_maps(3, 10, 2, 3), (dir / "y.prt").string()); }),
            "write_dropmaps: need at least 4 non-empty dropmaps (CMYK)");
  EXPECT_EQ(error_of<std::runtime_error>([&] { w.write_dropmaps_strip(uniform_maps(5, 10, 2, 3), 0); }),
            "HosonWriter::write_dropmaps_strip: stream is not open");

  w.begin_stream_write((dir / "o.prt").string(), 10, 2);
  // A count of one also shows that the write_dropmaps call refused above created no file.
  ASSERT_EQ(entries(dir), 1u);
  const std::string temp = fs::directory_iterator(dir)->path().filename().string();
  // The temporary name is the target's name plus a marker and the process id. It lies in the
  // target's own folder, which lets the final rename stay within one file system.
  EXPECT_EQ(temp.rfind("o.prt.qor_tmp_" + std::to_string(::getpid()) + "_", 0), 0u) << temp;
  EXPECT_EQ(error_of<std::runtime_error>([&] { w.begin_stream_write((dir / "p.prt").string(), 10, 2); }),
            "HosonWriter::begin_stream_write: stream is already open");
  // Unlike a refused strip, a second begin_stream_write leaves the open stream as it was, and the
  // first file can still be completed.
  EXPECT_TRUE(w.is_open());
  w.write_dropmaps_strip(uniform_maps(5, 10, 2, 3), 0);
  w.end_stream_write();
  EXPECT_EQ(fs::file_size(dir / "o.prt"), 88u);
  EXPECT_NO_THROW(w.end_stream_write());  // closed: nothing to do
}

// A file system that stops taking bytes part-way through the file, as a disk
// that fills does: here the file-size limit of a child process, which refuses
// further writes with EFBIG. The error names the file being written and the
// system's reason, after the message the writer always gave.
TEST(HosonWriterStream, RefusedWriteNamesTheFileAndTheReason) {
  const auto dir = test::make_temp_dir("refused");
  const std::string target = (dir / "sheet.prt").string();
  for (bool direct : {true, false}) {
    // EXPECT_EXIT runs the block in a child process, so the size limit and the ignored signal do
    // not reach the other tests. Exit code 0 means the write failed and left nothing, 2 that a
    // file stayed behind, and 1 that no error was thrown. SIGXFSZ has to be ignored, as by default
    // it would kill the child before write could return EFBIG.
    EXPECT_EXIT(
        {
          std::signal(SIGXFSZ, SIG_IGN);
          rlimit limit{};
          ::getrlimit(RLIMIT_FSIZE, &limit);
          limit.rlim_cur = 4096;
          ::setrlimit(RLIMIT_FSIZE, &limit);
          HosonWriter w;
          w.direct_writes = direct;
          try {
            // The rows need 1000 bytes * 5 slots * 16 rows = 80,000 bytes, far above the limit of
            // 4096.
            w.begin_stream_write(target, 4000, 16);
            w.write_dropmaps_strip(uniform_maps(5, 4000, 16, 1), 0);
            w.end_stream_write();
          } catch (const std::exception& e) {
            // The writer is declared outside the try block and is still alive here. The folder
            // check therefore proves that the failed call itself removed the file, without help
            // from the destructor.
            std::fprintf(stderr, "%s\n", e.what());
            std::_Exit(fs::exists(target) || entries(dir) != 0 ? 2 : 0);
          }
          std::_Exit(1);
        },
        ::testing::ExitedWithCode(0),
        "write_dropmaps: failed to write strip row cycles: [^\n]*/sheet\\.prt\\.qor_tmp_[0-9_]+: File too large\n");
  }
}

TEST(HosonWriterStream, FailedReplaceKeepsTargetAndCleansUpOnAbort) {
  const auto dir = test::make_temp_dir("replace");
  const auto target = dir / "folder.prt";
  fs::create_directory(target);  // a folder cannot be replaced by a file
  HosonWriter w;
  w.begin_stream_write(target.string(), 10, 2);
  w.write_dropmaps_strip(uniform_maps(5, 10, 2, 3), 0);
  const std::string msg = error_of<std::runtime_error>([&] { w.end_stream_write(); });
  EXPECT_EQ(msg.rfind("HosonWriter::end_stream_write: atomic replace failed: " + target.string() + ": ", 0), 0u)
      << msg;
  EXPECT_EQ(msg.substr(msg.size() - std::string(": Is a directory").size()), ": Is a directory") << msg;
  // A failed replace does not close the stream. The finished temporary file stays beside the
  // folder, giving two entries, until abort_stream deletes it.
  EXPECT_TRUE(w.is_open());
  EXPECT_EQ(entries(dir), 2u);
  w.abort_stream();
  EXPECT_EQ(entries(dir), 1u);
  EXPECT_TRUE(fs::is_directory(target));
}

TEST(HosonWriterStream, BusyTargetReportsKindAndKeepsTarget) {
  const auto dir = test::make_temp_dir("busy");
  const auto target = dir / "busy.prt";
  const Bytes before{9, 9, 9};
  write_all(target, before);
  int attempts = 0;
  FileOpsSeam seam;
  // Every rename reports EBUSY without touching the disk, and sleep returns at once, so the
  // writer's retries run out without real waiting. More than one attempt proves that it does
  // retry.
  seam.rename = [&](const std::string&, const std::string&) { ++attempts; return EBUSY; };
  seam.sleep = [](std::chrono::milliseconds) {};
  {
    ScopedFileOpsSeam guard(seam);
    // Declared after the guard, so the writer is destroyed first, while the replaced file
    // operations are still in place.
    HosonWriter w;
    w.begin_stream_write(target.string(), 10, 2);
    w.write_dropmaps_strip(uniform_maps(5, 10, 2, 3), 0);
    const std::string msg = error_of<std::runtime_error>([&] { w.end_stream_write(); });
    EXPECT_EQ(msg.rfind("HosonWriter::end_stream_write: atomic replace failed: " + target.string() +
                            ": busy: Cannot atomically replace file: ",
                        0),
              0u)
        << msg;
    EXPECT_GT(attempts, 1);
  }  // the writer's destructor removes the temporary file
  EXPECT_EQ(entries(dir), 1u);
  EXPECT_EQ(read_all(target), before);
}

TEST(HosonWriterSetup, ApplyPrinterTarget) {
  using C = OutputChannelCode;
  JobSettings job;
  job.device_board = DeviceBoard::Hoson;
  job.print_head = PrintHead::xp600;
  HosonWriter w;
  apply_printer_target(w, job);
  EXPECT_EQ(w.target.print_head, PrintHead::xp600);
  EXPECT_EQ(w.print_mode.id, "xp600_720x720");  // 720x1800 is not an xp600 mode
  EXPECT_EQ(w.channel_map, default_output_channel_map(w.target));
  EXPECT_FALSE(w.explicit_channel_map);

  // An explicit map is laid over the new target's default and stays explicit.
  HosonWriter e;
  // Only the first slot is given. The result below keeps Y there and takes the other five slots
  // from the default map of the new head.
  e.channel_map = {C::Y};
  e.explicit_channel_map = true;
  job.print_head = PrintHead::i1600;
  apply_printer_target(e, job);
  EXPECT_EQ(e.print_mode.id, "i1600_720x1800_observed");
  EXPECT_EQ(e.channel_map, (OutputChannelMap{C::Y, C::C, C::M, C::Y, C::W, C::Off}));
  EXPECT_TRUE(e.explicit_channel_map);
}

TEST(HosonWriterStream, ValidatorReportsSizeMismatch) {
  const auto dir = test::make_temp_dir("validate");
  HosonWriter w;
  const auto path = dir / "v.prt";
  w.write_dropmaps(uniform_maps(5, 10, 2, 3), path.string());
  EXPECT_NO_THROW(w.validate_print_file(path.string(), ""));
  Bytes b = read_all(path);
  // The body should be 4 bytes * 2 rows * 5 slots = 40 bytes. One byte more and one byte less must
  // both be reported, so the size has to match exactly.
  for (int delta : {+1, -1}) {
    Bytes changed = b;
    if (delta > 0) changed.push_back(0); else changed.pop_back();
    write_all(path, changed);
    const std::string expected = "HosonWriter::validate_print_file check: header/body size mismatch, expected body 40 bytes, actual body " +
                                 std::to_string(40 + delta) + " bytes: " + path.string();
    EXPECT_EQ(error_of<std::runtime_error>([&] { w.validate_print_file(path.string(), "check"); }), expected);
  }
  write_all(path, Bytes(30, 0));
  EXPECT_EQ(error_of<std::runtime_error>([&] { w.validate_print_file(path.string(), ""); }),
            "HosonWriter::validate_print_file: file is smaller than 48-byte header: " + path.string());
  HosonWriter other;
  // Width 11 needs 22 bits and so the same 3 bytes as width 10. Size alone could not tell the two
  // files apart, which leaves the header fields to reveal the mismatch.
  other.begin_stream_write((dir / "other.prt").string(), 11, 2);
  write_all(path, b);
  EXPECT_EQ(error_of<std::runtime_error>([&] { other.validate_print_file(path.string(), ""); }),
            "HosonWriter::validate_print_file: header fields do not match writer state: " + path.string());
}

TEST(HosonWriterParallel, ForcedPackingMatchesSingleThread) {
  const auto dir = test::make_temp_dir("parallel");
  const auto maps = random_maps(5, 45, 1000, 5);
  Bytes serial;
  {
    ScopedEnv mode("QOR_RIP_PARALLEL_WRITER_ROWS", "off");
    HosonWriter w;
    w.write_dropmaps(maps, (dir / "serial.prt").string());
    // The thread count is checked so that the reference file is known to come from a single
    // thread.
    EXPECT_EQ(w.last_pack_threads(), 1u);
    serial = read_all(dir / "serial.prt");
  }
  {
    ScopedEnv mode("QOR_RIP_PARALLEL_WRITER_ROWS", "FORCE");
    ScopedEnv threads("QOR_RIP_WRITER_THREADS", "64");
    HosonWriter w;
    w.write_dropmaps(maps, (dir / "forced.prt").string());
    // The 64 threads asked for are cut to 32, the upper limit seen here. The upper-case FORCE also
    // shows that the mode is accepted in capitals.
    EXPECT_EQ(w.last_pack_threads(), 32u);
    EXPECT_EQ(read_all(dir / "forced.prt"), serial);

    // Shared and missing slots take the per-worker cache path.
    HosonWriter shared;
    using C = OutputChannelCode;
    shared.channel_map = {C::K, C::K, C::C, C::Off, C::Y};
    shared.write_dropmaps(maps, (dir / "shared_forced.prt").string());
    // Overrides the forced mode for the rest of this block, so that the same shared map is now
    // packed by one thread for comparison.
    ScopedEnv off("QOR_RIP_PARALLEL_WRITER_ROWS", "off");
    HosonWriter shared_serial;
    shared_serial.channel_map = shared.channel_map;
    shared_serial.write_dropmaps(maps, (dir / "shared_serial.prt").string());
    EXPECT_EQ(read_all(dir / "shared_forced.prt"), read_all(dir / "shared_serial.prt"));
  }
  {
    ScopedEnv mode("QOR_RIP_PARALLEL_WRITER_ROWS", "auto");
    HosonWriter w;
    // In auto mode an image of 511 rows is still packed by one thread.
    w.write_dropmaps(random_maps(5, 45, 511, 5), (dir / "auto.prt").string());
    EXPECT_EQ(w.last_pack_threads(), 1u);
  }
}

}  // namespace
}  // namespace qor
