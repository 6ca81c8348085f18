/*
 * Runs JPEG, WebP and BMP files through the probe, the whole and scaled decodes, the alpha scan
 * and direct frame reads, and checks that these agree with each other. Fixtures write each file to
 * a temporary directory and the tests hand its path to the decoders. Lossless sources are mostly
 * compared byte for byte, while JPEG colours get a small tolerance unless two decodes of the same
 * file are compared. Failures are checked by their exact text through error_of, since callers see
 * which stage failed only from the message.
 */
#include "imaging/image_loader.h"
#include "imaging/probe/internal/exif_resolution.h"
#include "imaging/probe/image_meta_probe.h"
#include "imaging/raster_source.h"
#include "imaging/wic/internal/wic_decode.h"
#include "imaging/wic/internal/wic_frame.h"

#include "support/bmp_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"
#include "support/webp_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace qor {
namespace {

using Pixels = std::vector<std::uint8_t>;
using test::JpegFixture;

// Creates the directory but not the file, so a path that no test writes to serves as a missing
// file.
std::string wic_temp_path(const char* name) { return (test::make_temp_dir("wic") / name).string(); }

// Takes the fixture by value, so the filler pixels go into the copy and the caller's fixture stays
// empty.
std::string jpeg_file(JpegFixture f, const char* name = "a.jpg") {
  if (f.pixels.empty()) {
    f.pixels.resize(std::size_t{f.width} * f.height * f.components);
    // A rising ramp that wraps at 256: 0, 2, 4, 7 and so on, back to 0 at i = 110. It is enough
    // for tests that need some content but do not depend on it.
    for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = static_cast<std::uint8_t>(i * 7 / 3);
  }
  const std::string path = wic_temp_path(name);
  test::write_jpeg_fixture(path, f);
  return path;
}

// A smooth picture: JPEG keeps it close, so decodes can be compared.
Pixels gradient_rgb(std::uint32_t w, std::uint32_t h) {
  // Widening the first factor makes the whole product 64-bit on 64-bit builds instead of wrapping
  // at 32 bits.
  Pixels p(std::size_t{w} * h * 3);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* q = p.data() + (std::size_t{y} * w + x) * 3;
      // Dividing by w rather than w - 1 keeps the value below 255: with w = 100 the last column
      // gets 99 * 255 / 100 = 252.
      q[0] = static_cast<std::uint8_t>(x * 255 / w);
      q[1] = static_cast<std::uint8_t>(y * 255 / h);
      q[2] = static_cast<std::uint8_t>((x + y) * 127 / (w + h));
    }
  return p;
}

// rgba must hold w * h * 4 bytes, rows top to bottom.
std::string webp_file(std::uint32_t w, std::uint32_t h, const Pixels& rgba, const char* name = "a.webp") {
  const std::string path = wic_temp_path(name);
  test::write_webp_fixture(path, w, h, rgba);
  return path;
}

int max_difference(const Pixels& a, const Pixels& b) {
  // No two bytes differ by more than 255, so 999 fails whatever tolerance the caller allows, and
  // the loop never reads past the shorter buffer.
  if (a.size() != b.size()) return 999;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int{a[i]} - int{b[i]}));
  return worst;
}

// Turns a throw into text, so that one comparison checks both that a call failed and why.
// Exceptions not derived from std::runtime_error pass through and fail the test.
std::string error_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "no error";
}

TEST(WicDecode, ChoosesTheDecoderByContent) {
  const std::string garbage = wic_temp_path("garbage.jpg");
  std::ofstream(garbage) << "not an image at all";
  const std::string gif = wic_temp_path("really_a_gif.bmp");
  std::ofstream(gif) << "GIF89a\x01\x00\x01\x00";
  const std::string missing = wic_temp_path("missing.webp");
  // Unknown content, a format that is not supported and a file that does not exist all give the
  // same message from each of the four entry points, whatever the extension says.
  for (const std::string& path : {garbage, gif, missing}) {
    EXPECT_EQ(error_of([&] { probe_wic_info(path); }), "WIC cannot open: " + path);
    EXPECT_EQ(error_of([&] { decode_wic_rgba(path); }), "WIC cannot open: " + path);
    EXPECT_EQ(error_of([&] { decode_wic_rgba_scaled(path, 10, nullptr, 0); }), "WIC cannot open: " + path);
    EXPECT_EQ(error_of([&] { scan_wic_alpha_bounds(path); }), "WIC cannot open: " + path);
  }
  // A JPEG named .bmp is read as the JPEG it is.
  JpegFixture f;
  EXPECT_EQ(probe_wic_info(jpeg_file(f, "photo.bmp")).width, 8u);
  // Names that are not UTF-8 fail the path conversion, as they would on Windows.
  const std::string latin1 = wic_temp_path("caf\xE9.jpg");
  // 0xE9 opens a three-byte UTF-8 sequence, but a full stop follows. No file is written under this
  // name, so the message also shows that the conversion is checked before the file is looked for.
  EXPECT_EQ(error_of([&] { probe_wic_info(latin1); }), "WIC path conversion failed: " + latin1);
}

TEST(WicDecode, JpegColourSpacesBecomeRgba) {
  struct Case {
    const char* name;
    int components;
    Pixels sample;    // the stored samples of every pixel
    Pixels expected;  // RGBA
  };
  // For the half black case the inverted samples mean no cyan, magenta or yellow and a black of
  // 255 - 128 = 127, which leaves 128 in each channel.
  const std::vector<Case> cases = {
      {"gray", 1, {77}, {77, 77, 77, 255}},
      {"YCbCr", 3, {200, 40, 90}, {200, 40, 90, 255}},
      // Adobe CMYK is stored inverted: 255 - (0, 255, 255, 0) is red.
      {"CMYK with the Adobe marker", 4, {255, 0, 0, 255}, {255, 0, 0, 255}},
      {"CMYK, half black", 4, {255, 255, 255, 128}, {128, 128, 128, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegFixture f;
    f.width = 16;
    f.height = 16;
    f.components = c.components;
    // 256 is 16 x 16, so the whole picture has one colour and JPEG loss stays small. Filling the
    // pixels here also keeps jpeg_file from adding its ramp.
    for (int i = 0; i < 256; ++i) f.pixels.insert(f.pixels.end(), c.sample.begin(), c.sample.end());
    const std::string path = jpeg_file(f);
    const DecodedRgbaImage img = decode_wic_rgba(path);
    EXPECT_FALSE(img.has_alpha);
    Pixels expected;
    for (int i = 0; i < 256; ++i) expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    // Lossy coding and colour conversion may round each channel a little, so equality would be too
    // strict.
    EXPECT_LE(max_difference(img.pixels, expected), 3);
  }
}

TEST(WicDecode, ResolutionOfEachFormat) {
  struct Case {
    const char* name;
    std::string path;
    float dpi_x, dpi_y;
  };
  // An empty density or an empty EXIF block leaves that source of resolution out of the file.
  auto jpeg = [&](std::optional<test::JpegDensity> jfif, Pixels exif) {
    JpegFixture f;
    f.jfif = jfif;
    f.exif = std::move(exif);
    return jpeg_file(f);
  };
  test::BmpFixture bmp;
  bmp.ppm_x = bmp.ppm_y = 23622;
  bmp.data = test::bmp_rows(bmp, [](std::uint32_t, std::uint32_t) { return 0u; });
  const std::string bmp_path = wic_temp_path("a.bmp");
  test::write_bmp_fixture(bmp_path, bmp);
  // Order of preference for JPEG: a JFIF density with a real unit, then EXIF, then 96. 118 per
  // centimetre is 118 * 2.54 = 299.72 dpi. The big-endian block holds 236 / 2 = 118 across and 0 /
  // 1 down, and the unusable vertical value is replaced by the horizontal one.
  const std::vector<Case> cases = {
      {"BMP pixels per metre", bmp_path, 599.9988f, 599.9988f},
      {"JFIF per centimetre", jpeg(test::JpegDensity{2, 118, 118}, {}), 299.72f, 299.72f},
      {"JFIF per inch", jpeg(test::JpegDensity{1, 150, 75}, {}), 150.0f, 75.0f},
      {"JFIF density wins over EXIF", jpeg(test::JpegDensity{1, 150, 150}, test::exif_resolution_block(300, 1, 300, 1, 2)),
       150.0f, 150.0f},
      {"JFIF aspect ratio only, EXIF per inch", jpeg(test::JpegDensity{0, 1, 1}, test::exif_resolution_block(300, 1, 300, 1, 2)),
       300.0f, 300.0f},
      {"EXIF only, per inch", jpeg(std::nullopt, test::exif_resolution_block(300, 1, 300, 1, 2)), 300.0f, 300.0f},
      {"EXIF only, big-endian per centimetre", jpeg(std::nullopt, test::exif_resolution_block(236, 2, 0, 1, 3, true)),
       299.72f, 299.72f},
      {"neither", jpeg(std::nullopt, {}), 96.0f, 96.0f},
      {"WebP", webp_file(2, 2, Pixels(16, 200)), 96.0f, 96.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ImageProbeInfo info = probe_wic_info(c.path);
    EXPECT_NEAR(info.dpi_x, c.dpi_x, 1e-3);
    EXPECT_NEAR(info.dpi_y, c.dpi_y, 1e-3);
    // A decoded image carries a single dpi, the horizontal one: the 150 x 75 file gives 150.
    EXPECT_NEAR(decode_wic_rgba(c.path).dpi, c.dpi_x, 1e-3);
  }
  const std::string plain = jpeg(std::nullopt, {});
  // The general metadata probe has to fall back to the same 96 as the WIC probe.
  const ImageMeta meta = probe_image_meta(plain);
  EXPECT_EQ(meta.dpi_x, 96.0f);
  EXPECT_EQ(meta.effective_dpi, 96.0f);
}

// Feeds the EXIF reader raw blocks, some of them malformed. It must return nothing when no
// horizontal resolution can be derived, and must not follow counts or offsets beyond the size it
// is given.
TEST(WicDecode, ExifResolutionReaderStaysInsideItsBlock) {
  struct Case {
    const char* name;
    Pixels block;
    std::optional<double> x, y;
  };
  Pixels no_unit_tag = test::exif_resolution_block(72, 1, 72, 1, 0);
  Pixels bad_magic = test::exif_resolution_block(72, 1, 72, 1, 2);
  // Bytes 2 and 3 hold the TIFF magic number 42, low byte first in this little-endian block.
  bad_magic[2] = 43;
  Pixels cut = test::exif_resolution_block(300, 1, 300, 1, 2);
  cut.resize(cut.size() - 10);  // the rationals run past the end
  Pixels huge_count = test::exif_resolution_block(300, 1, 300, 1, 2);
  // The directory starts at offset 8 with its 16-bit entry count, which now claims 65535. The real
  // entries still lie inside the block, so the resolution is found all the same.
  huge_count[8] = huge_count[9] = 0xFF;  // more entries than the block holds
  // A zero vertical value is passed on as 0.0, so the fallback to the horizontal one seen in
  // ResolutionOfEachFormat happens outside this reader.
  const std::vector<Case> cases = {
      {"per inch", test::exif_resolution_block(300, 1, 200, 1, 2), 300.0, 200.0},
      {"per centimetre", test::exif_resolution_block(118, 1, 118, 1, 3), 299.72, 299.72},
      {"unit missing: inches", no_unit_tag, 72.0, 72.0},
      {"no absolute unit", test::exif_resolution_block(72, 1, 72, 1, 1), std::nullopt, std::nullopt},
      {"zero denominator", test::exif_resolution_block(72, 0, 72, 1, 2), std::nullopt, std::nullopt},
      {"vertical zero", test::exif_resolution_block(72, 1, 0, 1, 2), 72.0, 0.0},
      {"bad magic", bad_magic, std::nullopt, std::nullopt},
      {"cut short", cut, std::nullopt, std::nullopt},
      {"entry count past the end", huge_count, 300.0, 300.0},
      {"too small", Pixels{'I', 'I', 42}, std::nullopt, std::nullopt},
  };
  // The body is a lambda because a failing ASSERT returns from the enclosing function: here it
  // ends one case and the others still run.
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.name);
    const auto r = read_exif_resolution(c.block.data(), c.block.size());
    ASSERT_EQ(r.has_value(), c.x.has_value());
    // Past this line both r and the expected values are present, because the assertion above made
    // them agree.
    if (!r) return;
    EXPECT_NEAR(r->dpi_x, *c.x, 1e-9);
    EXPECT_NEAR(r->dpi_y, *c.y, 1e-9);
  }();
}

TEST(WicDecode, AlphaFlagsAndCropBounds) {
  // An opaque 100 x 100 logo at (100, 50) on a transparent 400 x 300 canvas.
  Pixels canvas(400 * 300 * 4, 0);
  // Rows 50 to 149 and columns 100 to 199 become opaque, everything else keeps alpha 0.
  for (std::uint32_t y = 50; y < 150; ++y)
    for (std::uint32_t x = 100; x < 200; ++x) {
      std::uint8_t* p = canvas.data() + (std::size_t{y} * 400 + x) * 4;
      p[0] = 200;
      p[1] = 30;
      p[3] = 255;
    }
  const std::string logo = webp_file(400, 300, canvas, "logo.webp");
  EXPECT_TRUE(probe_wic_info(logo).has_alpha);
  const AlphaCropRect r = scan_wic_alpha_bounds(logo);
  // Comparing arrays checks all four fields at once and prints them together on failure.
  EXPECT_EQ((std::array<std::uint32_t, 4>{r.x, r.y, r.width, r.height}), (std::array<std::uint32_t, 4>{100, 50, 100, 100}));
  const DecodedRgbaImage decoded = decode_wic_rgba(logo);
  EXPECT_TRUE(decoded.has_alpha);
  EXPECT_EQ(decoded.pixels, canvas);

  const std::string opaque = webp_file(30, 20, Pixels(30 * 20 * 4, 255), "opaque.webp");
  const std::string jpeg = jpeg_file(JpegFixture{});
  // An image whose alpha is 255 everywhere and one with no alpha channel give the same result, an
  // all-zero rectangle that means there is nothing to crop.
  for (const std::string& path : {opaque, jpeg}) {
    const AlphaCropRect none = scan_wic_alpha_bounds(path);
    EXPECT_EQ(none.width + none.height + none.x + none.y, 0u) << path;
  }
  EXPECT_FALSE(probe_wic_info(jpeg).has_alpha);
  const DecodedRgbaImage j = decode_wic_rgba(jpeg);
  // Every fourth byte from index 3 is an alpha value, and a JPEG must come out fully opaque.
  for (std::size_t i = 3; i < j.pixels.size(); i += 4) ASSERT_EQ(j.pixels[i], 255);

  // Wider than one 16 MiB band holds rows for: 5000 x 900 with one pixel in
  // the first band and one in the second.
  test::BmpFixture big;
  // The 124-byte V5 header has room for the alpha mask, without which the scan would see no
  // transparency.
  big.header_size = 124;
  big.bpp = 32;
  big.compression = 3;
  big.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  big.width = 5000;
  big.height = 900;
  // A row takes 20000 bytes, so 16 MiB holds 838 rows and y = 850 falls into the second band. The
  // box spans x 10 to 4000 and y 3 to 850, so it is 3991 x 848. Transparent pixels are white and
  // opaque ones black, so a scan that looked at colour instead of alpha would give another box.
  big.data = test::bmp_rows(big, [](std::uint32_t x, std::uint32_t y) {
    return (x == 10 && y == 3) || (x == 4000 && y == 850) ? 0xFF000000u : 0x00FFFFFFu;
  });
  const std::string bmp = wic_temp_path("bands.bmp");
  test::write_bmp_fixture(bmp, big);
  const AlphaCropRect b = scan_wic_alpha_bounds(bmp);
  EXPECT_EQ((std::array<std::uint32_t, 4>{b.x, b.y, b.width, b.height}), (std::array<std::uint32_t, 4>{10, 3, 3991, 848}));
}

TEST(WicDecode, AnimatedWebpGivesItsFirstFrame) {
  Pixels first(6 * 4 * 4), second(6 * 4 * 4, 90);
  // A row is 24 bytes, so i < 48 covers rows 0 and 1: their alpha is 255 and that of rows 2 and 3
  // is 0. The second frame has alpha 90 throughout, so mixing it in would change both the alpha
  // bytes and the crop box.
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<std::uint8_t>(i % 4 == 3 ? (i < 48 ? 255 : 0) : i);
  const std::string path = wic_temp_path("anim.webp");
  test::write_animated_webp_fixture(path, 6, 4, {first, second});
  const ImageProbeInfo info = probe_wic_info(path);
  EXPECT_EQ(info.width, 6u);
  EXPECT_TRUE(info.has_alpha);
  const DecodedRgbaImage img = decode_wic_rgba(path);
  // Rows 2 and 3 are transparent: compare the opaque half exactly, alpha everywhere.
  EXPECT_EQ(Pixels(img.pixels.begin(), img.pixels.begin() + 48), Pixels(first.begin(), first.begin() + 48));
  // 51 is the alpha byte of the first pixel in row 2.
  for (std::size_t i = 51; i < img.pixels.size(); i += 4) EXPECT_EQ(img.pixels[i], 0);
  const AlphaCropRect r = scan_wic_alpha_bounds(path);
  EXPECT_EQ((std::array<std::uint32_t, 4>{r.x, r.y, r.width, r.height}), (std::array<std::uint32_t, 4>{0, 0, 6, 2}));
  // The shorter side goes from 4 to 2, so the width goes from 6 to 3.
  EXPECT_EQ(decode_wic_rgba_scaled(path, 2, nullptr, 0).width, 3u);
}

TEST(WicDecode, LimitsNameTheirContext) {
  // 1073741824 * 4 is 4294967296, one more than 32 bits can hold. The size also exceeds the pixel
  // cap, so this case fixes the order: the row width is checked first.
  EXPECT_EQ(error_of([] { check_wic_decode_limits(1073741824u, 1, "WIC full decode"); }),
            "WIC full decode: image row is too wide");
  EXPECT_EQ(error_of([] { check_wic_decode_limits(0, 5, "WIC scaled decode"); }),
            "WIC scaled decode: empty image dimensions");
  EXPECT_EQ(error_of([] { check_wic_decode_limits(30000, 20000, "WIC full decode"); }),
            "WIC full decode: image exceeds pixel cap (600000000 > 512000000)");
  // 500 million pixels stay under the cap, and the row of 2000000000 bytes still fits in 32 bits.
  const RasterBufferSize ok = check_wic_decode_limits(500000000u, 1, "x");
  EXPECT_EQ(ok.row_bytes, 2000000000u);
  EXPECT_EQ(ok.total_bytes_u64, 2000000000ull);
  // 32000 * 16000 is exactly 512000000, so the cap itself is still allowed.
  EXPECT_EQ(check_wic_decode_limits(32000, 16000, "x").total_bytes, 2048000000u);
}

// Reads many rectangles through one open frame and compares each with the same area of a whole
// decode. Whatever position or crop window one read leaves in the decoder must not affect the
// next.
TEST(WicDecode, JpegRectanglesMatchTheWholeDecodeInAnyOrder) {
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    JpegFixture f;
    f.width = 100;
    f.height = 70;
    f.quality = 90;
    f.progressive = progressive;
    f.pixels = gradient_rgb(f.width, f.height);
    const std::string path = jpeg_file(f);
    const DecodedRgbaImage full = decode_wic_rgba(path);
    // Cuts the rectangle out of the whole decode and packs its rows without gaps, matching the
    // stride of width * 4 used for the reads.
    auto expected = [&](const WicRect& r) {
      Pixels out;
      for (std::uint32_t y = r.y; y < r.y + r.height; ++y) {
        const auto* row = full.pixels.data() + (std::size_t{y} * full.width + r.x) * 4;
        out.insert(out.end(), row, row + std::size_t{r.width} * 4);
      }
      return out;
    };
    // One set of handles serves all the reads. Reopening the file for each would hide errors that
    // depend on the previous read.
    WicFrameHandles h;
    open_wic_frame(path, h);
    // Forwards with gaps, backwards, regions (odd offsets, inside one
    // another's crop window and not), then full width again.
    const std::vector<WicRect> reads = {{0, 0, 100, 9},  {0, 20, 100, 1}, {0, 21, 100, 30}, {0, 5, 100, 10},
                                        {13, 7, 50, 20}, {20, 30, 30, 5}, {3, 2, 97, 60},   {99, 69, 1, 1},
                                        {0, 60, 100, 10}, {0, 0, 100, 70}};
    for (const WicRect& r : reads) {
      SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.width << "x" << r.height);
      Pixels out(std::size_t{r.width} * r.height * 4);
      ASSERT_TRUE(h.frame->copy_pixels(r, r.width * 4, static_cast<std::uint32_t>(out.size()), out.data()));
      EXPECT_EQ(out, expected(r));
    }
    // One row of this frame needs 100 * 4 = 400 bytes, so 16 cannot hold it.
    Pixels small(16);
    EXPECT_FALSE(h.frame->copy_pixels({0, 0, 100, 1}, 400, 16, small.data()));  // buffer too small
    EXPECT_FALSE(h.frame->copy_pixels({0, 69, 100, 2}, 400, 800, small.data()));  // below the last row
  }
}

// The whole decode and the loader fill their buffer band by band; every byte
// is what libjpeg-turbo gives for the whole image at once, across band edges
// and a last short band, for rows of up to 16 per band and for rows so wide
// that a band holds only eight (CMYK: what one read of the whole frame gives).
TEST(WicDecode, JpegWholeDecodeIsLibjpegsOwnOutput) {
  struct Case {
    const char* name;
    std::uint32_t width, height;
    int components;
    bool progressive;
  };
  // With 16 rows a band, 157 rows end in a short band of 13 and 40 rows in one of 8. The
  // 30000-pixel rows take 120000 bytes each, so their 11 rows split into 8 and 3.
  const std::vector<Case> cases = {{"baseline, odd size", 301, 157, 3, false},
                                   {"progressive", 301, 157, 3, true},
                                   {"gray", 129, 40, 1, false},
                                   {"eight rows a band", 30000, 11, 3, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JpegFixture f;
    f.width = c.width;
    f.height = c.height;
    f.components = c.components;
    f.quality = 85;
    f.progressive = c.progressive;
    const std::string path = jpeg_file(f);
    const test::LibjpegRgba reference = test::libjpeg_rgba(path);
    // Checks the size of the reference first, so that two empty results cannot count as a match.
    ASSERT_EQ(reference.pixels.size(), std::size_t{c.width} * c.height * 4);
    const DecodedRgbaImage img = decode_wic_rgba(path);
    EXPECT_EQ(img.width, c.width);
    EXPECT_EQ(img.height, c.height);
    // Compared inside EXPECT_TRUE so that a mismatch does not print buffers of up to 1.3 MB.
    EXPECT_TRUE(img.pixels == reference.pixels);
    EXPECT_TRUE(load_image({path, 0}).pixels == reference.pixels);
  }
  // CMYK, which libjpeg does not turn into RGBA itself: the bands give what
  // one read of the whole frame gives.
  JpegFixture cmyk;
  cmyk.width = 90;
  // 41 rows are two bands of 16 and a last one of 9, so the banded decode crosses band edges that
  // the single read below does not have.
  cmyk.height = 41;
  cmyk.components = 4;
  const std::string path = jpeg_file(cmyk, "cmyk.jpg");
  WicFrameHandles h;
  open_wic_frame(path, h);
  Pixels whole(std::size_t{90} * 41 * 4);
  ASSERT_TRUE(h.frame->copy_pixels({0, 0, 90, 41}, 360, static_cast<std::uint32_t>(whole.size()), whole.data()));
  EXPECT_TRUE(decode_wic_rgba(path).pixels == whole);
}

// By default libjpeg only warns when data runs out and fills in the rest of the picture, so the
// decoder has to turn that into a failure itself.
TEST(WicDecode, JpegCutShortFailsInsteadOfInventingRows) {
  JpegFixture f;
  f.width = 256;
  f.height = 256;
  f.quality = 90;
  f.pixels = gradient_rgb(256, 256);
  const std::string path = jpeg_file(f);
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  // Keeps the first three quarters, which include the headers. The probe therefore still reports
  // the full height, while both decodes run out of data.
  bytes.resize(bytes.size() * 3 / 4);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_EQ(probe_wic_info(path).height, 256u);
  EXPECT_EQ(error_of([&] { decode_wic_rgba(path); }), "WIC CopyPixels failed");
  EXPECT_EQ(error_of([&] { decode_wic_rgba_scaled(path, 16, nullptr, 0); }), "WIC CopyPixels (scaled) failed");
}

// A small progressive file whose frame header claims 40000 x 28000 pixels, far
// past the pixel cap. Progressive decoding keeps the coefficients of the whole
// image however much it scales down, here over 3 GB: the decoder must refuse
// at its start, as it would for any image larger than the cap allows, instead
// of allocating and clearing them.
TEST(WicDecode, JpegClaimingAHugeProgressiveImageIsRefusedBeforeItsBuffers) {
  JpegFixture f;
  f.width = 16;
  f.height = 16;
  f.progressive = true;
  f.pixels = gradient_rgb(16, 16);
  // Only the size in the header changes. 40000 * 28000 is 1120000000 pixels, over twice the cap,
  // while the data still describes 16 x 16.
  const std::vector<std::uint8_t> bytes = test::with_claimed_jpeg_size(test::jpeg_fixture_bytes(f), 40000, 28000);
  const std::string path = wic_temp_path("claims.jpg");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  // The probe reports the claimed size without objection, because it needs no pixel buffers.
  const ImageProbeInfo probe = probe_wic_info(path);
  EXPECT_EQ(probe.width, 40000u);
  EXPECT_EQ(probe.height, 28000u);
  EXPECT_EQ(error_of([&] { decode_wic_rgba_scaled(path, 512, nullptr, 1); }), "WIC CopyPixels (scaled) failed");
  // The row reader of sheet composition: its native read is refused the same
  // way, and the whole decode it falls back to meets the pixel cap.
  const auto source = open_raster_source({path, 0});
  std::vector<std::uint8_t> rows;
  std::string error;
  EXPECT_FALSE(source->read_rows(0, 4, rows, &error));
  EXPECT_NE(error.find("exceeds pixel cap"), std::string::npos) << error;
}

TEST(WicDecode, ScaledDecodeAveragesAreasOrSamplesNearest) {
  // 6 x 6: each 2 x 2 block one value, so halving averages whole blocks.
  test::BmpFixture f;
  f.width = 6;
  f.height = 6;
  f.bpp = 32;
  auto block = [](std::uint32_t x, std::uint32_t y) { return (x / 2 + 3 * (y / 2)) * 25u; };
  f.data = test::bmp_rows(f, [&](std::uint32_t x, std::uint32_t y) {
    // The four pixels of a block add 0, 2, 4 and 6, whose mean is 3. The largest value is 200 + 6
    // = 206, so nothing overflows a byte.
    const std::uint32_t v = block(x, y) + (x % 2) * 2 + (y % 2) * 4;  // block mean = block + 3
    return v << 16 | v << 8 | v;
  });
  const std::string path = wic_temp_path("blocks.bmp");
  test::write_bmp_fixture(path, f);
  const DecodedRgbaImage half = decode_wic_rgba_scaled(path, 3, nullptr, 0);
  ASSERT_EQ(half.width, 3u);
  ASSERT_EQ(half.height, 3u);
  for (std::uint32_t i = 0; i < 9; ++i) {
    // Maps output pixel i to the top left source pixel of its block: i = 5 is column 2, row 1, so
    // source (4, 2), block value 125 and expected mean 128.
    const auto v = static_cast<std::uint8_t>(block(i % 3 * 2, i / 3 * 2) + 3);
    EXPECT_EQ(Pixels(half.pixels.begin() + i * 4, half.pixels.begin() + i * 4 + 4), (Pixels{v, v, v, 255})) << i;
  }
  // Large budget 2 samples the source pixel at (x * 2, y * 2) instead.
  const DecodedRgbaImage full = decode_wic_rgba(path);
  const DecodedRgbaImage nearest = decode_wic_rgba_scaled(path, 3, nullptr, 2);
  EXPECT_EQ(nearest.pixels, resample_rgba_nearest(full.pixels, 6, 6, 3, 3));

  // A third of a pixel: 0 90 180 across three columns, two outputs of 1.5 each.
  test::BmpFixture thirds;
  thirds.width = 3;
  thirds.height = 3;
  // Only red varies, and only across columns, so averaging down the rows changes nothing. Each
  // output covers 1.5 columns: (0 + 90 / 2) / 1.5 = 30 and (90 / 2 + 180) / 1.5 = 150.
  thirds.data = test::bmp_rows(thirds, [](std::uint32_t x, std::uint32_t) { return x * 90u << 16; });
  const std::string tp = wic_temp_path("thirds.bmp");
  test::write_bmp_fixture(tp, thirds);
  const DecodedRgbaImage two = decode_wic_rgba_scaled(tp, 2, nullptr, 0);
  ASSERT_EQ(two.width, 2u);
  EXPECT_EQ(two.pixels[0], 30);
  EXPECT_EQ(two.pixels[4], 150);

  // Not smaller than the frame: the frame's own pixels.
  EXPECT_EQ(decode_wic_rgba_scaled(path, 0, nullptr, 0).pixels, full.pixels);
}

TEST(WicDecode, ScaledJpegAndWebpFollowTheWholeImage) {
  // The JPEG is prescaled by its DCT and then averaged; the WebP is scaled by
  // libwebp. Both must land near the area average of the whole decode.
  JpegFixture f;
  f.width = 640;
  f.height = 480;
  f.quality = 95;
  f.pixels = gradient_rgb(640, 480);
  const std::string jpeg = jpeg_file(f);
  const DecodedRgbaImage full = decode_wic_rgba(jpeg);
  // A lossless copy of the decoded JPEG. Scaling it gives a plain area average of the same pixels,
  // free of any scaling inside a codec.
  test::BmpFixture same;
  same.width = 640;
  same.height = 480;
  same.bpp = 32;
  same.data = test::bmp_rows(same, [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = full.pixels.data() + (std::size_t{y} * 640 + x) * 4;
    return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
  });
  const std::string bmp = wic_temp_path("same.bmp");
  test::write_bmp_fixture(bmp, same);
  const std::string webp = webp_file(640, 480, full.pixels);
  ImageProbeInfo probe;
  const DecodedRgbaImage reference = decode_wic_rgba_scaled(bmp, 100, nullptr, 0);
  // The shorter side becomes 100, and 640 * 100 / 480 = 133.3 is rounded to 133.
  ASSERT_EQ(reference.width, 133u);
  ASSERT_EQ(reference.height, 100u);
  for (const std::string& path : {jpeg, webp}) {
    SCOPED_TRACE(path);
    // probe receives the size before scaling, even where the codec itself delivers a smaller
    // picture.
    const DecodedRgbaImage scaled = decode_wic_rgba_scaled(path, 100, &probe, 0);
    EXPECT_EQ(probe.width, 640u);
    EXPECT_EQ(scaled.width, 133u);
    EXPECT_EQ(scaled.height, 100u);
    EXPECT_LE(max_difference(scaled.pixels, reference.pixels), 8);
  }
}

TEST(WicDecode, ScaledSizesOfALargeJpeg) {
  JpegFixture f;
  f.width = 6000;
  f.height = 4000;
  f.quality = 75;
  const std::string path = wic_temp_path("large.jpg");
  // Rows are produced one at a time, which avoids holding 6000 * 4000 * 3 = 72 MB of source
  // pixels. The row number is ignored because all rows are alike.
  test::write_jpeg_fixture(path, f, [](std::uint32_t, std::uint8_t* row) {
    for (std::uint32_t x = 0; x < 6000; ++x) {
      row[x * 3] = 40;
      row[x * 3 + 1] = 120;
      row[x * 3 + 2] = 220;
    }
  });
  struct Case {
    int target;
    int budget;
    std::uint32_t w, h;
  };
  // A target sets the shorter side: 4000 becomes 512 and 6000 becomes 768. Target 0 limits the
  // longer side to 512 instead, and 4000 * 512 / 6000 gives 341. Budget 1 must not change the
  // size.
  for (const Case& c : {Case{512, 0, 768, 512}, Case{0, 0, 512, 341}, Case{512, 1, 768, 512}}) {
    SCOPED_TRACE(c.target);
    const DecodedRgbaImage img = decode_wic_rgba_scaled(path, c.target, nullptr, c.budget);
    EXPECT_EQ(img.width, c.w);
    EXPECT_EQ(img.height, c.h);
    // The picture has one flat colour, so the first pixel is enough to show that scaling kept it.
    EXPECT_LE(max_difference(Pixels(img.pixels.begin(), img.pixels.begin() + 4), Pixels{40, 120, 220, 255}), 3);
  }
}

}  // namespace
}  // namespace qor
