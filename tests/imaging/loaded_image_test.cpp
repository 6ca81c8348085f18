/*
 * Checks the helpers around LoadedImage that work without any image file: sorting paths by
 * extension, tidying names and paths, the size product with its overflow check, and white
 * coverage. Coverage is derived from the interleaved pixels by way of the channel map, so those
 * tests build tiny images in memory and add map entries to them. Both coverage functions are run
 * on the same images, and they must fail with the same texts.
 */
#include "imaging/loaded_image.h"

#include "imaging/png/png_io.h"
#include "imaging/source_path_kind.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace qor {
namespace {

TEST(ImagePathTests, ExtensionRules) {
  using K = SourcePathKind;
  // The flags are the expected answers of the separate predicates, and kind is that of
  // classify_source_path. They need not agree: a zip has a kind but is not a supported image.
  struct Case {
    const char* path;
    bool tiff, raster, pdf, photoshop, supported;
    SourcePathKind kind;
  };
  // Case is ignored and the text after the last dot decides, so x.tif.png is a PNG and a trailing
  // dot leaves no extension. Slashes are not treated specially: scans.tif/page yields "tif/page",
  // which matches nothing.
  const Case cases[] = {
      {"a.TIF", true, false, false, false, true, K::tiff},
      {"b.tiff", true, false, false, false, true, K::tiff},
      {"x.tif.png", false, true, false, false, true, K::png},
      {"png", false, false, false, false, false, K::other},
      {"webp", false, true, false, false, true, K::other},  // whole text taken as the extension
      {"tiff", false, false, false, false, false, K::other},  // but only for the decoded rasters
      {"scans.tif/page", false, false, false, false, false, K::other},
      {"Report.PDF", false, false, true, false, true, K::pdf},
      {"Report.PDF.", false, false, false, false, false, K::other},
      {"art.PSB", false, false, false, true, true, K::photoshop},
      {"art.psd", false, false, false, true, true, K::photoshop},
      {"photo.JPEG", false, true, false, false, true, K::jpeg},
      {"photo.jpg", false, true, false, false, true, K::jpeg},
      {"scan.Bmp", false, true, false, false, true, K::bmp},
      {"web.WEBP", false, true, false, false, true, K::webp},
      {"designs.ZIP", false, false, false, false, false, K::zip},
      {"noext", false, false, false, false, false, K::other},
  };
  for (const auto& c : cases) {
    // Names the path in any failure below, as all rows share the same checks.
    SCOPED_TRACE(c.path);
    EXPECT_EQ(classify_source_path(c.path), c.kind);
    EXPECT_EQ(is_png_path(c.path), c.kind == K::png);
    EXPECT_EQ(is_tiff_path(c.path), c.tiff);
    EXPECT_EQ(is_decodable_raster_path(c.path), c.raster);
    EXPECT_EQ(is_pdf_path(c.path), c.pdf);
    EXPECT_EQ(is_paged_image_path(c.path), c.pdf);
    EXPECT_EQ(is_photoshop_path(c.path), c.photoshop);
    EXPECT_EQ(is_supported_image_path(c.path), c.supported);
    EXPECT_EQ(is_supported_image_path(ImageLoadRequest{c.path, 0}), c.supported);
  }
  EXPECT_EQ(lower_case_extension("scans.tif/page"), "tif/page");
  EXPECT_EQ(lower_case_extension("a."), "");
  EXPECT_EQ(lower_case_extension("A.TiF"), "tif");
}

TEST(ImageNames, FileNameAbsoluteAndSanitized) {
  EXPECT_EQ(source_file_name("/srv/jobs/art.png"), "art.png");
  EXPECT_EQ(source_file_name("art.png"), "art.png");
  EXPECT_EQ(sanitize_image_name("a<b>:c.png"), "a_b__c.png");
  EXPECT_EQ(sanitize_image_name(""), "image");
  // Bytes above 0x7F survive, so UTF-8 letters stay whole. The six that follow, 0x7F, 0x01 and the
  // four punctuation marks, become one underscore each.
  EXPECT_EQ(sanitize_image_name("\xC3\xA9t\xC3\xA9\x7F\x01|\"?*.png"), "\xC3\xA9t\xC3\xA9______.png");
  EXPECT_EQ(absolute_source_path("/a/./b/../c.png"), "/a/c.png");
  // A relative path is resolved against the current directory, so the expected value is built from
  // it at run time.
  const auto rel = absolute_source_path("x/../y.png");
  EXPECT_EQ(rel, (std::filesystem::current_path() / "y.png").string());
}

TEST(ImageSize, CheckedProductNamesWhatOverflowed) {
  // The product is 2^33, too large for 32 bits but valid in 64.
  EXPECT_EQ(checked_image_size(1u << 31, 4, "x"), 1ull << 33);
  try {
    // 2^33 times 2^31 is 2^64, just past the 64-bit range; unchecked, it would wrap to 0 and pass
    // for an empty buffer.
    checked_image_size(1ull << 33, 1ull << 31, "pixel buffer");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "ImageLoader: pixel buffer size overflow");
  }
}

// Makes two pixels of cc bytes with the values 1, 11, 21 and so on, so a result shows which byte
// it came from. The map lists only the three colours; a test adds entries for the bytes behind
// them. Beyond 26 bytes the values would wrap.
LoadedImage rgba_image(std::uint16_t cc) {
  LoadedImage img;
  img.width = 2;
  img.height = 1;
  img.channel_count = cc;
  img.channels = {{ImageChannelRole::none, "Red", 0}, {ImageChannelRole::none, "Green", 1},
                  {ImageChannelRole::none, "Blue", 2}};
  for (std::uint8_t i = 0; i < 2 * cc; ++i) img.pixels.push_back(static_cast<std::uint8_t>(10 * i + 1));
  return img;
}

TEST(WhiteCoverage, WhiteWinsOverAlphaElseOpaque) {
  LoadedImage none = rgba_image(4);
  // There is a fourth byte, but no map entry calls it alpha, so it is ignored and the image counts
  // as opaque.
  EXPECT_EQ(white_coverage_from_channels(none), (std::vector<std::uint8_t>{255, 255}));

  LoadedImage alpha = rgba_image(4);
  alpha.channels.push_back({ImageChannelRole::alpha, "Alpha", 3});
  // Alpha is used directly: bytes 3 and 7 of the four-channel pixels hold 31 and 71.
  EXPECT_EQ(white_coverage_from_channels(alpha), (std::vector<std::uint8_t>{31, 71}));

  LoadedImage white = rgba_image(5);
  white.channels.push_back({ImageChannelRole::alpha, "Alpha", 3});
  white.channels.push_back({ImageChannelRole::white, "White", 4});
  white.channels.push_back({ImageChannelRole::white, "White 2", 0});
  // The first white entry wins over alpha and over the second white. It points at bytes 4 and 9,
  // which hold 41 and 91, and is complemented because white is stored inverted.
  EXPECT_EQ(white_coverage_from_channels(white), (std::vector<std::uint8_t>{255 - 41, 255 - 91}));

  // What the loaders store: no plane where it would be 255 everywhere.
  EXPECT_TRUE(loaded_white_coverage(none).empty());
  EXPECT_EQ(loaded_white_coverage(alpha), white_coverage_from_channels(alpha));
  EXPECT_EQ(loaded_white_coverage(white), white_coverage_from_channels(white));
}

TEST(WhiteCoverage, GeometryAndIndexFailures) {
  // Zero width, height and channels together mean no image, which gives an empty plane and not an
  // error.
  LoadedImage empty;
  EXPECT_TRUE(white_coverage_from_channels(empty).empty());

  EXPECT_TRUE(loaded_white_coverage(empty).empty());
  auto expect_fail = [](const LoadedImage& img, const char* text) {
    // Both functions have to refuse the image with the same text, so the shortcut for opaque
    // images must not skip the checks.
    for (auto derive : {white_coverage_from_channels, loaded_white_coverage}) {
      try {
        derive(img);
        ADD_FAILURE() << "no throw for " << text;
      } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), text);
      }
    }
  };
  LoadedImage tall;
  // Only the width is zero now; geometry that is empty in part is an error, unlike the fully empty
  // image above.
  tall.height = 5;
  expect_fail(tall, "ImageLoader: inconsistent LoadedImage geometry for white coverage");
  LoadedImage no_channels = rgba_image(4);
  no_channels.channel_count = 0;
  expect_fail(no_channels, "ImageLoader: inconsistent LoadedImage geometry for white coverage");
  LoadedImage short_buf = rgba_image(4);
  short_buf.pixels.pop_back();
  expect_fail(short_buf, "ImageLoader: interleaved pixel buffer size mismatch for white coverage");
  LoadedImage bad_index = rgba_image(5);
  bad_index.channels.push_back({ImageChannelRole::alpha, "Alpha", 3});
  // Five channels allow the indexes 0 to 4, so 5 is one too far. The valid alpha entry is not used
  // as a substitute.
  bad_index.channels.push_back({ImageChannelRole::white, "White", 5});
  expect_fail(bad_index, "ImageLoader: channel map index out of range for white coverage");
}

}  // namespace
}  // namespace qor
