// The one-time offer, on a first launch, of the colour configurations
// installed with the program: the operator picks one (imported like Import
// Color Config) or skips, and the answer file ends every later offer.

// Engine headers before any Qt header.
#include "gui/qtui/dialogs/color_package_commands.h"
#include "gui/qtui/dialogs/settings_dialog_launchers.h"
#include "gui/runtime/first_launch_color_config.h"
#include "gui/text/ui_text.h"

#include "gui/common/platform_services.h"
#include "gui/qtui/dialogs/dialog_frame.h"

#include <array>
#include <filesystem>
#include <system_error>

namespace qor::qtui {

// Finding an earlier answer, finding no files and a skip by the operator all report success with
// the same message and differ in the action name; only an attempted import can report failure. The
// answer is saved on a skip and after an import attempt, failed or not. When no files are found
// nothing is saved, so a later launch looks again.
CommandResult QtSettingsDialogs::offer_bundled_color_config(Service& service, const UiWindowContext& context) {
  namespace fs = std::filesystem;
  namespace rt = gui::runtime;
  const UiLanguage language = dialog_language(service.rip_settings);
  const std::string skipped = ui_text(UiTextId::FirstLaunchColorConfigSkipped, language);

  const std::string answer = rt::first_launch_color_config_prompt_path();
  // The error_code overloads keep a file system error from throwing out of the launch.
  std::error_code ec;
  // A file, a folder or a link there all mean the operator has answered.
  if (!answer.empty() && fs::exists(fs::symlink_status(answer, ec))) {
    return service.succeeded(skipped, "product_gui_runtime.first_launch_color_config_already_decided");
  }

  const auto entries = rt::builtin_color_configs();
  std::array<std::string, 2> paths;
  std::array<bool, 2> present = {false, false};
  // Bounded by both sizes, so a shorter list of entries leaves the remaining slots empty and not
  // present.
  for (std::size_t i = 0; i < paths.size() && i < entries.size(); ++i) {
    const fs::path path = rt::bundled_color_config_path(entries[i]);
    paths[i] = path.string();
    present[i] = !path.empty() && fs::exists(path, ec);
  }
  if (!present[0] && !present[1]) {
    service.runtime_state.push_message("[WARN] Bundled color config prompt skipped: color_configs not found.");
    return service.succeeded(skipped, "product_gui_runtime.first_launch_color_config_missing");
  }

  rt::PlatformChoiceRequest request;
  request.window = context.native_window;
  request.title = ui_text(UiTextId::FirstLaunchColorConfigCaption, language);
  request.message = ui_text(UiTextId::FirstLaunchColorConfigPrompt, language);
  request.first_option = rt::builtin_color_config_display_name(entries[0]);
  request.second_option = rt::builtin_color_config_display_name(entries[1]);
  request.cancel_text = ui_text(UiTextId::CommonCancel, language);
  request.show_first = present[0];
  request.show_second = present[1];
  const int choice = rt::product_gui_platform_services().show_choice_dialog(request);
  // A choice counts only if its file was found. With just the first file present, 0 selects it,
  // while 1, a cancel or any other value becomes -1 and is treated as a skip.
  const int selected = choice == 0 && present[0] ? 0 : choice == 1 && present[1] ? 1 : -1;
  if (selected < 0) {
    rt::save_first_launch_color_config_prompt("skipped");
    return service.succeeded(skipped, "product_gui_runtime.first_launch_color_config_skipped");
  }

  CommandResult result;
  import_color_config_file(service, result, context, paths[static_cast<std::size_t>(selected)],
                           ui_text(UiTextId::FirstLaunchColorConfigImported, language),
                           "product_gui_runtime.first_launch_color_config_imported");
  const bool imported = result.status == 0;
  // Saves the id of the imported entry, or a fixed word after a failure. Both are written to the
  // answer file, so a failed import is not offered again at the next launch.
  rt::save_first_launch_color_config_prompt(imported ? entries[static_cast<std::size_t>(selected)].id
                                                     : "import_failed");
  // Replaces only the message; the status set by the import stays, so the caller still sees the
  // failure.
  if (!imported) result.message = ui_text(UiTextId::FirstLaunchColorConfigImportFailed, language);
  return result;
}

}  // namespace qor::qtui
