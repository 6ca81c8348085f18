// The UI-thread cost of an AI-upscaled preview served from the upscale
// cache: the detail-profile decode of a 2000 x 1600 upscaled PNG through the
// preview task body, beside decode_image_rgba of the same file in the same
// run. Prints "name value unit" lines, best of 5.
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "imaging/image_front.h"
#include "support/png_fixtures.h"

#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/temp_folder.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

int main() {
  using namespace qor;
  const std::string folder = bench::make_bench_folder("ai_upscale_preview_bench");
  const std::string png = folder + "/upscale_0000000000000000.png";
  test::PngFixture f;
  f.width = 2000;
  f.height = 1600;
  f.data = test::noise_rgba(2000, 1600, 5);
  test::write_png_fixture(png, f);

  bool ok = true;
  const double hit = bench::best_seconds(5, [&] {
    const auto completion = gui::runtime::run_ai_upscale_preview_task(
        "/unused/source.png", png, {}, 500, 400, "realesrgan-x4plus-anime", 4, 1, true, nullptr);
    ok = ok && completion.ok && completion.image.width == 2000;
  });
  std::size_t bytes = 0;
  const double reference = bench::best_seconds(5, [&] { bytes = decode_image_rgba(png).pixels.size(); });
  std::filesystem::remove_all(folder);
  if (!ok || bytes != 2000u * 1600u * 4u) {
    std::fprintf(stderr, "ai_upscale_preview_bench: a decode failed\n");
    return 1;
  }
  bench::print_metric("ai_cache_hit_ms", hit * 1000.0, "ms");
  bench::print_metric("ai_cache_hit_reference_ms", reference * 1000.0, "ms");
  bench::print_metric("ai_cache_hit_ratio", hit / std::max(reference, 1e-12), "x");
  return 0;
}
