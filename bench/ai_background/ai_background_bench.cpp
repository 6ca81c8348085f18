// Classical background removal of a 2048 x 2048 logo on white, beside the
// L*a*b* conversion of the same pixels alone (the part of the removal that
// touches every pixel hardest), and that conversion with the 256-entry
// linearisation table beside a per-pixel powf reference (identical floats).
//
// Prints "name value unit" lines; times are the best of several runs.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ai/background/background_removal.h"
#include "ai/background/classical_removal.h"
#include "core/logger.h"
#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/smoke.h"

namespace {

using qor::bench::print_metric;

float reference_linear(std::uint8_t value) {
  const float c = std::clamp(static_cast<float>(value) / 255.0f, 0.0f, 1.0f);
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float reference_f(float t) { return t > 0.008856452f ? std::cbrt(t) : 7.787037f * t + 0.13793103f; }

// The straightforward conversion: three powf calls per pixel.
qor::LabColor reference_lab(const std::uint8_t* px) {
  const float r = reference_linear(px[0]), g = reference_linear(px[1]), b = reference_linear(px[2]);
  const float x = (0.4124564f * r + 0.3575761f * g + 0.1804375f * b) / 0.95047f;
  const float y = 0.2126729f * r + 0.7151522f * g + 0.072175f * b;
  const float z = (0.0193339f * r + 0.119192f * g + 0.9503041f * b) / 1.08883f;
  const float fx = reference_f(x), fy = reference_f(y), fz = reference_f(z);
  return {116.0f * fy - 16.0f, 500.0f * (fx - fy), 200.0f * (fy - fz)};
}

}  // namespace

int main() {
  using namespace qor;
  Logger::instance().set_global_min_level(LogLevel::warn);
  const std::uint32_t w = qor::bench::full_or_smoke(2048u, 256u), h = w;
  const std::size_t n = std::size_t{w} * h;
  // White canvas, a dark ring and a coloured disc with anti-aliased edges.
  std::vector<std::uint8_t> logo(n * 4, 255);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const double dx = x - 1024.0, dy = y - 1024.0;
      const double d = std::sqrt(dx * dx + dy * dy);
      std::uint8_t* px = &logo[(std::size_t{y} * w + x) * 4];
      if (d < 500.0) {
        px[0] = static_cast<std::uint8_t>(40 + x % 160);
        px[1] = static_cast<std::uint8_t>(30 + y % 120);
        px[2] = 180;
      } else if (d < 700.0) {
        const double edge = std::clamp(700.0 - d, 0.0, 1.0);
        const auto v = static_cast<std::uint8_t>(255.0 - edge * 235.0);
        px[0] = px[1] = px[2] = v;
      }
    }
  }

  std::vector<LabColor> table_out(n), reference_out(n);
  const double table_s = bench::best_seconds(3, [&] {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* px = &logo[i * 4];
      table_out[i] = srgb_to_lab({px[0], px[1], px[2]});
    }
  });
  const double reference_s = bench::best_seconds(3, [&] {
    for (std::size_t i = 0; i < n; ++i) reference_out[i] = reference_lab(&logo[i * 4]);
  });
  const bool identical = std::memcmp(table_out.data(), reference_out.data(), n * sizeof(LabColor)) == 0;

  BackgroundRemovalSettings settings;
  settings.enabled = true;
  settings.mode = BackgroundRemovalMode::flat_background;
  std::size_t kept = 0;
  const double removal_s = bench::best_seconds(3, [&] {
    const auto result = remove_background(logo, w, h, settings);
    kept = result.alpha_stats.alpha_solid + result.alpha_stats.alpha_edge;
  });

  const double mpix = static_cast<double>(n) / 1e6;
  print_metric("lab_table_ms", table_s * 1e3, "ms");
  print_metric("lab_powf_reference_ms", reference_s * 1e3, "ms");
  print_metric("lab_table_speedup", reference_s / table_s, "x");
  print_metric("lab_table_identical", identical ? 1.0 : 0.0, "bool");
  print_metric("classical_removal_2048_ms", removal_s * 1e3, "ms");
  print_metric("classical_removal_mpix_per_s", mpix / removal_s, "Mpix/s");
  print_metric("classical_removal_over_lab", removal_s / table_s, "x");
  print_metric("classical_removal_kept_pixels", static_cast<double>(kept), "px");
  return identical ? 0 : 1;
}
