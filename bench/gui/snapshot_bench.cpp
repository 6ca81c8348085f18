// The main-window snapshot of a long list: 1,000 rows with 512 x 512
// thumbnails in shared pixel buffers and 8 preview sheets of 50 items, built
// through the service, beside a baseline that deep-copies the same rows and
// sheets (what the build would cost if pixels were not shared). Then lists
// of 100, 300, 900 and 10,000 rows, all selected, polled as the window polls:
// after one row changed, beside the whole snapshot, and the longest poll
// while the rows arrive 400 a poll.
// Prints "name value unit" lines.
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/update/runtime_update_client.h"
#include "gui/runtime/workspace/row_operations.h"

#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/temp_folder.h"
#include "../support/smoke.h"

#include <algorithm>
#include <chrono>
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

// One poll as the window makes it: what changed since the list state it
// shows, which it then shows.
std::size_t window_poll(ProductQtRuntimeService& service, qor::qtui::PreparationListVersion& shown) {
  const auto snapshot = service.snapshot_since(shown);
  shown = snapshot.preparation_version;
  return snapshot.preparation_rows.size() + snapshot.selected_preparation_ids.size() + 1;
}

qor::qtui::PreparationRow design_row(int i, const qor::qtui::PreviewImage& thumbnail) {
  qor::qtui::PreparationRow row;
  row.id = "file:" + std::to_string(i);
  row.kind = "file";
  row.title = "design_" + std::to_string(i) + ".png";
  row.subtitle = "/designs/" + row.title;
  row.quantity = 1;
  row.update_copies_text();
  row.thumbnail = thumbnail;
  row.thumbnail_pixels_shared = thumbnail.shared_pixels;
  return row;
}

// A list of `count` rows, all selected as an import leaves them: the poll
// after one row changed and the whole snapshot (a window that shows nothing
// yet); then the same rows arriving 400 a poll, with the longest poll.
void bench_list_polls(int count, std::size_t& sink) {
  const qor::qtui::PreviewImage thumbnail = shared_image(64);
  std::vector<std::string> all_ids;
  {
    ProductQtRuntimeService service;
    for (int i = 1; i <= count; ++i) service.preparation().push(design_row(i, thumbnail));
    for (const auto& row : service.preparation().rows()) all_ids.push_back(row.id);
    (void)set_preparation_selection(service, all_ids);
    qor::qtui::PreparationListVersion shown;
    sink += window_poll(service, shown);
    int renamed = 0;
    const std::string changing = service.preparation().rows()[service.preparation().size() / 2].id;
    const double one_changed = qor::bench::best_seconds(5, [&] {
      service.preparation().edit(changing)->title = "renamed_" + std::to_string(++renamed) + ".png";
      sink += window_poll(service, shown);
    });
    const double whole = qor::bench::best_seconds(3, [&] { sink += service.snapshot().preparation_rows.size(); });
    const std::string name = "snapshot_poll_" + std::to_string(count) + "_rows_all_selected";
    qor::bench::print_metric((name + "_one_row_changed").c_str(), one_changed * 1e3, "ms");
    qor::bench::print_metric((name + "_whole_snapshot_baseline").c_str(), whole * 1e3, "ms");
    qor::bench::print_metric((name + "_one_changed_over_whole").c_str(), whole > 0 ? one_changed / whole : 0.0,
                             "ratio");
    service.preparation().clear();
  }
  ProductQtRuntimeService service;
  qor::qtui::PreparationListVersion shown;
  double longest = 0;
  for (int next = 1; next <= count;) {
    for (const int end = std::min(next + 399, count); next <= end; ++next) {
      service.preparation().push(design_row(next, thumbnail));
    }
    (void)set_preparation_selection(
        service, std::vector<std::string>(all_ids.begin(), all_ids.begin() + static_cast<std::ptrdiff_t>(next - 1)));
    const auto t0 = std::chrono::steady_clock::now();
    sink += window_poll(service, shown);
    longest = std::max(longest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  qor::bench::print_metric(("snapshot_poll_" + std::to_string(count) + "_rows_arriving_400_a_poll_longest").c_str(),
                           longest * 1e3, "ms");
  service.preparation().clear();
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
    service.preparation().push(std::move(row));
  }
  for (int s = 0; s < sheets; ++s) {
    qor::qtui::PreviewSheet sheet;
    for (int i = 0; i < per_sheet; ++i) {
      qor::qtui::PreviewSheetItem item;
      item.id = "file:" + std::to_string(s * per_sheet + i);
      item.thumbnail_image = service.preparation().rows()[static_cast<std::size_t>(s * per_sheet + i)].thumbnail;
      sheet.items.push_back(std::move(item));
    }
    service.workspace().add_sheet(std::move(sheet));
  }

  std::size_t sink = 0;
  const double shared = qor::bench::best_seconds(5, [&] {
    const auto snapshot = service.snapshot();
    sink += snapshot.preparation_rows.size() + snapshot.preview_sheets.size();
  });
  const double copied = qor::bench::best_seconds(1, [&] {
    std::vector<qor::qtui::PreparationRow> rows;
    rows.reserve(service.preparation().size());
    for (const auto& row : service.preparation().rows()) {
      auto copy = row;
      copy.thumbnail = deep_copy(row.thumbnail);
      copy.thumbnail_pixels_shared.reset();
      rows.push_back(std::move(copy));
    }
    std::vector<qor::qtui::PreviewSheet> sheets = service.workspace().sheets();
    for (auto& sheet : sheets) {
      for (auto& item : sheet.items) item.thumbnail_image = deep_copy(item.thumbnail_image);
    }
    sink += rows.size() + sheets.size();
  });

  qor::bench::print_metric("snapshot_1000_rows_shared_pixels", shared * 1e3, "ms");
  qor::bench::print_metric("snapshot_1000_rows_deep_copy_baseline", copied * 1e3, "ms");
  qor::bench::print_metric("snapshot_shared_over_deep_copy", copied > 0 ? shared / copied : 0.0, "ratio");
  service.preparation().clear();
  service.workspace().clear_sheets();
  for (const int count : qor::bench::smoke_run() ? std::vector<int>{10, 40} : std::vector<int>{100, 300, 900, 10000}) {
    bench_list_polls(count, sink);
  }
  return sink == 0 ? 1 : 0;
}
