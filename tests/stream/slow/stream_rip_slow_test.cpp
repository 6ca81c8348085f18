// Full-size sheets of the stream RIP: the print files of these run to
// hundreds of megabytes, so they stay out of the default run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "rip/stream/print_file_format.h"
#include "rip/stream/stream_rip.h"
#include "stream/stream_rip_fixtures.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"

namespace qor {
namespace {

std::uint64_t peak_rss_bytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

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

TEST(StreamRipSlow, SingleImageAtTheConfiguredWidth) {
  const auto dir = test::make_temp_dir("single");
  const std::string png = test::write_item_png(dir, "art.png", 3000, 2000, 299.6f);
  {
    StreamRip rip(test::i3200_options(23.0f, false));
    ASSERT_EQ(rip.rip_single(png, (dir / "off.prt").string(), RipSettings{}, 0, 0), StreamRipOutcome::written);
    expect_header(dir / "off.prt", 16560, 12000, 4140, 248400048ull);
    std::filesystem::remove(dir / "off.prt");
  }
  {
    StreamRip rip(test::i3200_options(23.0f, true));
    ASSERT_EQ(rip.rip_single(png, (dir / "on.prt").string(), RipSettings{}, 0, 0), StreamRipOutcome::written);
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
  f.phys = test::PngPhys{11811, 11811, 1};
  test::write_png_fixture_streamed(png, f, [](std::uint32_t y, std::uint8_t* row) {
    for (std::uint32_t x = 0; x < 1200; ++x) {
      row[x * 4 + 0] = static_cast<std::uint8_t>(x * 7 + y);
      row[x * 4 + 1] = static_cast<std::uint8_t>(y / 70);
      row[x * 4 + 2] = static_cast<std::uint8_t>(x / 5);
      row[x * 4 + 3] = (x / 100 + y / 100) % 3 == 0 ? 0 : 255;
    }
  });
  StreamRipOptions options = test::i3200_options(0.0f, false);
  StreamRip rip(options);
  ASSERT_EQ(rip.rip_sheet(test::one_item_sheet(png, 0, 0, 4.0f, 60.0f), (dir / "long.prt").string(), options,
                          RipSettings{}),
            StreamRipOutcome::written);
  expect_header(dir / "long.prt", 2880, 108000, 720, 388800048ull);
  EXPECT_LT(peak_rss_bytes(), 780ull * 1000 * 1000);
}

}  // namespace
}  // namespace qor
