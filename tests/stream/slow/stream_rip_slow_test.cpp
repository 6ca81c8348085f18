// Full-size sheets of the stream RIP: the print files of these run to
// hundreds of megabytes, so they stay out of the default run.
#include <gtest/gtest.h>

#include <iostream>
#include <optional>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "rip/stream/print_file_format.h"
#include "rip/stream/stream_rip.h"
#include "stream/stream_rip_fixtures.h"
#include "support/child_process.h"
#include "support/peak_rss.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"

namespace qor {
namespace {

// Converts KiB to bytes and returns 0 when there is no positive reading.
std::uint64_t peak_rss_bytes() {
  const long kib = test::peak_rss_kib();
  return kib > 0 ? static_cast<std::uint64_t>(kib) * 1024 : 0;
}

// `bytes` is the 48 byte header plus stride x height x 5 slots: 4140 x 12000 x 5 + 48 = 248400048.
// The stride packs four dots to a byte and is rounded up to a multiple of 4, so 16565 dots need
// 4142 bytes and take 4144.
void expect_header(const std::filesystem::path& path, std::uint32_t w, std::uint32_t h, std::uint32_t stride,
                   std::uint64_t bytes) {
  const PrintFileHeaderInfo info = read_print_file_header(path.string());
  ASSERT_TRUE(info.decoded) << info.error;
  EXPECT_TRUE(info.body_size_ok);
  EXPECT_EQ(info.width, w);
  EXPECT_EQ(info.height, h);
  EXPECT_EQ(info.stride, stride);
  EXPECT_EQ(info.slot_count, 5u);
  EXPECT_EQ(static_cast<std::uint64_t>(info.file_size), bytes);
}

// The file is as wide as the configured sheet, not the art: 23 in x 720 = 16560 dots. The height
// of 12000 is 2000 rows at 300 dpi brought to 1800, so the recorded 299.6 dpi counts as 300.
TEST(StreamRipSlow, SingleImageAtTheConfiguredWidth) {
  const auto dir = test::make_temp_dir("single");
  const std::string png = test::write_item_png(dir, "art.png", 3000, 2000, 299.6f);
  {
    StreamRip rip(test::i3200_options(23.0f, false));
    ASSERT_EQ(rip.rip_single(png, (dir / "off.prt").string(), RipSettings{}, 0, 0), StreamRipOutcome::written);
    expect_header(dir / "off.prt", 16560, 12000, 4140, 248400048ull);
    // Frees about 248 MB before the second file of that size is written.
    std::filesystem::remove(dir / "off.prt");
  }
  {
    StreamRip rip(test::i3200_options(23.0f, true));
    ASSERT_EQ(rip.rip_single(png, (dir / "on.prt").string(), RipSettings{}, 0, 0), StreamRipOutcome::written);
    // The choke adds one source pixel on each side. Two pixels are 2 x 1800 / 300 = 12 rows, and 2
    // x 720 / 300 = 4.8 columns, which become 5.
    expect_header(dir / "on.prt", 16565, 12012, 4144, 248888688ull);
  }
}

// Memory follows the strip height, not the sheet length.
TEST(StreamRipSlow, LongSheetStreamsInBoundedMemory) {
  const auto dir = test::make_temp_dir("long");
  const std::string png = (dir / "long.png").string();
  test::PngFixture f;
  f.width = 1200;
  f.height = 18000;
  f.color = test::PngColor::rgba;
  f.compression_level = 1;
  // 11811 pixels per metre is 300 dpi, so 1200 x 18000 pixels fill the 4 x 60 in placement below
  // exactly.
  f.phys = test::PngPhys{11811, 11811, 1};
  test::write_png_fixture_streamed(png, f, [](std::uint32_t y, std::uint8_t* row) {
    for (std::uint32_t x = 0; x < 1200; ++x) {
      row[x * 4 + 0] = static_cast<std::uint8_t>(x * 7 + y);
      row[x * 4 + 1] = static_cast<std::uint8_t>(y / 70);
      row[x * 4 + 2] = static_cast<std::uint8_t>(x / 5);
      // Blocks of 100 x 100 pixels run in diagonals, every third one transparent, so the strips
      // meet both empty and covered areas.
      row[x * 4 + 3] = (x / 100 + y / 100) % 3 == 0 ? 0 : 255;
    }
  });
  // With a configured width of 0 the sheet takes its width from the item: 4 in x 720 = 2880 dots.
  StreamRipOptions options = test::i3200_options(0.0f, false);
  // The peak is this RIP's, not that of a case run before it in this process
  // (a full-width single image peaks higher, the more so the more workers).
  test::reset_peak_rss();
  StreamRip rip(options);
  ASSERT_EQ(rip.rip_sheet(test::one_item_sheet(png, 0, 0, 4.0f, 60.0f), (dir / "long.prt").string(), options,
                          RipSettings{}),
            StreamRipOutcome::written);
  expect_header(dir / "long.prt", 2880, 108000, 720, 388800048ull);
  // One byte per dot and channel for the whole sheet would take 2880 x 108000 x 5, about 1.56 GB,
  // twice this limit.
  EXPECT_LT(peak_rss_bytes(), 780ull * 1000 * 1000);
}

// A 4 in wide sheet of 4 x 6 in tiles, `length_in` long, choke on: the
// stream RIP run in its own process, so that its peak is its own.
constexpr const char* kTileEnv = "ZELVO_TEST_TILE_PNG";
// The parent hands its two arguments to the child process through these variables.
constexpr const char* kLengthEnv = "ZELVO_TEST_SHEET_LENGTH_IN";

// Not a test to run by itself: `choked_tile_sheet_peak` starts it in a child process with both
// variables set, and the prefix keeps it out of ordinary runs.
TEST(StreamRipSlow, DISABLED_ChokedTileSheetRun) {
  const char* tile = std::getenv(kTileEnv);
  const char* length = std::getenv(kLengthEnv);
  ASSERT_NE(tile, nullptr);
  ASSERT_NE(length, nullptr);
  // Whole tiles only, so 60 in gives 10. `atoi` returns 0 for text that is no number, which the
  // next check stops.
  const int tiles = std::atoi(length) / 6;
  ASSERT_GT(tiles, 0);
  NestingSheet sheet;
  for (int i = 0; i < tiles; ++i) {
    NestingSheet one = test::one_item_sheet(tile, 0.0f, 6.0f * static_cast<float>(i), 4.0f, 6.0f);
    // The helper names every item "item", so each tile gets an id of its own.
    one.placements[0].id = "tile" + std::to_string(i);
    sheet.placements.push_back(one.placements[0]);
  }
  // The placements were gathered by hand, so the length the helper would have set must be filled
  // in here.
  sheet.used_length = 6.0f * static_cast<float>(tiles);
  const auto dir = test::make_temp_dir("tiles");
  StreamRipOptions options = test::i3200_options(0.0f, true);
  StreamRip rip(options);
  ASSERT_EQ(rip.rip_sheet(sheet, (dir / "tiles.prt").string(), options, RipSettings{}), StreamRipOutcome::written);
  // The parent searches the output for this label, so its text must stay the same in both places.
  std::cout << "peak_rss_bytes " << peak_rss_bytes() << std::endl;
}

// Runs this same test binary again, through Linux's `/proc/self/exe`, with only the tile sheet
// case selected. Returns the peak it printed, or 0 after recording a failure when none was found.
std::uint64_t choked_tile_sheet_peak(const std::string& tile, int length_in) {
  test::ChildProcess child({std::filesystem::read_symlink("/proc/self/exe").string(),
                            "--gtest_also_run_disabled_tests", "--gtest_filter=StreamRipSlow.DISABLED_ChokedTileSheetRun"},
                           {{kTileEnv, tile}, {kLengthEnv, std::to_string(length_in)}});
  const std::optional<int> code = child.wait_exit(std::chrono::minutes(20));
  EXPECT_EQ(code, std::optional<int>(0)) << child.out() << child.err();
  const std::size_t at = child.out().find("peak_rss_bytes ");
  if (at == std::string::npos) {
    ADD_FAILURE() << "no peak reported:\n" << child.out();
    return 0;
  }
  // 15 is the length of "peak_rss_bytes " with its space; parsing stops at the end of the number.
  return std::strtoull(child.out().c_str() + at + 15, nullptr, 10);
}

// With the choke on, memory follows the strip height, not the sheet length.
TEST(StreamRipSlow, ChokedSheetPeakDoesNotGrowWithItsLength) {
  const auto dir = test::make_temp_dir("tile");
  const std::string tile = test::write_item_png(dir, "tile.png", 1200, 1800, 300.0f);
  const std::uint64_t short_peak = choked_tile_sheet_peak(tile, 60);
  const std::uint64_t long_peak = choked_tile_sheet_peak(tile, 120);
  ASSERT_GT(short_peak, 0u);
  EXPECT_LE(static_cast<double>(long_peak), 1.1 * static_cast<double>(short_peak))
      << "60 in: " << short_peak << " bytes, 120 in: " << long_peak << " bytes";
  // The lower bound also catches a long run that reported no peak and came back as 0.
  EXPECT_GE(static_cast<double>(long_peak), 0.9 * static_cast<double>(short_peak))
      << "60 in: " << short_peak << " bytes, 120 in: " << long_peak << " bytes";
}

}  // namespace
}  // namespace qor
