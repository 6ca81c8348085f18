// Applying a snapshot of 500 preparation rows on the offscreen platform:
//  - the same snapshot again (the periodic refresh's common case: no list is
//    rebuilt, only labels, selection and preview are re-applied), aim under 5 ms;
//  - beside it, a forced rebuild of the same 500 cards (each run changes one
//    row's text, so the rows' signature differs).
// Rows carry a 64 x 64 thumbnail, a dpi badge and quantity controls, as
// imported files do. Prints "name value unit" lines.
#include "gui/qtui/main_window/main_window.h"

#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/temp_folder.h"
#include "support/preview_fixtures.h"

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

qor::qtui::MainWindowSnapshot rows_snapshot(int count) {
  qor::qtui::MainWindowSnapshot snapshot;
  for (int i = 0; i < count; ++i) {
    qor::qtui::PreparationRow row;
    row.id = "file:" + std::to_string(i + 1);
    row.kind = "file";
    row.title = "design_" + std::to_string(i + 1) + ".png";
    row.subtitle = "/designs/" + row.title;
    row.size_text = "10.00 x 8.00 in";
    row.dpi_text = "300+";
    row.dpi_tag = "dpi:300";
    row.quantity = 1 + i % 5;
    row.update_copies_text();
    row.thumbnail = qor::test::solid_preview_image(64, 64, 0xFF3070C0u);
    snapshot.preparation_rows.push_back(std::move(row));
  }
  return snapshot;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string dir = qor::bench::make_bench_folder("zelvo_snapshot_apply_bench");
  setenv("ZELVO_CONFIG_HOME", dir.c_str(), 1);
  QApplication app(argc, argv);

  qor::qtui::MainWindowSnapshot snapshot = rows_snapshot(500);
  qor::qtui::MainWindowCallbacks callbacks;
  callbacks.auto_refresh = false;
  qor::qtui::QtMainWindowPreview window(qor::qtui::MainWindowSnapshot{}, std::move(callbacks));
  window.resize(1240, 780);
  window.show();
  window.apply_snapshot(snapshot);
  QApplication::processEvents();

  const double unchanged = qor::bench::best_seconds(7, [&] { window.apply_snapshot(snapshot); });
  int run = 0;
  const double rebuilt = qor::bench::best_seconds(5, [&] {
    snapshot.preparation_rows.front().size_text = "run " + std::to_string(++run);
    window.apply_snapshot(snapshot);
  });
  qor::bench::print_metric("qt_apply_snapshot_unchanged_500_rows", 1000.0 * unchanged, "ms");
  qor::bench::print_metric("qt_apply_snapshot_rebuild_500_cards", 1000.0 * rebuilt, "ms");
  qor::bench::print_metric("qt_apply_snapshot_rebuild_ratio", rebuilt / unchanged, "x");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
