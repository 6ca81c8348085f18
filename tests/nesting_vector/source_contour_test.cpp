/*
 * Checks how a source image becomes a nesting outline, and what stands in for it when that fails.
 * Pixels come from memory, from PNG and TIFF files written for the test, or from a raster double
 * whose metadata and reads can be altered. Each source is reduced to a grid of covered cells, and
 * the grid to an outline with a status, a message and counters of the work done. When no outline
 * can be traced, the result is the print rectangle, or nothing if the print size is unusable. The
 * counters matter as much as the outlines: they show which read path ran and that refusals come
 * before the expensive work.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "imaging/probe/image_meta_probe.h"
#include "nesting/geometry/polygon_predicates.h"
#include "nesting/vector/internal/source_contour.h"
#include "support/contour_fixtures.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"
#include "support/tiff_fixtures.h"

namespace qor {
namespace {

using test::AlphaShape;
using test::RasterSourceDouble;

std::string temp_file(const char* name) { return (test::make_temp_dir("contour") / name).string(); }

// Nothing is opened here. Tests that pass a raster double hand in a mere name such as x.png, while
// the pixels come from the double; the print size still has to be positive.
FileContourInput file_input(const std::string& path, double pw = 4.0, double ph = 3.0) {
  FileContourInput in;
  in.request = {path, 0};
  in.print_width = pw;
  in.print_height = ph;
  return in;
}

// A double over an alpha shape in RGBA rows.
RasterSourceDouble shape_double(AlphaShape shape, std::uint32_t w, std::uint32_t h) {
  // The row callback captures shape, w and h by value, because it runs during the extraction,
  // after this function has returned.
  return RasterSourceDouble(RasterSourceDouble::rgba_meta(w, h), [=](std::uint32_t y, std::uint8_t* row) {
    test::alpha_shape_row(shape, w, h, y, row);
  });
}

// A single-colour double whose alpha byte is `alpha` everywhere.
RasterSourceDouble flat_double(std::uint32_t w, std::uint32_t h, std::uint8_t alpha) {
  // The size and alpha are captured by value for the same reason. With every pixel alike, coverage
  // is all or nothing, which puts a threshold test exactly on its limit.
  return RasterSourceDouble(RasterSourceDouble::rgba_meta(w, h), [=](std::uint32_t, std::uint8_t* row) {
    for (std::uint32_t x = 0; x < w; ++x) {
      row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = 90;
      row[x * 4 + 3] = alpha;
    }
  });
}

// A record nobody has filled in counts as a failed one, so code that returns early cannot pass off
// an empty outline as a traced one.
TEST(SourceContour, RecordDefaultsStatusTextsAndFallback) {
  const SourceContour fresh;
  EXPECT_TRUE(fresh.fallback);
  EXPECT_EQ(fresh.status, ContourStatus::invalid_input);
  EXPECT_TRUE(fresh.outline.empty());
  EXPECT_TRUE(fresh.message.empty());
  EXPECT_EQ(fresh.samples + fresh.reads + fresh.covered_cells + fresh.source_width, 0u);
  EXPECT_FALSE(fresh.used_alpha || fresh.used_spot_white || fresh.used_sampled_decode);

  // The position in this list is the numeric value of the status, so a status inserted in the
  // middle shifts the texts after it. A new one at the end also moves the first unknown value, 12,
  // tested below.
  const char* texts[] = {"none",
                         "invalid input",
                         "PDF source",
                         "unsupported source",
                         "no alpha/coverage channel",
                         "scan too large",
                         "coverage read failed",
                         "empty coverage",
                         "multiple coverage components",
                         "invalid contour",
                         "vertex cap",
                         "contour too small"};
  for (std::uint32_t v = 0; v < 12; ++v) EXPECT_EQ(contour_status_name(static_cast<ContourStatus>(v)), texts[v]);
  EXPECT_EQ(contour_status_name(static_cast<ContourStatus>(12)), "unknown");
  EXPECT_EQ(contour_status_name(static_cast<ContourStatus>(0xFFFFFFFFu)), "unknown");

  // What was learned before the failure is handed over as a partial record. The fallback has to
  // keep its counters, source size and channel flags while it replaces the outline, status and
  // message.
  SourceContour partial;
  partial.samples = 12;
  partial.source_width = 640;
  partial.used_spot_white = true;
  const SourceContour rect = make_fallback_contour(
      5.0, 2.0, ContourStatus::coverage_read_failed, "coverage row read failed", partial);
  // The message is the status text, a colon and the detail. With an empty detail, as in the second
  // call below, the colon goes too and only the status text is left.
  EXPECT_EQ(rect.message, "coverage read failed: coverage row read failed");
  EXPECT_TRUE(rect.fallback);
  ASSERT_EQ(rect.outline.size(), 4u);
  // Point 2 is the corner diagonally opposite the origin, so it carries both print dimensions, 5.0
  // and 2.0.
  EXPECT_EQ(rect.outline[2].x, 5.0);
  EXPECT_EQ(rect.outline[2].y, 2.0);
  EXPECT_EQ(rect.preview_outline.size(), 4u);
  EXPECT_EQ(rect.components.size(), 1u);
  EXPECT_EQ(rect.preview_components.size(), 1u);
  EXPECT_EQ(rect.outline_vertices, 4u);
  EXPECT_EQ(rect.print_width, 5.0);
  EXPECT_EQ(rect.samples, 12u);
  EXPECT_EQ(rect.source_width, 640u);
  EXPECT_TRUE(rect.used_spot_white);

  // A zero print width leaves no rectangle to fall back on: all four outline lists stay empty, yet
  // the status text is still reported. Callers must therefore not count on four points from every
  // fallback.
  const SourceContour none = make_fallback_contour(0.0, 2.0, ContourStatus::vertex_cap, "", partial);
  EXPECT_EQ(none.message, "vertex cap");
  EXPECT_TRUE(none.outline.empty());
  EXPECT_TRUE(none.components.empty());
  EXPECT_TRUE(none.preview_outline.empty());
  EXPECT_TRUE(none.preview_components.empty());
  EXPECT_EQ(none.print_width, 0.0);
}

TEST(SourceContour, ClampCrop) {
  struct Case {
    CropRect in;
    std::uint32_t w, h;
    CropRect want;
  };
  // A zero in either dimension discards the whole crop, offset included: {10, 10, 0, 20} becomes
  // the full 100 x 50. Otherwise the offset is limited first and the size after it: x = 90 leaves
  // 100 - 90 = 10 columns of the 30 asked for, and x = 500 moves to 99 and leaves one. An image
  // without width gives a crop without width, not an underflow.
  const Case cases[] = {
      {{0, 0, 0, 0}, 100, 50, {0, 0, 100, 50}},        // zero size: the whole image
      {{10, 10, 0, 20}, 100, 50, {0, 0, 100, 50}},
      {{10, 5, 30, 20}, 100, 50, {10, 5, 30, 20}},
      {{90, 40, 30, 20}, 100, 50, {90, 40, 10, 10}},   // cut at the edge
      {{500, 700, 30, 20}, 100, 50, {99, 49, 1, 1}},   // moved to the last column and row
      {{3, 3, 4, 4}, 0, 50, {0, 0, 0, 50}},
  };
  for (const Case& c : cases) {
    const CropRect r = clamp_contour_crop(c.in, c.w, c.h);
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.width, c.want.width);
    EXPECT_EQ(r.height, c.want.height);
  }
}

TEST(SourceContour, InMemoryPixels) {
  const ContourExtractionOptions o;
  // The threshold counts a pixel above it: at 8 one pixel of alpha 8 does not
  // cover its cell, 9 does; by default (0) every pixel that prints covers.
  ContourExtractionOptions at8 = o;
  // The comparison is strict, which is why the limit is tested from both sides, with 8 and with 9.
  at8.coverage_threshold = 8;
  for (std::uint8_t alpha : {std::uint8_t{8}, std::uint8_t{9}}) {
    std::vector<std::uint8_t> px(10 * 10 * 4, 0);
    // Pixel (5, 5) is number 5 * 10 + 5 = 55, and its alpha is byte 55 * 4 + 3 = 223. All other
    // bytes are zero, so at most one cell can be covered.
    px[(5 * 10 + 5) * 4 + 3] = alpha;
    RgbaContourInput in{px.data(), px.size(), 10, 10, 1.0, 1.0, {}};
    const SourceContour r = extract_rgba_contour(in, at8);
    EXPECT_EQ(r.covered_cells, alpha == 9 ? 1u : 0u);
    EXPECT_EQ(r.status, alpha == 9 ? ContourStatus::none : ContourStatus::empty_coverage);
    // All 10 x 10 pixels are looked at whether or not one covers. The read counter stays at 0
    // because it counts requests to a raster source, and memory needs none.
    EXPECT_EQ(r.samples, 100u);
    EXPECT_EQ(r.reads, 0u);
    EXPECT_TRUE(r.used_alpha);
  }
  for (std::uint8_t alpha : {std::uint8_t{0}, std::uint8_t{1}}) {
    std::vector<std::uint8_t> px(10 * 10 * 4, 0);
    px[(5 * 10 + 5) * 4 + 3] = alpha;
    RgbaContourInput in{px.data(), px.size(), 10, 10, 1.0, 1.0, {}};
    EXPECT_EQ(extract_rgba_contour(in, o).covered_cells, alpha == 1 ? 1u : 0u) << int(alpha);
  }
  // A crop of 100 x 40 pixels gives one cell per pixel.
  const auto disc = test::alpha_shape_rgba(AlphaShape::disc, 300, 200);
  // The print size of 2.0 x 0.8 belongs to the crop, not to the 300 x 200 image: 100 x 40 pixels
  // have the same ratio of 5 to 2. The sample count of 4000 below is 100 * 40, so pixels outside
  // the crop are not looked at.
  RgbaContourInput crop{disc.data(), disc.size(), 300, 200, 2.0, 0.8, {100, 80, 100, 40}};
  const SourceContour r = extract_rgba_contour(crop, o);
  EXPECT_EQ(r.status, ContourStatus::none) << r.message;
  EXPECT_EQ(r.grid_width, 100u);
  EXPECT_EQ(r.grid_height, 40u);
  EXPECT_EQ(r.crop.x, 100u);
  EXPECT_EQ(r.crop.height, 40u);
  EXPECT_EQ(r.samples, 4000u);
  EXPECT_EQ(r.message, "alpha proxy contour extracted");

  struct Bad {
    const char* what;
    RgbaContourInput in;
  };
  // Each entry spoils one thing in an otherwise usable input. The full buffer is 300 * 200 * 4 =
  // 240,000 bytes, so one byte less already fails. A print height of 1e-9 is positive and still
  // refused, so the check is more than a test for zero.
  const Bad bad[] = {
      {"no pixels", {nullptr, 0, 300, 200, 2.0, 2.0, {}}},
      {"buffer too short", {disc.data(), disc.size() - 1, 300, 200, 2.0, 2.0, {}}},
      {"zero width", {disc.data(), disc.size(), 0, 200, 2.0, 2.0, {}}},
      {"print size NaN", {disc.data(), disc.size(), 300, 200, std::nan(""), 2.0, {}}},
      {"print size 1e-9", {disc.data(), disc.size(), 300, 200, 2.0, 1e-9, {}}},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    const SourceContour f = extract_rgba_contour(b.in, o);
    EXPECT_EQ(f.message, "invalid input: invalid in-memory RGBA contour source");
    // The alpha flag is set even on a refused input, since in-memory RGBA has no other channel to
    // take coverage from.
    EXPECT_TRUE(f.used_alpha);
  }
}

TEST(SourceContour, PngFilesAlphaAbsentInterlacedAndSampled) {
  const ContourExtractionOptions o;
  const std::string disc = temp_file("disc.png");
  test::write_alpha_shape_png(disc, AlphaShape::disc, 300, 200);
  const SourceContour r = extract_file_contour(file_input(disc, 3.0, 2.0), o);
  ASSERT_EQ(r.status, ContourStatus::none) << r.message;
  EXPECT_TRUE(r.used_alpha);
  EXPECT_FALSE(r.used_sampled_decode);
  EXPECT_EQ(r.source_width, 300u);
  EXPECT_EQ(r.crop.width, 300u);
  // Each side of the grid is limited to 256 cells on its own: the 300 columns shrink to 256 while
  // the 200 rows stay one cell each. Cells are then not square in pixels.
  EXPECT_EQ(r.grid_width, 256u);
  EXPECT_EQ(r.grid_height, 200u);
  EXPECT_GT(r.reads, 0u);
  EXPECT_GT(r.samples, 0u);
  EXPECT_LT(r.samples, 300u * 200u);  // covered cells are not looked at again

  test::PngFixture rgb;
  rgb.width = rgb.height = 8;
  rgb.color = test::PngColor::rgb;
  // Three bytes per pixel and no fourth channel: there is nothing to take coverage from, and
  // opaque colour is not read as full coverage.
  rgb.data.assign(8 * 8 * 3, 120);
  const std::string opaque = temp_file("opaque.png");
  test::write_png_fixture(opaque, rgb);
  EXPECT_EQ(extract_file_contour(file_input(opaque), o).message,
            "no alpha/coverage channel: source has no alpha or spot-white coverage channel");

  // An interlaced PNG has no native rows: above a million pixels it is refused.
  const std::string big = temp_file("interlaced_big.png");
  const std::string ok = temp_file("interlaced_ok.png");
  // The pair sits on either side of the limit: 1000 x 1001 is 1,001,000 pixels and refused, 1000 x
  // 1000 is exactly 1,000,000 and still read.
  test::write_alpha_shape_png(big, AlphaShape::disc, 1000, 1001, true);
  test::write_alpha_shape_png(ok, AlphaShape::disc, 1000, 1000, true);
  const SourceContour refused = extract_file_contour(file_input(big), o);
  EXPECT_EQ(refused.message, "scan too large: non-native row reader would require too much fallback decode work");
  EXPECT_EQ(refused.outline.size(), 4u);
  const SourceContour read = extract_file_contour(file_input(ok), o);
  EXPECT_EQ(read.status, ContourStatus::none) << read.message;
  EXPECT_FALSE(read.used_sampled_decode);

  // 20,000 x 100 pixels: grid 256 x 100, over the sampling threshold, sampled on 128 x 50.
  const std::string wide = temp_file("wide.png");
  // The threshold follows the full grid: 16 * 256 * 100 = 409,600 pixels, against 20,000 * 100 =
  // 2,000,000 here. The sampled grid then has half the cells on each side.
  test::write_alpha_shape_png(wide, AlphaShape::strokes, 20000, 100);
  const SourceContour sampled = extract_file_contour(file_input(wide, 200.0, 1.0), o);
  EXPECT_EQ(sampled.status, ContourStatus::none) << sampled.message;
  EXPECT_TRUE(sampled.used_sampled_decode);
  EXPECT_EQ(sampled.grid_width, 128u);
  EXPECT_EQ(sampled.grid_height, 50u);
  EXPECT_LE(sampled.reads, 50u);

  // A read budget smaller than one row reads a PNG in tiles of whole pixels.
  ContourExtractionOptions tight = o;
  // 400 bytes hold 100 RGBA pixels, so a row of 300 pixels takes three reads and the 200 rows take
  // 600.
  tight.read_budget_bytes = 400;
  const SourceContour tiled = extract_file_contour(file_input(disc, 3.0, 2.0), tight);
  EXPECT_EQ(tiled.status, ContourStatus::none) << tiled.message;
  EXPECT_EQ(tiled.reads, 3u * 200u);  // 100-pixel tiles, one row each
  // Tiling may change how the pixels arrive but not what they cover, so the outline has to equal
  // the one from the untiled read point for point.
  EXPECT_EQ(tiled.outline, r.outline);
}

TEST(SourceContour, TiffSpotWhiteAndRowBudget) {
  ContourExtractionOptions o;
  o.coverage_threshold = 8;
  // RGB plus one unspecified extra sample: a white channel, read inverted.
  // At the threshold 8 the sample 247 covers nothing, 246 does; by default 254 does.
  {
    test::TiffFixture f;
    f.width = 6;
    f.height = 4;
    f.samples_per_pixel = 4;
    f.extra_samples = {0};
    f.pixels.assign(6 * 4 * 4, 255);
    // The changed byte is the fourth sample of pixel (3, 2): (2 * 6 + 3) * 4 + 3 = 63. Inverted,
    // 254 becomes 255 - 254 = 1, just above the default threshold of 0.
    f.pixels[(2 * 6 + 3) * 4 + 3] = 254;
    const std::string path = temp_file("white254.tif");
    test::write_tiff_fixture(path, f);
    EXPECT_EQ(extract_file_contour(file_input(path, 0.6, 0.4), ContourExtractionOptions{}).covered_cells, 1u);
  }
  // Inverted, 247 gives 8, which is not above the threshold of 8, and 246 gives 9, which is. One
  // sample value thus decides between an outline and empty coverage.
  for (std::uint8_t white : {std::uint8_t{247}, std::uint8_t{246}}) {
    test::TiffFixture f;
    f.width = 6;
    f.height = 4;
    f.samples_per_pixel = 4;
    f.extra_samples = {0};
    f.pixels.assign(6 * 4 * 4, 255);  // white 255: no coverage
    f.pixels[(2 * 6 + 3) * 4 + 3] = white;
    const std::string path = temp_file("white.tif");
    test::write_tiff_fixture(path, f);
    const SourceContour r = extract_file_contour(file_input(path, 0.6, 0.4), o);
    EXPECT_TRUE(r.used_spot_white);
    EXPECT_FALSE(r.used_alpha);
    if (white == 246) {
      EXPECT_EQ(r.status, ContourStatus::none) << r.message;
      EXPECT_EQ(r.covered_cells, 1u);
      EXPECT_EQ(r.message, "white coverage proxy contour extracted");
    } else {
      EXPECT_EQ(r.message, "empty coverage: no covered cells above threshold");
    }
    ContourExtractionOptions no_white = o;
    // With spot white switched off, the extra sample is not used in its place as alpha; the file
    // counts as having no coverage channel at all.
    no_white.allow_spot_white = false;
    EXPECT_EQ(extract_file_contour(file_input(path, 0.6, 0.4), no_white).status, ContourStatus::no_coverage_channel);
  }
  // A TIFF row over the read budget is refused; it is never split.
  const std::string rgba = temp_file("rgba.tif");
  test::write_alpha_shape_tiff(rgba, AlphaShape::ring, 64, 48);
  ContourExtractionOptions tight = o;
  // A row takes 64 * 4 = 256 bytes, so this budget is one byte short of a single row.
  tight.read_budget_bytes = 64 * 4 - 1;
  EXPECT_EQ(extract_file_contour(file_input(rgba), tight).message,
            "coverage read failed: single native source row exceeds contour streaming read budget");
  // 1280 bytes hold five whole rows. 48 rows then take nine full reads and a tenth with the last
  // three.
  tight.read_budget_bytes = 64 * 4 * 5;
  const SourceContour chunked = extract_file_contour(file_input(rgba), tight);
  EXPECT_EQ(chunked.status, ContourStatus::none) << chunked.message;
  EXPECT_EQ(chunked.reads, 10u);  // 48 rows, 5 at a time
  EXPECT_TRUE(chunked.used_alpha);
}

TEST(SourceContour, FilesThatCannotBeRead) {
  const ContourExtractionOptions o;
  struct Case {
    const char* what;
    FileContourInput in;
    ContourStatus status;
    const char* message_start;
  };
  const std::string dir = test::make_temp_dir("unreadable").string();
  // The first two cases fail on the arguments alone, the other two once the file is looked up.
  // Only the start of the message is compared, because the rest can hold the path or a text from
  // the layer below.
  const Case cases[] = {
      {"no path", file_input(""), ContourStatus::invalid_input, "invalid input: missing source path or print dimensions"},
      {"no print size", file_input(dir + "/a.png", 0.0, 1.0), ContourStatus::invalid_input,
       "invalid input: missing source path or print dimensions"},
      {"missing file", file_input(dir + "/missing.png"), ContourStatus::coverage_read_failed, "coverage read failed: "},
      {"unknown extension", file_input(dir + "/art.xyz"), ContourStatus::coverage_read_failed,
       "coverage read failed: ImageMetaProbe: unsupported image extension: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SourceContour r = extract_file_contour(c.in, o);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.message.rfind(c.message_start, 0), 0u) << r.message;
    EXPECT_GT(r.message.size(), std::string(c.message_start).size() - 1);
    EXPECT_TRUE(r.fallback);
    // The rectangle depends on the print size, not on the path: the case without a path still gets
    // its four points from 4 x 3, and the one without a print width gets none.
    EXPECT_EQ(r.outline.size(), c.in.print_width > 0 ? 4u : 0u);
  }
}

TEST(SourceContour, PdfPagesAreRefusedFromTheProbe) {
  const std::string path = temp_file("page.png");  // a real PNG: opening it would succeed
  test::write_alpha_shape_png(path, AlphaShape::disc, 40, 30);
  int probes = 0;
  // The replacement reports a PDF page whatever the file holds, and it counts its calls through a
  // reference to a local variable. It must therefore be taken out again before this test ends.
  const ImageMetaProber previous = set_image_meta_prober([&](const ImageLoadRequest& r) {
    ++probes;
    ImageMeta m;
    m.source_path = r.source_path;
    m.kind = ImageSourceKind::pdf_page;
    m.width = 2550;
    m.height = 3300;
    m.channel_count = 4;
    return m;
  });
  const SourceContour r = extract_file_contour(file_input(path, 8.5, 11.0), {});
  // The old prober goes back before the first check, so a failing expectation cannot leave the
  // replacement in place for later tests.
  set_image_meta_prober(previous);
  EXPECT_EQ(probes, 1);
  EXPECT_EQ(r.status, ContourStatus::pdf_source);
  EXPECT_EQ(r.message, "PDF source: PDF contour extraction would require page raster decode");
  EXPECT_EQ(r.outline.size(), 4u);
  // The width comes from the probe's 2550, not from the 40 pixels of the PNG on disk, which shows
  // that the refusal rests on the probe alone.
  EXPECT_EQ(r.source_width, 2550u);
  EXPECT_EQ(r.reads, 0u);
  EXPECT_EQ(r.grid_width, 0u);  // nothing was read
}

TEST(SourceContour, RasterSourceFaults) {
  const ContourExtractionOptions o;
  const FileContourInput in = file_input("double.png");
  struct Case {
    const char* what;
    std::function<void(RasterSourceDouble&)> fault;
    CropRect crop;
    const char* message;
  };
  // An empty crop means the whole image and goes through the row reads, while {4, 0, 20, 30} is
  // narrower than the 40 columns and goes through the region reads. The two paths have their own
  // messages, so the read faults are tried on both. The metadata faults change the double in
  // place, before the extraction looks at it.
  const Case cases[] = {
      {"one byte short", [](RasterSourceDouble& s) { s.short_by = 1; }, {},
       "coverage read failed: coverage rows returned unexpected byte count"},
      {"one byte short, region", [](RasterSourceDouble& s) { s.short_by = 1; }, {4, 0, 20, 30},
       "coverage read failed: coverage region returned unexpected byte count"},
      {"refused with a reason", [](RasterSourceDouble& s) { s.refuse = true, s.refuse_text = "zlib: bad data"; }, {},
       "coverage read failed: zlib: bad data"},
      {"refused silently", [](RasterSourceDouble& s) { s.refuse = true; }, {},
       "coverage read failed: coverage row read failed"},
      {"region refused silently", [](RasterSourceDouble& s) { s.refuse = true; }, {4, 0, 20, 30},
       "coverage read failed: coverage region read failed"},
      // A damaged file whose reader throws is bad input: the print rectangle, never an exception.
      {"read throws", [](RasterSourceDouble& s) { s.throw_on_read = true; }, {},
       "coverage read failed: damaged file: bad row data"},
      {"alpha listed but not flagged, no white",
       [](RasterSourceDouble& s) { const_cast<RasterSourceMeta&>(s.meta()).has_alpha = false; }, {},
       "no alpha/coverage channel: source has no alpha or spot-white coverage channel"},
      {"empty metadata", [](RasterSourceDouble& s) { const_cast<RasterSourceMeta&>(s.meta()).channel_count = 0; }, {},
       "invalid input: empty raster metadata"},
      {"PDF kind from the source",
       [](RasterSourceDouble& s) { const_cast<RasterSourceMeta&>(s.meta()).kind = ImageSourceKind::pdf_page; }, {},
       "PDF source: PDF contour extraction would require page raster decode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RasterSourceDouble source = shape_double(AlphaShape::disc, 40, 30);
    c.fault(source);
    // The shared input is copied for each case, so the crop of one case does not carry over to the
    // next.
    FileContourInput cropped = in;
    cropped.crop = c.crop;
    const SourceContour r = extract_raster_source_contour(source, cropped, o, {});
    EXPECT_EQ(r.message, c.message);
    EXPECT_TRUE(r.fallback);
    EXPECT_EQ(r.outline.size(), 4u);
    // The source size survives every one of these faults, even metadata without channels, because
    // it is recorded before the checks that fail.
    EXPECT_EQ(r.source_width, 40u);
  }
}

TEST(SourceContour, SizeLimitsAndReadBudget) {
  const ContourExtractionOptions o;
  // Without native rows: 1,000,001 crop pixels are refused, 1,000,000 read.
  for (std::uint32_t h : {1001u, 1000u}) {
    RasterSourceDouble s = flat_double(1000, h, 255);
    s.native = false;
    s.meta();
    const_cast<RasterSourceMeta&>(s.meta()).kind = ImageSourceKind::tiff;  // not sampled
    const SourceContour r = extract_raster_source_contour(s, file_input("x.jpg"), o, {});
    if (h == 1001) {
      EXPECT_EQ(r.status, ContourStatus::scan_too_large);
      // The refusal has to come from the metadata alone: neither a row nor a region has been
      // requested by then.
      EXPECT_EQ(s.row_calls + s.region_calls, 0u);
    } else {
      EXPECT_EQ(r.status, ContourStatus::none) << r.message;
      EXPECT_EQ(r.grid_width, 256u);
      EXPECT_EQ(r.outline.size(), 4u);  // fully covered: the print rectangle, traced
    }
  }
  // No read asks for more than the budget; a decoded raster wider than it is read in tiles.
  ContourExtractionOptions tight = o;
  // A row of 600 RGBA pixels takes 2400 bytes, well over this budget. Marked as TIFF the source is
  // refused, since its rows are not split; the same pixels under the double's own kind are read in
  // tiles.
  tight.read_budget_bytes = 1000;
  RasterSourceDouble wide = shape_double(AlphaShape::ring, 600, 90);
  const_cast<RasterSourceMeta&>(wide.meta()).kind = ImageSourceKind::tiff;
  EXPECT_EQ(extract_raster_source_contour(wide, file_input("x.tif"), tight, {}).message,
            "coverage read failed: single native source row exceeds contour streaming read budget");
  RasterSourceDouble decoded = shape_double(AlphaShape::ring, 600, 90);
  const SourceContour r = extract_raster_source_contour(decoded, file_input("x.png"), tight, {});
  EXPECT_EQ(r.status, ContourStatus::none) << r.message;
  EXPECT_LE(decoded.largest_request, 1000u);
  EXPECT_EQ(r.reads, 3u * 90u);  // tiles of 250, 250 and 100 pixels, one row at a time
  EXPECT_EQ(decoded.row_calls, 0u);

  // At the threshold 8, alpha 8 everywhere covers nothing and 9 covers
  // everything; by default alpha 1 covers and 0 does not.
  ContourExtractionOptions at8 = o;
  at8.coverage_threshold = 8;
  RasterSourceDouble faint = flat_double(30, 20, 8);
  EXPECT_EQ(extract_raster_source_contour(faint, file_input("x.png"), at8, {}).status, ContourStatus::empty_coverage);
  RasterSourceDouble nine = flat_double(30, 20, 9);
  // 30 x 20 pixels fit the grid one to one, so full coverage is 600 cells.
  EXPECT_EQ(extract_raster_source_contour(nine, file_input("x.png"), at8, {}).covered_cells, 600u);
  RasterSourceDouble one = flat_double(30, 20, 1);
  EXPECT_EQ(extract_raster_source_contour(one, file_input("x.png"), o, {}).covered_cells, 600u);
  RasterSourceDouble none = flat_double(30, 20, 0);
  EXPECT_EQ(extract_raster_source_contour(none, file_input("x.png"), o, {}).status, ContourStatus::empty_coverage);
}

TEST(SourceContour, SampledDecodeFallsBackToTheFullRead) {
  const ContourExtractionOptions o;
  // Large enough to be sampled (2,000,000 pixels over the 409,600 threshold).
  RasterSourceDouble source = shape_double(AlphaShape::disc, 20000, 100);
  const SourceContour sampled = extract_raster_source_contour(source, file_input("x.png", 200, 1), o, {});
  EXPECT_TRUE(sampled.used_sampled_decode);
  EXPECT_EQ(sampled.grid_width, 128u);
  EXPECT_EQ(sampled.reads, 1u);  // every row once, in one chunk: the sampled rows come from the same read
  // A sampled read that sees nothing covered gives way to the full read of every row.
  RasterSourceDouble empty = flat_double(20000, 100, 0);
  const SourceContour full = extract_raster_source_contour(empty, file_input("x.png", 200, 1), o, {});
  // The flag describes the read that gave the result, so it is off again after the retry, and the
  // grid is back at its full 256 columns.
  EXPECT_FALSE(full.used_sampled_decode);
  EXPECT_EQ(full.grid_width, 256u);
  EXPECT_EQ(full.status, ContourStatus::empty_coverage);
  // 20,000 * 100 pixels: with nothing covered no cell can be skipped, so the full read has to look
  // at each of them before it may report empty coverage.
  EXPECT_EQ(full.samples, 2000000u);
}

// The sampled decode looks at one row per grid row; faint ink on the rows in
// between prints all the same, so the outline holds it too. Artwork without
// such ink keeps the outline the sampled rows give.
TEST(SourceContour, SampledDecodeLeavesNoPrintedPixelOutside) {
  const ContourExtractionOptions o;
  const std::uint32_t n = 1200;  // 1,440,000 pixels: over the threshold of 16 x 256 x 256
  for (const AlphaShape shape : {AlphaShape::faint_specks, AlphaShape::star}) {
    SCOPED_TRACE(test::alpha_shape_name(shape));
    const std::string path = temp_file("sampled.png");
    test::write_alpha_shape_png(path, shape, n, n);
    const SourceContour r = extract_file_contour(file_input(path, 4.0, 4.0), o);
    // The lone pixel is a speck apart from the hull: no safe outline but the print rectangle.
    EXPECT_EQ(r.status, shape == AlphaShape::star ? ContourStatus::none : ContourStatus::vertex_cap) << r.message;
    // Every corner of every pixel with alpha above 0 lies inside or on the
    // outline (those of the pixels at the edge of the ink, for speed).
    const auto rgba = test::alpha_shape_rgba(shape, n, n);
    // The coordinates are unsigned: x - 1 at x = 0 wraps to the largest value, fails x < n and
    // counts as not inked. Pixels on the image border therefore stay among those to be checked.
    const auto inked = [&](std::uint32_t x, std::uint32_t y) {
      return x < n && y < n && rgba[(static_cast<std::size_t>(y) * n + x) * 4 + 3] != 0;
    };
    const double px = 4.0 / n;
    std::size_t outside = 0;
    for (std::uint32_t y = 0; y < n; ++y) {
      for (std::uint32_t x = 0; x < n; ++x) {
        // A pixel with ink on all four sides is skipped; what remains is the rim of the ink, where
        // an outline that is too tight shows first.
        if (!inked(x, y) || (inked(x - 1, y) && inked(x + 1, y) && inked(x, y - 1) && inked(x, y + 1))) continue;
        const double x0 = x * px, y0 = y * px;
        for (PointD p : {PointD{x0, y0}, PointD{x0 + px, y0}, PointD{x0 + px, y0 + px}, PointD{x0, y0 + px}}) {
          if (!point_in_polygon(r.outline, p, 1)) ++outside;
        }
      }
    }
    EXPECT_EQ(outside, 0u);
    if (shape != AlphaShape::star) continue;
    // Nothing outside: the outline of the sampled rows alone, as before.
    RasterSourceDouble source = shape_double(shape, n, n);
    const RasterSourceMeta& meta = source.meta();
    const CropRect crop{0, 0, n, n};
    std::vector<std::uint8_t> grid(128u * 128u, 0);
    SourceContour alone;
    std::string error;
    // These two calls repeat the sampled path by hand, without the later look at the rows in
    // between. The first fills the grid and the counters, the second turns the grid into an
    // outline, so their order is fixed.
    ASSERT_TRUE(read_sampled_wic_coverage(source, meta, crop, o, 128, 128, grid, alone, error)) << error;
    // The record is moved in with its counters and comes back with the outline added.
    alone = proxy_contour_from_coverage(grid, 128, 128, 4.0, 4.0, o, std::move(alone));
    EXPECT_TRUE(r.used_sampled_decode);
    EXPECT_EQ(r.outline, alone.outline);
  }
}

TEST(SourceContour, ShapeFilesGiveSafeOutlines) {
  const ContourExtractionOptions o;
  struct Case {
    AlphaShape shape;
    ContourStatus status;
  };
  // The speck apart from the main shape ends in the vertex cap and so in the print rectangle. The
  // coverage check below still applies to it: a fallback, too, must hold every printed pixel.
  const Case cases[] = {{AlphaShape::disc, ContourStatus::none},         {AlphaShape::ring, ContourStatus::none},
                        {AlphaShape::star, ContourStatus::none},         {AlphaShape::strokes, ContourStatus::none},
                        {AlphaShape::corner_blobs, ContourStatus::none}, {AlphaShape::speck_apart, ContourStatus::vertex_cap}};
  const std::uint32_t w = 160, h = 120;  // one cell per pixel
  // The body is a lambda called on the spot, because a failed ASSERT returns from the function
  // around it. This way it ends one shape and the loop goes on to the next.
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(test::alpha_shape_name(c.shape));
    const std::string path = temp_file("shape.png");
    test::write_alpha_shape_png(path, c.shape, w, h);
    // 1.6 / 160 and 1.2 / 120 both give 0.01 per pixel, the step used for the corners below. Pixel
    // (10, 20) thus spans 0.10 to 0.11 across and 0.20 to 0.21 down.
    const SourceContour r = extract_file_contour(file_input(path, 1.6, 1.2), o);
    EXPECT_EQ(r.status, c.status) << r.message;
    EXPECT_LE(r.outline.size(), 768u);
    ASSERT_GE(r.outline.size(), 3u);
    // Every corner and centre of every pixel with alpha above 8 lies inside or on the outline.
    const auto rgba = test::alpha_shape_rgba(c.shape, w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        if (rgba[(static_cast<std::size_t>(y) * w + x) * 4 + 3] <= 8) continue;
        const double x0 = x * 0.01, y0 = y * 0.01;
        for (PointD p : {PointD{x0, y0}, PointD{x0 + 0.01, y0}, PointD{x0 + 0.01, y0 + 0.01}, PointD{x0, y0 + 0.01},
                         PointD{x0 + 0.005, y0 + 0.005}}) {
          ASSERT_TRUE(point_in_polygon(r.outline, p, 1)) << x << "," << y;
        }
      }
    }
  }();
}

TEST(SourceContour, SampleArtworkOutlinesFollowTheShape) {
  const ContourExtractionOptions o;
  struct Case {
    const char* file;
    double max_fill;  // outline area over its own box
  };
  for (const Case& c : {Case{"star_gold.png", 0.6}, Case{"badge_red.png", 0.85}}) [&] {
    SCOPED_TRACE(c.file);
    // ZELVO_SOURCE_DIR has to come from the build as a string naming the source tree, since the
    // artwork is read from there and not written by the test.
    const std::string path = std::string(ZELVO_SOURCE_DIR) + "/samples/" + c.file;
    const SourceContour r = extract_file_contour(file_input(path, 3.0, 2.0), o);
    ASSERT_EQ(r.status, ContourStatus::none) << r.message;
    EXPECT_LE(r.outline.size(), 768u);
    EXPECT_TRUE(is_simple_polygon(r.outline));
    // The sign of the area depends on the direction of the outline, hence the absolute value. An
    // outline that merely fills its box gives 1.0, over both limits, so a plain rectangle cannot
    // pass for the star or the badge.
    const double fill = std::fabs(polygon_signed_area(r.outline)) / polygon_bounds(r.outline).area();
    EXPECT_LE(fill, c.max_fill);
  }();
}

}  // namespace
}  // namespace qor
