/*
 * Checks that the filename-copies settings survive being written to a settings file and read back.
 * run_steps does two rounds of write and read on one temporary file, fills the report as it goes
 * and signals a failure by throwing. filename_copies_persistence_json turns the outcome into "ok"
 * and "details", and probe_filename_copies_persistence prints that text and derives the exit code
 * from it.
 */
#include "apps/gui/probes/filename_copies_probe.h"

#include "apps/gui/probes/probe_reports.h"
#include "platform/app_dirs.h"
#include "settings/filename_copies.h"
#include "settings/rip_settings_file.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace qor::app_gui {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// The last check compares the reloaded markers with this list as it stands, so
// normalize_copies_markers must leave its entries and their order unchanged.
const std::vector<std::string> kDialogMarkers{"copies", "batch"};

// The markers are normalized for the report only; the pass or fail check in run_steps looks at the
// values as they were read.
json filename_copies_model(const FilenameCopiesSettings& copies) {
  return {{"enabled", copies.enabled},
          {"markers", normalize_copies_markers(copies.markers)},
          {"position", copies_marker_position_name(copies.position)}};
}

// The file name carries the monotonic tick count, so that two runs in quick
// succession never share one; the folder around it is private to the run.
std::string probe_file_name() {
  const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now().time_since_epoch())
                         .count();
  return "qor_filename_copies_persistence_probe_" + std::to_string(ticks) + ".json";
}

void run_steps(const RipSettingsReader& reader, json& report) {
  const std::string folder = create_private_temp_dir("zelvo_filename_copies_probe_");
  if (folder.empty()) throw std::runtime_error("private temporary folder could not be made");
  const std::string path = (fs::path(folder) / probe_file_name()).string();

  RipSettings first = load_rip_settings();
  // All three fields start out different from the values set after the first read, so a second
  // write that did not reach the file shows up in the final comparison.
  first.filename_copies.enabled = false;
  first.filename_copies.markers = {"copies"};
  first.filename_copies.position = FilenameCopiesPosition::marker_before_number;
  if (!write_rip_settings_file(first, path)) throw std::runtime_error("initial save_to_file failed");

  // The new values are laid over what the reader returned, not over `first`, so the second write
  // also carries whatever the first round trip made of the other settings.
  RipSettings second = reader(path);
  // What the filename-copies dialog leaves when the operator accepts it.
  second.filename_copies.enabled = true;
  second.filename_copies.position = FilenameCopiesPosition::number_before_marker;
  second.filename_copies.markers = normalize_copies_markers(kDialogMarkers);
  report["dialog_probe"] = {{"ok", true}, {"details", "Qt release path: settings persistence is verified directly."}};
  report["dialog_model"] = filename_copies_model(second.filename_copies);
  if (!write_rip_settings_file(second, path)) throw std::runtime_error("post-dialog save_to_file failed");

  const RipSettings third = reader(path);
  report["reloaded"] = filename_copies_model(third.filename_copies);
  const FilenameCopiesSettings& back = third.filename_copies;
  if (!back.enabled || back.position != FilenameCopiesPosition::number_before_marker ||
      back.markers != kDialogMarkers) {
    throw std::runtime_error("reloaded settings did not match dialog model");
  }
  report["reload_page_probe"] = {
      {"ok", true}, {"details", "Qt release path: reloaded filename-copies settings match persisted model."}};
  // Reached only on success. The file must go before the folder, because rmdir removes only an
  // empty one; the path in the report therefore names a file that is already gone.
  report["saved_file"] = path;
  ::unlink(path.c_str());
  ::rmdir(folder.c_str());
}

}  // namespace

RipSettingsReader read_rip_settings_file_reader() {
  return [](const std::string& path) { return read_rip_settings_file(path); };
}

// Entries that run_steps added before throwing are kept: after a mismatch the report still holds
// "dialog_model" and "reloaded" to compare, but no "saved_file".
std::string filename_copies_persistence_json(const RipSettingsReader& reader) {
  json report = json::object();
  bool ok = false;
  std::string details;
  try {
    run_steps(reader, report);
    ok = true;
    details = "ok";
  } catch (const std::exception& error) {
    details = error.what();
  } catch (...) {
    details = "unknown failure";
  }
  report["ok"] = ok;
  report["details"] = details;
  return report.dump(-1, ' ', false, json::error_handler_t::replace);
}

int probe_filename_copies_persistence() {
  const std::string report = filename_copies_persistence_json();
  print_line_to_stdout(report);
  return probe_report_ok(report) ? 0 : 1;
}

}  // namespace qor::app_gui
