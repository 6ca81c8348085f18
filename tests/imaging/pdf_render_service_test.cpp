// The PDF render service end to end on the libpdfium.so built beside the tests.

#include "imaging/image_decode_service.h"
#include "imaging/image_loader.h"
#include "imaging/probe/image_meta_probe.h"
#include "imaging/pdf/internal/pdf_render_failure_memory.h"
#include "imaging/pdf/internal/pdf_render_service.h"
#include "imaging/pdf/internal/pdfium_runtime.h"
#include "imaging/raster_source.h"
#include "support/log_capture.h"
#include "support/pdf_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

namespace qor {
namespace {

namespace fs = std::filesystem;

// Each test works in a directory of its own, named from the process id and the test's name, so
// test processes running side by side do not overwrite one another's files. SetUp first deletes a
// leftover directory of that name, because some tests rely on a file such as libpdfium.so or
// missing.pdf not being there.
class PdfRenderServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pdf_render_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string page(const std::string& name, const test::PdfPageFixture& f) const {
    return test::write_pdf_page(path(name), f);
  }
  // The stream is a temporary that is destroyed at the end of its statement, so the bytes are
  // flushed and the file closed before the path is returned. An existing file is truncated, which
  // lets a test replace a file under the same path.
  static std::string raw(const std::string& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // The fixed text returned when nothing is thrown makes a missing exception show up as an
  // ordinary string mismatch. Only exceptions derived from std::exception are turned into text.
  std::string message_of(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no exception)";
  }
  fs::path dir_;
};

// 612 by 792 points is 8.5 by 11 inches, which gives 2550 by 3300 pixels at 300 dpi.
test::PdfPageFixture letter(const std::string& content = "") {
  test::PdfPageFixture f;
  f.media_box = "[0 0 612 792]";
  f.content = content;
  return f;
}

TEST_F(PdfRenderServiceTest, RuntimeLoadsBesideTheProgramAndReportsMissingOrIncompleteLibraries) {
  ASSERT_TRUE(pdfium_runtime().available) << pdfium_runtime().error_text();
  EXPECT_EQ(pdf_renderer_availability().message, "PDF renderer: packaged PDFium runtime is required and available.");
  const DecodeBackendInfo info = image_decode_service().pdf_availability();
  EXPECT_EQ(info.flags[0], 1);
  EXPECT_EQ(info.backend_id, "pdfium");
  EXPECT_EQ(info.backend_kind, 4);

  // The directory is still empty here. This check has to come before the damaged libpdfium.so is
  // written into it further down, or the not-found text would no longer apply.
  const PdfiumRuntime empty = load_pdfium_runtime_from(dir_.string());
  EXPECT_FALSE(empty.available);
  const std::string not_found = "libpdfium.so was not found next to the executable at " + path("libpdfium.so");
  EXPECT_EQ(empty.error_text(), not_found);
  EXPECT_EQ(pdf_renderer_availability(empty).message,
            "PDF renderer: packaged PDFium runtime is required but unavailable: " + not_found);
  // The PDF itself is valid, so the two messages below come from the empty runtime alone. They
  // differ only in naming the operation that was asked for.
  const std::string p = page("a.pdf", letter());
  EXPECT_EQ(message_of([&] { probe_pdf_page(empty, p, 0, 300.0f); }),
            "PdfRenderer(PDFium): PDFium is required but unavailable for probe '" + p + "': " + not_found);
  EXPECT_EQ(message_of([&] { render_pdf_page(empty, p, 0, 300.0f); }),
            "PdfRenderer(PDFium): PDFium is required but unavailable for render '" + p + "': " + not_found);

  const PdfiumRuntime stub = load_pdfium_runtime_from(ZELVO_PDFIUM_STUB_DIR);
  EXPECT_FALSE(stub.available);
  // When a required symbol is missing, the result carries no module handle, so a caller cannot go
  // on with a half-filled function table.
  EXPECT_EQ(stub.module, nullptr);
  EXPECT_EQ(stub.error_text(), "libpdfium.so is missing required public API symbol FPDF_GetLastError");

  // The lambda writes the bad file and then loads it, in that order, so that the result can be
  // const.
  const PdfiumRuntime damaged = [&] {
    raw(path("libpdfium.so"), "not a library");
    return load_pdfium_runtime_from(dir_.string());
  }();
  // The loader's own reason follows the opening bracket and differs between systems, so only the
  // start of the text is compared: rfind with position 0 returns 0 just when the string begins
  // with the given prefix.
  EXPECT_EQ(damaged.error_text().rfind("libpdfium.so next to the executable could not be loaded from " +
                                           path("libpdfium.so") + " (", 0),
            0u)
      << damaged.error_text();
  EXPECT_NE(load_pdfium_runtime_from("").error_text().find("executable path could not be resolved"), std::string::npos);
}

TEST_F(PdfRenderServiceTest, LetterPageProbesAndRendersTransparentWhereUnpainted) {
  const std::string blank = page("blank.pdf", letter());
  const PdfPageInfo info = probe_pdf_page(blank, 0, 300.0f);
  EXPECT_EQ(info.page_count, 1);
  EXPECT_EQ(info.width, 2550u);
  EXPECT_EQ(info.height, 3300u);
  EXPECT_FLOAT_EQ(info.width_inches, 8.5f);
  EXPECT_FLOAT_EQ(info.height_inches, 11.0f);
  EXPECT_FLOAT_EQ(info.dpi_x, 300.0f);

  const PdfRenderedPage r = render_pdf_page(blank, 0, 300.0f);
  ASSERT_EQ(r.rgba.size(), 2550u * 3300u * 4u);
  EXPECT_EQ(r.has_transparency, 1);
  // Alpha is the fourth byte of each pixel, so the loop starts at 3 and steps by 4.
  bool all_clear = true;
  for (std::size_t i = 3; i < r.rgba.size(); i += 4) all_clear &= r.rgba[i] == 0;
  EXPECT_TRUE(all_clear);

  const LoadedImage img = load_image({blank, 0});
  ASSERT_EQ(img.channel_count, 4);
  EXPECT_EQ(img.channels[3].name, "Alpha");
  // A page without white spot colour still gets a coverage plane of full size, filled with zeros,
  // rather than an empty vector.
  EXPECT_EQ(img.white_coverage, std::vector<std::uint8_t>(2550u * 3300u, 0));

  // A black rectangle on the bottom-left quarter.
  const std::string drawn = page("drawn.pdf", letter("0 0 306 396 re f\n"));
  const PdfRenderedPage d = render_pdf_page(drawn, 0, 300.0f);
  // Rows run from the top while PDF coordinates start at the bottom left. The rectangle of 306 by
  // 396 points therefore covers columns 0 to 1274 and rows 1650 to 3299, which puts (10, 3290)
  // inside it and (2540, 10) outside.
  auto px = [&](std::size_t x, std::size_t y) {
    const std::uint8_t* p = &d.rgba[(y * 2550 + x) * 4];
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(px(10, 3290), (std::vector<int>{0, 0, 0, 255}));
  EXPECT_EQ(px(2540, 10)[3], 0);
}

// The library's bitmap passes over a caller's buffer: a fill writes only its
// rectangle; a render leaves pixels outside its rectangle alone and, inside
// it, hands back straight colour (an empty page: a semi-transparent pixel
// comes back as cairo's premultiplied round trip, a transparent one as
// transparent black, an opaque one as it was), wherever it sits among pixels
// that need no work.
TEST_F(PdfRenderServiceTest, BitmapFillAndRenderPassesTouchOnlyWhatTheyChange) {
  PdfiumRuntime& rt = pdfium_runtime();
  ASSERT_TRUE(rt.available) << rt.error_text();
  std::ifstream in(page("blank.pdf", letter()), std::ios::binary);
  // PDFium reads from this buffer for as long as the document is open and takes no copy, so the
  // string must outlive the FPDF_CloseDocument call at the end of the test.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  FPDF_DOCUMENT doc = rt.FPDF_LoadMemDocument64(bytes.data(), bytes.size(), nullptr);
  ASSERT_NE(doc, nullptr);
  FPDF_PAGE pg = rt.FPDF_LoadPage(doc, 0);
  ASSERT_NE(pg, nullptr);

  constexpr int w = 300, h = 2;
  using Px = std::array<std::uint8_t, 4>;  // B, G, R, A
  std::vector<Px> px(w * h, Px{0, 0, 0, 0});
  px[5] = {9, 8, 7, 255};
  px[150] = {40, 30, 20, 100};  // the only pixel of its block that needs work
  px[160] = {1, 2, 3, 0};       // colour under no coverage
  px[w + 250] = {1, 2, 3, 0};   // outside the render's rectangle
  // The bitmap draws straight into px with a stride of w * 4 bytes, which is why the checks can
  // read the vector without fetching a buffer. The vector must not be resized while the bitmap
  // exists.
  FPDF_BITMAP bmp = rt.FPDFBitmap_CreateEx(w, h, FPDFBitmap_BGRA, px.data(), w * 4);
  ASSERT_NE(bmp, nullptr);
  // Left 20 and width 70 cover columns 20 to 89 of row 0 only. The checks look at both edges, the
  // pixel just outside each, and the same column one row down.
  ASSERT_TRUE(rt.FPDFBitmap_FillRect(bmp, 20, 0, 70, 1, 0x80FF8040u));  // A 0x80, R 0xFF, G 0x80, B 0x40
  EXPECT_EQ(px[19], (Px{0, 0, 0, 0}));
  EXPECT_EQ(px[20], (Px{0x40, 0x80, 0xFF, 0x80}));
  EXPECT_EQ(px[89], (Px{0x40, 0x80, 0xFF, 0x80}));
  EXPECT_EQ(px[90], (Px{0, 0, 0, 0}));
  EXPECT_EQ(px[w + 20], (Px{0, 0, 0, 0}));

  // Worked example: colour 40 at alpha 100 premultiplies to (4000 + 127) / 255 = 16 and returns as
  // (4080 + 50) / 100 = 41, so the round trip can shift a value by one. Alpha must not be 0 here,
  // since it is the divisor.
  auto round_trip = [](Px p) {
    for (int c = 0; c < 3; ++c) {
      const unsigned pre = (p[c] * p[3] + 127u) / 255u;
      p[c] = static_cast<std::uint8_t>(std::min(255u, (pre * 255u + p[3] / 2u) / p[3]));
    }
    return p;
  };
  const Px filled = round_trip({0x40, 0x80, 0xFF, 0x80});
  // The page is drawn over columns 0 to 199 of both rows. Pixel 160 lies inside and loses its
  // hidden colour, while column 250 of the second row lies outside and keeps it.
  rt.FPDF_RenderPageBitmap(bmp, pg, 0, 0, 200, h, 0, 0);
  EXPECT_EQ(px[5], (Px{9, 8, 7, 255}));
  EXPECT_EQ(px[20], filled);
  EXPECT_EQ(px[89], filled);
  EXPECT_EQ(px[150], round_trip({40, 30, 20, 100}));
  EXPECT_EQ(px[160], (Px{0, 0, 0, 0}));
  EXPECT_EQ(px[w + 250], (Px{1, 2, 3, 0}));
  rt.FPDFBitmap_Destroy(bmp);
  rt.FPDF_ClosePage(pg);
  rt.FPDF_CloseDocument(doc);
}

TEST_F(PdfRenderServiceTest, RequestChecksFailInOrderWithTheirTexts) {
  const std::string good = page("ok.pdf", letter());
  // The content starts with a proper header and the name merely begins its extension with .pdf, so
  // only an exact check of the extension can refuse it.
  const std::string pdfx = raw(path("a.pdfx"), "%PDF-1.7\n");
  EXPECT_EQ(message_of([&] { probe_pdf_page(pdfx, 0, 300.0f); }), "PdfRenderer: expected a .pdf file: " + pdfx);
  // NaN compares false with everything and infinity is greater than zero, so a plain "dpi <= 0"
  // test would let both through.
  for (float dpi : {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_EQ(message_of([&] { probe_pdf_page(good, 0, dpi); }), "PdfRenderer: dpi must be a positive finite value");
  }
  const std::string sparse = path("big.pdf");
  raw(sparse, "%PDF-1.7\n");
  // 512 MiB is 536870912 bytes. One byte more is refused, and the exact cap is accepted below.
  // Resizing extends the file without the test having to write that much data.
  fs::resize_file(sparse, 536870913);
  EXPECT_EQ(message_of([&] { validate_pdf_render_request(sparse, 300.0f); }),
            "PdfRenderer: PDF file exceeds 512 MiB safety cap: " + sparse);
  fs::resize_file(sparse, 536870912);
  EXPECT_NO_THROW(validate_pdf_render_request(sparse, 300.0f));
  // A file that does not exist passes this validation, so callers cannot take success as proof
  // that the file is there.
  EXPECT_NO_THROW(validate_pdf_render_request(path("missing.pdf"), 300.0f));

  // The header does exist, but 1100 bytes into the file, and the check counts that as missing.
  const std::string headless = raw(path("noheader.pdf"), std::string(1100, ' ') + "%PDF-1.7\n");
  EXPECT_EQ(message_of([&] { probe_pdf_page(headless, 0, 300.0f); }),
            "PdfRenderer: file is not a valid PDF or is corrupted (missing %PDF header): " + headless);
  EXPECT_EQ(message_of([&] { probe_pdf_page(good, 1, 300.0f); }),
            "PdfRenderer(PDFium): page index 1 is out of range for 1 page PDF: " + good);

  // A page of 72 points is one inch wide, so the dpi equals the side in pixels: 16385 * 16385 * 4
  // is 1,073,872,900 bytes, just above the 1,073,741,824 of 1 GiB.
  test::PdfPageFixture small;
  small.media_box = "[0 0 72 72]";
  const std::string square = page("square.pdf", small);
  EXPECT_EQ(message_of([&] { render_pdf_page(square, 0, 16385.0f); }),
            "PdfRenderer: requested PDF render exceeds 1 GiB RGBA buffer; lower DPI or render a smaller page");
}

TEST(PdfRenderGeometry, PixelsCapsAndErrorTexts) {
  EXPECT_EQ(pdf_points_to_pixels(612.0, 300.0f, "width"), 2550u);
  // 0.1 points at 1 dpi is about 0.0014 pixels. A positive size never shrinks below one pixel,
  // whereas a size of zero is an error.
  EXPECT_EQ(pdf_points_to_pixels(0.1, 1.0f, "width"), 1u);
  EXPECT_THROW(pdf_points_to_pixels(0.0, 300.0f, "height"), std::runtime_error);
  EXPECT_THROW(pdf_points_to_pixels(1e12, 300.0f, "width"), std::runtime_error);
  // 16384 * 16384 * 4 bytes is exactly 1 GiB and still allowed; one more column goes over the cap.
  EXPECT_NO_THROW(check_pdfium_bitmap_limits(16384, 16384));
  EXPECT_THROW(check_pdf_rgba_buffer_size(16385, 16384), std::runtime_error);
  EXPECT_THROW(check_pdf_rgba_buffer_size(0, 5), std::runtime_error);
  // The product of these sides is 2 to the power of 80, which wraps to 0 in 64 bits, so the check
  // must not depend on the wrapped product being large.
  EXPECT_THROW(check_pdf_rgba_buffer_size(1ull << 40, 1ull << 40), std::runtime_error);
  // Code 9 has no text of its own and shows the fallback, which prints the number.
  const std::pair<unsigned long, const char*> codes[] = {
      {0, "success"}, {1, "unknown error"}, {2, "file access error"}, {3, "file format error"},
      {4, "password required or incorrect password"}, {5, "security error"}, {6, "page error"}, {9, "error 9"}};
  for (const auto& [code, text] : codes) EXPECT_EQ(pdfium_error_text(code), text);
}

TEST_F(PdfRenderServiceTest, AFailedFileIsRefusedUntilRewrittenAndRangeErrorsAreNotRemembered) {
  // The header is present so that the request checks pass and the failure comes from PDFium's own
  // load.
  const std::string p = raw(path("x.pdf"), "%PDF-1.7\nnot a pdf at all\n");
  test::LogCapture log;
  const std::string load_failed = "PdfRenderer(PDFium): failed to load PDF '" + p + "': file format error";
  EXPECT_EQ(message_of([&] { probe_pdf_page(p, 0, 300.0f); }), load_failed);
  EXPECT_EQ(log.count("PdfRenderer: PDFium probe failed for '" + p +
                      "'; PDFium is required, fallback disabled: " + load_failed),
            1u);
  const std::size_t lines = log.lines().size();
  // Refused again at once, with the first failure's cause.
  EXPECT_EQ(message_of([&] { probe_pdf_page(p, 0, 300.0f); }),
            "PdfRenderer(PDFium): previous PDFium probe failed for '" + p +
                "'; non-PDFium fallback is disabled by the product PDFium policy: " + load_failed);
  // Probe and render share one memory of failures: the failed probe also blocks the render, whose
  // message names its own operation but quotes the cause from the probe.
  EXPECT_EQ(message_of([&] { render_pdf_page(p, 0, 300.0f); }),
            "PdfRenderer(PDFium): previous PDFium render failed for '" + p +
                "'; non-PDFium fallback is disabled by the product PDFium policy: " + load_failed);
  EXPECT_EQ(log.lines().size(), lines);

  test::PdfPageFixture f;
  // Writing a valid page to the same path changes the file and with it its failure key, so the
  // earlier refusal no longer applies. At 72 dpi one point is one pixel.
  test::write_pdf_page(p, f);
  EXPECT_EQ(render_pdf_page(p, 0, 72.0f).info.width, 100u);

  const std::string one = page("one.pdf", f);
  // An index out of range is the request's fault and not the file's. If it were remembered, the
  // valid render two lines down would be refused.
  EXPECT_EQ(message_of([&] { probe_pdf_page(one, 5, 300.0f); }),
            "PdfRenderer(PDFium): page index 5 is out of range for 1 page PDF: " + one);
  EXPECT_EQ(render_pdf_page(one, 0, 72.0f).info.height, 100u);
}

TEST_F(PdfRenderServiceTest, SpotWhitePlaneAndDegradedNoteReachTheLoadedImage) {
  test::PdfPageFixture f;
  f.resources = "<< /ColorSpace << /CS0 " + test::pdf_white_separation() + " >> >>";
  f.content = "/CS0 cs 1 scn 0 0 50 50 re f\n";
  const std::string white = page("white.pdf", f);
  const LoadedImage img = load_image({white, 0});
  ASSERT_EQ(img.channel_count, 5);
  EXPECT_EQ(img.channels[4].name, "White");
  EXPECT_EQ(img.channels[4].sample_index, 4);
  ASSERT_EQ(img.white_coverage.size(), std::size_t(img.width) * img.height);
  const std::uint32_t w = img.width, h = img.height;
  // The plane is stored top row first, so the painted bottom-left quarter is found in the last
  // rows. The four samples are its outer corner, its middle, and the unpainted top-left and
  // bottom-right corners of the page.
  EXPECT_EQ(img.white_coverage[(h - 2) * w + 2], 255);
  EXPECT_EQ(img.white_coverage[(h * 3 / 4) * w + w / 4], 255);
  EXPECT_EQ(img.white_coverage[2 * w + 2], 0);
  EXPECT_EQ(img.white_coverage[(h - 2) * w + w - 2], 0);

  // White painted under a clip the extraction cannot follow.
  test::PdfPageFixture odd = f;
  // The clip is a triangle. The load still succeeds, but the image carries a note about the
  // fallback and the log gets a single line.
  odd.content = "0 0 m 50 0 l 0 50 l h W n /CS0 cs 1 scn 0 0 50 50 re f\n";
  const std::string degraded = page("degraded.pdf", odd);
  test::LogCapture log;
  const LoadedImage d = load_image({degraded, 0});
  bool noted = false;
  for (const auto& n : d.notes) noted |= n.rfind("PDF_SPOT_WHITE_DEGRADED_TO_RASTER_ALPHA: ", 0) == 0;
  EXPECT_TRUE(noted);
  EXPECT_EQ(log.count("PDF_SPOT_WHITE_DEGRADED_TO_RASTER_ALPHA"), 1u);
}

TEST_F(PdfRenderServiceTest, RasterSourceAndMetadataProbeOfPdfPages) {
  test::PdfBuilder pdf;
  const int root = test::add_pdf_pages(pdf, {test::PdfPageFixture{}, test::PdfPageFixture{}, test::PdfPageFixture{}});
  pdf.end_section(root);
  const std::string three = pdf.write(path("three.pdf"));
  const auto source = open_raster_source({three, 0});
  EXPECT_EQ(source->read_strategy(), "cached PDF raster row reads");
  // The decode is already counted before a row has been read: opening the source renders the page,
  // and row reads are then served from that raster.
  EXPECT_EQ(source->read_stats().full_decodes, 1u);
  EXPECT_EQ(probe_image_meta_page(three, 2).page_count, 3);
}

TEST_F(PdfRenderServiceTest, FailureKeysFollowTheFileVersion) {
  const std::string p = raw(path("x.pdf"), "%PDF-1.7\n");
  fs::create_directories(dir_ / "d");
  // The path is normalised before it becomes part of the key, so a detour through ".." cannot get
  // round a remembered failure.
  EXPECT_EQ(pdf_failure_key((dir_ / "d" / ".." / "x.pdf").string()), pdf_failure_key(p));
  EXPECT_EQ(pdf_failure_key(path("missing.pdf")), path("missing.pdf") + "|0|0");
  const std::string before = pdf_failure_key(p);
  // The new content also differs in length, so the keys need not depend on the clock having moved
  // between the two writes.
  raw(p, "%PDF-1.7\nlonger\n");
  EXPECT_NE(pdf_failure_key(p), before);

  // The suffix keeps this entry apart from the plain key of the same file. Remembering reports
  // true only the first time.
  const std::string key = pdf_failure_key(p) + "#test";
  EXPECT_TRUE(pdf_failure_unseen(key));
  EXPECT_TRUE(remember_pdf_failure(key));
  EXPECT_FALSE(remember_pdf_failure(key));
  EXPECT_FALSE(pdf_failure_unseen(key));
  EXPECT_TRUE(announce_pdf_backend_once(key, "probe", "PDFium"));
  EXPECT_FALSE(announce_pdf_backend_once(key, "probe", "PDFium"));
  // Announcements are tracked per operation as well as per key, so a probe does not silence the
  // later render.
  EXPECT_TRUE(announce_pdf_backend_once(key, "render", "PDFium"));
}

}  // namespace
}  // namespace qor
