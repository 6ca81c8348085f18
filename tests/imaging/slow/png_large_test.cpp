/*
 * Checks that a PNG just over the full-decode pixel cap is refused whole, yet still decodes to a
 * small size in bounded memory.
 */
#include "imaging/png/png_io.h"
#include "support/peak_rss.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace qor {
namespace {

// Peak resident set of this process in MB.
double peak_rss_mb() { return static_cast<double>(test::peak_rss_kib()) / 1024.0; }

TEST(PngLarge, OverCapImageStreamsThroughScaledDecode) {
  const std::string path = (test::make_temp_dir("png_large") / "flat.png").string();
  test::PngFixture f;
  f.width = 25000;
  // 25000 x 20481 is 512025000 pixels; one row fewer would land exactly on the cap of 512000000.
  f.height = 20481;
  f.color = test::PngColor::gray;
  f.compression_level = 1;
  f.filter_none = true;
  test::write_png_fixture_streamed(path, f, [](std::uint32_t, std::uint8_t* row) { std::memset(row, 200, 25000); });

  try {
    decode_png_rgba(path);
    FAIL() << "full decode should refuse";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "libpng full decode: image exceeds pixel cap (512025000 > 512000000)");
  }
  const DecodedRgbaImage img = decode_png_rgba_scaled(path, 512, nullptr, false);
  // The height becomes 512 and the width follows: 25000 * 512 / 20481 is 624.97, rounded to 625.
  EXPECT_EQ(img.width, 625u);
  EXPECT_EQ(img.height, 512u);
  ASSERT_EQ(img.pixels.size(), 625u * 512u * 4u);
  EXPECT_EQ(img.pixels[0], 200);
  EXPECT_EQ(img.pixels[3], 255);
  EXPECT_EQ(img.pixels.back(), 255);
  const double peak = peak_rss_mb();
  EXPECT_GT(peak, 0);
  // The whole image as RGBA would take about 2 GB, so this bound fails if the decode holds it all.
  EXPECT_LT(peak, 300.0);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace qor
