// Export and import of colour-config (".qorcolor") and linearization
// (".qorlin") packages through the Color menu.

#include "gui/qtui/dialogs/color_package_commands.h"

// Engine headers before any Qt header.
#include "color/color_config_package.h"
#include "color/linearization_package.h"
#include "core/helpers.h"
#include "core/logger.h"
#include "gui/qtui/dialogs/settings_dialog_launchers.h"
#include "platform/json_file_io.h"
#include "settings/icc_settings.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings_file.h"

#include "gui/common/file_dialogs.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

namespace qor::qtui {
namespace {

const gui::FileFilters kColorConfigFilters = {gui::FileFilterKind::color_config, gui::FileFilterKind::all_files};
const gui::FileFilters kLinearizationFilters = {gui::FileFilterKind::linearization, gui::FileFilterKind::all_files};

// A settings file as it was before an import saved over it: its bytes, or
// that there was no file.
struct FileBefore {
  std::string path;
  // Without a value, putting the file back means deleting whatever the import created at the path.
  std::optional<std::string> bytes;
};

// Must run before the first save, since it reads the file as it stands on disk and keeps the whole
// content in memory.
FileBefore remember_file(const std::string& path) {
  FileBefore before{path, std::nullopt};
  std::error_code ec;
  // The error_code form reports a missing path as false instead of throwing, which leaves `bytes`
  // without a value.
  if (!std::filesystem::is_regular_file(path, ec)) return before;
  std::string bytes;
  std::string error;
  if (read_file_capped(path, 0, bytes, &error)) before.bytes = std::move(bytes);
  return before;
}

// Undoes one save: writes the remembered bytes back, or removes the file if there was none before.
// It returns nothing, because the import has already failed by then and its caller reports that
// failure; a restore that fails as well goes to the log.
void put_back(const FileBefore& before) {
  std::string error;
  if (before.bytes) {
    // An existing but empty file has a value holding zero bytes, so it is written back empty and
    // not deleted.
    if (!write_text_file_atomic(before.path, *before.bytes, &error)) {
      Logger::log_category(LogCategory::general, LogLevel::warn,
                           "Color config import: could not restore '" + before.path + "': " + error);
    }
    return;
  }
  std::error_code ec;
  // A file that was never created is skipped, and the error_code forms keep a failed removal from
  // throwing in the middle of the rollback.
  if (std::filesystem::is_regular_file(before.path, ec)) std::filesystem::remove(before.path, ec);
}

// Keeps the reader's or writer's own message where it gave one, so the user does not get an empty
// failure text.
std::string or_default(const std::string& error, const char* fallback) { return error.empty() ? fallback : error; }

}  // namespace

CommandResult import_color_config_file(gui::runtime::ProductQtRuntimeService& service, CommandResult& result,
                                       const UiWindowContext&, const std::string& path,
                                       const std::string& success_message, const std::string& success_key) {
  // The reader fills these separate objects. The service is given the new settings only after all
  // three files are saved, so a failure on the way leaves this function without having applied
  // them.
  RipSettings rip_out;
  JobSettings job_out;
  const JobSettings current_job = load_job_settings(service.rip_settings);
  ColorConfigImportReport report;
  report.authenticity_note = kPackageAuthenticityNote;
  std::string error;
  // Up to here no settings file has been saved by this function, so a package that cannot be read
  // needs no rollback.
  if (!import_color_config_package(path, service.rip_settings, current_job, rip_out, job_out, &report, &error)) {
    result = service.failed(or_default(error, "Color config import failed."),
                            "product_gui_runtime.import_color_config_failed");
    return result;
  }
  // The three files belong together: a set where only some are new would
  // load at the next start as a mix of two configurations.
  const std::array<FileBefore, 3> before = {remember_file(job_settings_path()), remember_file(icc_settings_path()),
                                            remember_file(rip_settings_path())};
  // In this order; at the first failure every file written so far, and the
  // one that failed half-way, goes back to what it was.
  const std::array<std::function<bool()>, 3> saves = {[&] { return save_job_settings(job_out); },
                                                      [&] { return save_icc_settings(job_out.icc); },
                                                      [&] { return save_rip_settings(rip_out); }};
  // `before` and `saves` are matched by index (job, ICC, application settings), so a change of
  // order in one must be made in the other.
  for (std::size_t i = 0; i < saves.size(); ++i) {
    if (saves[i]()) continue;
    // The bound includes `i`, as a failed save may have left its file changed. If the ICC save
    // fails, i is 1 and the job and ICC files are put back; the application settings file has not
    // been touched yet.
    for (std::size_t j = 0; j <= i; ++j) put_back(before[j]);
    result = service.failed("Color config imported, but settings could not be saved.",
                            "product_gui_runtime.import_color_config_save_failed");
    return result;
  }
  // The defaults are handed over before the rebuild, so that the preview is rebuilt after the
  // imported settings are in place.
  service.apply_settings_to_preview_defaults(rip_out);
  service.rebuild_preview_from_selection();
  // One message for each profile the reader listed; a package that brought none adds no message.
  for (const std::string& profile : report.imported_profile_paths) {
    service.runtime_state.push_message("Imported ICC profile: " + normalize_path_text(profile));
  }
  // The same outcome goes out through the reference and the return value, as on the failure paths
  // above.
  result = service.succeeded(success_message, success_key);
  return result;
}

CommandResult QtSettingsDialogs::export_color_config(Service& service, const UiWindowContext& context) {
  std::string path;
  // A false answer ends the command as cancelled, before any settings are loaded or a package is
  // written.
  if (!qtui::choose_save_file(context.native_window, u"Export Color Config", kColorConfigFilters, u"qorcolor",
                        u"color_config.qorcolor", path)) {
    return make_cancelled_command_result("Color config export cancelled.",
                                         "product_gui_runtime.export_color_config_cancelled");
  }
  // The service supplies the application settings, but the job settings are loaded here, at the
  // moment of the export.
  const JobSettings job = load_job_settings(service.rip_settings);
  std::string error;
  if (!export_color_config_package(path, service.rip_settings, job, &error)) {
    return service.failed(or_default(error, "Color config export failed."),
                          "product_gui_runtime.export_color_config_failed");
  }
  return service.succeeded("Color config exported.", "product_gui_runtime.export_color_config");
}

CommandResult QtSettingsDialogs::import_color_config_command(Service& service, const UiWindowContext& context) {
  std::string path;
  if (!qtui::choose_open_file(context.native_window, u"Import Color Config", kColorConfigFilters, path)) {
    return make_cancelled_command_result("Color config import cancelled.",
                                         "product_gui_runtime.import_color_config_cancelled");
  }
  // Only serves as the output argument the shared import asks for; the returned value is what the
  // command answers with.
  CommandResult result;
  return import_color_config_file(service, result, context, path, "Color config imported.",
                                  "product_gui_runtime.import_color_config");
}

// Follows the same path as the colour-config export: choose a file, load the job settings, write
// the package, and report the writer's own error if there is one.
CommandResult QtSettingsDialogs::export_linearization(Service& service, const UiWindowContext& context) {
  std::string path;
  if (!qtui::choose_save_file(context.native_window, u"Export Linearization", kLinearizationFilters, u"qorlin",
                        u"linearization.qorlin", path)) {
    return make_cancelled_command_result("Linearization export cancelled.",
                                         "product_gui_runtime.export_linearization_cancelled");
  }
  const JobSettings job = load_job_settings(service.rip_settings);
  std::string error;
  if (!export_linearization_package(path, service.rip_settings, job, &error)) {
    return service.failed(or_default(error, "Linearization export failed."),
                          "product_gui_runtime.export_linearization_failed");
  }
  return service.succeeded("Linearization exported.", "product_gui_runtime.export_linearization");
}

CommandResult QtSettingsDialogs::import_linearization(Service& service, const UiWindowContext& context) {
  std::string path;
  if (!qtui::choose_open_file(context.native_window, u"Import Linearization", kLinearizationFilters, path)) {
    return make_cancelled_command_result("Linearization import cancelled.",
                                         "product_gui_runtime.import_linearization_cancelled");
  }
  // Filled by the reader from the package and the service's current settings, and kept apart from
  // the service until the save has succeeded.
  RipSettings imported;
  std::string error;
  if (!import_linearization_package(path, service.rip_settings, imported, &error)) {
    return service.failed(or_default(error, "Linearization import failed."),
                          "product_gui_runtime.import_linearization_failed");
  }
  // Only the application settings file is written here, so there is no set of files to keep
  // together and no rollback. On failure the function returns before the service is given the
  // imported curves.
  if (!save_rip_settings(imported)) {
    return service.failed("Linearization imported, but settings could not be saved.",
                          "product_gui_runtime.import_linearization_save_failed");
  }
  // Only the curves change, and the preview does not show them: no rebuild.
  service.apply_settings_to_preview_defaults(imported);
  return service.succeeded("Linearization imported.", "product_gui_runtime.import_linearization");
}

}  // namespace qor::qtui
