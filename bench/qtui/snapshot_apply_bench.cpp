// Applying a snapshot of 500 preparation rows on the offscreen platform:
//  - the same snapshot again (the periodic refresh's common case: no list is
//    rebuilt, only labels, selection and preview are re-applied), aim under 5 ms;
//  - beside it, one row's text changed in each run (metadata arriving for one
//    file): the rows' signature differs, and the card of that row is renewed;
//  - an import's list of 300 and of 10,000 rows arriving in an empty window
//    (the longest time the UI thread spends on it), and then one of its rows
//    changed.
// Rows carry a 64 x 64 thumbnail, a dpi badge and quantity controls, as
// imported files do. Prints "name value unit" lines.
#include "gui/qtui/main_window/main_window.h"

#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/temp_folder.h"
#include "support/preview_fixtures.h"

#include <QApplication>

#include <algorithm>
#include <chrono>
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

  for (const int count : {300, qor::bench::full_or_smoke(10000, 600)}) {
    qor::qtui::MainWindowSnapshot imported = rows_snapshot(count);
    const std::string name = "qt_apply_snapshot_import_" + std::to_string(count) + "_rows";
    double arrival = 1e30;
    for (int i = 0; i < (qor::bench::smoke_run() ? 1 : 3); ++i) {
      window.apply_snapshot(qor::qtui::MainWindowSnapshot{});
      QApplication::processEvents();
      const auto t0 = std::chrono::steady_clock::now();
      window.apply_snapshot(imported);
      arrival = std::min(arrival, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    QApplication::processEvents();
    const double one_changed = qor::bench::best_seconds(5, [&] {
      imported.preparation_rows[static_cast<std::size_t>(count / 2)].size_text = "run " + std::to_string(++run);
      window.apply_snapshot(imported);
    });
    qor::bench::print_metric((name + "_arrival").c_str(), 1000.0 * arrival, "ms");
    qor::bench::print_metric((name + "_one_row_changed").c_str(), 1000.0 * one_changed, "ms");
    qor::bench::print_metric((name + "_one_row_changed_per_row").c_str(), 1e6 * one_changed / count, "us");
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return 0;
}
