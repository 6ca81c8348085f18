// Screening throughput of one channel of a 22-inch strip at 720 x 1800 dpi
// (64 source rows at 300 dpi -> 15840 x 384 device dots), beside the plain
// per-dot loop and the cost of just writing the same bytes.
//
// Then the thread scaling of one 23-inch strip (1024 source rows -> 16560 x
// 6144 dots), resampled, quantised and screened row by row into a row sink
// as the sheet run does it, on 1, 2, 4 and 8 row threads, beside writing the
// same bytes.
//
// Prints "name value unit" lines; rates are device dots per second, best of
// several runs.

#include "core/logger.h"
#include "rip/screening/resample.h"
#include "rip/screening/rip_engine.h"
#include "rip/screening/rip_parallel.h"
#include "rip/screening/screen_kernels.h"
#include "rip/screening/screen_rule.h"

#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/smoke.h"
#include "strip_art.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using qor::bench::print_metric;

using qor::bench::best_seconds;

volatile std::uint8_t g_sink;

}  // namespace

int main() {
  using namespace qor;
  Logger::instance().set_global_min_level(LogLevel::warn);  // keep the output to figures
  const std::uint32_t src_w = 22 * 300, src_rows = 64, sheet_rows = 4096, first_row = 1024;
  RipEngineConfig cfg;  // 300 -> 720 x 1800, built-in ink curves
  RipEngine engine(cfg);
  const std::uint32_t dev_w = device_size(src_w, 300, 720);
  const auto [d0, d1] = strip_device_rows(first_row, src_rows, sheet_rows, 300, 1800);
  const std::uint32_t dev_rows = d1 - d0;
  const double dots = static_cast<double>(dev_w) * dev_rows;

  // Artwork: ramps and flat areas with hard edges, and the occupancy of it.
  const bench::StripArt strip_art = bench::make_strip_art(src_w, src_rows);
  const std::vector<std::uint8_t>& strip = strip_art.plane;
  const std::vector<std::uint8_t>& occupancy = strip_art.occupancy;

  const int runs = 7;
  std::printf("strip %ux%u device dots (%u source columns x %u rows)\n", dev_w, dev_rows, src_w, src_rows);

  // Floor: writing the bytes of the drop map.
  std::vector<std::uint8_t> out(static_cast<std::size_t>(dots));
  const double t_memset = best_seconds(runs * 3, [&] {
    std::memset(out.data(), static_cast<int>(g_sink) + 1, out.size());
    g_sink = out[out.size() / 2];
  });

  // Device levels of the strip, for the screening-only comparisons.
  std::vector<std::uint32_t> levels(out.size());
  for (std::uint32_t i = 0; i < dev_rows; ++i)
    for (std::uint32_t x = 0; x < dev_w; ++x)
      levels[std::size_t{i} * dev_w + x] = level_to_fixed(static_cast<float>((x / 17 + i) % 256));

  const MaskCache& masks = engine.masks();
  const double t_ref = best_seconds(3, [&] {
    for (std::uint32_t i = 0; i < dev_rows; ++i)
      screen_fixed_row_reference(levels.data() + std::size_t{i} * dev_w, dev_w, masks, 0,
                                 static_cast<std::int32_t>(d0 + i), out.data() + std::size_t{i} * dev_w);
    g_sink = out[out.size() / 2];
  });

  std::vector<std::uint8_t> base(dev_w), gate(dev_w);
  const double t_kernel = best_seconds(runs, [&] {
    for (std::uint32_t i = 0; i < dev_rows; ++i) {
      quantize_fixed_row(levels.data() + std::size_t{i} * dev_w, dev_w, base.data(), gate.data());
      screen_gated_row(base.data(), gate.data(), masks.threshold_row(0, static_cast<std::int32_t>(d0 + i)),
                       static_cast<std::uint32_t>(masks.tile_w()), 0, dev_w, out.data() + std::size_t{i} * dev_w);
    }
    g_sink = out[out.size() / 2];
  });
  quantize_fixed_row(levels.data(), dev_w, base.data(), gate.data());
  const double t_screen_only = best_seconds(runs, [&] {
    for (std::uint32_t i = 0; i < dev_rows; ++i)
      screen_gated_row(base.data(), gate.data(), masks.threshold_row(0, static_cast<std::int32_t>(d0 + i)),
                       static_cast<std::uint32_t>(masks.tile_w()), 0, dev_w, out.data() + std::size_t{i} * dev_w);
    g_sink = out[out.size() / 2];
  });

  RipEngine::ProcessScratch scratch;
  setenv("QOR_RIP_PARALLEL_ROWS", "off", 1);
  const double t_strip1 = best_seconds(runs, [&] {
    DropMap m = engine.process_strip(strip.data(), src_w, src_rows, first_row, sheet_rows, 0, occupancy.data(),
                                     nullptr, &scratch);
    g_sink = m.bytes[m.bytes.size() / 2];
  });
  const double t_strip1_noedge = best_seconds(runs, [&] {
    DropMap m = engine.process_strip(strip.data(), src_w, src_rows, first_row, sheet_rows, 0, nullptr, nullptr,
                                     &scratch);
    g_sink = m.bytes[m.bytes.size() / 2];
  });
  unsetenv("QOR_RIP_PARALLEL_ROWS");
  const std::uint32_t planned = rip_row_threads(dev_rows, dev_w, cfg.performance);
  const double t_stripn = best_seconds(runs, [&] {
    DropMap m = engine.process_strip(strip.data(), src_w, src_rows, first_row, sheet_rows, 0, occupancy.data(),
                                     nullptr, &scratch);
    g_sink = m.bytes[m.bytes.size() / 2];
  });

  print_metric("memset_floor", dots / t_memset, "dots/s");
  print_metric("screen_reference_per_dot", dots / t_ref, "dots/s");
  print_metric("screen_kernel_quantize_and_screen", dots / t_kernel, "dots/s");
  print_metric("screen_kernel_screen_only", dots / t_screen_only, "dots/s");
  print_metric("process_strip_1_thread", dots / t_strip1, "dots/s");
  print_metric("process_strip_1_thread_no_edge_plane", dots / t_strip1_noedge, "dots/s");
  print_metric("process_strip_planned_threads", dots / t_stripn, "dots/s");
  print_metric("planned_row_threads", planned, "threads");
  print_metric("ratio_memset_over_screen_only", t_screen_only / t_memset, "x");
  print_metric("ratio_memset_over_strip_1_thread", t_strip1 / t_memset, "x");
  print_metric("speedup_strip_1_thread_over_reference_screen_loop", t_ref / t_strip1, "x");

  // Thread scaling of a whole strip.
  const std::uint32_t wide_w = bench::full_or_smoke(23u, 1u) * 300, wide_rows = bench::full_or_smoke(1024u, 32u);
  const std::uint32_t wide_sheet = wide_rows * 4, wide_first = wide_rows;
  const bench::StripArt wide_art = bench::make_strip_art(wide_w, wide_rows);
  const std::vector<std::uint8_t>& wide = wide_art.plane;
  const std::vector<std::uint8_t>& wide_occupancy = wide_art.occupancy;
  const std::uint32_t wide_dev_w = device_size(wide_w, 300, 720);
  const auto [w0, w1] = strip_device_rows(wide_first, wide_rows, wide_sheet, 300, 1800);
  const double wide_dots = static_cast<double>(wide_dev_w) * (w1 - w0);
  std::vector<std::uint8_t> wide_out(static_cast<std::size_t>(wide_dots));
  const double t_wide_memset = best_seconds(runs, [&] {
    std::memset(wide_out.data(), static_cast<int>(g_sink) + 1, wide_out.size());
    g_sink = wide_out[wide_out.size() / 2];
  });
  // The sink keeps every row, as the print-file writer's rows do.
  const RipEngine::StripRowSink keep_row = [&](std::uint32_t row, const std::uint8_t* codes) {
    std::memcpy(wide_out.data() + std::size_t{row} * wide_dev_w, codes, wide_dev_w);
  };
  std::printf("strip %ux%u device dots on 1, 2, 4 and 8 row threads\n", wide_dev_w, w1 - w0);
  print_metric("wide_strip_memset_floor", wide_dots / t_wide_memset, "dots/s");
  setenv("QOR_RIP_PARALLEL_ROWS", "force", 1);
  double t_wide_one = 0.0;
  for (const unsigned threads : {1u, 2u, 4u, 8u}) {
    setenv("QOR_RIP_ROW_THREADS", std::to_string(threads).c_str(), 1);
    auto strip_run = [&] {
      engine.process_strip_rows(wide.data(), wide_w, wide_rows, wide_first, wide_sheet, 0, wide_occupancy.data(),
                                nullptr, &scratch, keep_row);
      g_sink = wide_out[wide_out.size() / 2];
    };
    strip_run();  // the workers' rows grow and fault in
    const double t = best_seconds(5, strip_run);
    if (threads == 1) t_wide_one = t;
    const std::string n = std::to_string(threads);
    print_metric(("wide_strip_" + n + "_threads").c_str(), wide_dots / t, "dots/s");
    print_metric(("wide_strip_speedup_" + n + "_threads").c_str(), t_wide_one / t, "x");
    print_metric(("wide_strip_" + n + "_threads_over_memset").c_str(), t / t_wide_memset, "x");
  }
  unsetenv("QOR_RIP_ROW_THREADS");
  unsetenv("QOR_RIP_PARALLEL_ROWS");
  return 0;
}
