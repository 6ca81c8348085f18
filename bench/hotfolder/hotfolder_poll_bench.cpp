// One hot-folder poll that receives 256 ready files and 256 events, in
// add_to_rip mode over a runtime whose preview tasks are kept unrun: its time
// and its writes of "hotfolder_history.json" and
// "hotfolder_runtime_state.json", beside one atomic write of each file as the
// poll leaves them. Prints "name value unit" lines.
#include <cstdlib>
#include <string>
#include <vector>

#include "../support/best_ms.h"
#include "../support/metric_line.h"
#include "../support/temp_folder.h"
#include "gui/runtime/hotfolder/hotfolder_operations.h"
#include "gui/runtime/hotfolder/hotfolder_state_operations.h"
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/update/runtime_update_client.h"
#include "hotfolder/hotfolder_history.h"
#include "hotfolder/hotfolder_runtime_state.h"
#include "imaging/png/png_io.h"
#include "imaging/source_identity.h"
#include "support/manual_preview_launcher.h"

namespace {

namespace rt = qor::gui::runtime;
using qor::bench::best_ms;
using qor::bench::print_metric;

// The metric name "poll_256_ready_files" spells this count out as text, so a change here needs the
// same change there.
constexpr int kFiles = 256;

// Writes real PNG files first and then fills each record from a probe of the file on disk, so
// size, time and signature describe what is really there. The designs share the same pixels and
// differ in their paths.
std::vector<qor::HotFolderReadyFile> make_designs(const std::string& folder) {
  std::vector<qor::HotFolderReadyFile> files;
  // 8 x 8 pixels of 4 channels make 256 bytes, all 180, alpha included.
  const std::vector<std::uint8_t> rgba(8 * 8 * 4, 180);
  for (int i = 0; i < kFiles; ++i) {
    qor::HotFolderReadyFile f;
    f.path = folder + "/design_" + std::to_string(i) + ".png";
    // A missing design would make the poll do less work than the metric claims, so a failed write
    // ends the run.
    if (!qor::write_png_file(f.path, 8, 8, 300.0f, rgba, nullptr)) std::abort();
    f.normalized_path = qor::lexically_normal_utf8(f.path);
    // Must follow the write, since it reads the finished file.
    const qor::SourceIdentityProbe probe = qor::probe_source_identity(f.path);
    f.size_bytes = probe.size_bytes;
    f.last_write_unix_seconds = probe.last_write_unix_seconds;
    f.content_signature = probe.content_signature;
    files.push_back(f);
  }
  return files;
}

}  // namespace

int main() {
  qor::gui::runtime::install_runtime_update_client();  // as the program does at start
  // The config home is set inside this folder before the service is constructed, so whatever reads
  // the variable from then on finds the bench folder.
  const std::string home = qor::bench::make_bench_folder("hotfolder_poll_bench");
  ::setenv("ZELVO_CONFIG_HOME", (home + "/config").c_str(), 1);
  rt::reset_runtime_seams();
  const std::vector<qor::HotFolderReadyFile> files = make_designs(home);

  // Declared before the service, so it is destroyed after it and outlives the workspace that was
  // handed its launcher.
  qor::test::ManualPreviewLauncher launcher;
  rt::ProductQtRuntimeService service;
  service.workspace().set_task_launcher(launcher.launcher());
  service.settings().update_hotfolder_settings(
      [&](qor::HotFolderSettings& s) { s.incoming_file_mode = qor::HotFolderIncomingFileMode::add_to_rip; });
  std::uint64_t history_writes = 0;
  std::uint64_t state_writes = 0;
  // The first lambda prepares a poll and the second is the poll itself; posting the files and
  // events belongs to the preparation.
  const double poll = best_ms(
      3,
      [&] {
        // Drops what an earlier poll left behind (rows, file metadata, previews, kept tasks,
        // recent events), so a repeat handles the same files as new ones instead of meeting them
        // again.
        service.preparation().clear();
        service.row_stores().clear_file_meta();
        service.workspace().file_previews().clear();
        launcher.clear();
        service.hotfolder().clear_recent_events();
        for (const auto& f : files) {
          service.hotfolder().post_ready_file(f);
          qor::HotFolderEvent event;
          event.kind = qor::HotFolderEventKind::detected;
          event.message = "Hot Folder detected: " + f.path;
          service.hotfolder().post_event(event);
        }
        // Each preparation overwrites these baselines, so the subtraction after the timing gives
        // the writes of the last poll, not the sum of the repeats.
        history_writes = service.hotfolder().history_writes();
        state_writes = service.hotfolder().state_writes();
      },
      [&] { poll_hotfolder(service); });
  // The variable turns from baseline into difference here: a counter that went from 4 to 6 during
  // the last poll leaves 2.
  history_writes = service.hotfolder().history_writes() - history_writes;
  state_writes = service.hotfolder().state_writes() - state_writes;

  // Runs after the polls because it saves the events they left in the store. Nothing changes that
  // store between repeats, so the preparation is empty.
  const double history_write = best_ms(3, [] {}, [&] {
    (void)qor::save_hotfolder_history_file(service.hotfolder().store().recent_events.events, 300);
  });
  // The state snapshot is built inside the timed lambda, so its cost counts towards this figure as
  // well as the write.
  const double state_write = best_ms(3, [] {}, [&] {
    (void)qor::save_hotfolder_runtime_state_file(current_hotfolder_runtime_state(service.hotfolder()));
  });
  print_metric("poll_256_ready_files", poll, "ms");
  print_metric("poll_history_writes", static_cast<double>(history_writes), "writes");
  print_metric("poll_state_writes", static_cast<double>(state_writes), "writes");
  print_metric("history_atomic_write", history_write, "ms");
  print_metric("state_atomic_write", state_write, "ms");
  return 0;
}
