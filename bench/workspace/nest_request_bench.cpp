// The nest build request of a nest of 50 files, each with a 512 x 512
// thumbnail (shared, not copied) and a 512 x 512 raster converted to straight
// RGBA, beside copying the same raster bytes in the same run. Prints "name
// value unit" lines.
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/update/runtime_update_client.h"
#include "gui/runtime/workspace/previews/preview_operations.h"

#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/temp_folder.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using qor::gui::runtime::ProductQtRuntimeService;

constexpr int kFiles = 50;
constexpr std::int32_t kSide = 512;

qor::qtui::PreviewImage square_image(std::uint32_t seed) {
  qor::qtui::PreviewImage image;
  image.width = image.height = kSide;
  image.stride = 4 * kSide;
  std::vector<std::uint32_t> words(static_cast<std::size_t>(kSide) * kSide);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& w : words) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    const std::uint32_t a = x >> 24;
    // Premultiplied: no colour above its alpha.
    w = a << 24 | std::min((x >> 16) & 0xFF, a) << 16 | std::min((x >> 8) & 0xFF, a) << 8 | std::min(x & 0xFF, a);
  }
  image.shared_pixels = std::make_shared<const std::vector<std::uint32_t>>(std::move(words));
  return image;
}

}  // namespace

int main() {
  qor::gui::runtime::install_runtime_update_client();  // as the program does at start
  const std::string home = qor::bench::make_bench_folder("nest_request_bench");
  ::setenv("ZELVO_CONFIG_HOME", home.c_str(), 1);
  qor::gui::runtime::reset_runtime_seams();
  ProductQtRuntimeService service;

  qor::qtui::PreparationRow nest;
  nest.id = "nest:1";
  nest.kind = "nest";
  nest.title = "Bench";
  nest.nest_mode = "vector";
  service.preparation().push(nest);
  for (int i = 0; i < kFiles; ++i) {
    qor::qtui::PreparationRow row;
    row.id = "nestfile:1:file:" + std::to_string(i);
    row.kind = "nest_file";
    row.parent_id = nest.id;
    row.title = "design_" + std::to_string(i) + ".png";
    row.subtitle = home + "/" + row.title;
    row.quantity = 1;
    row.thumbnail = square_image(static_cast<std::uint32_t>(i) + 1);
    auto& meta = service.row_stores().edit_file_meta(row.id);
    meta.valid = true;
    meta.width_px = meta.height_px = 2048;
    meta.width_in = meta.height_in = 6.8f;
    meta.detected_crop = {100, 100, 1800, 1800};
    // The raster a row offers while no processed preview is ready.
    qor::gui::runtime::PreviewCacheEntry cached;
    cached.ready = true;
    cached.image = square_image(static_cast<std::uint32_t>(i) + 1000);
    service.workspace().images().publish_upscaled(row.id, std::move(cached));
    service.preparation().push(std::move(row));
  }

  std::size_t sink = 0;
  const double request = 1000.0 * qor::bench::best_seconds(5, [&] {
    const auto build = make_row_nest_build_request(service, service.preparation().rows().front(), true, 8);
    for (const auto& source : build.request.sources) sink += source.rgba.size() + source.rgba_signature % 2;
  });
  // The reference: the raster bytes a request carries, copied once each into
  // buffers that, as the request's, all live until the end of the run.
  const double copy = 1000.0 * qor::bench::best_seconds(5, [&] {
    std::vector<std::vector<std::uint8_t>> copies;
    for (const auto& row : service.preparation().rows()) {
      if (row.kind != "nest_file") continue;
      const auto& raster = service.workspace().images().upscaled().at(row.id).image.words();
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(raster.data());
      copies.emplace_back(bytes, bytes + raster.size() * 4);
      sink += copies.back()[raster.size() * 2];
    }
  });

  qor::bench::print_metric("nest_request_50x512_with_rasters", request, "ms");
  qor::bench::print_metric("nest_request_50x512_copy_baseline", copy, "ms");
  qor::bench::print_metric("nest_request_over_copy", copy > 0 ? request / copy : 0.0, "ratio");
  return sink == 0 ? 1 : 0;
}
