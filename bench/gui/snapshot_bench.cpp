// The main-window snapshot of a long list: 1,000 rows with 512 x 512
// thumbnails in shared pixel buffers and 8 preview sheets of 50 items, built
// through the service, beside a baseline that deep-copies the same rows and
// sheets (what the build would cost if pixels were not shared).
// Prints "name value unit" lines.
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/update/runtime_update_client.h"

#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/temp_folder.h"
#include "../support/smoke.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using qor::gui::runtime::ProductQtRuntimeService;

qor::qtui::PreviewImage shared_image(int side) {
  qor::qtui::PreviewImage image;
  image.width = image.height = side;
  image.stride = side * 4;
  image.shared_pixels =
      std::make_shared<const std::vector<std::uint32_t>>(static_cast<std::size_t>(side) * side, 0xFF336699u);
  return image;
}

qor::qtui::PreviewImage deep_copy(const qor::qtui::PreviewImage& image) {
  qor::qtui::PreviewImage copy = image;
  copy.shared_pixels.reset();
  copy.pixels = image.words();
  return copy;
}

}  // namespace

int main() {
  qor::gui::runtime::install_runtime_update_client();  // as the program does at start
  const std::string home = qor::bench::make_bench_folder("snapshot_bench");
  ::setenv("ZELVO_CONFIG_HOME", home.c_str(), 1);
  qor::gui::runtime::reset_runtime_seams();
  ProductQtRuntimeService service;

  // A smoke run: 40 rows, 2 sheets of 20 items.
  const int rows = qor::bench::full_or_smoke(1000, 40), sheets = qor::bench::full_or_smoke(8, 2);
  const int per_sheet = qor::bench::full_or_smoke(50, 20);
  for (int i = 0; i < rows; ++i) {
    qor::qtui::PreparationRow row;
    row.id = "file:" + std::to_string(i);
    row.kind = "file";
    row.title = "Design " + std::to_string(i);
    row.thumbnail = shared_image(512);
    row.thumbnail_pixels_shared = row.thumbnail.shared_pixels;
    service.preparation_rows.push_back(std::move(row));
  }
  for (int s = 0; s < sheets; ++s) {
    qor::qtui::PreviewSheet sheet;
    for (int i = 0; i < per_sheet; ++i) {
      qor::qtui::PreviewSheetItem item;
      item.id = "file:" + std::to_string(s * per_sheet + i);
      item.thumbnail_image = service.preparation_rows[static_cast<std::size_t>(s * per_sheet + i)].thumbnail;
      sheet.items.push_back(std::move(item));
    }
    service.preview_sheets.push_back(std::move(sheet));
  }

  std::size_t sink = 0;
  const double shared = qor::bench::best_seconds(5, [&] {
    const auto snapshot = service.snapshot();
    sink += snapshot.preparation_rows.size() + snapshot.preview_sheets.size();
  });
  const double copied = qor::bench::best_seconds(1, [&] {
    std::vector<qor::qtui::PreparationRow> rows;
    rows.reserve(service.preparation_rows.size());
    for (const auto& row : service.preparation_rows) {
      auto copy = row;
      copy.thumbnail = deep_copy(row.thumbnail);
      copy.thumbnail_pixels_shared.reset();
      rows.push_back(std::move(copy));
    }
    std::vector<qor::qtui::PreviewSheet> sheets = service.preview_sheets;
    for (auto& sheet : sheets) {
      for (auto& item : sheet.items) item.thumbnail_image = deep_copy(item.thumbnail_image);
    }
    sink += rows.size() + sheets.size();
  });

  qor::bench::print_metric("snapshot_1000_rows_shared_pixels", shared * 1e3, "ms");
  qor::bench::print_metric("snapshot_1000_rows_deep_copy_baseline", copied * 1e3, "ms");
  qor::bench::print_metric("snapshot_shared_over_deep_copy", copied > 0 ? shared / copied : 0.0, "ratio");
  return sink == 0 ? 1 : 0;
}
