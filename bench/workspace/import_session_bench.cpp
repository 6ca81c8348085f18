// Rows made by an import and the workspace session, each beside its
// reference in the same run: import_file_specs of 1,000 and 5,000 paths
// against one copy of the ImportSpec vector, and the session save and restore of
// 1,000 rows against write_json_file_atomic and read_json_file of the same
// document. Preview tasks go to a launcher that keeps them unrun, so the
// import is measured without the decodes it asks for; the trace lines one
// import of 5,000 writes are counted. Prints "name value unit" lines.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../support/best_seconds.h"
#include "../support/metric_line.h"
#include "../support/temp_folder.h"
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/runtime_telemetry.h"
#include "gui/runtime/update/runtime_update_client.h"
#include "platform/json_file_io.h"
#include "support/manual_preview_launcher.h"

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
    service.preview_task_launcher = launcher.launcher();
    const auto reset = [&] {
      service.preparation_rows.clear();
      service.file_preview_queue.clear();
      service.active_file_previews.clear();
      launcher.clear();
      service.next_row_number = 1;
    };
    for (const int count : {1000, 5000}) {
      const auto specs = specs_for(count);
      const double copy = best_ms(
          5, [] {},
          [&] {
            const auto copied = specs;
            sink += copied.size();
          });
      const double import = best_ms(5, reset, [&] { sink += service.import_file_specs(specs).size(); });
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
    sink += service.import_file_specs(specs_for(5000)).size();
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
    service.preview_task_launcher = launcher.launcher();
    (void)service.import_file_specs(specs);
    const auto rows = service.preparation_rows;
    const std::string session = service.workspace_session_path();
    const std::string copy_path = home + "/reference.json";

    const double save = best_ms(
        5, [] {}, [&] { service.save_workspace_session(); });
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
          service.preparation_rows.clear();
          service.row_file_meta.clear();
          service.file_preview_queue.clear();
          service.active_file_previews.clear();
          launcher.clear();
        },
        [&] {
          service.restore_workspace_session();
          sink += service.preparation_rows.size();
        });
    if (service.preparation_rows.size() != rows.size()) std::abort();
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

    service.preparation_rows.clear();
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return sink == 0 ? 1 : 0;
}
