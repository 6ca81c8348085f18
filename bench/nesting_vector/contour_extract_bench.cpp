// Contour extraction against its decode floor. A 6000 x 4000 RGBA star is
// written as a PNG (taken by the sampled decode) and as an RGBA TIFF (taken
// by the streaming row read); each extraction is timed beside reading every
// row of the same file through the same kind of RasterSource without looking
// at the pixels, and the ratio printed. Then the proxy step alone on a
// 256 x 256 star grid and on a fragmented grid (dots of a halftone disc).
// Prints "name value unit" lines; aim: each ratio at most 1.5.
#include "imaging/raster_source.h"
#include "nesting/vector/internal/coverage_proxy.h"
#include "nesting/vector/internal/source_contour.h"
#include "support/contour_fixtures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double median_ms(int runs, const std::function<void()>& body) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    body();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

// Every row in chunks under the extraction's read budget, bytes untouched.
void decode_all_rows(const std::string& path) {
  auto source = qor::open_raster_source({path, 0});
  const auto& m = source->meta();
  const std::uint64_t row_bytes = std::uint64_t(m.width) * m.channel_count;
  const auto chunk = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, 16777216 / row_bytes));
  std::vector<std::uint8_t> buf;
  std::string error;
  for (std::uint32_t y = 0; y < m.height; y += chunk) {
    if (!source->read_rows(y, std::min(chunk, m.height - y), buf, &error)) {
      std::fprintf(stderr, "floor read failed: %s\n", error.c_str());
      std::exit(1);
    }
  }
}

void print(const char* name, double value, const char* unit) { std::printf("%s %.6g %s\n", name, value, unit); }

void file_case(const char* name, const std::string& path, bool want_sampled) {
  qor::FileContourInput in;
  in.request = {path, 0};
  in.print_width = 20.0;
  in.print_height = 13.333;
  const qor::ContourExtractionOptions options;
  qor::SourceContour c = qor::extract_file_contour(in, options);  // warms the probe cache
  if (c.fallback || c.used_sampled_decode != want_sampled) {
    std::fprintf(stderr, "%s: unexpected result: %s\n", name, c.message.c_str());
    std::exit(1);
  }
  const double floor_ms = median_ms(3, [&] { decode_all_rows(path); });
  const double extract_ms = median_ms(3, [&] { c = qor::extract_file_contour(in, options); });
  const std::string n(name);
  print((n + "_extract").c_str(), extract_ms, "ms");
  print((n + "_decode_floor").c_str(), floor_ms, "ms");
  print((n + "_ratio").c_str(), extract_ms / floor_ms, "x");
  print((n + "_outline_vertices").c_str(), static_cast<double>(c.outline_vertices), "points");
}

void proxy_case(const char* name, const std::vector<std::uint8_t>& grid, std::uint32_t w, std::uint32_t h) {
  const qor::ContourExtractionOptions options;
  qor::SourceContour c;
  int calls = 0;
  const auto t0 = Clock::now();
  do {
    c = qor::proxy_contour_from_coverage(grid, w, h, 10.0, 10.0, options, {});
    ++calls;
  } while (std::chrono::duration<double>(Clock::now() - t0).count() < 1.0 || calls < 3);
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / calls;
  const std::string n(name);
  print((n + "_per_call").c_str(), us, "us");
  print((n + "_outline_vertices").c_str(), static_cast<double>(c.outline_vertices), "points");
  if (c.fallback) std::fprintf(stderr, "%s: %s\n", name, c.message.c_str());
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelvo_contour_bench_XXXXXX";
  if (!mkdtemp(pattern.data())) return 1;
  const fs::path dir = pattern;
  const std::string png = (dir / "star.png").string();
  const std::string tif = (dir / "star.tif").string();
  qor::test::write_alpha_shape_png(png, qor::test::AlphaShape::star, 6000, 4000);
  qor::test::write_alpha_shape_tiff(tif, qor::test::AlphaShape::star, 6000, 4000);

  file_case("png_star_6000x4000_sampled", png, true);
  file_case("tiff_star_6000x4000_rows", tif, false);

  const std::uint32_t n = 256;
  const auto star = qor::test::alpha_shape_rgba(qor::test::AlphaShape::star, n, n);
  std::vector<std::uint8_t> star_grid(n * n), dots(n * n, 0);
  for (std::size_t i = 0; i < star_grid.size(); ++i) star_grid[i] = star[i * 4 + 3] > 8 ? 1 : 0;
  // Halftone: 2 x 2 dots every 4 cells inside a disc, so every dot is its own component.
  for (std::uint32_t y = 0; y < n; ++y) {
    for (std::uint32_t x = 0; x < n; ++x) {
      const double dx = x - 128.0, dy = y - 128.0;
      if (dx * dx + dy * dy < 110.0 * 110.0 && x % 4 < 2 && y % 4 < 2) dots[y * n + x] = 1;
    }
  }
  proxy_case("proxy_star_256", star_grid, n, n);
  proxy_case("proxy_fragmented_256", dots, n, n);

  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
