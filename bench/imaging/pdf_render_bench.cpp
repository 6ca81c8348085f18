// A 22 x 48 in vector page at 300 dpi (6600 x 14400 px) through the render
// service, beside poppler rendering the same page onto one cairo ARGB32
// surface of the same size (the floor), in three alternating pairs. Prints
// "name value unit" lines: the two times and their ratio (min / median /
// max; ceiling 1.30), and the peak RSS of the first render over the RGBA size.
#include "imaging/pdf/internal/pdf_render_service.h"
#include "support/pdf_fixtures.h"

#include <cairo.h>
#include <poppler.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../support/smoke.h"

namespace {

// A smoke run renders the same page at a tenth of the resolution.
const float kDpi = qor::bench::full_or_smoke(300.0f, 30.0f);
// Inches times dpi: 22 x 300 = 6600 and 48 x 300 = 14400, or 660 x 1440 in a smoke run. kDpi must
// stay defined above this line, because these constants are initialised from it in order.
const std::uint32_t kWidth = static_cast<std::uint32_t>(22 * kDpi), kHeight = static_cast<std::uint32_t>(48 * kDpi);

// Reports the high-water mark of the whole process, which never falls again, so the moment of the
// call decides which work it covers.
double peak_rss_bytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) * 1024.0;  // kilobytes on Linux
}

// A few hundred filled and stroked paths: rectangles, curves and polylines
// in several colours, with varying line widths.
std::string page_content() {
  // The cells are 132 x 144 points, so 12 columns and 24 rows fill the 1584 x 3456 point page
  // exactly, with 288 cells of one closed curve, one rectangle and one polyline.
  std::string content;
  char line[256];
  for (int row = 0; row < 24; ++row) {
    for (int col = 0; col < 12; ++col) {
      // The margin of 8 keeps the shapes on the page: the lowest points, at y - 4, still lie at 4,
      // and in the last column x + 118 reaches 1460 + 118 = 1578 of 1584.
      const double x = col * 132.0 + 8, y = row * 144.0 + 8;
      // The divisors map each remainder onto 0 to 1, the range of PDF colour components; col % 4
      // gives 0, 1/3, 2/3 and 1.
      const double r = (col % 4) / 3.0, g = (row % 5) / 4.0, b = ((row + col) % 3) / 2.0;
      // snprintf cuts off text that does not fit, which would leave a broken operator in the page,
      // so longer content needs a larger buffer.
      std::snprintf(line, sizeof line,
                    "%.3f %.3f %.3f rg %.3f %.3f %.3f RG %.1f w\n"
                    "%.2f %.2f m %.2f %.2f %.2f %.2f %.2f %.2f c %.2f %.2f %.2f %.2f %.2f %.2f c h B\n",
                    r, g, b, b, r, g, 1.0 + (col % 4), x, y + 60, x + 10, y + 130, x + 110, y + 130, x + 116,
                    y + 60, x + 110, y - 4, x + 10, y - 4, x, y + 60);
      content += line;
      // Sets no colour or line width of its own: the graphics state of the curve above still
      // applies.
      std::snprintf(line, sizeof line, "%.2f %.2f 40 30 re f %.2f %.2f m %.2f %.2f l %.2f %.2f l S\n", x + 20,
                    y + 20, x + 4, y + 4, x + 60, y + 120, x + 118, y + 8);
      content += line;
    }
  }
  return content;
}

// Zero seconds marks a failed load, and status then holds the error; otherwise it holds cairo's
// status text.
struct PopplerFloor {
  double seconds = 0;
  std::string status;
};

// Reading and parsing the document happen before the clock starts. The timed part is fetching the
// page, creating the surface, the white fill, the drawing and the flush.
PopplerFloor poppler_floor(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(g_bytes_new(data.data(), data.size()), g_bytes_unref);
  GError* error = nullptr;
  // unique_ptr does not call its deleter on a null pointer, so a failed load never reaches
  // g_object_unref.
  std::unique_ptr<PopplerDocument, decltype(&g_object_unref)> doc(
      poppler_document_new_from_bytes(bytes.get(), nullptr, &error), g_object_unref);
  if (!doc) {
    // The message is copied into the string before the GError that owns it is freed.
    PopplerFloor out{0, std::string("poppler: ") + (error ? error->message : "load failed")};
    if (error) g_error_free(error);
    return out;
  }
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<PopplerPage, decltype(&g_object_unref)> page(poppler_document_get_page(doc.get(), 0),
                                                               g_object_unref);
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight), cairo_surface_destroy);
  std::unique_ptr<cairo_t, decltype(&cairo_destroy)> cr(cairo_create(surface.get()), cairo_destroy);
  // A new ARGB32 surface is transparent, so the white paper has to be painted before the page is
  // drawn over it.
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  // Poppler draws in points, 72 to the inch; at 300 dpi the scale is 4.1667, which takes 1584
  // points to 6600 pixels.
  cairo_scale(cr.get(), kDpi / 72.0, kDpi / 72.0);
  poppler_page_render(page.get(), cr.get());
  // Completes any pending drawing before the clock is read.
  cairo_surface_flush(surface.get());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A cairo context keeps its first error, so one look at the end covers all the calls above.
  return {seconds, cairo_status_to_string(cairo_status(cr.get()))};
}

}  // namespace

int main() {
  qor::test::PdfBuilder pdf;
  qor::test::PdfPageFixture page;
  // In points: 22 x 72 = 1584 and 48 x 72 = 3456. It has to agree with kWidth and kHeight, or the
  // two sides draw different sizes.
  page.media_box = "[0 0 1584 3456]";
  page.content = page_content();
  pdf.end_section(qor::test::add_pdf_pages(pdf, {page}));
  // The process id keeps runs at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("zelvo_pdf_render_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = pdf.write(dir / "page.pdf");

  const double rgba_bytes = static_cast<double>(kWidth) * kHeight * 4.0;
  // Already includes building the fixture, and is printed so the later peak can be judged against
  // it.
  const double rss_before = peak_rss_bytes();
  double rss_render = 0;
  std::uint32_t width = 0, height = 0;
  std::vector<double> render_ms, floor_ms, ratio;
  std::string cairo_status_text;
  const int pairs = qor::bench::full_or_smoke(3, 1);
  for (int i = 0; i < pairs; ++i) {
    double render_seconds = 0;
    try {
      const auto start = std::chrono::steady_clock::now();
      const qor::PdfRenderedPage rendered = qor::pdf_render_service().render(path, 0, kDpi);
      render_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      width = rendered.info.width;
      height = rendered.info.height;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "render failed: %s\n", e.what());
      // Each early return removes the folder itself, as no guard object does it.
      std::filesystem::remove_all(dir);
      return 1;
    }
    // Taken before the first floor runs, so it holds the render's own peak.
    if (i == 0) rss_render = peak_rss_bytes();
    const PopplerFloor floor = poppler_floor(path);
    if (floor.seconds <= 0) {
      std::fprintf(stderr, "%s\n", floor.status.c_str());
      std::filesystem::remove_all(dir);
      return 1;
    }
    cairo_status_text = floor.status;
    render_ms.push_back(render_seconds * 1e3);
    floor_ms.push_back(floor.seconds * 1e3);
    // Dividing within a pair compares two runs made close together, so a slow drift of the machine
    // weighs less than it would in a ratio of medians.
    ratio.push_back(render_seconds / floor.seconds);
  }
  std::filesystem::remove_all(dir);
  // Takes a copy, so sorting leaves the caller's order alone. The vector must not be empty; with
  // three values index 1 is the median, and a smoke run's single value appears three times.
  auto spread = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    char text[96];
    std::snprintf(text, sizeof text, "%.2f / %.2f / %.2f", v.front(), v[v.size() / 2], v.back());
    return std::string(text);
  };
  std::printf("# page %ux%u px, cairo %s, peak RSS before render %.0f MB\n", width, height, cairo_status_text.c_str(),
              rss_before / 1e6);
  std::printf("pdf_render_ms %s ms (min / median / max)\n", spread(render_ms).c_str());
  std::printf("poppler_floor_ms %s ms\n", spread(floor_ms).c_str());
  std::printf("pdf_render_vs_floor %s x (ceiling 1.30)\n", spread(ratio).c_str());
  std::printf("peak_rss_render %.0f MB\n", rss_render / 1e6);
  // The peak is that of the whole process, not just the growth: 760 MB over the 380 MB of a full
  // page's RGBA prints 2.00.
  std::printf("peak_rss_over_rgba %.2f x\n", rss_render / rgba_bytes);
  return 0;
}
