// Export and import of colour-config (".qorcolor") and linearization
// (".qorlin") packages through the Color menu, and the one-time offer, on a
// first launch, of the colour configurations installed with the program: the
// operator picks one (imported like Import Color Config) or skips, and the
// answer file ends every later offer.

#include "gui/runtime/settings_dialog_commands.h"

#include "color/color_config_package.h"
#include "color/linearization_package.h"
#include "core/file_paths.h"
#include "core/logger.h"
#include "gui/platform/platform_services.h"
#include "gui/runtime/builtin_color_configs.h"
#include "gui/runtime/first_launch_color_config.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_results.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/text/ui_text.h"
#include "platform/json_file_io.h"
#include "settings/icc_settings.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings_file.h"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

namespace qor::gui::runtime {
namespace {

const FileFilters kColorConfigFilters = {FileFilterKind::color_config, FileFilterKind::all_files};
const FileFilters kLinearizationFilters = {FileFilterKind::linearization, FileFilterKind::all_files};

// The export commands pass an extension and a suggested name; the import commands leave both
// empty, as an open dialog picks a file that is already there.
FileChoiceRequest package_choice(std::u16string title, const FileFilters& filters, std::u16string extension = {},
                                 std::u16string name = {}) {
  return FileChoiceRequest{std::move(title), filters, std::move(extension), std::move(name)};
}

// Puts a settings file back as it was before an import saved over it.
void put_back(const FileBefore& before) {
  // A failed restore is only logged: the caller is about to report the failed save anyway, and its
  // loop must go on to the remaining files.
  std::string error;
  if (!put_back_file(before, &error)) {
    Logger::log_category(LogCategory::general, LogLevel::warn,
                         "Color config import: could not restore '" + before.path + "': " + error);
  }
}

// Covers a callee that fails without filling its error text, so that the result still carries a
// message.
std::string error_or_default(const std::string& error, const char* fallback) {
  return error.empty() ? fallback : error;
}

}  // namespace

// Shared by the Color menu and the first-launch offer, which is why the success text and key come
// from the caller while the failure keys are fixed here. The package is read into local copies,
// then the three settings files are written, and only then are the new settings applied. A failure
// at either earlier step returns before the running program takes anything up.
qtui::CommandResult import_color_config_file(RuntimeAreas& areas, const std::string& path,
                                             const std::string& success_message, const std::string& success_key) {
  RipSettings rip_out;
  JobSettings job_out;
  const JobSettings current_job = load_job_settings(areas.settings().rip_settings());
  ColorConfigImportReport report;
  report.authenticity_note = kPackageAuthenticityNote;
  std::string error;
  if (!import_color_config_package(path, areas.settings().rip_settings(), current_job, rip_out, job_out, &report,
                                   &error)) {
    return failed(areas, error_or_default(error, "Color config import failed."),
                  "product_gui_runtime.import_color_config_failed");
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
  // The two arrays are matched by index, so a further file needs its entry at the same place in
  // both. If the ICC save fails, i is 1 and the inner loop restores entries 0 and 1, the job and
  // ICC files; the RIP save has not run, so that file is left alone.
  for (std::size_t i = 0; i < saves.size(); ++i) {
    if (saves[i]()) continue;
    for (std::size_t j = 0; j <= i; ++j) put_back(before[j]);
    return failed(areas, "Color config imported, but settings could not be saved.",
                  "product_gui_runtime.import_color_config_save_failed");
  }
  // Applied only after all three saves have succeeded, so the running program does not work with
  // settings that the next start would not load. The rebuild comes second so that the preview is
  // made from the new settings.
  apply_settings_to_preview_defaults(areas, rip_out);
  rebuild_preview_from_selection(areas);
  for (const std::string& profile : report.imported_profile_paths) {
    areas.runtime_state().push_message("Imported ICC profile: " + normalize_path_text(profile));
  }
  return succeeded(areas, success_message, success_key);
}

// No path from the dialog ends the command as cancelled, not failed, before the job settings are
// loaded or a package is written.
qtui::CommandResult SettingsDialogCommands::export_color_config(RuntimeAreas& areas,
                                                                const qtui::UiWindowContext& context) {
  const std::optional<std::string> path = door_.choose_save_file(
      context.native_window,
      package_choice(u"Export Color Config", kColorConfigFilters, u"qorcolor", u"color_config.qorcolor"));
  if (!path) {
    return qtui::make_cancelled_command_result("Color config export cancelled.",
                                               "product_gui_runtime.export_color_config_cancelled");
  }
  const JobSettings job = load_job_settings(areas.settings().rip_settings());
  std::string error;
  if (!export_color_config_package(*path, areas.settings().rip_settings(), job, &error)) {
    return failed(areas, error_or_default(error, "Color config export failed."),
                  "product_gui_runtime.export_color_config_failed");
  }
  return succeeded(areas, "Color config exported.", "product_gui_runtime.export_color_config");
}

// Only picks the path. Reading, saving and rolling back are left to import_color_config_file,
// whose result goes back unchanged, failures included.
qtui::CommandResult SettingsDialogCommands::import_color_config_command(RuntimeAreas& areas,
                                                                        const qtui::UiWindowContext& context) {
  const std::optional<std::string> path =
      door_.choose_open_file(context.native_window, package_choice(u"Import Color Config", kColorConfigFilters));
  if (!path) {
    return qtui::make_cancelled_command_result("Color config import cancelled.",
                                               "product_gui_runtime.import_color_config_cancelled");
  }
  return import_color_config_file(areas, *path, "Color config imported.", "product_gui_runtime.import_color_config");
}

// Takes the same steps as export_color_config, but with result keys of its own, so a caller can
// tell the two commands apart.
qtui::CommandResult SettingsDialogCommands::export_linearization(RuntimeAreas& areas,
                                                                 const qtui::UiWindowContext& context) {
  const std::optional<std::string> path = door_.choose_save_file(
      context.native_window,
      package_choice(u"Export Linearization", kLinearizationFilters, u"qorlin", u"linearization.qorlin"));
  if (!path) {
    return qtui::make_cancelled_command_result("Linearization export cancelled.",
                                               "product_gui_runtime.export_linearization_cancelled");
  }
  const JobSettings job = load_job_settings(areas.settings().rip_settings());
  std::string error;
  if (!export_linearization_package(*path, areas.settings().rip_settings(), job, &error)) {
    return failed(areas, error_or_default(error, "Linearization export failed."),
                  "product_gui_runtime.export_linearization_failed");
  }
  return succeeded(areas, "Linearization exported.", "product_gui_runtime.export_linearization");
}

// Unlike the full colour import, this one saves only the RIP settings, so there is no set of files
// to keep in step.
qtui::CommandResult SettingsDialogCommands::import_linearization(RuntimeAreas& areas,
                                                                 const qtui::UiWindowContext& context) {
  const std::optional<std::string> path =
      door_.choose_open_file(context.native_window, package_choice(u"Import Linearization", kLinearizationFilters));
  if (!path) {
    return qtui::make_cancelled_command_result("Linearization import cancelled.",
                                               "product_gui_runtime.import_linearization_cancelled");
  }
  RipSettings imported;
  std::string error;
  if (!import_linearization_package(*path, areas.settings().rip_settings(), imported, &error)) {
    return failed(areas, error_or_default(error, "Linearization import failed."),
                  "product_gui_runtime.import_linearization_failed");
  }
  // Saved before it is applied: when the save fails, the command returns before the running
  // program takes up the imported curves.
  if (!save_rip_settings(imported)) {
    return failed(areas, "Linearization imported, but settings could not be saved.",
                  "product_gui_runtime.import_linearization_save_failed");
  }
  // Only the curves change, and the preview does not show them: no rebuild.
  apply_settings_to_preview_defaults(areas, imported);
  return succeeded(areas, "Linearization imported.", "product_gui_runtime.import_linearization");
}

// Ends with a success result when the question was already answered, when no bundled package is
// found and when the operator skips, since none of these is an error; the key tells them apart.
// Only a failed import comes back with another status.
qtui::CommandResult SettingsDialogCommands::offer_bundled_color_config(RuntimeAreas& areas,
                                                                       const qtui::UiWindowContext& context) {
  namespace fs = std::filesystem;
  const qtui::UiLanguage language = qtui::dialog_language(areas.settings().rip_settings());
  const std::string skipped = qtui::ui_text(qtui::UiTextId::FirstLaunchColorConfigSkipped, language);

  const std::string answer = first_launch_color_config_prompt_path();
  // symlink_status looks at the link itself and not at its target, so a link that leads nowhere
  // still counts as an answer. The error code keeps a failed look-up from throwing.
  std::error_code ec;
  // A file, a folder or a link there all mean the operator has answered.
  if (!answer.empty() && fs::exists(fs::symlink_status(answer, ec))) {
    return succeeded(areas, skipped, "product_gui_runtime.first_launch_color_config_already_decided");
  }

  const auto entries = builtin_color_configs();
  std::array<std::string, 2> paths;
  std::array<bool, 2> present = {false, false};
  // The dialog has two places, so at most the first two entries are looked at. A place stays not
  // present when its path is empty or nothing is found there, and present later decides which
  // options are shown and accepted.
  for (std::size_t i = 0; i < paths.size() && i < entries.size(); ++i) {
    const fs::path path = bundled_color_config_path(entries[i]);
    paths[i] = path.string();
    present[i] = !path.empty() && fs::exists(path, ec);
  }
  // No answer is saved on this way out, so a later launch can still make the offer once the
  // packages are in place.
  if (!present[0] && !present[1]) {
    areas.runtime_state().push_message("[WARN] Bundled color config prompt skipped: color_configs not found.");
    return succeeded(areas, skipped, "product_gui_runtime.first_launch_color_config_missing");
  }

  PlatformChoiceRequest request;
  request.window = context.native_window;
  request.title = qtui::ui_text(qtui::UiTextId::FirstLaunchColorConfigCaption, language);
  request.message = qtui::ui_text(qtui::UiTextId::FirstLaunchColorConfigPrompt, language);
  request.first_option = builtin_color_config_display_name(entries[0]);
  request.second_option = builtin_color_config_display_name(entries[1]);
  request.cancel_text = qtui::ui_text(qtui::UiTextId::CommonCancel, language);
  request.show_first = present[0];
  request.show_second = present[1];
  const int choice = product_gui_platform_services().show_choice_dialog(request);
  // A choice counts only if that option was on offer. With present {true, false}, choice 0 gives
  // 0, while choice 1 or any other number gives -1 and is treated as a skip.
  const int selected = choice == 0 && present[0] ? 0 : choice == 1 && present[1] ? 1 : -1;
  if (selected < 0) {
    save_first_launch_color_config_prompt("skipped");
    return succeeded(areas, skipped, "product_gui_runtime.first_launch_color_config_skipped");
  }

  qtui::CommandResult result =
      import_color_config_file(areas, paths[static_cast<std::size_t>(selected)],
                               qtui::ui_text(qtui::UiTextId::FirstLaunchColorConfigImported, language),
                               "product_gui_runtime.first_launch_color_config_imported");
  const bool imported = result.status == 0;
  // An answer is recorded for both outcomes: the entry's id on success, "import_failed" otherwise.
  // A package that cannot be imported is thus not offered again at each start; the import command
  // in the menu remains for another try.
  save_first_launch_color_config_prompt(imported ? entries[static_cast<std::size_t>(selected)].id : "import_failed");
  // Only the text is swapped for one in the operator's language. The status and key from the
  // import stay, so it can still be seen whether reading or saving failed.
  if (!imported) result.message = qtui::ui_text(qtui::UiTextId::FirstLaunchColorConfigImportFailed, language);
  return result;
}

}  // namespace qor::gui::runtime
