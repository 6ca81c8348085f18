// The real main window (offscreen) over the real runtime while an archive of
// 10,000 small designs is added, as File > Add archive... adds it: a 10 ms
// timer on the window's thread records how late each of its ticks comes, for
// the first minute of the import or until it and its previews are done. The
// longest gap is the longest stall a click meets; the same window idle over
// the finished list, measured after, is the floor.
// Prints "name value unit" lines.
#include "gui/qtui/main_window/main_window.h"
#include "gui/runtime/product_qt_callbacks.h"
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/runtime_seams.h"
#include "gui/runtime/update/runtime_update_client.h"
#include "gui/runtime/workspace/import_operations.h"
#include "support/png_fixtures.h"
#include "support/zip_fixtures.h"

#include "../support/smoke.h"
#include "../support/temp_folder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace rt = qor::gui::runtime;

const int kDesigns = qor::bench::full_or_smoke<int>(10000, 200);

std::string write_archive(const std::string& dir) {
  qor::test::PngFixture png;
  png.width = png.height = 24;
  png.data = qor::test::noise_rgba(png.width, png.height, 3);
  png.phys = qor::test::PngPhys{11811, 11811, 1};
  const std::string one = dir + "/one.png";
  qor::test::write_png_fixture(one, png);
  std::ifstream in(one, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  qor::test::ZipFixture zip;
  for (int i = 0; i < kDesigns; ++i) {
    zip.entries.push_back(qor::test::zip_entry("designs/design_" + std::to_string(i) + ".png", bytes, 0));
  }
  return qor::test::write_zip_fixture(dir + "/designs.zip", zip);
}

// How late each tick of a 10 ms timer comes while `until` is false or
// `limit_ms` has not passed, in milliseconds past its 10 ms.
std::vector<double> tick_delays(const std::function<bool()>& until, qint64 limit_ms) {
  std::vector<double> delays;
  QElapsedTimer clock;
  clock.start();
  qint64 last = 0;
  QTimer tick;
  tick.setInterval(10);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    const qint64 now = clock.elapsed();
    delays.push_back(std::max<qint64>(0, now - last - 10));
    last = now;
    if (until() || now > limit_ms) QApplication::quit();
  });
  tick.start();
  QApplication::exec();
  return delays;
}

double longest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const std::string dir = qor::bench::make_bench_folder("zelvo_archive_import_window_bench");
  setenv("ZELVO_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("ZELVO_CACHE_HOME", (dir + "/cache").c_str(), 1);
  QApplication app(argc, argv);
  qor::gui::runtime::install_runtime_update_client();  // as the program does at start
  const std::string archive = write_archive(dir);

  std::vector<double> importing;
  std::vector<double> idle;
  std::size_t rows = 0;
  {
    qor::qtui::MainWindowCallbacks callbacks = rt::make_product_qt_callbacks(false);
    const auto service = std::dynamic_pointer_cast<rt::ProductQtRuntimeService>(callbacks.runtime);
    if (service == nullptr) std::abort();
    const qor::qtui::MainWindowSnapshot initial = callbacks.runtime->snapshot();
    auto window = std::make_unique<qor::qtui::QtMainWindowPreview>(initial, std::move(callbacks));
    window->resize(1240, 700);
    window->show();
    QApplication::processEvents();
    if (import_paths(*service, {archive}, {}).status != 0) std::abort();
    importing = tick_delays(
        [&] {
          return !service->path_imports().pending() && service->workspace().file_previews().queue().empty() &&
                 service->workspace().file_previews().running().empty();
        },
        qor::bench::full_or_smoke<qint64>(60000, 20000));
    rows = service->preparation().size();
    idle = tick_delays([] { return false; }, 2000);
    service->preparation().clear();  // an empty session at shut-down
  }
  if (rows < static_cast<std::size_t>(kDesigns)) std::abort();

  const auto above = [&](double limit) {
    return std::count_if(importing.begin(), importing.end(), [limit](double v) { return v > limit; });
  };
  std::printf("archive_window_designs %d designs\n", kDesigns);
  std::printf("archive_window_ticks %zu ticks\n", importing.size());
  std::printf("archive_window_longest_stall %.0f ms\n", longest(importing));
  std::printf("archive_window_median_delay %.0f ms\n", median(importing));
  std::printf("archive_window_stalls_above_200ms %td stalls\n", above(200));
  std::printf("idle_window_longest_stall %.0f ms\n", longest(idle));
  std::printf("idle_window_median_delay %.0f ms\n", median(idle));

  rt::reset_runtime_seams();
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
