// AI background removal: the model input scaling of a 4096 x 4096 image to
// 1024 x 1024 and the mask scaling back, each beside a memcpy of the same
// bytes (the floor); and mask prediction of a 3000 x 2000 image with the
// 32 x 32 test model (global and tiled passes) on the CPU runtime, beside the
// classical removal of the same image. The prediction needs the ONNX Runtime
// library of scripts/setup.sh; without it those lines are left out.
//
// Prints "name value unit" lines; times are the best of several runs.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ai/background/ai_inference.h"
#include "ai/background/background_removal.h"
#include "ai/background/background_removal_provider.h"
#include "core/logger.h"
#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/temp_folder.h"
#include "../support/smoke.h"

namespace {

using qor::bench::print_metric;
namespace fs = std::filesystem;

// A red disc on a grey-blue ground, so the mask has an edge to refine.
std::vector<std::uint8_t> disc(std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
  const double cx = w / 2.0, cy = h / 2.0, r = h / 3.0;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &rgba[(std::size_t{y} * w + x) * 4];
      const bool inside = (x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r;
      p[0] = inside ? 230 : 30;
      p[1] = 60;
      p[2] = static_cast<std::uint8_t>(100 + (x % 50));
      p[3] = 255;
    }
  }
  return rgba;
}

}  // namespace

int main() {
  using namespace qor;
  Logger::instance().set_global_min_level(LogLevel::warn);

  {
    const std::uint32_t side = qor::bench::full_or_smoke(4096u, 1024u), model = 1024;
    const std::vector<std::uint8_t> image = disc(side, side);
    std::vector<float> input;
    const double pre_s = bench::best_seconds(3, [&] { input = preprocess_model_input(image, side, side, model, model, false); });
    // The floors copy into a fresh buffer, as the conversions return one.
    std::vector<std::uint8_t> copy;
    const double pre_floor_s = bench::best_seconds(3, [&] {
      copy = std::vector<std::uint8_t>(image.size());
      std::memcpy(copy.data(), image.data(), image.size());
    });
    std::vector<float> mask;
    const double post_s = bench::best_seconds(3, [&] {
      mask = postprocess_model_output(input.data(), std::size_t{model} * model, model, model, side, side, true);
    });
    std::vector<float> mask_copy;
    const double post_floor_s = bench::best_seconds(3, [&] {
      mask_copy = std::vector<float>(mask.size());
      std::memcpy(mask_copy.data(), mask.data(), mask.size() * sizeof(float));
    });
    print_metric("preprocess_4096_to_1024_s", pre_s, "s");
    print_metric("memcpy_4096_rgba_s", pre_floor_s, "s");
    print_metric("preprocess_over_memcpy", pre_s / pre_floor_s, "ratio");
    print_metric("postprocess_1024_to_4096_s", post_s, "s");
    print_metric("memcpy_4096_mask_s", post_floor_s, "s");
    print_metric("postprocess_over_memcpy", post_s / post_floor_s, "ratio");
  }

  const fs::path runtime = ZELVO_ONNXRUNTIME_LIBRARY;
  if (!fs::is_regular_file(runtime)) {
    std::fprintf(stderr, "ONNX Runtime is not installed at %s; run scripts/setup.sh (prediction left out)\n",
                 runtime.c_str());
    return 0;
  }
  const fs::path pack = bench::make_bench_folder("zelvo_ai_inference_bench");
  fs::create_directories(pack / "winml_runtime");
  fs::create_directories(pack / "background_removal_models");
  fs::create_symlink(runtime, pack / "winml_runtime" / "libonnxruntime.so.1");
  fs::copy_file(fs::path(ZELVO_TEST_MODELS_DIR) / "red_32.onnx", pack / "background_removal_models" / "ben2_base_fp16.onnx");
  ::setenv("ZELVO_BG_AI_PACK_DIR", pack.c_str(), 1);

  const std::uint32_t w = qor::bench::full_or_smoke(3000u, 300u), h = qor::bench::full_or_smoke(2000u, 200u);
  const std::vector<std::uint8_t> image = disc(w, h);
  BackgroundRemovalSettings settings;
  settings.enabled = true;
  settings.device = "cpu";
  std::vector<float> mask;
  std::string error;
  bool ok = false;
  Ben2Provider provider("");
  ok = provider.configure("", "cpu", error);  // the session, made once
  const double predict_s = bench::best_seconds(3, [&] { ok = ok && provider.predict_mask(image, w, h, settings, mask, &error); });
  settings.mode = BackgroundRemovalMode::flat_background;
  BackgroundRemovalResult classical;
  const double classical_s = bench::best_seconds(3, [&] { classical = remove_background(image, w, h, settings); });
  print_metric("predict_mask_3000x2000_s", predict_s, "s");
  print_metric("classical_removal_3000x2000_s", classical_s, "s");
  print_metric("predict_over_classical", predict_s / classical_s, "ratio");
  print_metric("predict_ok", ok && mask.size() == std::size_t{w} * h && classical.success ? 1 : 0, "bool");
  if (!ok) std::fprintf(stderr, "prediction failed: %s\n", error.c_str());
  fs::remove_all(pack);
  return 0;
}
