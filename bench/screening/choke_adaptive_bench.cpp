// The adaptive white choke on one 23-inch strip of 1024 source rows at
// 300 -> 720 x 1800 dpi (16560 x 6144 device dots), amount 2.0:
// - erosion and dilation of a strip mask by the disk on the row-run path
//   beside the generic path on the same mask (one window per run and row
//   against one test per kernel entry);
// - the adaptive build_choke_context of a strip with thin white lines beside
//   the production context of the same strip, each with its peak memory;
// - one colour channel of the strip screened with each context (a halo dot
//   of the adaptive one reads its seed through the seed chain);
// - a strip of photo-like designs (soft tones over whole rectangles and
//   ovals with white under them) as the sheet RIP runs it: the context
//   built, then four colour channels and the white screened with it, with
//   the adaptive choke beside the production one;
// - the same designs as a sheet of strips of 256 source rows, one context
//   and its scratch kept from strip to strip as the sheet RIP keeps them,
//   each strip's context built and its five channels screened, in wall and
//   processor seconds.
//
// Prints "name value unit" lines; the row-run and context figures are the
// best of several runs, the generic paths run once.

#include "core/logger.h"
#include "rip/screening/choke_morphology.h"
#include "rip/screening/rip_engine.h"
#include "rip/screening/resample.h"
#include "rip/screening/rip_parallel.h"

#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/peak_memory.h"
#include "../support/smoke.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace {

using qor::bench::best_seconds;
using qor::bench::print_metric;

volatile std::uint8_t g_sink;

double mib(std::uint64_t kib) { return static_cast<double>(kib) / 1024.0; }

// Processor seconds of all threads of the process so far.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

int main() {
  using namespace qor;
  Logger::instance().set_global_min_level(LogLevel::warn);  // keep the output to figures
  const std::uint32_t src_w = bench::full_or_smoke(23u, 1u) * 300, rows = bench::full_or_smoke(1024u, 64u);
  const std::uint32_t dev_w = device_size(src_w, 300, 720), dev_h = device_size(rows, 300, 1800);
  const float radius = 2.0f / 300;

  // Device mask: blocks with hard edges and thin bars between them.
  std::vector<std::uint8_t> mask(std::size_t{dev_w} * dev_h);
  for (std::uint32_t y = 0; y < dev_h; ++y)
    for (std::uint32_t x = 0; x < dev_w; ++x)
      mask[std::size_t{y} * dev_w + x] = ((x / 500 + y / 90) % 4 != 0 || x % 97 < 3) ? 255 : 0;
  const std::vector<ChokeKernelEntry> disk = choke_disk_kernel(radius, 720, 1800);
  const std::uint32_t threads = rip_row_threads(dev_h, dev_w, RipPerformanceSettings{});
  std::printf("mask %ux%u dots, disk %zu entries in %zu row runs, %u row threads\n", dev_w, dev_h, disk.size(),
              kernel_row_runs(disk).size(), threads);
  std::vector<std::uint8_t> out;
  const double erode_runs_s = best_seconds(3, [&] { choke_erode_mask(mask, out, disk, dev_w, dev_h, threads); });
  const double erode_generic_s =
      best_seconds(1, [&] { choke_erode_mask_generic(mask, out, disk, dev_w, dev_h, threads); });
  const double dilate_runs_s = best_seconds(3, [&] { choke_dilate_mask(mask, out, disk, dev_w, dev_h, threads); });
  const double dilate_generic_s =
      best_seconds(1, [&] { choke_dilate_mask_generic(mask, out, disk, dev_w, dev_h, threads); });
  g_sink = out[out.size() / 2];
  print_metric("choke_erode_row_runs_seconds", erode_runs_s, "s");
  print_metric("choke_erode_generic_seconds", erode_generic_s, "s");
  print_metric("choke_erode_generic_over_row_runs_ratio", erode_generic_s / erode_runs_s, "x");
  print_metric("choke_dilate_row_runs_seconds", dilate_runs_s, "s");
  print_metric("choke_dilate_generic_seconds", dilate_generic_s, "s");
  print_metric("choke_dilate_generic_over_row_runs_ratio", dilate_generic_s / dilate_runs_s, "x");
  mask = {};
  out = {};

  // Source strip: colour with white under it in blocks, thin white lines
  // (one source pixel) with colour on them, and empty ground.
  std::vector<std::uint8_t> occupancy(std::size_t{src_w} * rows), white(occupancy.size());
  for (std::uint32_t y = 0; y < rows; ++y)
    for (std::uint32_t x = 0; x < src_w; ++x) {
      const std::size_t i = std::size_t{y} * src_w + x;
      const bool block = (x / 211 + y / 37) % 4 == 0;
      const bool line = x % 41 == 0 || y % 29 == 0;
      occupancy[i] = block || line ? 255 : 0;
      white[i] = block || line ? 255 : 0;
    }
  RipEngineConfig cfg;  // 300 -> 720 x 1800
  cfg.white_choke_enabled = true;
  cfg.white_choke_strategy = 2;
  cfg.choke_amount_px_at_300 = 2.0f;
  cfg.min_width_dots = 3;
  const RipEngine production(cfg);
  cfg.adaptive_white_choke = 1;
  const RipEngine adaptive(cfg);
  // At half a pixel every seed offset fits one byte.
  cfg.choke_amount_px_at_300 = 0.5f;
  const RipEngine adaptive_small(cfg);

  auto measure = [&](const RipEngine& engine, std::uint64_t& peak_kib) {
    const std::uint64_t before = bench::current_rss_kib();
    peak_kib = 0;
    return best_seconds(3, [&] {
      bench::reset_peak_rss();
      const ChokeContext c =
          engine.build_choke_context(occupancy.data(), src_w, rows, 0, rows, nullptr, white.data(), nullptr);
      const std::uint64_t peak = bench::peak_rss_kib();
      // The production context keeps its spread in the reach, the adaptive
      // one in the class bytes of its dots.
      const std::uint64_t middle = c.plane_size() / 2;
      const bool has_spread =
          c.adaptive ? c.dot_class.size() == c.plane_size() : c.spread_reach.size() == c.plane_size();
      if (!has_spread) throw std::runtime_error("the context has no spread plane");
      g_sink = c.adaptive ? static_cast<std::uint8_t>(choke_spread(c, middle)) : c.spread_reach[middle];
      peak_kib = std::max(peak_kib, peak > before ? peak - before : 0);
    });
  };
  std::uint64_t production_kib = 0, adaptive_kib = 0;
  const double production_s = measure(production, production_kib);
  const double adaptive_s = measure(adaptive, adaptive_kib);
  std::uint64_t small_kib = 0;
  const double small_s = measure(adaptive_small, small_kib);
  print_metric("production_context_seconds", production_s, "s");
  print_metric("adaptive_context_seconds", adaptive_s, "s");
  print_metric("adaptive_over_production_context_ratio", adaptive_s / production_s, "x");
  print_metric("production_context_peak_above_inputs", mib(production_kib), "MiB");
  print_metric("adaptive_context_peak_above_inputs", mib(adaptive_kib), "MiB");
  print_metric("adaptive_half_px_context_seconds", small_s, "s");
  print_metric("adaptive_half_px_context_peak_above_inputs", mib(small_kib), "MiB");

  auto screen = [&](const RipEngine& engine) {
    const ChokeContext c =
        engine.build_choke_context(occupancy.data(), src_w, rows, 0, rows, nullptr, white.data(), nullptr);
    RipEngine::ProcessScratch scratch;
    return best_seconds(3, [&] {
      const DropMap m = engine.process_strip(occupancy.data(), src_w, rows, 0, rows, 0, occupancy.data(), &c, &scratch);
      g_sink = m.bytes[m.bytes.size() / 2];
    });
  };
  const double production_screen_s = screen(production);
  const double adaptive_screen_s = screen(adaptive);
  print_metric("production_context_screen_channel_seconds", production_screen_s, "s");
  print_metric("adaptive_context_screen_channel_seconds", adaptive_screen_s, "s");
  print_metric("adaptive_over_production_screen_channel_ratio", adaptive_screen_s / production_screen_s, "x");

  // Photo-like designs of about 3 x 2 inches 0.2 inch apart: smooth tones
  // with fine grain, every pixel of a design occupied and white under it.
  std::vector<std::uint8_t> photo(occupancy.size()), photo_occupancy(occupancy.size()), photo_white(occupancy.size());
  for (std::uint32_t y = 0; y < rows; ++y)
    for (std::uint32_t x = 0; x < src_w; ++x) {
      const std::size_t i = std::size_t{y} * src_w + x;
      const std::uint32_t cx = x % 960, cy = y % 660, design = x / 960 + y / 660;
      bool inside = cx < 900 && cy < 600;
      if (inside && design % 2 == 1) {
        const double u = (cx - 450.0) / 450.0, v = (cy - 300.0) / 300.0;
        inside = u * u + v * v <= 1.0;
      }
      if (!inside) continue;
      const double tone = 128.0 + 90.0 * std::sin(cx / 83.0 + design) * std::cos(cy / 61.0);
      const std::uint32_t grain = (x * 2654435761u ^ y * 40503u) >> 27;
      photo[i] = static_cast<std::uint8_t>(std::clamp(tone + grain, 3.0, 255.0));
      photo_occupancy[i] = 255;
      photo_white[i] = 255;
    }
  // The context build and the five channels screened with it, timed apart
  // and together.
  struct PhotoStrip {
    double build_s = 0, screen_s = 0, total_s = 0;
  };
  auto photo_strip = [&](const RipEngine& engine) {
    RipEngine::ProcessScratch scratch;
    ChokeContext c;
    auto build = [&] {
      c = engine.build_choke_context(photo_occupancy.data(), src_w, rows, 0, rows, nullptr, photo_white.data(), nullptr);
    };
    auto screen = [&] {
      for (std::int32_t channel = 0; channel < 5; ++channel) {
        const std::uint8_t* plane = channel == 4 ? photo_white.data() : photo.data();
        const DropMap m = engine.process_strip(plane, src_w, rows, 0, rows, channel, photo_occupancy.data(), &c, &scratch);
        g_sink = m.bytes[m.bytes.size() / 2];
      }
    };
    PhotoStrip t;
    t.build_s = best_seconds(3, build);
    t.screen_s = best_seconds(3, screen);
    t.total_s = best_seconds(3, [&] {
      build();
      screen();
    });
    return t;
  };
  const PhotoStrip production_photo = photo_strip(production);
  const PhotoStrip adaptive_photo = photo_strip(adaptive);
  print_metric("production_photo_strip_context_seconds", production_photo.build_s, "s");
  print_metric("adaptive_photo_strip_context_seconds", adaptive_photo.build_s, "s");
  print_metric("production_photo_strip_screen_seconds", production_photo.screen_s, "s");
  print_metric("adaptive_photo_strip_screen_seconds", adaptive_photo.screen_s, "s");
  print_metric("adaptive_over_production_photo_strip_screen_ratio", adaptive_photo.screen_s / production_photo.screen_s,
               "x");
  print_metric("production_photo_strip_seconds", production_photo.total_s, "s");
  print_metric("adaptive_photo_strip_seconds", adaptive_photo.total_s, "s");
  print_metric("adaptive_over_production_photo_strip_ratio", adaptive_photo.total_s / production_photo.total_s, "x");

  // The same designs as a sheet ripped strip by strip: one context and its
  // scratch kept from strip to strip, as the sheet RIP keeps them, rebuilt
  // for each strip of 256 source rows, then the five channels screened with
  // it. Wall and processor seconds, the adaptive choke beside the
  // production one, runs of the two taking turns.
  const std::uint32_t strip_rows = std::min<std::uint32_t>(rows, 256);
  struct SheetRun {
    double wall_s = 1e30, cpu_s = 1e30;
  };
  auto photo_sheet = [&](const RipEngine& engine, SheetRun& best) {
    ChokeContext c;
    ChokeBuildScratch build_scratch;
    RipEngine::ProcessScratch scratch;
    engine.size_choke_build_scratch(build_scratch, src_w, device_size(strip_rows, 300, 1800));
    const double cpu0 = process_cpu_seconds();
    const double wall_s = best_seconds(1, [&] {
      for (std::uint32_t y0 = 0; y0 < rows; y0 += strip_rows) {
        const std::uint32_t n = std::min(strip_rows, rows - y0);
        const std::size_t at = std::size_t{y0} * src_w;
        engine.build_choke_context(c, build_scratch, photo_occupancy.data() + at, src_w, n, y0, rows, nullptr,
                                   photo_white.data() + at, nullptr);
        for (std::int32_t channel = 0; channel < 5; ++channel) {
          const std::uint8_t* plane = (channel == 4 ? photo_white.data() : photo.data()) + at;
          const DropMap m =
              engine.process_strip(plane, src_w, n, y0, rows, channel, photo_occupancy.data() + at, &c, &scratch);
          g_sink = m.bytes[m.bytes.size() / 2];
        }
      }
    });
    best.wall_s = std::min(best.wall_s, wall_s);
    best.cpu_s = std::min(best.cpu_s, process_cpu_seconds() - cpu0);
  };
  SheetRun production_sheet, adaptive_sheet;
  for (int run = 0; run < bench::full_or_smoke(3, 1); ++run) {
    photo_sheet(production, production_sheet);
    photo_sheet(adaptive, adaptive_sheet);
  }
  print_metric("production_photo_sheet_seconds", production_sheet.wall_s, "s");
  print_metric("adaptive_photo_sheet_seconds", adaptive_sheet.wall_s, "s");
  print_metric("adaptive_over_production_photo_sheet_ratio", adaptive_sheet.wall_s / production_sheet.wall_s, "x");
  print_metric("production_photo_sheet_cpu_seconds", production_sheet.cpu_s, "s");
  print_metric("adaptive_photo_sheet_cpu_seconds", adaptive_sheet.cpu_s, "s");
  print_metric("adaptive_over_production_photo_sheet_cpu_ratio", adaptive_sheet.cpu_s / production_sheet.cpu_s, "x");
  return 0;
}
