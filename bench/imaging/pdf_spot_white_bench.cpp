// Spot-white extraction of a 22 x 48 in page at 300 dpi (6600 x 14400 px)
// with 20,000 white rectangles and a 2000 x 2000 white image, beside the
// floor of allocating and clearing its four planes; and the PDF tokenizer's
// throughput beside a plain byte scan of the same text.
// Prints "name value unit" lines.
#include "imaging/pdf/internal/pdf_objects.h"
#include "imaging/pdf/internal/pdf_spot_white.h"
#include "support/pdf_fixtures.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "../support/smoke.h"

namespace {

double seconds_for(const auto& fn, int reps) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < reps; ++i) fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / reps;
}

std::string page_content(int rows) {
  std::string content = "/CS0 cs 1 scn\n";
  char line[96];
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < 100; ++col) {
      std::snprintf(line, sizeof line, "%.2f %.2f 9.5 11.25 re f\n", col * 15.84 + 2, row * 17.28 + 3);
      content += line;
    }
  }
  return content + "q 480 0 0 480 552 1488 cm /Im0 Do Q\n";
}

}  // namespace

int main() {
  const std::uint32_t kWidth = qor::bench::full_or_smoke(6600u, 660u), kHeight = qor::bench::full_or_smoke(14400u, 1440u);
  // A smoke run reads a tenth of the rectangles and of the image, once each.
  const std::string content = page_content(qor::bench::full_or_smoke(200, 20));
  const std::uint32_t kImage = qor::bench::full_or_smoke(2000u, 200u);
  const int kReps = qor::bench::full_or_smoke(2, 1);

  qor::test::PdfBuilder pdf;
  qor::test::PdfImageFixture image;
  image.width = kImage;
  image.height = kImage;
  image.color_space = qor::test::pdf_white_separation();
  image.samples.assign(std::size_t{kImage} * kImage, '\0');
  for (std::size_t i = 0; i < image.samples.size(); ++i) image.samples[i] = static_cast<char>(i % 251);
  const int im = qor::test::add_pdf_image(pdf, image);
  qor::test::PdfPageFixture page;
  page.media_box = "[0 0 1584 3456]";
  page.resources = "<< /ColorSpace << /CS0 " + qor::test::pdf_white_separation() + " >> /XObject << /Im0 " +
                   std::to_string(im) + " 0 R >> >>";
  page.content = content;
  pdf.end_section(qor::test::add_pdf_pages(pdf, {page}));
  const auto dir = std::filesystem::temp_directory_path() / ("zelvo_pdf_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = pdf.write(dir / "page.pdf");

  volatile std::size_t sink = 0;
  std::string status;
  const double extract = seconds_for(
      [&] {
        auto r = qor::extract_pdf_spot_white(path, 0, kWidth, kHeight);
        sink = sink + r.spot_white_mask.size();
        status = r.status;
      },
      kReps);
  const double planes = seconds_for(
      [&] {
        for (int p = 0; p < 4; ++p) {
          std::vector<std::uint8_t> plane(static_cast<std::size_t>(kWidth) * kHeight, 0);
          sink = sink + plane[plane.size() / 2];
        }
      },
      kReps);
  std::printf("# %s\n", status.c_str());
  std::printf("extract_6600x14400_20000_rects_2000px_image %.3f s\n", extract);
  std::printf("four_planes_alloc_clear_floor %.3f s\n", planes);
  std::printf("extract_over_floor %.1f x\n", planes > 0 ? extract / planes : 0.0);

  std::string text;
  while (text.size() < qor::bench::full_or_smoke(32u << 20, 2u << 20)) text += content;
  const double mb = static_cast<double>(text.size()) / 1e6;
  // The tokenizer empties lists past its cap, so it reads the text in slices.
  const std::size_t slice = 2u << 20;
  const double tokenize = seconds_for(
      [&] {
        for (std::size_t at = 0; at < text.size(); at += slice)
          sink = sink + qor::tokenize_pdf(std::string_view(text).substr(at, slice)).size();
      },
      kReps);
  const double scan = seconds_for(
      [&] {
        std::size_t spaces = 0;
        for (const char c : text) spaces += c == ' ' || c == '\n';
        sink = sink + spaces;
      },
      qor::bench::full_or_smoke(5, 1));
  std::printf("tokenize_content %.1f MB/s\n", mb / tokenize);
  std::printf("byte_scan_floor %.1f MB/s\n", mb / scan);
  std::printf("tokenize_under_floor %.1f x\n", tokenize > 0 ? tokenize / scan : 0.0);
  std::filesystem::remove_all(dir);
  return 0;
}
