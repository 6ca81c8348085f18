// JPEG decoding through the WIC operations and the WIC row source:
// - a scaled decode of a 6000 x 4000 JPEG to 512 beside a full decode plus
//   resample_rgba_nearest to the same size (floor: 4x faster);
// - 1024-row bands of an 8000 x 8000 JPEG through the row source beside one
//   decode_wic_rgba (ceiling: 1.2x its time), with the peak resident memory of
//   each pass (the bands should stay near one band);
// - a 12000 x 9000 JPEG loaded whole (load_image) beside libjpeg-turbo
//   decoding the same file one reused row at a time, as djpeg does (ceiling:
//   1.5x its time), with the load's peak resident memory beside the size of
//   its RGBA pixels (ceiling: 1.0x).
// Prints "name value unit" lines; each timing is the best of three runs.
#include "core/logger.h"
#include "imaging/image_loader.h"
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

#include <sys/resource.h>

#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include <vector>

#include "../support/peak_memory.h"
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

// The floor of a whole decode: libjpeg-turbo's own pace, every row into one
// reused buffer (what djpeg does before it writes the row out).
void decode_rows_only(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) std::abort();
  jpeg_decompress_struct d{};
  jpeg_error_mgr err{};
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_stdio_src(&d, f);
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&d);
  std::vector<std::uint8_t> row(std::size_t{d.output_width} * 4);
  JSAMPROW rows[1] = {row.data()};
  while (d.output_scanline < d.output_height) jpeg_read_scanlines(&d, rows, 1);
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  std::fclose(f);
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

Spread spread_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2], v.back()};
}

long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

// Three alternating pairs of the load and its floor: time, the load's peak
// resident memory above what the process held before it, and the page faults
// taken on all threads while it ran (the kernel's share: 4 KiB pages fault
// once each, huge pages once per 2 MiB).
void large_jpeg_load(const std::string& dir, std::uint32_t scale) {
  const std::string path = dir + "/large.jpg";
  const std::uint32_t w = 12000 / scale, h = 9000 / scale;
  write_jpeg(path, w, h);
  std::vector<double> load_ms, floor_ms, ratio, peak_mb, faults;
  for (int i = 0; i < 3; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    decode_rows_only(path);
    const double fl = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    qor::bench::reset_peak_rss();
    const double before = static_cast<double>(qor::bench::current_rss_kib());
    const long faults_before = minor_faults();
    t0 = std::chrono::steady_clock::now();
    {
      const qor::LoadedImage img = qor::load_image({path, 0});
      if (img.pixels.size() != std::size_t{w} * h * 4) std::abort();
    }
    const double ld = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    faults.push_back(static_cast<double>(minor_faults() - faults_before));
    peak_mb.push_back((static_cast<double>(qor::bench::peak_rss_kib()) - before) / 1024.0);
    load_ms.push_back(ld);
    floor_ms.push_back(fl);
    ratio.push_back(ld / fl);
  }
  const double rgba_mb = static_cast<double>(w) * h * 4 / (1024.0 * 1024.0);
  const Spread l = spread_of(load_ms), f = spread_of(floor_ms), r = spread_of(ratio), m = spread_of(peak_mb),
               pf = spread_of(faults);
  std::printf("jpeg_load_image_%ux%u %.1f / %.1f / %.1f ms (min / median / max)\n", w, h, l.min, l.median, l.max);
  std::printf("jpeg_libjpeg_rows_only_%ux%u %.1f / %.1f / %.1f ms\n", w, h, f.min, f.median, f.max);
  std::printf("jpeg_load_time_ratio %.2f / %.2f / %.2f x (ceiling 1.50)\n", r.min, r.median, r.max);
  std::printf("jpeg_load_peak_rss_growth %.1f / %.1f / %.1f MB beside its RGBA pixels %.1f MB (ceiling 1.00x)\n",
              m.min, m.median, m.max, rgba_mb);
  std::printf("jpeg_load_page_faults %.0f / %.0f / %.0f beside %.0f 4 KiB pages of RGBA\n", pf.min, pf.median, pf.max,
              rgba_mb * 256.0);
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

  large_jpeg_load(dir, scale);

  std::filesystem::remove_all(dir);
  return 0;
}
