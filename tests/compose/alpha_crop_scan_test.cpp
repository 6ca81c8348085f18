/*
 * Checks the crop box that the alpha scan finds, both for image files given by path and for images
 * already in memory. Each test paints a few pixels into an otherwise blank image and compares the
 * box with their bounds, in pixels. A box of four zeros means there is nothing to crop, and it is
 * the expected answer for fully clear, fully opaque and coverage-free images alike.
 */
#include "rip/compose/alpha_crop_scan.h"

#include "compose_fixtures.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

void expect_box(const AlphaCropBox& b, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  EXPECT_EQ(b.x, x);
  EXPECT_EQ(b.y, y);
  EXPECT_EQ(b.width, w);
  EXPECT_EQ(b.height, h);
}

// A TIFF of the given size with `samples` samples per pixel, all zero except
// where `set` writes.
std::string tiff_with(const std::string& path, std::uint32_t w, std::uint32_t h, test::TiffFixture f,
                      const std::function<void(std::vector<std::uint8_t>&)>& set) {
  // The fixture is passed by value, so the caller can reuse its own copy for the next size.
  f.width = w;
  f.height = h;
  f.pixels.assign(static_cast<std::size_t>(w) * h * f.samples_per_pixel, 0);
  set(f.pixels);
  test::write_tiff_fixture(path, f);
  return path;
}

TEST(AlphaCropScan, TiffAlphaBox) {
  const std::string dir = test::make_temp_dir("crop").string();
  test::TiffFixture rgba;
  rgba.samples_per_pixel = 4;
  rgba.extra_samples = {2};
  // The mixed-case extension must still be recognised. Visible pixels at (10, 5) and (20, 40) give
  // a width of 20 - 10 + 1 = 11 and a height of 36; an alpha of 1 already counts.
  const std::string path = tiff_with(dir + "/a.TiF", 100, 80, rgba, [](std::vector<std::uint8_t>& px) {
    px[(5 * 100 + 10) * 4 + 3] = 1;
    px[(40 * 100 + 20) * 4 + 3] = 255;
  });
  expect_box(scan_alpha_crop_box_for_path(path), 10, 5, 11, 36);
  const std::string empty = tiff_with(dir + "/e.tiff", 10, 10, rgba, [](std::vector<std::uint8_t>&) {});
  expect_box(scan_alpha_crop_box_for_path(empty), 0, 0, 0, 0);
  // Alpha is the fourth sample, hence the start at 3 and the step of 4. A box covering the whole
  // image is reported as zeros.
  const std::string full = tiff_with(dir + "/f.tif", 10, 10, rgba, [](std::vector<std::uint8_t>& px) {
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
  });
  expect_box(scan_alpha_crop_box_for_path(full), 0, 0, 0, 0);
}

TEST(AlphaCropScan, TiffWhiteWinsAndPlainTiffHasNoBox) {
  const std::string dir = test::make_temp_dir("crop").string();
  // Six samples per pixel: five inks, with white at index 4, then alpha at index 5.
  test::TiffFixture cmykw;
  cmykw.samples_per_pixel = 6;
  cmykw.photometric = 5;
  cmykw.ink_names = {"Cyan", "Magenta", "Yellow", "Black", "White"};
  cmykw.extra_samples = {2};
  const std::string path = tiff_with(dir + "/w.tif", 20, 20, cmykw, [](std::vector<std::uint8_t>& px) {
    for (std::size_t i = 0; i < 400; ++i) {
      px[i * 6 + 4] = 255;  // no white ink
      px[i * 6 + 5] = 255;  // opaque everywhere
    }
    px[(3 * 20 + 4) * 6 + 4] = 0;  // white ink at (4, 3)
  });
  // Alpha alone would cover the whole image and give the zero box, so this single pixel can only
  // come from the white plane.
  expect_box(scan_alpha_crop_box_for_path(path), 4, 3, 1, 1);

  test::TiffFixture rgb;
  const std::string plain = tiff_with(dir + "/p.tif", 8, 8, rgb, [](std::vector<std::uint8_t>&) {});
  expect_box(scan_alpha_crop_box_for_path(plain), 0, 0, 0, 0);
}

TEST(AlphaCropScan, PngThroughTheDecodeServiceAndLoadedImages) {
  const std::string dir = test::make_temp_dir("crop").string();
  const std::string clear = test::solid_png(dir + "/clear.png", 6, 6, 1, 2, 3, 0);
  expect_box(scan_alpha_crop_box_for_path(clear), 0, 0, 0, 0);
  const std::string dot = test::write_item_png(dir + "/dot.PNG", 9, 7, true,
                                               [](std::uint32_t x, std::uint32_t y, std::uint8_t* p) {
                                                 // Columns 2 to 5 in row 4 make a box 4 wide and 1
                                                 // high.
                                                 p[3] = (x >= 2 && x <= 5 && y == 4) ? 9 : 0;
                                               });
  expect_box(scan_alpha_crop_box_for_path(dot), 2, 4, 4, 1);

  LoadedImage img;
  img.width = 4;
  img.height = 3;
  img.channel_count = 1;
  img.pixels.assign(12, 0);
  img.white_coverage.assign(12, 0);
  // Here a nonzero byte means white is present, the reverse of the TIFF samples above. Index 6 is
  // x = 2, y = 1.
  img.white_coverage[1 * 4 + 2] = 7;
  expect_box(scan_loaded_image_crop_box(img), 2, 1, 1, 1);
  img.white_coverage.clear();
  expect_box(scan_loaded_image_crop_box(img), 0, 0, 0, 0);
  // A missing file must throw and not pass for an image without a box.
  EXPECT_THROW(scan_alpha_crop_box_for_path(dir + "/none.tif"), std::exception);
}

}  // namespace
}  // namespace qor
