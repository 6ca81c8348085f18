#pragma once
// The set-up of the RIP benchmarks: the log kept off the console, a private
// folder, and artwork written as a 300 dpi RGBA PNG whose pixels a function
// fills.

#include "core/logger.h"
#include "imaging/png/png_io.h"
#include "temp_folder.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor::bench {

// Keeps the log off the console (its lines would mix with the metric lines)
// and returns a fresh folder for the benchmark's files.
inline std::string start_rip_bench(const std::string& name) {
  Logger::instance().add_sink([](LogLevel, const std::string&) {});
  return make_bench_folder(name);
}

// `fill(x, y, pixel)` sets the four bytes of each pixel; returns folder/name.
template <typename Fill>
std::string write_rip_bench_art(const std::string& folder, const std::string& name, std::uint32_t w,
                                std::uint32_t h, Fill fill) {
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) fill(x, y, &rgba[(std::size_t{y} * w + x) * 4]);
  }
  const std::string path = folder + "/" + name;
  std::string error;
  if (!write_png_file(path, w, h, 300.0f, rgba, &error)) throw std::runtime_error("bench: " + error);
  return path;
}

}  // namespace qor::bench
