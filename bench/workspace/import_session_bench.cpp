// Rows made by an import and the workspace session, each beside its
// reference in the same run: import_file_specs of 1,000 and 5,000 paths
// against one copy of the ImportSpec vector, and the session save and restore of
// 1,000 rows against write_json_file_atomic and read_json_file of the same
// document, and the poll's share of the save that runs while the program
// does (the hand-off to the writer's thread) at 1,000 and 10,000 rows beside
// the whole save of 10,000. Preview tasks go to a launcher that keeps them unrun, so the
// import is measured without the decodes it asks for; the trace lines one
// import of 5,000 writes are counted. Then the window's side of an import:
// the snapshot poll of 100, 300, 900 and 10,000 probed rows, all selected as an
// import leaves them, polled as the window polls (what changed since the
// state it shows; nothing, then one row) beside the whole snapshot and one
// copy of the same rows; and File > Add image
// files with 300 and 10,000 real PNGs, polled as the window polls until every
// size is in, with the longest time the UI thread spent in one call (the
// import or one poll) beside the median poll, and for 300 a restart: the
// restore's time, the sizes in at once and the files probed again; then the
// 10,000 PNGs as one ZIP archive imported to the list, measured the same way.
// Each case starts a service as the program starts, with the probe cache the
// cases before it left (10,000 entries and more from the third case on).
// Prints "name value unit" lines.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/temp_folder.h"
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/runtime_telemetry.h"
#include "gui/runtime/update/runtime_update_client.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/workspace_session.h"
#include "platform/json_file_io.h"
#include "support/manual_preview_launcher.h"
#include "support/import_fixtures.h"
#include "support/png_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace rt = qor::gui::runtime;
using qor::bench::best_ms;
using qor::bench::print_metric;

std::vector<rt::ImportSpec> specs_for(int count) {
  std::vector<rt::ImportSpec> specs;
  for (int i = 0; i < count; ++i) {
    const std::string path = "/in/design_" + std::to_string(i) + ".png";
    specs.push_back({path, 0, 1, "design_" + std::to_string(i) + ".png"});
  }
  return specs;
}

// Lines of the runtime trace file that contain `text`.
std::size_t trace_lines_with(const std::string& text) {
  std::ifstream in(rt::runtime_perf_telemetry_log_path());
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

// `count` small real PNGs in `folder`; their paths.
std::vector<std::string> write_small_pngs(const std::string& folder, int count) {
  fs::create_directories(folder);
  qor::test::PngFixture png;
  png.width = 24;
  png.height = 16;
  png.color = qor::test::PngColor::rgba;
  png.data = qor::test::noise_rgba(png.width, png.height, 7);
  png.phys = qor::test::PngPhys{11811, 11811, 1};  // 300 dpi
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    paths.push_back(folder + "/design_" + std::to_string(i) + ".png");
    qor::test::write_png_fixture(paths.back(), png);
  }
  return paths;
}

// One poll as the window makes it: asking for what changed since the list
// state it shows, which it then shows.
std::size_t window_poll(rt::ProductQtRuntimeService& service, qor::qtui::PreparationListVersion& shown) {
  const auto snapshot = service.snapshot_since(shown);
  shown = snapshot.preparation_version;
  return snapshot.preparation_rows.size() + snapshot.selected_preparation_ids.size() + 1;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// File rows whose size is in.
std::size_t sizes_in(const rt::ProductQtRuntimeService& service) {
  std::size_t n = 0;
  for (const auto& row : service.preparation().rows()) {
    const auto it = service.row_stores().row_file_meta().find(row.id);
    n += row.kind == "file" && it != service.row_stores().row_file_meta().end() && it->second.valid ? 1 : 0;
  }
  return n;
}

bool every_size_in(const rt::ProductQtRuntimeService& service) {
  if (!service.workspace().file_previews().idle()) return false;
  for (const auto& row : service.preparation().rows()) {
    if (row.kind != "file") continue;
    const auto it = service.row_stores().row_file_meta().find(row.id);
    if (it == service.row_stores().row_file_meta().end() || !it->second.valid) return false;
  }
  return true;
}

// The snapshot poll of `count` probed rows, all selected: the window's poll
// when nothing changed and when one row did, beside the whole snapshot (a
// window that shows nothing yet) and one copy of the rows.
void bench_snapshot_polls(const std::string& home, std::size_t& sink) {
  const bool smoke = qor::bench::smoke_run();
  const auto paths = write_small_pngs(home + "/poll_art", smoke ? 30 : 10000);
  for (const int count : smoke ? std::vector<int>{10, 30} : std::vector<int>{100, 300, 900, 10000}) {
    qor::test::ManualPreviewLauncher launcher;
    rt::ProductQtRuntimeService service;
    service.workspace().set_task_launcher(launcher.launcher());
    std::vector<rt::ImportSpec> specs;
    for (int i = 0; i < count; ++i) specs.push_back({paths[static_cast<std::size_t>(i)], 0, 1, ""});
    const auto ids = import_file_specs(service, specs);
    (void)set_preparation_selection(service, ids);
    // Every probe in, so that each measured poll sees the same settled list.
    for (int round = 0; round < 4 * count && !every_size_in(service); ++round) {
      launcher.run_all();
      sink += service.snapshot().preparation_rows.size();
    }
    if (!every_size_in(service)) std::abort();
    qor::qtui::PreparationListVersion shown;
    sink += window_poll(service, shown);
    const double poll = best_ms(5, [] {}, [&] { sink += window_poll(service, shown); });
    int renamed = 0;
    const std::string changing = service.preparation().rows()[service.preparation().size() / 2].id;
    const double one_changed = best_ms(
        5, [&] { service.preparation().edit(changing)->title = "renamed_" + std::to_string(++renamed) + ".png"; },
        [&] { sink += window_poll(service, shown); });
    const double whole = best_ms(5, [] {}, [&] { sink += service.snapshot().preparation_rows.size(); });
    const double copy = best_ms(
        5, [] {},
        [&] {
          const auto rows = service.preparation().rows();
          sink += rows.size();
        });
    const std::string name = "snapshot_poll_" + std::to_string(count) + "_rows_all_selected";
    print_metric(name.c_str(), poll, "ms");
    print_metric((name + "_one_row_changed").c_str(), one_changed, "ms");
    print_metric((name + "_whole_snapshot").c_str(), whole, "ms");
    print_metric((name + "_copy_rows_baseline").c_str(), copy, "ms");
    print_metric((name + "_over_copy").c_str(), copy > 0 ? poll / copy : 0.0, "ratio");
    service.preparation().clear();
  }
}

// `count` real PNGs packed into one ZIP archive; its path.
std::string write_png_zip(const std::string& home, const std::vector<std::string>& pngs) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& path : pngs) {
    std::ifstream in(path, std::ios::binary);
    entries.emplace_back(fs::path(path).filename().string(),
                         std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }
  return qor::test::write_named_zip(home + "/pack_" + std::to_string(pngs.size()) + ".zip", entries);
}

// File > Add image files with `count` real PNGs, or the same PNGs in one ZIP
// archive imported to the list: the import and the polls until every size
// is in, as the window runs them on its UI thread.
void bench_add_files(const std::string& home, int count, bool zip, std::size_t& sink) {
  auto paths = write_small_pngs(home + "/add_" + std::to_string(count), count);
  if (zip) paths = {write_png_zip(home, paths)};
  rt::ProductQtRuntimeService service;
  service.settings().update_hotfolder_settings(
      [&](qor::HotFolderSettings& s) { s.archive_import_mode = qor::HotFolderImportMode::import_to_list; });
  const auto start = std::chrono::steady_clock::now();
  if (import_paths(service, paths, {}).status != 0) std::abort();
  const double import = ms_since(start);
  double longest = import;
  std::vector<double> polls;
  qor::qtui::PreparationListVersion shown;
  const auto all_in = [&] {
    return service.preparation().size() >= static_cast<std::size_t>(count) && every_size_in(service);
  };
  // A list that does not fill in two minutes is reported as it stands.
  const double limit_ms = 120000.0;
  while (!all_in() && ms_since(start) < limit_ms) {
    const auto poll_start = std::chrono::steady_clock::now();
    sink += window_poll(service, shown);
    const double poll = ms_since(poll_start);
    polls.push_back(poll);
    longest = std::max(longest, poll);
    // The window polls at its own pace; the rest of the time is its event loop's.
    const auto idle = std::chrono::steady_clock::now() + std::chrono::milliseconds(16);
    while (std::chrono::steady_clock::now() < idle) {
    }
  }
  const double filled = ms_since(start);
  const std::size_t in = sizes_in(service);
  std::sort(polls.begin(), polls.end());
  const double median = polls.empty() ? 0.0 : polls[polls.size() / 2];
  const std::string name = (zip ? "add_zip_of_" : "add_image_files_") + std::to_string(count);
  print_metric((name + "_import_call").c_str(), import, "ms");
  print_metric((name + "_sizes_in").c_str(), static_cast<double>(in), "files");
  print_metric((name + "_every_size_in").c_str(), filled, "ms");
  print_metric((name + "_every_size_in_per_file").c_str(), filled / static_cast<double>(std::max<std::size_t>(in, 1)), "ms");
  print_metric((name + "_longest_ui_stall").c_str(), longest, "ms");
  print_metric((name + "_median_poll").c_str(), median, "ms");
  print_metric((name + "_polls").c_str(), static_cast<double>(polls.size()), "polls");
  if (zip || count != qor::bench::full_or_smoke(300, 30)) {
    service.preparation().clear();
    return;
  }
  // A restart over the same list: the restore's time on the UI thread and
  // the files it sends to be probed again (none changed).
  save_workspace_session(service);
  const auto restart = std::chrono::steady_clock::now();
  rt::ProductQtRuntimeService again;
  const double restore = ms_since(restart);
  std::size_t probes = 0;
  for (const auto& request : again.workspace().file_previews().queue()) probes += request.is_thumbnail ? 0 : 1;
  for (const auto& [id, slot] : again.workspace().file_previews().running()) probes += slot.is_thumbnail ? 0 : 1;
  print_metric((name + "_restart_restore").c_str(), restore, "ms");
  print_metric((name + "_restart_sizes_in_at_once").c_str(), static_cast<double>(sizes_in(again)), "files");
  print_metric((name + "_restart_files_probed_again").c_str(), static_cast<double>(probes), "files");
  again.preparation().clear();
  service.preparation().clear();
}

}  // namespace

int main() {
  qor::gui::runtime::install_runtime_update_client();  // as the program does at start
  const std::string home = qor::bench::make_bench_folder("import_session_bench");
  ::setenv("ZELVO_CONFIG_HOME", (home + "/config").c_str(), 1);
  rt::reset_runtime_seams();
  std::size_t sink = 0;

  {
    qor::test::ManualPreviewLauncher launcher;
    rt::ProductQtRuntimeService service;
    service.workspace().set_task_launcher(launcher.launcher());
    const auto reset = [&] {
      service.preparation().clear();
      service.workspace().file_previews().clear();
      launcher.clear();
      service.row_numbers().reset(1);
    };
    for (const int count : {1000, 5000}) {
      const auto specs = specs_for(count);
      const double copy = best_ms(
          5, [] {},
          [&] {
            const auto copied = specs;
            sink += copied.size();
          });
      const double import = best_ms(5, reset, [&] { sink += import_file_specs(service, specs).size(); });
      const std::string name = "import_file_specs_" + std::to_string(count);
      print_metric((name + "_copy_specs_baseline").c_str(), copy, "ms");
      print_metric(name.c_str(), import, "ms");
      print_metric((name + "_over_copy").c_str(), copy > 0 ? import / copy : 0.0, "ratio");
    }
    // One more import of 5,000 on an empty trace: the lines it writes. A
    // congested preview queue reports its depth only when it doubles.
    reset();
    std::error_code ec;
    fs::remove(rt::runtime_perf_telemetry_log_path(), ec);
    sink += import_file_specs(service, specs_for(5000)).size();
    print_metric("import_file_specs_5000_queue_depth_lines",
                 static_cast<double>(trace_lines_with("event=preview_queue_depth")), "lines");
    print_metric("import_file_specs_5000_trace_lines", static_cast<double>(trace_lines_with("")), "lines");
    reset();
  }

  // 1,000 rows whose sources exist, so that the restore keeps them all.
  fs::create_directories(home + "/art");
  std::vector<rt::ImportSpec> specs;
  for (int i = 0; i < 1000; ++i) {
    const std::string path = home + "/art/design_" + std::to_string(i) + ".png";
    std::ofstream(path) << 'x';
    specs.push_back({path, 0, 1, ""});
  }
  {
    qor::test::ManualPreviewLauncher launcher;
    rt::ProductQtRuntimeService service;
    service.workspace().set_task_launcher(launcher.launcher());
    (void)import_file_specs(service, specs);
    const auto rows = service.preparation().rows();
    const std::string session = workspace_session_path(service);
    const std::string copy_path = home + "/reference.json";

    const double save = best_ms(
        5, [] {}, [&] { save_workspace_session(service); });
    nlohmann::json document;
    if (!qor::read_json_file(session, 0, document)) std::abort();
    const double write = best_ms(
        5, [] {},
        [&] {
          if (!qor::write_json_file_atomic(copy_path, document, 2)) std::abort();
        });
    const double restore = best_ms(
        5,
        [&] {
          service.preparation().clear();
          service.row_stores().clear_file_meta();
          service.workspace().file_previews().clear();
          launcher.clear();
        },
        [&] {
          restore_workspace_session(service);
          sink += service.preparation().size();
        });
    if (service.preparation().size() != rows.size()) std::abort();
    const double read = best_ms(
        5, [] {},
        [&] {
          nlohmann::json again;
          if (!qor::read_json_file(copy_path, 2097152, again)) std::abort();
          sink += again.size();
        });

    print_metric("workspace_session_save_1000_rows", save, "ms");
    print_metric("write_json_file_atomic_same_document_baseline", write, "ms");
    print_metric("workspace_session_save_over_write", write > 0 ? save / write : 0.0, "ratio");
    print_metric("workspace_session_restore_1000_rows", restore, "ms");
    print_metric("read_json_file_same_document_baseline", read, "ms");
    print_metric("workspace_session_restore_over_read", read > 0 ? restore / read : 0.0, "ratio");
    print_metric("workspace_session_bytes", static_cast<double>(fs::file_size(session)), "bytes");

    // The poll's share of the save that runs while the program does: the
    // state copied and handed to the writer's thread, at 1,000 rows and at
    // 10,000, beside the whole save the close waits for.
    auto now = service.hooks().steady_clock_now();
    service.hooks().steady_clock_now = [&now] { return now; };
    const auto handoff = [&] {
      const double ms = best_ms(
          5,
          [&] {
            (void)service.session_writer().flush();
            now += std::chrono::minutes(1);
            service.preparation().mark_changed(rows.front().id);
          },
          [&] { save_workspace_session_when_due(service); });
      (void)service.session_writer().flush();
      return ms;
    };
    print_metric("workspace_session_poll_handoff_1000_rows", handoff(), "ms");
    const int large = qor::bench::full_or_smoke(10000, 2000);
    for (int i = static_cast<int>(service.preparation().size()); i < large; ++i) {
      qor::qtui::PreparationRow row = rows[static_cast<std::size_t>(i) % rows.size()];
      row.id = "file:" + std::to_string(100000 + i);
      service.preparation().push(std::move(row));
    }
    print_metric(("workspace_session_poll_handoff_" + std::to_string(large) + "_rows").c_str(), handoff(), "ms");
    print_metric(("workspace_session_save_" + std::to_string(large) + "_rows").c_str(),
                 best_ms(5, [] {}, [&] { save_workspace_session(service); }), "ms");

    service.preparation().clear();
  }
  bench_snapshot_polls(home, sink);
  for (const int count : {qor::bench::full_or_smoke(300, 30), qor::bench::full_or_smoke(10000, 60)}) {
    bench_add_files(home, count, false, sink);
  }
  bench_add_files(home, qor::bench::full_or_smoke(10000, 60), true, sink);
  std::error_code ec;
  fs::remove_all(home, ec);
  return sink == 0 ? 1 : 0;
}
