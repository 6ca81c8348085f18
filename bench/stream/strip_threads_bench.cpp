// Thread scaling of the row-parallel work of one streamed strip: one colour
// channel of a full 22-inch strip (1024 source rows at 300 dpi -> 15840 x 6144
// device dots at 720 x 1800 dpi) screened and packed into print-file rows as
// the sheet run does it, without and with the white choke of the default job
// (0.5 px at 300 dpi), and the white underbase (ink limit on) of the composed
// strip, each with 1, 2, 4 and 8 row threads (or the counts given as
// arguments, the first being the one the speedups are taken against).
//
// Prints "name value unit" lines: best-of-runs rates (after one untimed run
// at each count), the process CPU time of one run (work that grows with the
// threads shows here) and the speedup of each thread count over the first. The figures depend on how busy the
// machine is.

#include "core/logger.h"
#include "rip/compose/composed_strip.h"
#include "rip/screening/resample.h"
#include "rip/screening/rip_engine.h"
#include "rip/stream/internal/pack_row_2bpp.h"

#include "../support/best_seconds.h"
#include "../support/smoke.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace {

using qor::bench::best_seconds;

void set_row_threads(unsigned threads) {
  setenv("QOR_RIP_PARALLEL_ROWS", "force", 1);
  setenv("QOR_RIP_ROW_THREADS", std::to_string(threads).c_str(), 1);
}

// Smooth photo-like tones with a few hard-edged empty areas.
std::uint8_t tone(std::uint32_t x, std::uint32_t y, std::uint32_t k) {
  if (((x / 523 + y / 311) % 7) == 0) return 0;
  return static_cast<std::uint8_t>((x * (3 + k) / 11 + y * (5 + k) / 13 + k * 40) % 256);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qor;
  Logger::instance().set_global_min_level(LogLevel::warn);  // keep the output to figures
  const std::uint32_t src_w = bench::full_or_smoke(22u, 1u) * 300, src_rows = bench::full_or_smoke(1024u, 32u);
  const std::uint32_t sheet_rows = src_rows * 4, first_row = src_rows;
  RipEngineConfig cfg;  // 300 -> 720 x 1800, built-in ink curves
  RipEngine engine(cfg);
  RipEngineConfig choked_cfg = cfg;
  choked_cfg.white_choke_enabled = true;
  choked_cfg.white_choke_strategy = 2;
  choked_cfg.choke_amount_px_at_300 = 0.5f;
  RipEngine choked_engine(choked_cfg);
  const std::uint32_t dev_w = device_size(src_w, 300, 720);
  const auto [d0, d1] = strip_device_rows(first_row, src_rows, sheet_rows, 300, 1800);
  const std::uint32_t dev_rows = d1 - d0;
  const std::uint32_t stride = (dev_w + 3) / 4;
  const double dots = static_cast<double>(dev_w) * dev_rows;

  std::vector<std::uint8_t> strip(std::size_t{src_w} * src_rows), occupancy(strip.size());
  for (std::uint32_t y = 0; y < src_rows; ++y)
    for (std::uint32_t x = 0; x < src_w; ++x) {
      const std::size_t i = std::size_t{y} * src_w + x;
      strip[i] = tone(x, y, 0);
      occupancy[i] = strip[i] != 0 ? 255 : 0;
    }
  std::vector<std::uint8_t> packed(std::size_t{stride} * dev_rows);
  const RipEngine::StripRowSink sink = [&](std::uint32_t row, const std::uint8_t* codes) {
    pack_row_2bpp(codes, packed.data() + std::size_t{dev_rows - 1 - row} * stride, dev_w, stride);
  };

  ComposedStrip composed;
  composed.width = src_w;
  composed.height = src_rows;
  composed.channel_codes = {OutputChannelCode::C, OutputChannelCode::M, OutputChannelCode::Y, OutputChannelCode::K,
                            OutputChannelCode::W};
  composed.planes.assign(5, std::vector<std::uint8_t>(strip.size()));
  for (std::uint32_t k = 0; k < 5; ++k)
    for (std::uint32_t y = 0; y < src_rows; ++y)
      for (std::uint32_t x = 0; x < src_w; ++x)
        composed.planes[k][std::size_t{y} * src_w + x] = k == 4 ? (strip[std::size_t{y} * src_w + x] ? 255 : 0)
                                                                : tone(x, y, k);
  const std::vector<std::uint8_t> white = composed.planes[4];
  WhiteUnderbaseSettings ub;
  ub.white_ink_limit_enabled = true;
  ub.tac_pct = 300.0f;

  std::printf("strip %ux%u device dots, underbase %ux%u dots\n", dev_w, dev_rows, src_w, src_rows);
  const ChokeContext choke = choked_engine.build_choke_context(occupancy.data(), src_w, src_rows, first_row,
                                                               sheet_rows, nullptr, nullptr, nullptr);
  RipEngine::ProcessScratch scratch;
  double screen_one = 0.0, choked_one = 0.0, underbase_one = 0.0;
  auto cpu_seconds = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
  };
  std::vector<unsigned> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(static_cast<unsigned>(std::atoi(argv[i])));
  if (counts.empty()) counts = {1u, 2u, 4u, 8u};
  for (unsigned threads : counts) {
    set_row_threads(threads);
    const auto screen = [&] {
      engine.process_strip_rows(strip.data(), src_w, src_rows, first_row, sheet_rows, 0, occupancy.data(), nullptr,
                                &scratch, sink);
    };
    const auto choked = [&] {
      choked_engine.process_strip_rows(strip.data(), src_w, src_rows, first_row, sheet_rows, 0, occupancy.data(),
                                       &choke, &scratch, sink);
    };
    const auto underbase = [&] {
      composed.planes[4] = white;
      composed.build_white_underbase(300, ub);
    };
    // One untimed run at each count first: the first runs after a change of
    // count grow the new workers' rows and fault them in.
    screen();
    choked();
    underbase();
    const double c0 = cpu_seconds();
    const double ts = best_seconds(3, screen);
    const double c1 = cpu_seconds();
    const double tc = best_seconds(3, choked);
    const double c2 = cpu_seconds();
    const double tu = best_seconds(5, underbase);
    if (screen_one == 0.0) {
      screen_one = ts;
      choked_one = tc;
      underbase_one = tu;
    }
    std::printf("screen_pack_strip_%u_threads %.4g dots/s\n", threads, dots / ts);
    std::printf("screen_pack_cpu_per_run_%u_threads %.4g s\n", threads, (c1 - c0) / 3);
    std::printf("screen_pack_speedup_%u_threads %.3g x\n", threads, screen_one / ts);
    std::printf("screen_choked_pack_strip_%u_threads %.4g dots/s\n", threads, dots / tc);
    std::printf("screen_choked_pack_cpu_per_run_%u_threads %.4g s\n", threads, (c2 - c1) / 3);
    std::printf("screen_choked_pack_speedup_%u_threads %.3g x\n", threads, choked_one / tc);
    std::printf("white_underbase_%u_threads %.4g dots/s\n", threads, strip.size() / tu);
    std::printf("white_underbase_speedup_%u_threads %.3g x\n", threads, underbase_one / tu);
  }
  return 0;
}
