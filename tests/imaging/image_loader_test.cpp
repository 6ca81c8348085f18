/*
 * Checks how source files become a LoadedImage and how the decode service describes its backends
 * and forwards calls. The file-based tests write a small fixture, pass it through load_image and
 * compare pixels, channel map, resolution and white_coverage with the bytes that went in. The PDF
 * conversion tests skip rendering and hand a made-up PdfRenderedPage to
 * loaded_image_from_pdf_page. Failures are compared by their full text, because the loader puts
 * its own prefix and the path in front of the reason given by the reader below it.
 */
#include "imaging/image_decode_service.h"
#include "imaging/image_loader.h"

#include "support/log_capture.h"
#include "support/png_fixtures.h"
#include "support/psd_fixtures.h"
#include "support/temp_dir.h"
#include "support/tiff_fixtures.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <fstream>

namespace qor {
namespace {

// Only names the file and does not create it, which the missing.tif and a.webp cases depend on.
std::string temp_path(const char* name) { return (test::make_temp_dir("load") / name).string(); }

// Turns the outcome into text: the exception's message, or "accepted" when nothing was thrown, so
// an unexpected success shows up as a plain string mismatch. Exceptions of other types pass
// through and fail the test.
std::string load_error(const std::string& path, std::int32_t page = 0) {
  try {
    load_image({path, page});
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "accepted";
}

TEST(ImageLoader, DispatchFailuresCarryTheirTexts) {
  const std::string gif = temp_path("a.gif");
  // The file exists and starts with a GIF signature, so the refusal can only come from its
  // extension.
  std::ofstream(gif) << "GIF89a";
  EXPECT_EQ(load_error(gif), "ImageLoader: unsupported image extension: " + gif);
  const std::string tif = temp_path("missing.tif");
  EXPECT_EQ(load_error(tif), "ImageLoader: failed to load TIFF '" + tif + "': TiffReader: cannot open '" + tif + "'");
  const std::string jpg = temp_path("a.jpg");
  // This file does exist, but one stray byte is no JPEG; undecodable content is reported with the
  // same "cannot open" text.
  std::ofstream(jpg) << "x";
  EXPECT_EQ(load_error(jpg), "ImageLoader: failed to load raster image '" + jpg + "': WIC cannot open: " + jpg);
  const std::string pdf = temp_path("a.pdf");
  std::ofstream(pdf) << "%PDF-1.4";
  EXPECT_EQ(load_error(pdf, 2), "ImageLoader: failed to rasterize PDF '" + pdf +
                                    "': PdfRenderer(PDFium): failed to load PDF '" + pdf + "': file format error");
}

TEST(ImageLoader, RgbTiffWithoutResolution) {
  test::TiffFixture f;
  const std::string path = temp_path("art.tif");
  test::write_tiff_fixture(path, f);
  // Page 7 is asked for on purpose: a TIFF ignores the page, and page_index comes back as 0.
  const LoadedImage img = load_image({path, 7});
  EXPECT_EQ(img.kind, ImageSourceKind::tiff);
  EXPECT_EQ(img.file_name, "art.tif");
  EXPECT_EQ(img.absolute_path, path);
  EXPECT_EQ(img.page_index, 0);
  // The fixture sets no resolution, so 300 is the value the loader falls back to for a TIFF.
  EXPECT_EQ(img.dpi_x, 300.0f);
  EXPECT_EQ(img.dpi_y, 300.0f);
  EXPECT_EQ(img.channel_count, 3);
  EXPECT_TRUE(img.is_rgb);
  EXPECT_FALSE(img.is_cmyk || img.has_alpha || img.is_grayscale);
  EXPECT_EQ(img.pixels, test::tiff_fixture_pattern(f));
  EXPECT_TRUE(img.white_coverage.empty());  // full coverage everywhere
}

TEST(ImageLoader, GrayTiffWithAlphaBecomesRgba) {
  test::TiffFixture f;
  f.photometric = PHOTOMETRIC_MINISBLACK;
  f.samples_per_pixel = 2;
  f.extra_samples = {EXTRASAMPLE_UNASSALPHA};
  const auto stored = test::tiff_fixture_pattern(f);
  const std::string path = temp_path("g.tif");
  test::write_tiff_fixture(path, f);
  const LoadedImage img = load_image({path, 0});
  EXPECT_TRUE(img.is_grayscale && img.is_rgb && img.has_alpha);
  ASSERT_EQ(img.channel_count, 4);
  ASSERT_EQ(img.channels.size(), 4u);
  EXPECT_EQ(img.channels[3].name, "Alpha");
  // Pixel i is stored as gray at 2i and alpha at 2i + 1. Loading spreads it over four bytes: gray
  // is repeated in the colour channels, and alpha goes to the fourth byte and unchanged to
  // white_coverage. Pixel 3 thus reads stored bytes 6 and 7 and lands at 12 to 15.
  for (std::size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(img.pixels[i * 4], stored[i * 2]);
    EXPECT_EQ(img.pixels[i * 4 + 2], stored[i * 2]);
    EXPECT_EQ(img.pixels[i * 4 + 3], stored[i * 2 + 1]);
    EXPECT_EQ(img.white_coverage[i], stored[i * 2 + 1]);
  }
}

TEST(ImageLoader, SeparatedTiffComplementsInvertedSpots) {
  test::TiffFixture f;
  f.photometric = PHOTOMETRIC_SEPARATED;
  // Four process inks plus five extra samples of unspecified type: samples 4 to 7 are spots and
  // sample 8 is the white.
  f.samples_per_pixel = 9;
  f.extra_samples = {0, 0, 0, 0, 0};
  const auto stored = test::tiff_fixture_pattern(f);
  const std::string path = temp_path("sep.tif");
  test::write_tiff_fixture(path, f);
  const LoadedImage img = load_image({path, 0});
  EXPECT_TRUE(img.is_cmyk);
  ASSERT_EQ(img.channel_count, 9);
  for (std::size_t i = 0; i < 16; ++i) {
    for (std::size_t s = 0; s < 9; ++s) {
      // The spots are complemented while loading, so a stored 30 becomes 225. The inks and the
      // white sample keep their stored value in pixels.
      const bool spot = s >= 4 && s <= 7;
      EXPECT_EQ(img.pixels[i * 9 + s], spot ? 255 - stored[i * 9 + s] : stored[i * 9 + s]) << i << "/" << s;
    }
    // The white sample is stored inverted: 30 in the file means a coverage of 225, although pixels
    // still holds 30.
    EXPECT_EQ(img.white_coverage[i], 255 - stored[i * 9 + 8]);
  }
}

TEST(ImageLoader, PhotoshopLayerTiffLoadsAsRgba) {
  test::PsLayerFixture l;
  l.width = l.height = 4;
  // In Photoshop layer data, id -1 is the transparency mask and 0, 1 and 2 are red, green and
  // blue.
  for (int id : {-1, 0, 1, 2}) {
    std::vector<std::uint8_t> p(16);
    // The mask is 0 for the first eight pixels and 255 for the rest. Colours are i * 10 + id, at
    // most 152, so nothing wraps in a byte and each value tells its pixel and channel.
    for (std::size_t i = 0; i < 16; ++i) p[i] = static_cast<std::uint8_t>(id == -1 ? (i < 8 ? 0 : 255) : i * 10 + id);
    l.channels.push_back({static_cast<std::int16_t>(id), 1, p});
  }
  test::TiffFixture f;
  // The TIFF's own image is plain three-channel RGB by default, so the fourth channel and its
  // values can only come from this layer data.
  f.image_source_data = test::photoshop_layer_data(l);
  const std::string path = temp_path("layered.tif");
  test::write_tiff_fixture(path, f);
  test::LogCapture log;
  const LoadedImage img = load_image({path, 0});
  EXPECT_EQ(img.channel_count, 4);
  EXPECT_TRUE(img.has_alpha && img.is_rgb);
  EXPECT_EQ(img.channels[3].role, ImageChannelRole::alpha);
  EXPECT_EQ(img.pixels[3], 0);
  // Pixel 15 starts at byte 60: its alpha is byte 63 and its green byte 61, which holds 151.
  EXPECT_EQ(img.pixels[15 * 4 + 3], 255);
  EXPECT_EQ(img.pixels[15 * 4 + 1], 15 * 10 + 1);
  EXPECT_EQ(img.white_coverage[0], 0);
  EXPECT_EQ(log.count("Photoshop TIFF layer transparency restored from private tag 37724: " + path), 1u);
}

TEST(ImageLoader, PhotoshopDocuments) {
  test::PsdFixture f;
  f.resources = test::photoshop_resource_block(1045, test::photoshop_unicode_names({"Gold"}));
  const std::string path = temp_path("doc.psd");
  test::write_psd_fixture(path, f);
  const LoadedImage img = load_image({path, 0});
  EXPECT_EQ(img.kind, ImageSourceKind::photoshop);
  EXPECT_EQ(img.channel_count, 5);
  EXPECT_EQ(img.channels[4].name, "Gold");
  EXPECT_TRUE(img.is_cmyk);
  EXPECT_FALSE(img.is_rgb || img.has_alpha);
  EXPECT_EQ(img.dpi_x, 300.0f);
  // The fifth channel is a spot named Gold, not a white, so no coverage is derived from it.
  EXPECT_TRUE(img.white_coverage.empty());  // full coverage everywhere

  // The fixture is reused with a colour mode the reader refuses; the expected text nests the
  // loader's prefix, the reader's prefix and the reason.
  f.color_mode = 3;
  f.channels = 4;
  const std::string rgb = temp_path("rgb.psd");
  test::write_psd_fixture(rgb, f);
  EXPECT_EQ(load_error(rgb), "ImageLoader: failed to load Photoshop file '" + rgb +
                                 "': PsdReader: failed to read Photoshop file '" + rgb +
                                 "': unsupported Photoshop color mode 3 (only CMYK and Multichannel are supported)");
}

TEST(ImageLoader, PngOpaqueAndTransparent) {
  test::PngFixture f;
  f.width = 3;
  f.height = 2;
  f.color = test::PngColor::rgb;
  f.data = std::vector<std::uint8_t>(18, 100);
  const std::string opaque = temp_path("o.png");
  test::write_png_fixture(opaque, f);
  LoadedImage img = load_image({opaque, 0});
  EXPECT_EQ(img.kind, ImageSourceKind::decoded_raster);
  // The pixels are four bytes wide even for an opaque PNG, but the channel map lists just three.
  // Without an alpha entry, has_alpha stays false and no coverage plane is stored.
  EXPECT_EQ(img.channel_count, 4);
  EXPECT_EQ(img.channels.size(), 3u);
  EXPECT_FALSE(img.has_alpha);
  EXPECT_EQ(img.dpi_x, 96.0f);
  EXPECT_TRUE(img.white_coverage.empty());  // full coverage everywhere

  f.color = test::PngColor::rgba;
  f.data = test::noise_rgba(3, 2);
  const std::string alpha = temp_path("a.png");
  test::write_png_fixture(alpha, f);
  img = load_image({alpha, 0});
  EXPECT_TRUE(img.has_alpha);
  ASSERT_EQ(img.channels.size(), 4u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(img.white_coverage[i], f.data[i * 4 + 3]);
}

// Builds an opaque white page that passes the converter's size checks, so a test can alter one
// field and see only its effect. The cast makes the byte count a size_t product instead of a
// 32-bit one.
PdfRenderedPage page_of(std::uint32_t w, std::uint32_t h) {
  PdfRenderedPage p;
  p.info.page_count = 3;
  p.info.page_index = 1;
  p.info.width = w;
  p.info.height = h;
  p.info.dpi_x = p.info.dpi_y = 300.0f;
  p.rgba.assign(std::size_t(w) * h * 4, 255);
  return p;
}

TEST(ImageLoaderPdf, SpotWhitePlaneBecomesAFifthChannel) {
  auto p = page_of(2, 2);
  p.spot_white = {0, 50, 200, 255};
  // The flag has to agree with the plane; either one without the other is refused, as the cases
  // further down show.
  p.has_spot_white = 1;
  const LoadedImage img = loaded_image_from_pdf_page({"/x/page.pdf", 1}, 300.0f, p);
  EXPECT_EQ(img.kind, ImageSourceKind::pdf_page);
  EXPECT_EQ(img.page_index, 1);
  EXPECT_EQ(img.page_count, 3);
  ASSERT_EQ(img.channel_count, 5);
  EXPECT_TRUE(img.has_alpha);
  EXPECT_EQ(img.channels.back().role, ImageChannelRole::white);
  // Byte 9 is channel 4 of pixel 1 in five-channel data. The white is stored inverted, 255 - 50 =
  // 205, while white_coverage keeps the 50 as it is.
  EXPECT_EQ(img.pixels[4 + 5], 205);
  EXPECT_EQ(img.white_coverage, (std::vector<std::uint8_t>{0, 50, 200, 255}));
}

TEST(ImageLoaderPdf, DegradedSpotWhiteIsNotedOnce) {
  test::LogCapture log;
  auto p = page_of(1, 1);
  // A candidate without an extracted plane leaves the image on raster alpha, which is recorded
  // once as a note and once in the log.
  p.info.spot_white_candidate = 1;
  p.spot_white_status = "ambiguous separation";
  LoadedImage img = loaded_image_from_pdf_page({"/x/p.pdf", 0}, 300.0f, p);
  ASSERT_EQ(img.notes.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test and
  // the rest of the note stays free.
  EXPECT_EQ(img.notes[0].rfind("PDF_SPOT_WHITE_DEGRADED_TO_RASTER_ALPHA: ", 0), 0u);
  EXPECT_EQ(log.count("ImageLoader(PDF): possible spot-white separation detected; "
                      "PDF_SPOT_WHITE_DEGRADED_TO_RASTER_ALPHA in '/x/p.pdf'"),
            1u);
  // The candidate flag is still 1, so it is this status text that keeps the note away.
  p.spot_white_status = "no spot-white candidate heuristic detected; extraction not needed";
  img = loaded_image_from_pdf_page({"/x/p.pdf", 0}, 300.0f, p);
  EXPECT_TRUE(img.notes.empty());
  EXPECT_EQ(img.channel_count, 4);
  EXPECT_FALSE(img.has_alpha);
}

TEST(ImageLoaderPdf, ProcessAlphaAndSizeChecks) {
  auto p = page_of(2, 1);
  p.process_alpha = {10, 20};
  // The mask selects the pixels that take process alpha: pixel 0 gets 10, while pixel 1 has mask 0
  // and ends up at 255 rather than 20.
  p.process_alpha_mask = {1, 0};
  const LoadedImage img = loaded_image_from_pdf_page({"/x/p.pdf", 0}, 300.0f, p);
  EXPECT_TRUE(img.has_alpha);
  EXPECT_EQ(img.pixels[3], 10);
  EXPECT_EQ(img.pixels[7], 255);
  EXPECT_EQ(img.white_coverage, (std::vector<std::uint8_t>{10, 255}));

  struct Case {
    std::function<void(PdfRenderedPage&)> change;
    const char* message;
  };
  // A 2 x 1 page needs 8 RGBA bytes and 2 bytes per plane, and each change breaks one such rule.
  // With width 0 the buffer still has 8 bytes, so the geometry has to be checked before the buffer
  // size to give this message.
  const Case cases[] = {
      {[](auto& q) { q.rgba.pop_back(); }, "ImageLoader(PDF): renderer RGBA buffer size mismatch"},
      {[](auto& q) { q.process_alpha = {1}; }, "ImageLoader(PDF): renderer process alpha coverage size mismatch"},
      {[](auto& q) { q.spot_white = {1, 2}; }, "ImageLoader(PDF): renderer spot white coverage flag mismatch"},
      {[](auto& q) { q.has_spot_white = 1; }, "ImageLoader(PDF): renderer spot white coverage size mismatch"},
      {[](auto& q) { q.info.width = 0; }, "ImageLoader(PDF): renderer produced empty raster geometry"},
  };
  for (const auto& c : cases) {
    // A fresh page for each case keeps the changes from adding up.
    auto q = page_of(2, 1);
    c.change(q);
    try {
      loaded_image_from_pdf_page({"/x/p.pdf", 0}, 300.0f, q);
      ADD_FAILURE() << c.message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(ImageDecodeService, DescribesItsBackendsAndForwards) {
  ImageDecodeService& s = image_decode_service();
  // Repeated calls must return the same shared object, so callers may keep the reference.
  EXPECT_EQ(&s, &image_decode_service());
  const auto caps = s.capabilities();
  EXPECT_EQ(caps.flags, (std::array<std::uint8_t, 4>{1, 0, 1, 1}));
  EXPECT_EQ(caps.backend_id, "shared-libpng-windows-wic");
  EXPECT_EQ(caps.backend_kind, 2);
  EXPECT_EQ(caps.description,
            "PNG decode/probe/write uses the shared libpng path; JPEG, BMP, and WebP use the WIC raster path on "
            "libjpeg-turbo, libwebp and the built-in BMP reader.");
  const auto pdf = s.pdf_availability();
  EXPECT_EQ(pdf.flags[0], 1);
  EXPECT_EQ(pdf.backend_id, "pdfium");
  EXPECT_EQ(pdf.backend_kind, 4);
  EXPECT_EQ(pdf.description, "PDF renderer: packaged PDFium runtime is required and available.");

  const std::string png = temp_path("w.png");
  std::string error;
  ASSERT_TRUE(s.write_png(png, 2, 1, 150.0f, std::vector<std::uint8_t>(8, 7), &error)) << error;
  const auto info = s.probe(png);
  EXPECT_EQ(info.width, 2u);
  // PNG stores resolution as whole pixels per metre: 150 dpi is about 5905.5, so the value read
  // back is slightly off.
  EXPECT_NEAR(info.dpi_x, 150.0f, 0.1f);
  EXPECT_EQ(s.decode(png).pixels, std::vector<std::uint8_t>(8, 7));
  const std::string webp = temp_path("a.webp");
  try {
    // The path was never created. Here the backend's message arrives bare, without the prefix that
    // load_image adds.
    s.probe(webp);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(e.what(), "WIC cannot open: " + webp);
  }
}

}  // namespace
}  // namespace qor
