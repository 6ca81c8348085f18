// The upscale cache check of an 8192 x 8192 PNG beside a full decode of the
// same file (the check decodes a reduced image only, which is what keeps a
// cache hit cheap), and the post-processing of a 4096 x 4096 upscaler output
// (source-alpha restore and alpha cut-off, rewritten in place) beside decoding
// and writing the same PNG, its floor.
//
// Prints "name value unit" lines; times are the best of several runs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ai/upscale/ai_upscale_cache.h"
#include "ai/upscale/ai_upscale_run.h"
#include "core/logger.h"
#include "imaging/image_front.h"
#include "imaging/png/png_io.h"
#include "rip/screening/transparency_effect.h"
#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/smoke.h"

namespace {

using qor::bench::print_metric;
namespace fs = std::filesystem;

// Opaque artwork-like pixels: flat areas with gradients, as an upscaler writes them.
std::vector<std::uint8_t> artwork(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &rgba[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>((x / 64) * 16);
      p[1] = static_cast<std::uint8_t>((y / 64) * 16);
      p[2] = static_cast<std::uint8_t>(((x + y) / 128) * 8);
      p[3] = 255;
    }
  }
  return rgba;
}

// Best of `runs`, each on a fresh copy of `original` at `work` (the copy is not timed).
template <class F>
double best_on_copy(int runs, const fs::path& original, const fs::path& work, F&& f) {
  double best = 1e30;
  for (int i = 0; i < runs; ++i) {
    fs::copy_file(original, work, fs::copy_options::overwrite_existing);
    const auto t0 = std::chrono::steady_clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main() {
  using namespace qor;
  Logger::instance().set_global_min_level(LogLevel::warn);
  char pattern[] = "/tmp/zelvo_ai_upscale_bench_XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path dir(pattern);

  // Cache check beside a full decode.
  {
    const std::uint32_t side = bench::full_or_smoke(8192u, 1024u);
    const std::string big = (dir / "upscale_big.png").string();
    std::string error;
    if (!write_png_file(big, side, side, 300.0f, artwork(side, side), &error)) {
      std::fprintf(stderr, "write failed: %s\n", error.c_str());
      return 1;
    }
    bool usable = false;
    const double check_s = bench::best_seconds(3, [&] { usable = ai_upscale_cache_file_is_usable(big, &error); });
    std::size_t decoded = 0;
    const double decode_s = bench::best_seconds(2, [&] { decoded = decode_image_rgba(big).pixels.size(); });
    print_metric("cache_check_8192_s", check_s, "s");
    print_metric("full_decode_8192_s", decode_s, "s");
    print_metric("cache_check_over_full_decode", check_s / decode_s, "ratio");
    print_metric("cache_check_usable", usable && decoded == std::size_t{side} * side * 4 ? 1 : 0, "bool");
    fs::remove(big);
  }

  // Post-processing beside decode and write.
  {
    const std::uint32_t src = bench::full_or_smoke(1024u, 256u), out = src * 4;
    std::vector<std::uint8_t> source = artwork(src, src);
    for (std::uint32_t y = 0; y < src; ++y) {
      for (std::uint32_t x = 0; x < src; ++x) {
        const bool border = x < 64 || y < 64 || x >= src - 64 || y >= src - 64;
        source[(std::size_t{y} * src + x) * 4 + 3] = border ? 0 : static_cast<std::uint8_t>(128 + (x % 128));
      }
    }
    const std::string source_path = (dir / "source.png").string();
    const fs::path original = dir / "upscaled.png";
    const fs::path work = dir / "work.png";
    std::string error;
    if (!write_png_file(source_path, src, src, 75.0f, source, &error) ||
        !write_png_file(original.string(), out, out, 300.0f, artwork(out, out), &error)) {
      std::fprintf(stderr, "write failed: %s\n", error.c_str());
      return 1;
    }
    const ImageProcessingSettings settings = normalize_image_processing_settings(ImageProcessingSettings{});
    AiUpscalePostProcessResult post;
    const double post_s = best_on_copy(3, original, work, [&] {
      post = post_process_ai_upscale_output(source_path, work.string(), settings, apply_transparency_effect);
    });
    const double floor_s = best_on_copy(3, original, work, [&] {
      const DecodedRgbaImage image = decode_image_rgba(work.string());
      write_png_file(work.string(), image.width, image.height, image.dpi, image.pixels, nullptr);
    });
    print_metric("post_process_4096_s", post_s, "s");
    print_metric("decode_write_4096_s", floor_s, "s");
    print_metric("post_process_over_decode_write", post_s / floor_s, "ratio");
    print_metric("post_process_alpha_limited", static_cast<double>(post.restore.alpha_limited), "px");
    print_metric("post_process_ok", post.message.empty() && post.changed ? 1 : 0, "bool");
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
