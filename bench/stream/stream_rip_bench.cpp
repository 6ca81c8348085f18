// Stream RIP end to end: one 22 x 40 inch sheet at 720 x 1800 dpi with five
// ink channels, composed from PNG items, choked, screened and written strip by
// strip. Printed beside the cost of just writing a print file of the same
// size with plain write() calls, measured in the same run, and the same sheet
// again with the white choke on and with the adaptive white choke, each run
// with its own peak memory. Then the same sheet of photo-like designs (opaque
// rectangles of smooth tones with fine grain, white under all of them) with
// the production and the adaptive choke, runs of the two taking turns, in
// wall and processor seconds and the cores they kept busy; aim: the adaptive
// sheet at most 1.5x the production one in wall time (exit 1 above it).
// ZELVO_BENCH_SHEET_LENGTH_IN sets another sheet length (rows of items fill
// it). Files go to a private folder under $TMPDIR that is removed afterwards.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <png.h>
#include <time.h>
#include <unistd.h>

#include "../support/peak_memory.h"
#include "../support/smoke.h"
#include "core/logger.h"
#include "rip/stream/stream_rip.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Processor seconds of all threads of the process so far.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct TempFolder {
  std::filesystem::path path;
  TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelvo_stream_rip_bench_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("bench: mkdtemp failed");
    path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Soft blobs over transparency, so items have edges, white and empty areas;
// or, as a photo, the whole rectangle opaque in smooth tones with fine grain.
void write_art_png(const std::string& path, std::uint32_t w, std::uint32_t h, unsigned seed, bool photo = false) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("bench: cannot write " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    throw std::runtime_error("bench: PNG write failed");
  }
  png_init_io(png, f);
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_pHYs(png, info, 11811, 11811, PNG_RESOLUTION_METER);  // 300 dpi
  png_write_info(png, info);
  std::mt19937 rng(seed);
  const float cx = static_cast<float>(w) / 2;
  const float cy = static_cast<float>(h) / 2;
  std::vector<png_byte> row(std::size_t{w} * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const float dx = (static_cast<float>(x) - cx) / cx;
      const float dy = (static_cast<float>(y) - cy) / cy;
      const float r2 = dx * dx + dy * dy;
      png_byte* p = &row[std::size_t{x} * 4];
      if (photo) {
        const double tone = 128.0 + 90.0 * std::sin(x / 83.0) * std::cos(y / 61.0);
        const double grain = static_cast<double>((x * 2654435761u ^ y * 40503u) >> 27);
        p[0] = static_cast<png_byte>(std::clamp(tone + grain, 0.0, 255.0));
        p[1] = static_cast<png_byte>(std::clamp(255.0 - tone + grain, 0.0, 255.0));
        p[2] = static_cast<png_byte>(std::clamp(0.5 * tone + 60.0 + grain, 0.0, 255.0));
        p[3] = 255;
        continue;
      }
      p[0] = static_cast<png_byte>((x * 255u) / w);
      p[1] = static_cast<png_byte>((y * 255u) / h);
      p[2] = static_cast<png_byte>(rng() & 0xFF);
      p[3] = r2 < 0.8f ? 255 : (r2 < 1.0f ? static_cast<png_byte>((1.0f - r2) * 1275.0f) : 0);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

double raw_write(const std::string& path, std::uint64_t total) {
  std::vector<std::uint8_t> buf(std::size_t{16} << 20, 0x5A);
  const auto t0 = Clock::now();
  const int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (fd < 0) throw std::runtime_error("bench: open failed");
  std::uint64_t left = total;
  while (left > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    if (::write(fd, buf.data(), n) != static_cast<ssize_t>(n)) throw std::runtime_error("bench: write failed");
    left -= n;
  }
  ::fsync(fd);
  ::close(fd);
  return seconds_since(t0);
}

}  // namespace

int main() {
  // Keep standard output to the figures: log lines go to a sink that drops them.
  qor::Logger::instance().add_sink([](qor::LogLevel, const std::string&) {});
  TempFolder dir;
  // 3 x 6 items of 7 x 6.5 in (2100 x 1950 px at 300 dpi) on 22 x 40 in.
  const std::string art = (dir.path / "art.png").string();
  // A smoke run's artwork is a fifth as wide and high.
  const std::uint32_t art_w = qor::bench::full_or_smoke(2100u, 420u), art_h = qor::bench::full_or_smoke(1950u, 390u);
  write_art_png(art, art_w, art_h, 11);
  qor::NestingSheet sheet;
  // A smoke run rips one item of 1.4 x 1.3 in on a sheet 2 in wide and 1.5 in long.
  float length_in = 40.0f;
  if (const char* v = std::getenv("ZELVO_BENCH_SHEET_LENGTH_IN"); v != nullptr && std::atof(v) >= 7.0)
    length_in = static_cast<float>(std::atof(v));
  const int full_rows = static_cast<int>((length_in - 0.1f) / 6.6f);
  const int rows = qor::bench::full_or_smoke(full_rows, 1), cols = qor::bench::full_or_smoke(3, 1);
  for (int row = 0; row < rows; ++row) {
    for (int col = 0; col < cols; ++col) {
      qor::NestingPlacement p;
      p.id = "item" + std::to_string(row * 3 + col);
      p.source_id = "art";
      p.source_path = art;
      p.x = 0.25f + 7.25f * static_cast<float>(col);
      p.y = 0.1f + 6.6f * static_cast<float>(row);
      p.width = p.item_width = qor::bench::full_or_smoke(7.0f, 1.4f);
      p.height = p.item_height = qor::bench::full_or_smoke(6.5f, 1.3f);
      sheet.placements.push_back(p);
    }
  }
  sheet.used_length = qor::bench::full_or_smoke(length_in, 1.5f);

  qor::StreamRipOptions options;
  options.job.print_mode.id = "720x1800_6pass";
  options.configured_sheet_width_in = qor::bench::full_or_smoke(22.0f, 2.0f);
  options.job.white_choke_enabled = false;  // exactly 22 in x the length
  const std::string out = (dir.path / "sheet.prt").string();
  const std::uint64_t rss_before = qor::bench::peak_rss_kib();
  auto rip_once = [&](const qor::StreamRipOptions& o, std::uint64_t* peak_kib) {
    qor::bench::reset_peak_rss();
    qor::StreamRip rip(o);
    const auto t0 = Clock::now();
    if (rip.rip_sheet(sheet, out, o, qor::RipSettings{}) != qor::StreamRipOutcome::written)
      throw std::runtime_error("bench: nothing was ripped");
    const double s = seconds_since(t0);
    *peak_kib = qor::bench::peak_rss_kib();
    return s;
  };
  std::uint64_t rss_peak = 0, choke_peak = 0;
  const double rip_s = rip_once(options, &rss_peak);
  const std::uint64_t bytes = std::filesystem::file_size(out);
  std::filesystem::remove(out);
  // The same sheet with the white choke on (the default amount, 0.5 px at
  // 300 dpi; the sheet grows by the choke's canvas pad).
  qor::StreamRipOptions choked = options;
  choked.job.white_choke_enabled = true;
  const double choke_s = rip_once(choked, &choke_peak);
  std::filesystem::remove(out);
  // And with the adaptive white choke at the same amount.
  qor::StreamRipOptions adaptive = choked;
  adaptive.job.white_choke_algorithm = qor::WhiteChokeAlgorithm::adaptive;
  std::uint64_t adaptive_peak = 0;
  const double adaptive_s = rip_once(adaptive, &adaptive_peak);
  std::filesystem::remove(out);

  const double write_s = raw_write((dir.path / "raw.bin").string(), bytes);
  const double dots = 15840.0 * (static_cast<double>(sheet.used_length) * 1800.0) * 5.0;
  std::printf("stream_rip_sheet_22x%.0f_seconds %.3f s\n", static_cast<double>(sheet.used_length), rip_s);
  std::printf("stream_rip_device_dots_per_second %.4g dots/s\n", dots / rip_s);
  std::printf("stream_rip_print_file_bytes %llu bytes\n", static_cast<unsigned long long>(bytes));
  std::printf("stream_rip_peak_rss %.1f MiB\n", static_cast<double>(rss_peak) / 1024.0);
  std::printf("stream_rip_peak_rss_before_run %.1f MiB\n", static_cast<double>(rss_before) / 1024.0);
  std::printf("baseline_raw_write_same_size_seconds %.3f s\n", write_s);
  std::printf("stream_rip_over_raw_write_ratio %.2f x\n", rip_s / write_s);
  std::printf("stream_rip_choke_on_seconds %.3f s\n", choke_s);
  std::printf("stream_rip_choke_on_over_off_ratio %.2f x\n", choke_s / rip_s);
  std::printf("stream_rip_choke_on_peak_rss %.1f MiB\n", static_cast<double>(choke_peak) / 1024.0);
  std::printf("stream_rip_adaptive_choke_seconds %.3f s\n", adaptive_s);
  std::printf("stream_rip_adaptive_choke_over_raw_write_ratio %.2f x\n", adaptive_s / write_s);
  std::printf("stream_rip_adaptive_over_choke_on_ratio %.2f x\n", adaptive_s / choke_s);
  std::printf("stream_rip_adaptive_choke_peak_rss %.1f MiB\n", static_cast<double>(adaptive_peak) / 1024.0);

  // The sheet of photo-like designs, production and adaptive choke taking
  // turns; the best wall and processor seconds of each.
  const std::string photo = (dir.path / "photo.png").string();
  write_art_png(photo, art_w, art_h, 11, true);
  qor::NestingSheet photo_sheet = sheet;
  for (qor::NestingPlacement& p : photo_sheet.placements) p.source_path = photo;
  struct SheetRun {
    double wall_s = 1e30, cpu_s = 1e30;
  };
  auto rip_photo = [&](const qor::StreamRipOptions& o, SheetRun& best) {
    qor::StreamRip rip(o);
    const double cpu0 = process_cpu_seconds();
    const auto t0 = Clock::now();
    if (rip.rip_sheet(photo_sheet, out, o, qor::RipSettings{}) != qor::StreamRipOutcome::written)
      throw std::runtime_error("bench: nothing was ripped");
    best.wall_s = std::min(best.wall_s, seconds_since(t0));
    best.cpu_s = std::min(best.cpu_s, process_cpu_seconds() - cpu0);
    std::filesystem::remove(out);
  };
  SheetRun photo_production, photo_adaptive;
  for (int run = 0; run < qor::bench::full_or_smoke(3, 1); ++run) {
    rip_photo(choked, photo_production);
    rip_photo(adaptive, photo_adaptive);
  }
  const double photo_ratio = photo_adaptive.wall_s / photo_production.wall_s;
  std::printf("stream_rip_photo_choke_on_seconds %.3f s\n", photo_production.wall_s);
  std::printf("stream_rip_photo_adaptive_choke_seconds %.3f s\n", photo_adaptive.wall_s);
  std::printf("stream_rip_photo_adaptive_over_choke_on_ratio %.2f x\n", photo_ratio);
  std::printf("stream_rip_photo_choke_on_cpu_seconds %.3f s\n", photo_production.cpu_s);
  std::printf("stream_rip_photo_adaptive_choke_cpu_seconds %.3f s\n", photo_adaptive.cpu_s);
  std::printf("stream_rip_photo_adaptive_over_choke_on_cpu_ratio %.2f x\n",
              photo_adaptive.cpu_s / photo_production.cpu_s);
  std::printf("stream_rip_photo_choke_on_cores_busy %.2f cores\n", photo_production.cpu_s / photo_production.wall_s);
  std::printf("stream_rip_photo_adaptive_choke_cores_busy %.2f cores\n", photo_adaptive.cpu_s / photo_adaptive.wall_s);
  // A smoke run proves the program runs to its end; the aim is for real runs.
  if (photo_ratio > 1.5 && !qor::bench::smoke_run()) {
    std::fprintf(stderr, "stream_rip_photo_adaptive_over_choke_on_ratio %.2f is above 1.5\n", photo_ratio);
    return 1;
  }
  return 0;
}
