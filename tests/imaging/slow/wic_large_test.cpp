/*
 * Checks the size limits of the WIC decoder on large flat JPEGs: the output ceiling of a scaled
 * decode, the refusal of a full decode, and the memory a small decode needs.
 */
#include "imaging/wic/internal/wic_decode.h"
#include "support/jpeg_fixtures.h"
#include "support/peak_rss.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace qor {
namespace {

// Peak resident set of this process in MB.
double wic_peak_rss_mb() { return static_cast<double>(test::peak_rss_kib()) / 1024.0; }

std::string flat_jpeg(const char* name, std::uint32_t w, std::uint32_t h) {
  const std::string path = (test::make_temp_dir("wic_large") / name).string();
  test::JpegFixture f;
  f.width = w;
  f.height = h;
  f.components = 1;
  f.quality = 50;
  // With one component a row is w bytes, so the fixture is written row by row without holding the
  // image.
  test::write_jpeg_fixture(path, f, [w](std::uint32_t, std::uint8_t* row) { std::memset(row, 180, w); });
  return path;
}

TEST(WicLarge, LargeBudgetStopsAtSixtyFourMegapixels) {
  const std::string path = flat_jpeg("square.jpg", 20000, 20000);
  const DecodedRgbaImage img = decode_wic_rgba_scaled(path, 20000, nullptr, 1);
  // The requested edge of 20000 would give 400 million pixels; the result is held to 8000 x 8000,
  // which is 64 million.
  EXPECT_EQ(img.width, 8000u);
  EXPECT_EQ(img.height, 8000u);
  EXPECT_EQ(img.pixels[0], 180);
  std::filesystem::remove(path);
}

TEST(WicLarge, OverCapJpegRefusesWholeButScalesInLittleMemory) {
  const std::string path = flat_jpeg("wide.jpg", 30000, 20000);
  try {
    decode_wic_rgba(path);
    FAIL() << "full decode should refuse";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "WIC full decode: image exceeds pixel cap (600000000 > 512000000)");
  }
  // Resetting here keeps earlier allocations in this process out of the figure read below.
  test::reset_peak_rss();
  const DecodedRgbaImage img = decode_wic_rgba_scaled(path, 0, nullptr, 0);
  EXPECT_EQ(img.width, 512u);
  // The long edge becomes 512, and 20000 * 512 / 30000 is 341.33, which gives 341.
  EXPECT_EQ(img.height, 341u);
  EXPECT_EQ(img.pixels[1], 180);
  EXPECT_EQ(img.pixels[3], 255);
  const double peak = wic_peak_rss_mb();
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 400.0);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace qor
