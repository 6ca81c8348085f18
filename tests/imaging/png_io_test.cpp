/*
 * Checks PNG probing, decoding, scaling, alpha-bounds scanning and writing against images whose
 * exact pixels are known. A typical test describes a picture in a PngFixture, writes it into the
 * test's directory, hands the path to the code under test and compares the returned RGBA bytes.
 * For the writer, headers are read back through plain libpng, so a mistake shared by writer and
 * reader cannot hide. Refusals are compared as whole strings through throw_text, which makes their
 * wording part of the contract.
 */
#include "imaging/png/png_io.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <sys/resource.h>

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::PngColor;
using test::PngFixture;

// Without an exception the result is "(no throw)", so a missing refusal shows up as a text
// mismatch. Anything thrown that does not derive from std::exception passes through to gtest.
std::string throw_text(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no throw)";
}

// The defaults double as the result for a file that cannot be opened. A unit of -1 is outside the
// values libpng reports (0 unknown, 1 metre); it survives when there is no pHYs chunk, because
// png_get_pHYs then leaves its outputs untouched.
struct RawHeader {
  png_uint_32 w = 0, h = 0;
  int depth = 0, color = 0, interlace = 0;
  png_uint_32 ppm_x = 0, ppm_y = 0;
  int unit = -1;
};

// Reads the header with libpng directly, independent of the code under test.
RawHeader raw_header(const std::string& path) {
  RawHeader r;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return r;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error callbacks given, libpng reports a fatal error by jumping back here. The second
  // return skips the reads and falls through to the cleanup, so the struct and the FILE are
  // released on both paths.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_read_info(png, info);
    png_get_IHDR(png, info, &r.w, &r.h, &r.depth, &r.color, &r.interlace, nullptr, nullptr);
    png_get_pHYs(png, info, &r.ppm_x, &r.ppm_y, &r.unit);
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return r;
}

std::vector<std::string> dir_entries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  return out;
}

class PngIo : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return (dir_ / name).string(); }
  std::string write(const char* name, const PngFixture& f) const {
    test::write_png_fixture(path(name), f);
    return path(name);
  }
  fs::path dir_ = test::make_temp_dir("png_io");
};

TEST(PngLimits, CapsAndMessages) {
  EXPECT_EQ(throw_text([] { check_raster_decode_limits(0, 5, 10, 40, "ctx"); }), "ctx: empty image dimensions");
  // 2^30 pixels of 4 bytes make a row of 2^32 bytes, one more than 32 bits can hold. Both caps are
  // at their maximum so that only the row check can fire.
  EXPECT_EQ(throw_text([] { check_raster_decode_limits(1073741824u, 1, ~0ull, ~0ull, "ctx"); }),
            "ctx: image row is too wide");
  // Both caps are inclusive: 1000 x 512000 is exactly 512,000,000 pixels and, at 4 bytes each,
  // exactly 2,048,000,000 bytes. One more row, below, is refused.
  EXPECT_EQ(check_raster_decode_limits(1000, 512000, 512000000, 2048000000, "ctx").total_bytes_u64, 2048000000ull);
  EXPECT_EQ(throw_text([] { check_raster_decode_limits(1000, 512001, 512000000, ~0ull, "ctx"); }),
            "ctx: image exceeds pixel cap (512001000 > 512000000)");
  EXPECT_EQ(throw_text([] { check_raster_decode_limits(100, 100, 10000, 39999, "ctx"); }),
            "ctx: image exceeds RGBA buffer cap");
  EXPECT_EQ(throw_text([] { check_raster_decode_limits(70000, 70000, ~0ull, ~0ull, "ctx"); }),
            "ctx: image exceeds RGBA buffer cap");  // beyond 32-bit byte counts
  const auto s = check_raster_decode_limits(3, 2, 6, 24, "ctx");
  EXPECT_EQ(s.row_bytes, 12u);
  EXPECT_EQ(s.total_bytes, 24u);
}

TEST(PngResample, NearestTakesTopLeftSample) {
  const std::vector<std::uint8_t> three{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2};
  // Output column i reads source column floor(i * 3 / 2), giving 0 and 1; the third pixel is not
  // sampled. Enlarging 2 to 4 below gives floor(i * 2 / 4), that is 0, 0, 1, 1.
  EXPECT_EQ(resample_rgba_nearest(three, 3, 1, 2, 1), (std::vector<std::uint8_t>{0, 0, 0, 0, 1, 1, 1, 1}));
  const std::vector<std::uint8_t> two{5, 5, 5, 5, 9, 9, 9, 9};
  EXPECT_EQ(resample_rgba_nearest(two, 2, 1, 4, 1),
            (std::vector<std::uint8_t>{5, 5, 5, 5, 5, 5, 5, 5, 9, 9, 9, 9, 9, 9, 9, 9}));
  // An empty target is a valid request with an empty result, whereas a source that disagrees with
  // its stated size throws: 3 x 1 needs 12 bytes and the vector holds 8.
  EXPECT_TRUE(resample_rgba_nearest(two, 2, 1, 0, 1).empty());
  EXPECT_EQ(throw_text([&] { resample_rgba_nearest(two, 3, 1, 1, 1); }),
            "libpng scaled decode: source RGBA size mismatch");
}

TEST_F(PngIo, WriterStoresRgbaAndPhysicalResolution) {
  std::vector<std::uint8_t> bytes(3 * 2 * 4);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 11);
  // Zero, negative, NaN and infinite resolutions are written as 96 dpi. 96 / 0.0254 is 3779.5,
  // stored as the whole number 3780 pixels per metre, so all five passes expect the same header.
  for (float dpi : {96.0f, 0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity()}) {
    SCOPED_TRACE(dpi);
    const std::string p = path("out.png");
    std::string err;
    ASSERT_TRUE(write_png_rgba(p, 3, 2, dpi, bytes, &err)) << err;
    const RawHeader h = raw_header(p);
    EXPECT_EQ(h.w, 3u);
    EXPECT_EQ(h.h, 2u);
    EXPECT_EQ(h.depth, 8);
    EXPECT_EQ(h.color, 6);
    EXPECT_EQ(h.interlace, PNG_INTERLACE_NONE);
    EXPECT_EQ(h.ppm_x, 3780u);
    EXPECT_EQ(h.ppm_y, 3780u);
    EXPECT_EQ(h.unit, 1);
    const DecodedRgbaImage back = decode_png_rgba(p);
    EXPECT_EQ(back.pixels, bytes);
    // Whole pixels per metre do not round-trip: 3780 * 0.0254 comes back as 96.012, not 96.
    EXPECT_FLOAT_EQ(back.dpi, static_cast<float>(3780 * 0.0254));
  }
  EXPECT_EQ(dir_entries(dir_), std::vector<std::string>{"out.png"});  // no temporary left behind
  EXPECT_EQ(raw_header(path("out.png")).ppm_x, 3780u);
  ASSERT_TRUE(write_png_file(path("out.png"), 3, 2, 300.0f, bytes, nullptr));
  EXPECT_EQ(raw_header(path("out.png")).ppm_x, 11811u);
  // A resolution no pHYs chunk can hold is left out rather than wrapped.
  ASSERT_TRUE(write_png_rgba(path("out.png"), 3, 2, 1e30f, bytes, nullptr));
  EXPECT_EQ(raw_header(path("out.png")).unit, -1);
  EXPECT_EQ(probe_png_info(path("out.png")).dpi_x, 96.0f);
}

TEST_F(PngIo, WriterFailuresLeaveNoFileAndKeepTheOldOne) {
  std::vector<std::uint8_t> bytes(3 * 2 * 4 - 1);
  std::string err;
  EXPECT_FALSE(write_png_rgba(path("short.png"), 3, 2, 96, bytes, &err));
  EXPECT_EQ(err, "RGBA buffer size does not match image dimensions.");
  EXPECT_FALSE(fs::exists(path("short.png")));
  EXPECT_FALSE(write_png_rgba(path("none/x.png"), 3, 2, 96, std::vector<std::uint8_t>(24), &err));
  EXPECT_EQ(err, "libpng cannot open output for PNG write.");
  EXPECT_FALSE(write_png_rgba(path("zero.png"), 0, 2, 96, {}, &err));
  EXPECT_EQ(err, "libpng PNG write: empty image dimensions");

  // A write that fails part-way (here: the file-size limit) must not touch
  // the PNG that was there before.
  const std::string keep = path("keep.png");
  ASSERT_TRUE(write_png_rgba(keep, 3, 2, 96, std::vector<std::uint8_t>(24, 7), nullptr));
  const auto before = fs::file_size(keep);
  const auto noise = test::noise_rgba(128, 128);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // The default action of SIGXFSZ ends the process. Ignored, the signal lets the oversized write
  // return an error that the writer can report.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit drops. An unprivileged process may raise it again up to the hard limit,
  // which makes the restore below possible. The 65,536 bytes of noise hardly compress, so the
  // write runs into 4096.
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const bool ok = write_png_rgba(keep, 128, 128, 96, noise, &err);
  // Restored before the first expectation, because gtest's own output could hit the limit if it
  // goes to a file.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_FALSE(ok);
  EXPECT_EQ(err, "libpng PNG write failed.");
  EXPECT_EQ(fs::file_size(keep), before);
  EXPECT_EQ(decode_png_rgba(keep).pixels, std::vector<std::uint8_t>(24, 7));
  EXPECT_EQ(dir_entries(dir_), std::vector<std::string>{"keep.png"});
}

TEST_F(PngIo, ProbeResolutionFromPhys) {
  PngFixture f;
  f.width = 4;
  f.height = 3;
  f.color = PngColor::rgb;
  f.data.assign(4 * 3 * 3, 50);
  // The axes differ so that a swap would be noticed: 11811 * 0.0254 = 299.9994 and 5906 * 0.0254 =
  // 150.0124. The decoded image carries one dpi value, here the one from x.
  f.phys = test::PngPhys{11811, 5906, 1};
  const std::string metres = write("metres.png", f);
  const ImageProbeInfo p = probe_png_info(metres);
  EXPECT_EQ(p.width, 4u);
  EXPECT_EQ(p.height, 3u);
  EXPECT_FALSE(p.has_alpha);
  EXPECT_NEAR(p.dpi_x, 299.9994, 1e-4);
  EXPECT_NEAR(p.dpi_y, 150.0124, 1e-4);
  EXPECT_NEAR(decode_png_rgba(metres).dpi, 299.9994, 1e-4);

  // Unit 0 gives only the pixel aspect ratio, so the numbers cannot be read as a resolution and
  // both axes fall back to 96.
  f.phys = test::PngPhys{11811, 5906, 0};
  const ImageProbeInfo unknown_unit = probe_png_info(write("unit0.png", f));
  EXPECT_EQ(unknown_unit.dpi_x, 96.0f);
  EXPECT_EQ(unknown_unit.dpi_y, 96.0f);
  f.phys.reset();
  EXPECT_EQ(probe_png_info(write("none.png", f)).dpi_x, 96.0f);

  EXPECT_EQ(throw_text([&] { probe_png_info(path("missing.png")); }), "libpng cannot open: " + path("missing.png"));
  // The reader's own cause is part of the one line, and nothing else is printed.
  std::ofstream(path("junk.png")) << "not a png at all";
  write("cut.png", f);
  // 20 bytes are the 8-byte signature, the length and type of IHDR, and its width field; the
  // stream ends inside the header chunk.
  test::truncate_file(path("cut.png"), 20);
  std::ofstream(path("empty.png")).flush();
  const std::pair<const char*, const char*> refused[] = {
      {"junk.png", "Not a PNG file"},
      {"cut.png", "unexpected end of PNG stream"},
      {"empty.png", "unexpected end of PNG stream"},
  };
  for (const auto& [name, cause] : refused) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(throw_text([&] { probe_png_info(path(name)); }),
              "libpng metadata probe failed: " + path(name) + " (" + cause + ")");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << name;
  }
}

TEST_F(PngIo, EveryColourTypeDecodesToExactRgba) {
  struct Case {
    const char* name;
    PngFixture fixture;
    bool alpha;
    std::vector<std::uint8_t> rgba;
  };
  PngFixture gray;
  gray.width = 3;
  gray.height = 1;
  gray.color = PngColor::gray;
  gray.data = {0, 77, 255};
  PngFixture gray2 = gray;  // 2-bit gray, packed: 0, 1, 3 -> 0, 85, 255
  gray2.bit_depth = 2;
  gray2.data = {0b00011100};
  PngFixture gray_alpha = gray;
  gray_alpha.color = PngColor::gray_alpha;
  gray_alpha.data = {10, 0, 20, 128, 30, 255};
  PngFixture pal;
  pal.width = 3;
  pal.height = 1;
  pal.color = PngColor::palette;
  pal.palette = {{{255, 0, 0}}, {{0, 255, 0}}, {{0, 0, 255}}};
  pal.palette_alpha = {0, 128};  // third entry opaque
  pal.data = {2, 1, 0};
  PngFixture rgb16;
  rgb16.width = 2;
  rgb16.height = 1;
  rgb16.color = PngColor::rgb;
  rgb16.bit_depth = 16;
  // Samples are big-endian pairs, and the expected result is the high byte of each: 0x1234 becomes
  // 0x12, 0x0001 becomes 0x00.
  rgb16.data = {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0xFF, 0x00, 0x01, 0x80, 0x00, 0x7F, 0xFF};
  PngFixture gray_trns = gray;
  // Names one gray level as transparent. The middle pixel matches 77, so it gets alpha 0 yet keeps
  // its colour, and the image counts as having alpha.
  gray_trns.trns_gray = 77;
  const Case cases[] = {
      {"gray8", gray, false, {0, 0, 0, 255, 77, 77, 77, 255, 255, 255, 255, 255}},
      {"gray2", gray2, false, {0, 0, 0, 255, 85, 85, 85, 255, 255, 255, 255, 255}},
      {"gray_alpha", gray_alpha, true, {10, 10, 10, 0, 20, 20, 20, 128, 30, 30, 30, 255}},
      {"palette_trns", pal, true, {0, 0, 255, 255, 0, 255, 0, 128, 255, 0, 0, 0}},
      {"rgb16", rgb16, false, {0x12, 0xAB, 0xFF, 255, 0x00, 0x80, 0x7F, 255}},
      {"gray_trns", gray_trns, true, {0, 0, 0, 255, 77, 77, 77, 0, 255, 255, 255, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodedRgbaImage img = decode_png_rgba(write(c.name, c.fixture));
    EXPECT_EQ(img.has_alpha, c.alpha);
    EXPECT_EQ(img.dpi, 96.0f);
    EXPECT_EQ(img.pixels, c.rgba);
  }
}

TEST_F(PngIo, InterlacedDecodesLikeNonInterlaced) {
  PngFixture f;
  f.width = 33;
  f.height = 17;
  f.color = PngColor::rgba;
  f.data = test::noise_rgba(33, 17, 5);
  const DecodedRgbaImage plain = decode_png_rgba(write("plain.png", f));
  f.interlaced = true;
  const std::string adam7 = write("adam7.png", f);
  const DecodedRgbaImage interlaced = decode_png_rgba(adam7);
  EXPECT_EQ(plain.pixels, f.data);
  EXPECT_EQ(interlaced.pixels, plain.pixels);
  ImageProbeInfo probe;
  EXPECT_EQ(decode_png_rgba_scaled(adam7, 0, &probe, false).pixels, plain.pixels);
  EXPECT_EQ(probe.width, 33u);
  // Adam7 spreads the image over seven passes, so finished rows do not arrive in order and a whole
  // decode is needed. 33 x 17 is 561 pixels against the 100 given last, although the 10 x 5 target
  // would fit. The probe must already be filled by the scaled decode above.
  EXPECT_EQ(throw_text([&] { decode_png_rgba_scaled_streaming(adam7, probe, {10, 5, 100}); }),
            "libpng streaming scaled decode: interlaced PNG exceeds safe full-decode cap");
}

TEST_F(PngIo, TruncatedFileFailsWithPath) {
  PngFixture f;
  f.width = 64;
  f.height = 64;
  f.data = test::noise_rgba(64, 64);
  const std::string p = write("cut.png", f);
  test::truncate_file(p, fs::file_size(p) / 2);
  EXPECT_EQ(throw_text([&] { decode_png_rgba(p); }), "libpng decode failed: " + p);
  EXPECT_EQ(throw_text([&] { scan_png_alpha_bounds(p); }), "libpng alpha crop scan failed: " + p);
}

TEST_F(PngIo, ScaledDecodeTargets) {
  auto flat_gray = [&](const char* name, std::uint32_t w, std::uint32_t h) {
    PngFixture f;
    f.width = w;
    f.height = h;
    f.color = PngColor::gray;
    f.compression_level = 1;
    test::write_png_fixture_streamed(path(name), f, [w](std::uint32_t y, std::uint8_t* row) {
      for (std::uint32_t x = 0; x < w; ++x) row[x] = static_cast<std::uint8_t>((x / 100 + y / 100) * 10);
    });
    return path(name);
  };
  const std::string big = flat_gray("4000x3000.png", 4000, 3000);
  ImageProbeInfo probe;
  // The target lands on the height: 4000 * 1000 / 3000 = 1333.3, which becomes 1333 wide. A target
  // of 0, below, brings the longer side to 512 instead.
  const DecodedRgbaImage a = decode_png_rgba_scaled(big, 1000, &probe, false);
  EXPECT_EQ(probe.width, 4000u);
  EXPECT_EQ(a.width, 1333u);
  EXPECT_EQ(a.height, 1000u);
  const DecodedRgbaImage b = decode_png_rgba_scaled(big, 0, nullptr, false);
  EXPECT_EQ(b.width, 512u);
  EXPECT_EQ(b.height, 384u);
  // The streaming path maps pixels exactly like the whole decode + resample.
  const DecodedRgbaImage streamed = decode_png_rgba_scaled_streaming(big, probe, {512, 384, 2000000});
  EXPECT_EQ(streamed.pixels, b.pixels);

  // Rounding 1632.99 x 1224.7 up would land 425 pixels past the 2,000,000
  // budget; the target is fitted inside it instead of failing.
  const DecodedRgbaImage fitted = decode_png_rgba_scaled(flat_gray("2000x1500.png", 2000, 1500), 2000, nullptr, false);
  EXPECT_LE(std::uint64_t{fitted.width} * fitted.height, 2000000u);
  EXPECT_GE(fitted.width, 1632u);
  EXPECT_GE(fitted.height, 1224u);

  PngFixture small;
  small.width = 100;
  small.height = 50;
  small.data = test::noise_rgba(100, 50);
  small.phys = test::PngPhys{11811, 11811, 1};
  // Already inside the default 512, so it comes back at its own size: no enlarging, no resampling,
  // and the dpi of the source is kept.
  const DecodedRgbaImage same = decode_png_rgba_scaled(write("small.png", small), 0, nullptr, false);
  EXPECT_EQ(same.width, 100u);
  EXPECT_EQ(same.pixels, small.data);
  EXPECT_NEAR(same.dpi, 299.9994, 1e-4);
}

TEST_F(PngIo, AlphaCropScan) {
  auto rgba_with = [&](const char* name, std::uint32_t w, std::uint32_t h,
                       std::vector<std::pair<std::uint32_t, std::uint32_t>> visible, bool interlaced = false) {
    PngFixture f;
    f.width = w;
    f.height = h;
    f.interlaced = interlaced;
    f.data.assign(std::size_t{w} * h * 4, 0);
    // Alpha 1 of 255 is the faintest visible pixel, and the scan has to count it.
    for (auto [x, y] : visible) f.data[(std::size_t{y} * w + x) * 4 + 3] = 1;
    return write(name, f);
  };
  auto box = [](const AlphaCropRect& r) { return std::vector<std::uint32_t>{r.x, r.y, r.width, r.height}; };
  const std::vector<std::uint32_t> zero{0, 0, 0, 0};
  // Corners are inclusive: columns 10 to 59 make 50, rows 20 to 79 make 60.
  EXPECT_EQ(box(scan_png_alpha_bounds(rgba_with("two.png", 100, 100, {{10, 20}, {59, 79}}))),
            (std::vector<std::uint32_t>{10, 20, 50, 60}));
  EXPECT_EQ(box(scan_png_alpha_bounds(rgba_with("two_i.png", 100, 100, {{10, 20}, {59, 79}}, true))),
            (std::vector<std::uint32_t>{10, 20, 50, 60}));
  EXPECT_EQ(box(scan_png_alpha_bounds(rgba_with("clear.png", 10, 10, {}))), zero);
  // Together the three pixels reach columns 0 and 9 and rows 0 and 9. Nothing can be cropped, and
  // that is reported with the same zero box as a fully clear image.
  EXPECT_EQ(box(scan_png_alpha_bounds(rgba_with("edges.png", 10, 10, {{0, 3}, {9, 0}, {4, 9}}))), zero);
  PngFixture rgb;
  rgb.width = 2;
  rgb.height = 2;
  rgb.color = PngColor::rgb;
  rgb.data.assign(12, 0);
  EXPECT_EQ(box(scan_png_alpha_bounds(write("rgb.png", rgb))), zero);
}

}  // namespace
}  // namespace qor
