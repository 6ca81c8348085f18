/*
 * Checks that TIFF, Photoshop and PDF inputs behave alike behind one row-reading interface.
 * Opening a path picks a source, whose metadata, strategy text and counters show how rows are
 * served: straight from the TIFF, or from a decoded image. The TIFF tests compare delivered bytes
 * with the fixture's stored pattern, and follow the switch from native reads to whole-image
 * decoding after an error. The cached sources are checked for bounds and for buffers that do not
 * fit their geometry.
 */
#include "imaging/raster_source.h"
#include "imaging/internal/raster_source_common.h"

#include "support/log_capture.h"
#include "support/psd_fixtures.h"
#include "support/temp_dir.h"
#include "support/tiff_fixtures.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <fstream>

namespace qor {
namespace {

std::string tiff_file(const char* name, const test::TiffFixture& f) {
  const std::string path = (test::make_temp_dir("src") / name).string();
  test::write_tiff_fixture(path, f);
  return path;
}

// Without an error pointer a failed read is a test failure; with one, the caller expects to look
// at the error itself. A failed read returns an empty vector in both cases.
std::vector<std::uint8_t> rows(RasterSource& s, std::uint32_t first, std::uint32_t count, std::string* error = nullptr) {
  std::vector<std::uint8_t> out;
  std::string local;
  const bool ok = s.read_rows(first, count, out, error ? error : &local);
  EXPECT_TRUE(ok || error) << local;
  return ok ? out : std::vector<std::uint8_t>{};
}

TEST(TiffRasterSource, GrayRowsExpandToRgbOrRgba) {
  for (bool alpha : {false, true}) {
    test::TiffFixture f;
    f.photometric = PHOTOMETRIC_MINISBLACK;
    f.samples_per_pixel = alpha ? 2 : 1;
    if (alpha) f.extra_samples = {EXTRASAMPLE_ASSOCALPHA};
    f.x_resolution = 200.0f;
    f.resolution_unit = RESUNIT_INCH;
    const auto stored = test::tiff_fixture_pattern(f);
    auto src = open_raster_source({tiff_file("g.TIFF", f), 0});
    const auto& m = src->meta();
    EXPECT_EQ(m.kind, ImageSourceKind::tiff);
    EXPECT_TRUE(m.is_grayscale);
    EXPECT_EQ(m.channel_count, alpha ? 4 : 3);
    // Only the horizontal resolution was written, so the vertical one has to be taken from it.
    EXPECT_EQ(m.dpi_y, 200.0f);
    EXPECT_EQ(src->read_strategy(), "native TIFF partial rows");
    const auto band = rows(*src, 1, 2);
    const std::size_t cc = alpha ? 4 : 3, spp = f.samples_per_pixel;
    ASSERT_EQ(band.size(), 8 * cc);
    for (std::size_t i = 0; i < 8; ++i) {
      // The band starts at row 1, so the first four stored pixels are skipped. With alpha, pixel 0
      // of the band reads stored[8] for all three colours and stored[9] for alpha.
      const std::size_t s = (4 + i) * spp;
      EXPECT_EQ(band[i * cc], stored[s]);
      EXPECT_EQ(band[i * cc + 1], stored[s]);
      EXPECT_EQ(band[i * cc + 2], stored[s]);
      if (alpha) {
        EXPECT_EQ(band[i * cc + 3], stored[s + 1]);
      }
    }
  }
}

TEST(TiffRasterSource, InvertedSpotsAreDeliveredAsAmounts) {
  test::TiffFixture f;
  f.photometric = PHOTOMETRIC_SEPARATED;
  f.samples_per_pixel = 6;
  f.extra_samples = {0, 0};
  const auto stored = test::tiff_fixture_pattern(f);
  auto src = open_raster_source({tiff_file("s.tif", f), 0});
  EXPECT_TRUE(src->meta().spot_channels_inverted);
  EXPECT_TRUE(src->meta().is_cmyk);
  const auto all = rows(*src, 0, 4);
  // Samples 4 and 5 of each pixel are the spots and come back as 255 minus the stored byte; the
  // four process inks pass through unchanged.
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], (i % 6) >= 4 ? 255 - stored[i] : stored[i]) << i;
  std::vector<std::uint8_t> region;
  ASSERT_TRUE(src->read_region({1, 1, 2, 2}, region, nullptr));
  // The region begins at column 1 of row 1, which is pixel 5 of this four-pixel-wide image, or
  // byte 30.
  EXPECT_EQ(region[0], all[(4 + 1) * 6]);
  // The region read fetches its rows through a row read, so it raises both counters.
  EXPECT_EQ(src->read_stats().row_reads, 2u);
  EXPECT_EQ(src->read_stats().region_reads, 1u);
}

TEST(TiffRasterSource, PhotoshopLayerImageIsPreloaded) {
  test::PsLayerFixture l;
  // Each 16-byte plane holds one value, 39 for the transparency channel and 40 to 42 for the
  // colours, so a swapped channel shows at once.
  for (int id : {-1, 0, 1, 2}) l.channels.push_back({static_cast<std::int16_t>(id), 0, std::vector<std::uint8_t>(16, 40 + id)});
  test::TiffFixture f;
  f.image_source_data = test::photoshop_layer_data(l);
  auto src = open_raster_source({tiff_file("l.tif", f), 0});
  EXPECT_FALSE(src->native_row_reads());
  // The decode happens while opening, before a row is asked for.
  EXPECT_EQ(src->read_stats().full_decodes, 1u);
  EXPECT_EQ(src->read_strategy(), "fallback full-image decode (Photoshop TIFF private layer alpha)");
  EXPECT_EQ(src->meta().channel_count, 4);
  EXPECT_TRUE(src->meta().has_alpha);
  // Transparency is stored first in the layer but delivered last in each pixel.
  EXPECT_EQ(rows(*src, 3, 1), (std::vector<std::uint8_t>{40, 41, 42, 39, 40, 41, 42, 39, 40, 41, 42, 39, 40, 41, 42, 39}));
}

// Overwrites one strip's compressed bytes so that it no longer inflates.
void corrupt_strip(const std::string& path, std::uint32_t strip) {
  std::uint64_t offset = 0, size = 0;
  {
    // The reading handle is closed before the file is opened again for writing.
    TIFF* t = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(t, nullptr);
    offset = TIFFGetStrileOffset(t, strip);
    size = TIFFGetStrileByteCount(t, strip);
    TIFFClose(t);
  }
  // Opening for both input and output keeps the content; output alone would truncate the file.
  std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
  io.seekp(static_cast<std::streamoff>(offset));
  // The strip keeps its length, so the offsets and sizes of the other strips remain valid.
  for (std::uint64_t i = 0; i < size; ++i) io.put(static_cast<char>(0xA5 ^ i));
}

TEST(TiffRasterSource, NativeFailureSwitchesToFallbackOnce) {
  test::TiffFixture f;
  f.width = 16;
  f.height = 8;
  // Eight rows at two per strip make four strips; the damaged strip 1 holds rows 2 and 3.
  f.rows_per_strip = 2;
  f.compression = COMPRESSION_ADOBE_DEFLATE;
  const std::string path = tiff_file("bad.tif", f);
  corrupt_strip(path, 1);
  auto src = open_raster_source({path, 0});
  test::LogCapture log;
  // Rows 0 and 1 lie in strip 0 and still read natively.
  EXPECT_EQ(rows(*src, 0, 2).size(), 16u * 2 * 3);
  std::string error;
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(src->read_rows(2, 2, out, &error));
  EXPECT_EQ(error, "TiffReader: error reading strip 1");
  EXPECT_EQ(src->read_strategy(), "fallback full-image decode (native row read failed: TiffReader: error reading strip 1)");
  // This reports what the source was opened with, so it stays true after the switch.
  EXPECT_TRUE(src->native_row_reads());
  // Row 0 was readable a moment ago, but the source now stays on the fallback, which has to decode
  // the damaged strip too.
  EXPECT_FALSE(src->read_rows(0, 1, out, &error));  // the whole-image decode is tried again, not cached
  EXPECT_EQ(src->read_stats().full_decodes, 0u);
  // Two reads have failed by now, yet the switch is logged once.
  EXPECT_EQ(log.count("[WARN ] RasterSource(TIFF): native row read failed: TiffReader: error reading strip 1; "
                      "switching to full-load fallback for " + path),
            1u);
}

TEST(PsdRasterSource, ServesCachedRows) {
  test::PsdFixture f;
  const std::string path = (test::make_temp_dir("src") / "doc.PSB").string();
  f.version = 2;
  test::write_psd_fixture(path, f);
  auto src = open_raster_source({path, 0});
  EXPECT_EQ(src->meta().kind, ImageSourceKind::photoshop);
  EXPECT_EQ(src->read_strategy(), "cached Photoshop raster row reads");
  EXPECT_TRUE(src->native_row_reads());
  EXPECT_EQ(src->read_stats().full_decodes, 1u);
  const auto planes = test::psd_fixture_planes(f);
  const auto band = rows(*src, 2, 1);
  ASSERT_EQ(band.size(), 4u * 5);
  // Last pixel of row 2, fifth channel: the stored spot byte is inverted on delivery, as in a
  // TIFF.
  EXPECT_EQ(band[3 * 5 + 4], 255 - planes[4][2 * 4 + 3]);
  std::string error;
  std::vector<std::uint8_t> out;
  // The image has three rows, so row 3 is the first one past the end.
  EXPECT_FALSE(src->read_rows(3, 1, out, &error));
  EXPECT_EQ(error, "requested row range is out of bounds");
}

TEST(CachedRasterSource, NoPixelsAndMismatchedBuffersFailReads) {
  LoadedImage img;
  img.kind = ImageSourceKind::pdf_page;
  img.width = 3;
  img.height = 2;
  img.channel_count = 4;
  // The flag selects the PDF or Photoshop wording in messages; the kind stays pdf_page for both
  // sources here.
  auto empty = make_raster_source_from_image(img, true);
  EXPECT_EQ(empty->read_stats().full_decodes, 0u);
  std::string error;
  std::vector<std::uint8_t> out;
  EXPECT_FALSE(empty->read_rows(0, 1, out, &error));
  EXPECT_EQ(error, "PDF raster source has no pixels");
  EXPECT_EQ(empty->read_strategy(), "cached PDF raster row reads");

  img.pixels.assign(3 * 4, 9);  // one row where two are claimed
  auto short_buffer = make_raster_source_from_image(img, false);
  // The buffer has 12 bytes where 3 x 2 x 4 needs 24, and the read is refused on that mismatch.
  EXPECT_FALSE(short_buffer->read_rows(1, 1, out, &error));
  EXPECT_EQ(error, "Photoshop raster source has no pixels matching its geometry");
}

TEST(RasterSourceFactory, PdfBranchReportsTheRenderer) {
  const std::string path = (test::make_temp_dir("src") / "p.Pdf").string();
  std::ofstream(path) << "%PDF-1.7";
  try {
    open_raster_source({path, 1});
    FAIL();
  } catch (const std::runtime_error& e) {
    // Only the start is compared, because the rest of the message comes from the renderer.
    EXPECT_EQ(std::string(e.what()).rfind("ImageLoader: failed to rasterize PDF '" + path + "': ", 0), 0u);
  }
}

}  // namespace
}  // namespace qor
