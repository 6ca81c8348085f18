// JPEG decoding through the WIC operations and the WIC row source:
// - a scaled decode of a 6000 x 4000 JPEG to 512 beside a full decode plus
//   resample_rgba_nearest to the same size (floor: 4x faster);
// - 1024-row bands of an 8000 x 8000 JPEG through the row source beside one
//   decode_wic_rgba (ceiling: 1.2x its time), with the peak resident memory of
//   each pass (the bands should stay near one band).
// Prints "name value unit" lines; each timing is the best of three runs.
#include "core/logger.h"
#include "imaging/png/png_io.h"
#include "imaging/raster_source.h"
#include "imaging/wic/internal/wic_decode.h"
#include "support/jpeg_fixtures.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "../support/smoke.h"

namespace {

double seconds_of(const std::function<void()>& f) {
  double best = 1e30;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

double peak_rss_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Artwork-like content: gradients with some texture.
void write_jpeg(const std::string& path, std::uint32_t w, std::uint32_t h) {
  qor::test::JpegFixture f;
  f.width = w;
  f.height = h;
  f.quality = 85;
  qor::test::write_jpeg_fixture(path, f, [w, h](std::uint32_t y, std::uint8_t* row) {
    for (std::uint32_t x = 0; x < w; ++x) {
      row[x * 3] = static_cast<std::uint8_t>(x * 255 / w);
      row[x * 3 + 1] = static_cast<std::uint8_t>(y * 255 / h);
      row[x * 3 + 2] = static_cast<std::uint8_t>(((x ^ y) & 31) * 4);
    }
  });
}

}  // namespace

int main() {
  qor::Logger::instance().add_sink([](qor::LogLevel, const std::string&) {});
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelvo_wic_bench_XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    std::fprintf(stderr, "wic_decode_bench: mkdtemp failed\n");
    return 1;
  }
  const std::string photo = dir + "/photo.jpg";
  const std::string big = dir + "/big.jpg";
  // Smoke runs decode images a tenth as wide and high.
  const std::uint32_t scale = qor::bench::full_or_smoke(1u, 10u);
  const std::uint32_t big_side = 8000 / scale;
  write_jpeg(photo, 6000 / scale, 4000 / scale);
  write_jpeg(big, big_side, big_side);

  std::uint32_t w = 0, h = 0;
  const double scaled = seconds_of([&] {
    const qor::DecodedRgbaImage img = qor::decode_wic_rgba_scaled(photo, 512, nullptr, 0);
    w = img.width;
    h = img.height;
  });
  const double baseline = seconds_of([&] {
    const qor::DecodedRgbaImage full = qor::decode_wic_rgba(photo);
    const auto small = qor::resample_rgba_nearest(full.pixels, full.width, full.height, w, h);
    if (small.empty()) std::abort();
  });
  std::printf("wic_scaled_decode_6000x4000_to_%ux%u %.1f ms\n", w, h, scaled * 1e3);
  std::printf("wic_full_decode_plus_nearest_6000x4000 %.1f ms\n", baseline * 1e3);
  std::printf("wic_scaled_decode_speedup %.2f x (floor 4.00)\n", baseline / scaled);

  constexpr std::uint32_t kBand = 1024;
  reset_peak_rss();
  const double before_bands = peak_rss_mb();
  const double bands = seconds_of([&] {
    auto source = qor::open_raster_source({big, 0});
    std::vector<std::uint8_t> rows;
    std::string err;
    for (std::uint32_t y = 0; y < big_side; y += kBand) {
      if (!source->read_rows(y, std::min(kBand, big_side - y), rows, &err)) {
        std::fprintf(stderr, "wic_decode_bench: %s\n", err.c_str());
        std::abort();
      }
    }
  });
  const double band_peak = peak_rss_mb();
  reset_peak_rss();
  const double full = seconds_of([&] {
    const qor::DecodedRgbaImage img = qor::decode_wic_rgba(big);
    if (img.pixels.empty()) std::abort();
  });
  const double full_peak = peak_rss_mb();
  std::printf("wic_source_1024_row_bands_8000x8000 %.1f ms\n", bands * 1e3);
  std::printf("wic_full_decode_8000x8000 %.1f ms\n", full * 1e3);
  std::printf("wic_band_read_time_ratio %.2f x (ceiling 1.20)\n", bands / full);
  std::printf("wic_band_size %.1f MB\n", 8000.0 * kBand * 4 / (1024 * 1024));
  std::printf("wic_band_read_peak_rss_growth %.1f MB\n", band_peak - before_bands);
  std::printf("wic_full_decode_peak_rss %.1f MB\n", full_peak);

  std::filesystem::remove_all(dir);
  return 0;
}
