// Transparency effect on a 4096 x 4096 RGBA image with partial alpha
// everywhere: the grid_dots halftone on the planned row workers beside one
// worker, and the single-threaded blue-noise dots beside a plain copy of the
// alpha plane (the least any pass over the alpha bytes costs).
//
// Prints "name value unit" lines; times are the best of several runs.

#include "core/logger.h"
#include "rip/screening/transparency_effect.h"

#include "../support/metric_line.h"
#include "../support/smoke.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using qor::bench::print_metric;

using Clock = std::chrono::steady_clock;

volatile std::uint8_t g_sink;

}  // namespace

int main() {
  using namespace qor;
  Logger::instance().set_global_min_level(LogLevel::warn);
  const std::uint32_t w = bench::full_or_smoke(4096u, 256u), h = w;
  const std::size_t pixels = std::size_t{w} * h;
  std::vector<std::uint8_t> source(pixels * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &source[(std::size_t{y} * w + x) * 4];
      px[0] = static_cast<std::uint8_t>(x);
      px[1] = static_cast<std::uint8_t>(y);
      px[2] = 128;
      px[3] = static_cast<std::uint8_t>(1 + (x / 3 + y / 5) % 254);  // 1..254
    }
  std::vector<std::uint8_t> work(source.size());

  // Times one call on a fresh copy of the source (the copy is not timed).
  auto best_of = [&](int runs, auto&& call) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
      std::memcpy(work.data(), source.data(), source.size());
      const auto t0 = Clock::now();
      call();
      best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
      g_sink = work[work.size() / 2];
    }
    return best;
  };

  ImageProcessingSettings dots;
  dots.halftone_enabled = true;
  dots.halftone_pattern = HalftonePattern::grid_dots;
  const std::uint32_t planned = transparency_effect_thread_count(w, h);
  std::string error;
  bool ok = true;
  const double t_planned = best_of(5, [&] { ok &= apply_transparency_effect(work, w, h, dots, nullptr, &error); });
  const double t_one = best_of(3, [&] { ok &= apply_transparency_effect_with_workers(1, work, w, h, dots, nullptr, &error); });

  ImageProcessingSettings noise = dots;
  noise.halftone_pattern = HalftonePattern::noise;
  const double t_noise = best_of(3, [&] { ok &= apply_transparency_effect(work, w, h, noise, nullptr, &error); });
  std::vector<std::uint8_t> alpha(pixels);
  const double t_copy = best_of(5, [&] {
    for (std::size_t i = 0; i < pixels; ++i) alpha[i] = work[i * 4 + 3];
    g_sink = alpha[pixels / 3];
  });
  if (!ok) {
    std::fprintf(stderr, "transparency effect failed: %s\n", error.c_str());
    return 1;
  }

  const double mpx = static_cast<double>(pixels) / 1e6;
  std::printf("image %ux%u, %u planned workers\n", w, h, planned);
  print_metric("grid_dots_planned", mpx / t_planned, "Mpx/s");
  print_metric("grid_dots_one_worker", mpx / t_one, "Mpx/s");
  print_metric("grid_dots_worker_speedup", t_one / t_planned, "x");
  print_metric("noise", mpx / t_noise, "Mpx/s");
  print_metric("alpha_plane_copy", mpx / t_copy, "Mpx/s");
  print_metric("noise_vs_alpha_copy", t_noise / t_copy, "x");
  return 0;
}
