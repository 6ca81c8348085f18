// The disk-side guards of the print-file writer: temporary files of writers
// that died are cleared before a new one starts, a file larger than the free
// space of its folder is refused before its first byte, and a sheet too wide
// for one strip is refused before anything is composed.
#include "rip/stream/internal/hoson_writer.h"
#include "rip/stream/internal/print_file_space.h"
#include "rip/stream/internal/stream_rip_geometry.h"

#include <gtest/gtest.h>

#include "platform/disk_space.h"
#include "stream/print_file_folder.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace qor {
namespace {

namespace fs = std::filesystem;

using test::ended_pid;
using test::names_in;

std::vector<DropMap> maps_of(std::uint32_t w, std::uint32_t h) {
  std::vector<DropMap> maps(5);
  for (auto& m : maps) {
    m.width = w;
    m.height = h;
    m.allocate();
    std::fill(m.bytes.begin(), m.bytes.end(), 2);
  }
  return maps;
}

TEST(PrintFileTemps, OnlyFilesOfEndedWritersOfTheSameTargetAreRemoved) {
  const fs::path dir = test::make_temp_dir("stale");
  const std::string dead = std::to_string(ended_pid());
  const std::string live = std::to_string(::getppid());  // the test runner: alive while we run
  struct Planted {
    std::string name;
    bool survives;
  };
  const std::vector<Planted> planted = {
      {"run.prt.qor_tmp_" + dead + "_123456789_0", false},
      {"run.prt.qor_tmp_" + dead + "_5_99", false},
      {"run.prt.qor_tmp_" + live + "_123456789_0", true},
      {"run.prt.qor_tmp_" + std::to_string(::getpid()) + "_1_0", true},
      {"other.prt.qor_tmp_" + dead + "_1_0", true},   // another target's file
      {"run.prt.qor_tmp_" + dead + "_1", true},       // not a name the writer makes
      {"run.prt.qor_tmp_" + dead + "_1_0.keep", true},
      {"run.prt.qor_tmp_0_1_0", true},                // 0 and -1 name process groups
      {"run.prt.qor_tmp_-1_1_0", true},
      {"run.prt", true},
  };
  for (const Planted& p : planted) std::ofstream(dir / p.name) << "partial";

  HosonWriter writer;
  writer.begin_stream_write((dir / "run.prt").string(), 8, 2);
  writer.write_dropmaps_strip(maps_of(8, 2), 0);
  writer.end_stream_write();

  std::set<std::string> expected;
  for (const Planted& p : planted) {
    if (p.survives) expected.insert(p.name);
  }
  EXPECT_EQ(names_in(dir), expected);
  EXPECT_EQ(fs::file_size(dir / "run.prt"), 48u + 2u * 5u * 4u);  // the new file replaced the old one
}

TEST(PrintFileSpace, FileLargerThanTheFreeSpaceIsRefusedBeforeItsFirstByte) {
  const fs::path dir = test::make_temp_dir("space");
  const std::string target = (dir / "big.prt").string();
  HosonWriter writer;
  // 1,000,000 dots: stride 250,000 bytes, 5 slots; 4e9 rows make 5e15 bytes.
  const std::uint64_t planned = writer.planned_file_bytes(1000000, 4000000000u);
  EXPECT_EQ(planned, 48u + 250000ull * 5u * 4000000000ull);
  const auto free_bytes = free_disk_bytes(dir.string());
  ASSERT_TRUE(free_bytes.has_value());
  ASSERT_LT(*free_bytes, planned);

  const std::string expected_start =
      "StreamRip: print file of " + std::to_string(planned) + " bytes does not fit in the free space of '" +
      dir.string() + "' (";
  for (const bool early : {true, false}) {
    try {
      if (early) {
        writer.prepare_output(target, 1000000, 4000000000u);
      } else {
        writer.begin_stream_write(target, 1000000, 4000000000u);
      }
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.rfind(expected_start, 0), 0u) << what;
      EXPECT_NE(what.find(" bytes available)"), std::string::npos) << what;
    }
    EXPECT_FALSE(writer.is_open());
    EXPECT_TRUE(fs::is_empty(dir));
  }
  // The same writer still writes a file that fits.
  EXPECT_NO_THROW(check_print_file_fits(target, *free_bytes / 2));
  writer.begin_stream_write(target, 8, 2);
  writer.write_dropmaps_strip(maps_of(8, 2), 0);
  writer.end_stream_write();
  EXPECT_EQ(fs::file_size(target), writer.planned_file_bytes(8, 2));
}

// Files written side by side share the free space: each one's check counts
// what the others in flight still have to write, not only what the disk
// shows free at that moment.
TEST(PrintFileSpace, FilesInFlightShareTheFreeSpace) {
  const fs::path dir = test::make_temp_dir("space_shared");
  const FreeSpaceProbe hundred = [](const std::string&) { return std::optional<std::uint64_t>(100); };
  const std::string a = (dir / "r_S1.prt").string();
  const std::string b = (dir / "r_S2.prt").string();
  const auto refusal = [&](std::uint64_t bytes) -> std::string {
    try {
      check_print_file_fits(b, bytes, hundred);
    } catch (const std::runtime_error& e) {
      return e.what();
    }
    return {};
  };
  PrintFileSpaceReservation first = reserve_print_file_space(a, 60, hundred);
  ASSERT_TRUE(first.held());
  EXPECT_EQ(refusal(60), "StreamRip: print file of 60 bytes does not fit in the free space of '" + dir.string() +
                             "' (40 bytes available)");
  EXPECT_THROW(reserve_print_file_space(b, 41, hundred), std::runtime_error);
  {
    const PrintFileSpaceReservation second = reserve_print_file_space(b, 40, hundred);
    EXPECT_TRUE(second.held());
    EXPECT_EQ(refusal(1), "StreamRip: print file of 1 bytes does not fit in the free space of '" + dir.string() +
                              "' (0 bytes available)");
  }
  // Once the first file holds 50 of its bytes, the disk's own figure counts
  // them; 10 stay reserved.
  std::ofstream(a + ".part", std::ios::binary) << std::string(50, 'x');
  first.track(a + ".part");
  EXPECT_EQ(refusal(91), "StreamRip: print file of 91 bytes does not fit in the free space of '" + dir.string() +
                             "' (90 bytes available)");
  EXPECT_EQ(refusal(90), "");
  PrintFileSpaceReservation moved = std::move(first);
  EXPECT_FALSE(first.held());
  moved.release();
  EXPECT_EQ(refusal(100), "");
  // A folder that cannot be examined reserves nothing.
  EXPECT_FALSE(reserve_print_file_space((dir / "missing" / "r.prt").string(), 1,
                                        [](const std::string&) { return std::optional<std::uint64_t>(); })
                   .held());
}

// Two writers of the same folder: each file alone fits, the two together do
// not; the second is refused while the first stream is open, and fits again
// once it has ended.
TEST(PrintFileSpace, OpenStreamHoldsItsShareOfTheDisk) {
  const fs::path dir = test::make_temp_dir("space_streams");
  const auto free_bytes = free_disk_bytes(dir.string());
  ASSERT_TRUE(free_bytes.has_value());
  HosonWriter first;
  HosonWriter second;
  const std::uint32_t width = 1000000;  // 1.25 MB a row with 5 slots
  const std::uint64_t row = first.planned_file_bytes(width, 2) - first.planned_file_bytes(width, 1);
  const std::uint64_t rows = std::min<std::uint64_t>(*free_bytes * 6 / 10 / row, 4000000000u);
  ASSERT_GT(rows, 1u);
  const auto height = static_cast<std::uint32_t>(rows);
  ASSERT_LT(first.planned_file_bytes(width, height), *free_bytes);
  first.begin_stream_write((dir / "r_S1.prt").string(), width, height);
  EXPECT_THROW(second.prepare_output((dir / "r_S2.prt").string(), width, height), std::runtime_error);
  EXPECT_THROW(second.begin_stream_write((dir / "r_S2.prt").string(), width, height), std::runtime_error);
  EXPECT_FALSE(second.is_open());
  first.abort_stream();
  EXPECT_NO_THROW(second.prepare_output((dir / "r_S2.prt").string(), width, height));
  EXPECT_TRUE(fs::is_empty(dir));
}

TEST(PrintFileSpace, StripWidthLimitOfThePrintMode) {
  StripSpan span;
  span.strip_h = 1024;
  span.halo = 0;
  span.src_dpi = 300;
  span.x_dpi = 720;
  span.y_dpi = 1800;
  // 1024 source rows become 6145 device rows at most; 2 GiB / 6145 dots.
  const std::uint32_t widest = static_cast<std::uint32_t>(2147483648ull / 6145);
  struct Case {
    std::uint32_t dev_w;
    bool refused;
  };
  for (const Case c : {Case{16560, false}, Case{widest, false}, Case{widest + 1, true}, Case{72000000, true}}) {
    span.dev_w = c.dev_w;
    span.src_w = static_cast<std::uint32_t>(std::uint64_t{c.dev_w} * 300 / 720);
    if (!c.refused) {
      EXPECT_NO_THROW(check_strip_width(span)) << c.dev_w;
      continue;
    }
    try {
      check_strip_width(span);
      ADD_FAILURE() << "no error for " << c.dev_w;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("StreamRip: sheet width of ", 0), 0u) << e.what();
      EXPECT_NE(std::string(e.what()).find(" in is too wide to rip (at most 485.37 in at 720x1800 dpi)"),
                std::string::npos)
          << e.what();
    }
  }
  EXPECT_NEAR(max_strip_sheet_width_in(span), widest / 720.0, 1e-9);
}

}  // namespace
}  // namespace qor
