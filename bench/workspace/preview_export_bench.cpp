// The 300 DPI rendering of a row for the PNG export: a 20 x 30 in PNG at
// 300 dpi (6000 x 9000 px) through export_preview_at_300_dpi, beside
// decode_image_rgba of the same file in the same run. The rendering adds the
// conversion into a preview image to the decode (about 1.3x here). Prints
// "name value unit" lines.
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/update/runtime_update_client.h"
#include "gui/runtime/workspace/previews/processed_previews.h"
#include "imaging/image_front.h"
#include "imaging/png/png_io.h"

#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/temp_folder.h"
#include "../support/smoke.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using qor::bench::best_ms;
using qor::bench::print_metric;

const std::uint32_t kWidth = qor::bench::full_or_smoke(6000u, 600u);
const std::uint32_t kHeight = qor::bench::full_or_smoke(9000u, 900u);

}  // namespace

int main() {
  qor::gui::runtime::install_runtime_update_client();  // as the program does at start
  const std::string home = qor::bench::make_bench_folder("preview_export_bench");
  ::setenv("ZELVO_CONFIG_HOME", home.c_str(), 1);
  ::setenv("ZELVO_CACHE_HOME", home.c_str(), 1);
  const std::string path = (std::filesystem::path(home) / "poster.png").string();
  {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>((i * 7) >> 10);
    std::string error;
    if (!qor::write_png_file(path, kWidth, kHeight, 300.0f, rgba, &error)) return 1;
  }

  qor::gui::runtime::reset_runtime_seams();
  qor::gui::runtime::ProductQtRuntimeService service;
  qor::qtui::PreparationRow row;
  row.id = "file:1";
  row.kind = "file";
  row.title = "poster";
  row.quantity = 1;
  service.preparation().push(row);
  qor::gui::runtime::RuntimeFilePreviewMeta meta;
  meta.valid = true;
  meta.path = path;
  meta.width_px = kWidth;
  meta.height_px = kHeight;
  meta.dpi_x = meta.dpi_y = 300.0f;
  meta.width_in = 20.0f;
  meta.height_in = 30.0f;
  service.row_stores().edit_file_meta("file:1") = meta;

  volatile std::int64_t sink = 0;
  const double render_ms = best_ms(3, [] {}, [&] {
    sink = sink + qor::gui::runtime::export_preview_at_300_dpi(service, "file:1", meta).width;
  });
  const double decode_ms = best_ms(3, [] {}, [&] { sink = sink + qor::decode_image_rgba(path).width; });
  print_metric("export_300dpi_20x30in_ms", render_ms, "ms");
  print_metric("decode_image_rgba_20x30in_ms", decode_ms, "ms");
  print_metric("export_over_decode", render_ms / decode_ms, "x");
  return sink == 0 ? 1 : 0;
}
