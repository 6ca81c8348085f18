// The thumbnail of a huge PNG is decoded band by band: a child process of
// this test decodes it and reports how far its peak resident memory grew.

#include "gui/runtime/runtime_telemetry.h"
#include "gui/runtime/workspace/previews/preview_decode.h"
#include "support/child_process.h"
#include "support/peak_rss.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <regex>
#include <string>

namespace qor::test {
namespace {

constexpr const char* kChildVariable = "ZELVO_PREVIEW_MEMORY_CHILD";

// Runs only inside the child that the test below starts.
TEST(PreviewDecodeMemory, ChildDecode) {
  const char* path = std::getenv(kChildVariable);
  if (path == nullptr) GTEST_SKIP() << "started by HugeGreyPngThumbnailStaysWithinABandOfMemory";
  const long before = peak_rss_kib();
  const auto t = gui::runtime::decode_preview_raster(path, 0, 512, 2'000'000, 2048, "thumbnail");
  const long after = peak_rss_kib();
  std::cout << "ok=" << (t.ok ? 1 : 0) << " size=" << t.image.width << "x" << t.image.height
            << " growth_kib=" << (after - before) << " error=" << t.error << "\n"
            << read_text(gui::runtime::runtime_perf_telemetry_log_path()) << std::endl;
}

TEST(PreviewDecodeMemory, HugeGreyPngThumbnailStaysWithinABandOfMemory) {
  const auto dir = make_temp_dir("preview_memory");
  const std::string path = (dir / "grey.png").string();
  PngFixture f;
  f.width = 20000;
  f.height = 20000;
  f.color = PngColor::gray;
  f.compression_level = 1;
  f.filter_none = true;
  write_png_fixture_streamed(path, f, [](std::uint32_t y, std::uint8_t* row) {
    std::memset(row, static_cast<int>(y % 251), 20000);
  });

  // The child runs in a private folder of its own and prints its telemetry.
  ChildProcess child({"/proc/self/exe", "--gtest_filter=PreviewDecodeMemory.ChildDecode"}, {{kChildVariable, path}});
  const auto code = child.wait_exit(std::chrono::minutes(5));
  ASSERT_EQ(code, std::optional<int>(0)) << child.out() << child.err();
  std::smatch m;
  const std::string out = child.out();
  ASSERT_TRUE(std::regex_search(out, m, std::regex("ok=(\\d) size=(\\d+x\\d+) growth_kib=(-?\\d+)"))) << out;
  EXPECT_EQ(m[1].str(), "1") << out;
  EXPECT_EQ(m[2].str(), "512x512");
  EXPECT_LT(std::stol(m[3].str()), 100L * 1024) << "a whole RGBA decode would need 1.6 GB";
  ASSERT_TRUE(std::regex_search(out, m, std::regex("event=preview_decode_breakdown label=thumbnail .* bands=(\\d+) ")))
      << out;
  EXPECT_GT(std::stoi(m[1].str()), 16);
}

}  // namespace
}  // namespace qor::test
