/*
 * Checks the WIC raster source against a whole decode of the same file. The tests write small
 * images to temporary folders, open them, and compare the bands and regions they read with slices
 * of the reference pixels. The read counters and the strategy text show which path served a read:
 * the native decoder, or one whole decode kept for later reads. A source that has left the native
 * path stays on the fallback, so the order of reads within a test matters. The last tests cover
 * the plain image load and the text rule for long Windows paths.
 */
#include "imaging/image_loader.h"
#include "imaging/raster_source.h"
#include "imaging/internal/raster_source_common.h"
#include "imaging/wic/internal/wic_decode.h"

#include "core/text_encoding.h"
#include "support/log_capture.h"
#include "support/bmp_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/temp_dir.h"
#include "support/webp_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

namespace qor {
namespace {

using Pixels = std::vector<std::uint8_t>;

std::string wic_source_temp_path(const char* name) { return (test::make_temp_dir("wicsrc") / name).string(); }

// Before compression each byte is the column times 3 plus 50 per channel, cut to 8 bits: column 2
// gives 6, 56 and 106, and blue in column 59 gives 277, stored as 21. The channels differ at every
// pixel, so swapped red and blue would show up.
void write_jpeg(const std::string& path, std::uint32_t w, std::uint32_t h) {
  test::JpegFixture f;
  f.width = w;
  f.height = h;
  f.quality = 90;
  f.pixels.resize(std::size_t{w} * h * 3);
  for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<std::uint8_t>((i / 3) % w * 3 + i % 3 * 50);
  test::write_jpeg_fixture(path, f);
}

// With a width of 60 a row takes 240 bytes, so rows 10 to 19 are the bytes from 2400 up to 4800.
// The caller must keep first + count within the height, as nothing here checks it.
Pixels rows_of(const DecodedRgbaImage& img, std::uint32_t first, std::uint32_t count) {
  const std::size_t stride = std::size_t{img.width} * 4;
  return Pixels(img.pixels.begin() + static_cast<std::ptrdiff_t>(first * stride),
                img.pixels.begin() + static_cast<std::ptrdiff_t>((first + count) * stride));
}

// Copies the region row by row with no gaps, the layout read_region is expected to return. In an
// image 60 pixels wide the region at (7, 11) starts at byte (11 * 60 + 7) * 4 = 2668.
Pixels region_of(const DecodedRgbaImage& img, const RasterRegion& r) {
  Pixels out;
  for (std::uint32_t y = r.y; y < r.y + r.height; ++y) {
    const auto* p = img.pixels.data() + (std::size_t{y} * img.width + r.x) * 4;
    out.insert(out.end(), p, p + std::size_t{r.width} * 4);
  }
  return out;
}

WicFrameOpener failing_opener() {
  return [](const std::string&) -> std::unique_ptr<WicFrame> { throw std::runtime_error("no decoder"); };
}

TEST(WicRasterSource, JpegRowsAndRegionsComeNatively) {
  const std::string path = wic_source_temp_path("x.JPG");
  write_jpeg(path, 60, 45);
  // JPEG loses detail, so reads are compared with this whole decode and not with the pixels that
  // went into the file.
  const DecodedRgbaImage full = decode_wic_rgba(path);
  auto source = open_raster_source({path, 3});
  const RasterSourceMeta& m = source->meta();
  EXPECT_EQ(m.kind, ImageSourceKind::decoded_raster);
  EXPECT_EQ(m.page_index, 0);
  EXPECT_EQ(m.page_count, 1);
  EXPECT_EQ(m.width, 60u);
  EXPECT_EQ(m.height, 45u);
  EXPECT_EQ(m.channel_count, 4);
  EXPECT_TRUE(m.is_rgb);
  EXPECT_FALSE(m.has_alpha || m.is_cmyk || m.is_grayscale);
  ASSERT_EQ(m.channels.size(), 3u);
  EXPECT_EQ(m.channels[0].name, "Red");
  EXPECT_EQ(m.channels[2].name, "Blue");
  EXPECT_EQ(m.file_name, "x.JPG");
  EXPECT_TRUE(source->native_row_reads());
  EXPECT_EQ(source->read_strategy(), "native WIC CopyPixels rows");

  Pixels out;
  std::string err;
  for (std::uint32_t y = 0; y < 45; y += 10) {  // forwards
    const std::uint32_t n = std::min<std::uint32_t>(10, 45 - y);
    ASSERT_TRUE(source->read_rows(y, n, out, &err)) << err;
    EXPECT_EQ(out, rows_of(full, y, n)) << y;
  }
  for (std::uint32_t y = 40;; y -= 8) {  // backwards: each band restarts the decoder
    ASSERT_TRUE(source->read_rows(y, 5, out, &err)) << err;
    EXPECT_EQ(out, rows_of(full, y, 5)) << y;
    // y is unsigned, so the loop has to stop after the band at 0; another y -= 8 would wrap to a
    // huge row number. The bands start at 40, 32, 24, 16, 8 and 0.
    if (y < 8) break;
  }
  const RasterSourceReadStats before = source->read_stats();
  const RasterRegion r{7, 11, 30, 20};
  ASSERT_TRUE(source->read_region(r, out, &err)) << err;
  EXPECT_EQ(out, region_of(full, r));
  const RasterSourceReadStats after = source->read_stats();
  EXPECT_EQ(after.region_reads, before.region_reads + 1);
  EXPECT_EQ(after.row_reads, before.row_reads);
  EXPECT_EQ(after.full_decodes, 0u);
  // 50 + 11 = 61 is one column past the width. A refused request is not a decoder failure, so the
  // source must still be native afterwards.
  EXPECT_FALSE(source->read_region({50, 0, 11, 1}, out, &err));
  EXPECT_EQ(err, "requested region is out of bounds");
  EXPECT_TRUE(source->native_row_reads());
}

TEST(WicRasterSource, WebpAndBmpListAlphaOnlyWhenStored) {
  const std::string webp = wic_source_temp_path("a.webp");
  Pixels rgba(5 * 4 * 4, 0);
  // The alpha byte of pixel 0 is 3 * 3 = 9 and that of pixel 1 is 21, so the picture is truly
  // translucent. The largest value, 79 * 3 = 237, still fits a byte.
  for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 3);
  test::write_webp_fixture(webp, 5, 4, rgba);
  auto source = open_raster_source({webp, 0});
  EXPECT_TRUE(source->meta().has_alpha);
  ASSERT_EQ(source->meta().channels.size(), 4u);
  EXPECT_EQ(source->meta().channels[3].name, "Alpha");
  EXPECT_EQ(source->meta().channels[3].role, ImageChannelRole::alpha);
  Pixels out;
  ASSERT_TRUE(source->read_rows(1, 2, out, nullptr));
  EXPECT_EQ(out, Pixels(rgba.begin() + 20, rgba.begin() + 60));
  ASSERT_TRUE(source->read_region({1, 1, 2, 2}, out, nullptr));
  EXPECT_EQ(out, region_of(DecodedRgbaImage{5, 4, 96.0f, true, rgba}, {1, 1, 2, 2}));

  test::BmpFixture f;
  // In pixels per metre: 23622 * 0.0254 = 599.9988 dots per inch, which must not be rounded to
  // 600.
  f.ppm_x = 23622;
  f.data = test::bmp_rows(f, [](std::uint32_t x, std::uint32_t y) { return x * 0x10 + y; });
  const std::string bmp = wic_source_temp_path("b.bmp");
  test::write_bmp_fixture(bmp, f);
  auto b = open_raster_source({bmp, 0});
  EXPECT_FALSE(b->meta().has_alpha);
  EXPECT_EQ(b->meta().channels.size(), 3u);
  EXPECT_FLOAT_EQ(b->meta().dpi_x, 599.9988f);
  EXPECT_FLOAT_EQ(b->meta().dpi_y, 599.9988f);
}

TEST(WicRasterSource, DecoderThatCannotOpenFallsBackToOneWholeDecode) {
  const std::string path = wic_source_temp_path("f.jpeg");
  write_jpeg(path, 30, 20);
  const DecodedRgbaImage full = decode_wic_rgba(path);
  auto source = make_wic_raster_source(path, failing_opener());
  EXPECT_FALSE(source->native_row_reads());
  EXPECT_EQ(source->read_strategy(), "fallback full-image decode (WIC decoder open failed)");
  // Opening does not decode yet. The first read pays for the whole decode, and the counter then
  // stays at 1 because the region read uses the kept pixels.
  EXPECT_EQ(source->read_stats().full_decodes, 0u);
  Pixels out;
  std::string err;
  ASSERT_TRUE(source->read_rows(5, 10, out, &err)) << err;
  EXPECT_EQ(out, rows_of(full, 5, 10));
  EXPECT_EQ(source->read_stats().full_decodes, 1u);
  ASSERT_TRUE(source->read_region({3, 4, 5, 6}, out, &err)) << err;
  EXPECT_EQ(out, region_of(full, {3, 4, 5, 6}));
  const RasterSourceReadStats s = source->read_stats();
  EXPECT_EQ(s.full_decodes, 1u);
  EXPECT_EQ(s.row_reads, 2u);  // the region read went through the rows
  EXPECT_EQ(s.region_reads, 1u);
}

TEST(WicRasterSource, FileChangedSinceOpeningFailsTheReadInsteadOfMisplacingRows) {
  // Fallback source: the whole decode finds another size.
  const std::string path = wic_source_temp_path("c.jpg");
  write_jpeg(path, 30, 20);
  // The source keeps the 30 x 20 geometry found here. After the rewrite the whole decode has 31
  // columns, and slicing it with the old row length would shift the rows, so the read has to fail.
  auto fallback = make_wic_raster_source(path, failing_opener());
  write_jpeg(path, 31, 20);
  Pixels out;
  std::string err;
  EXPECT_FALSE(fallback->read_rows(0, 20, out, &err));
  EXPECT_EQ(err, "WIC full decode does not match the source geometry; the file changed since it was opened");
  EXPECT_EQ(fallback->read_stats().full_decodes, 0u);

  // Native source: a band above the last one restarts the JPEG decoder, which
  // finds the rewritten file's other size; that is a native failure.
  const std::string p2 = wic_source_temp_path("d.jpg");
  write_jpeg(p2, 40, 30);
  auto native = open_raster_source({p2, 0});
  // Reading rows 10 to 14 first moves the decoder past the top, so that the later read at row 0
  // forces the restart.
  ASSERT_TRUE(native->read_rows(10, 5, out, &err)) << err;
  write_jpeg(p2, 40, 31);  // rewritten in place: the decoder's open file sees it
  test::LogCapture log;
  EXPECT_FALSE(native->read_rows(0, 5, out, &err));
  // Two failures happen in one call: the native read switches the source to the fallback, whose
  // whole decode then finds 31 rows instead of 30. The caller sees the second error, while the
  // strategy and the log keep the first cause.
  EXPECT_EQ(err, "WIC full decode does not match the source geometry; the file changed since it was opened");
  EXPECT_EQ(native->read_strategy(), "fallback full-image decode (WIC CopyPixels row read failed)");
  EXPECT_EQ(log.count("RasterSource(WIC): WIC CopyPixels row read failed; switching to full-load fallback for " + p2),
            1u);
}

TEST(WicRasterSource, BmpCutShortFailsOverOnceAndReportsTheDecodeFailure) {
  test::BmpFixture f;
  f.width = 8;
  f.height = -10;  // top-down: the cut loses the bottom rows
  f.data = test::bmp_rows(f, [](std::uint32_t x, std::uint32_t y) { return x + y * 8; });
  std::vector<std::uint8_t> bytes = test::bmp_fixture_bytes(f);
  // A row of 8 pixels takes 24 bytes in the file, so cutting 72 bytes leaves rows 0 to 6 of 10.
  bytes.resize(bytes.size() - 3 * 24);
  const std::string path = wic_source_temp_path("cut.bmp");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  auto source = open_raster_source({path, 0});
  Pixels out;
  std::string err;
  ASSERT_TRUE(source->read_rows(0, 7, out, &err)) << err;  // the rows that are there
  EXPECT_EQ(out[4 * 8 * 6 + 2], 6 * 8);                    // blue of row 6, pixel 0
  test::LogCapture log;
  // Row 7 is the first missing one. The native read fails, the whole decode fails on the same gap,
  // and the caller gets the message of that decode.
  EXPECT_FALSE(source->read_rows(5, 3, out, &err));
  EXPECT_EQ(err, "WIC CopyPixels failed");
  EXPECT_FALSE(source->read_region({0, 0, 2, 2}, out, &err));  // no native retry, no second warning
  EXPECT_EQ(err, "WIC CopyPixels failed");
  EXPECT_EQ(log.count("RasterSource(WIC): WIC CopyPixels row read failed"), 1u);
  EXPECT_EQ(source->read_stats().full_decodes, 0u);
}

TEST(WicRasterSource, BandsPastThirtyTwoBitsSwitchSilently) {
  // 20000 x 60000 claimed by a tiny 1-bit file: 60000 rows of RGBA are past
  // 2^32 bytes, and the whole decode is past the pixel cap.
  test::BmpFixture f;
  f.width = 20000;
  f.height = 60000;
  f.bpp = 1;
  f.palette = {{0, 0, 0}, {255, 255, 255}};
  const std::string path = wic_source_temp_path("huge.bmp");
  test::write_bmp_fixture(path, f);
  struct Case {
    bool region;
    const char* strategy;
  };
  // One row is 80000 bytes, and 60000 of them make 4800000000, above the 4294967296 that 32 bits
  // can count. Each case opens a fresh source, since the switch to the fallback is lasting.
  for (const Case& c : {Case{false, "fallback full-image decode (WIC native row read overflow)"},
                        Case{true, "fallback full-image decode (WIC native region read overflow)"}}) {
    auto source = open_raster_source({path, 0});
    test::LogCapture log;
    Pixels out;
    std::string err;
    const bool ok = c.region ? source->read_region({0, 0, 20000, 60000}, out, &err)
                             : source->read_rows(0, 60000, out, &err);
    EXPECT_FALSE(ok);
    EXPECT_EQ(err, "WIC full decode: image exceeds pixel cap (1200000000 > 512000000)");
    EXPECT_EQ(source->read_strategy(), c.strategy);
    EXPECT_FALSE(source->native_row_reads());
    EXPECT_EQ(log.count("RasterSource(WIC)"), 0u);
  }
}

TEST(WicRasterSource, ProbeFailuresPropagateFromTheFactory) {
  const std::string path = wic_source_temp_path("bad.webp");
  std::ofstream(path) << "RIFF....WEBPgarbage";
  try {
    // Unlike a throwing opener, a file that cannot be probed gives no source at all. FAIL() covers
    // the case where the call returns normally.
    open_raster_source({path, 0});
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "WIC cannot open: " + path);
  }
}

TEST(WicImageLoad, JpegLoadsAsAnOpaqueDecodedRaster) {
  const std::string path = wic_source_temp_path("load.jpg");
  write_jpeg(path, 12, 9);
  const LoadedImage img = load_image({path, 0});
  EXPECT_EQ(img.kind, ImageSourceKind::decoded_raster);
  EXPECT_EQ(img.channel_count, 4);
  EXPECT_EQ(img.channels.size(), 3u);
  EXPECT_FALSE(img.has_alpha);
  EXPECT_EQ(img.dpi_x, 96.0f);
  EXPECT_EQ(img.pixels, decode_wic_rgba(path).pixels);
  EXPECT_TRUE(img.white_coverage.empty());  // full coverage everywhere
}

std::u16string u16(const std::string& s) { return utf8_to_wide(s); }

TEST(WindowsLongPath, TheTextRule) {
  // 3 + 256 = 259 characters is the longest path that fits the classic Windows limit of 260 with
  // its terminating zero; one more character needs the prefix.
  const std::string drive259 = "C:/" + std::string(256, 'a');
  const std::string drive260 = "C:/" + std::string(257, 'b');
  const std::string unc300 = "\\\\server\\share\\" + std::string(285, 'c');
  std::string back259 = drive259, back260 = drive260;
  std::replace(back259.begin(), back259.end(), '/', '\\');
  std::replace(back260.begin(), back260.end(), '/', '\\');
  struct Case {
    const char* name;
    std::string in;
    std::u16string out;
  };
  // A path that already has the long-path or device prefix comes back unchanged, even its forward
  // slashes. Text that is not valid UTF-8 gives an empty path instead of a partly converted one.
  const std::vector<Case> cases = {
      {"259 characters: separators only", drive259, u16(back259)},
      {"260 characters: prefixed", drive260, u16("\\\\?\\" + back260)},
      {"long UNC", unc300, u16("\\\\?\\UNC\\server\\share\\" + std::string(285, 'c'))},
      {"already prefixed", "\\\\?\\C:/" + std::string(300, 'd'), u16("\\\\?\\C:/" + std::string(300, 'd'))},
      {"device path", "\\\\.\\pipe/x", u16("\\\\.\\pipe/x")},
      {"short relative", "a/b.jpg", u"a\\b.jpg"},
      {"non-ASCII counts code units", "C:/" + std::string(128, 'e') + "\xC3\xA9", u16("C:\\" + std::string(128, 'e') + "\xC3\xA9")},
      {"empty", "", u""},
      {"invalid UTF-8", "C:/caf\xE9.jpg", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(windows_long_path(c.in), c.out);
  }
}

TEST(WindowsLongPath, LongRelativePathsAreMadeAbsoluteFirst) {
  // 270 + 6 = 276 characters are over the limit, but the prefix works only with absolute paths, so
  // the path has to be joined to a folder first.
  const std::string rel = std::string(270, 'r') + "/x.jpg";
  std::string back = rel;
  std::replace(back.begin(), back.end(), '/', '\\');
  std::u16string seen;
  const std::u16string out = windows_long_path(rel, [&](const std::u16string& p) {
    seen = p;
    return u"D:/work/" + p;
  });
  EXPECT_EQ(seen, u16(back));
  EXPECT_EQ(out, u16("\\\\?\\D:\\work\\" + back));
  // An absolutizer that fails keeps the path, which then gets no prefix.
  EXPECT_EQ(windows_long_path(rel, [](const std::u16string&) { return std::u16string(); }), u16(back));
  // The default joins the current folder as text; a Linux root path has no
  // drive, so it stays unprefixed.
  const std::u16string joined = windows_long_path(rel);
  EXPECT_EQ(joined.substr(joined.size() - back.size()), u16(back));
  EXPECT_EQ(joined[0], u'\\');
  EXPECT_GT(joined.size(), back.size());
}

}  // namespace
}  // namespace qor
