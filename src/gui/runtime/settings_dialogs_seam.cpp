#include "gui/runtime/settings_dialogs_seam.h"

#include "gui/runtime/not_built.h"
#include "gui/runtime/product_runtime_service.h"

namespace qor::gui::runtime {

#define ZELVO_DEFINE_DIALOG_COMMAND(name)                                                                     \
  qtui::CommandResult DefaultSettingsDialogsSeam::name(ProductQtRuntimeService&, const qtui::UiWindowContext&) { \
    return not_built_result(#name);                                                                           \
  }
ZELVO_SETTINGS_DIALOG_COMMANDS(ZELVO_DEFINE_DIALOG_COMMAND)
#undef ZELVO_DEFINE_DIALOG_COMMAND

qtui::CommandResult DefaultSettingsDialogsSeam::handle_app_menu_command(ProductQtRuntimeService&,
                                                                        const qtui::MainWindowCommandRequest&,
                                                                        const qtui::UiWindowContext&) {
  return not_built_result("handle_app_menu_command");
}

bool DefaultSettingsDialogsSeam::run_edit_size_dialog_for_window(std::uintptr_t, const EditSizeDialogRequest&,
                                                                  EditSizeDialogAnswer&) {
  note_not_built("run_edit_size_dialog_for_window");
  return false;
}

bool DefaultSettingsDialogsSeam::run_update_dialog_for_window(std::uintptr_t, const UpdateDialogCallbacks&) {
  note_not_built("run_update_dialog_for_window");
  return false;
}

qtui::CommandResult DefaultSettingsDialogsSeam::show_job_settings_for_row_with_result(ProductQtRuntimeService&,
                                                                                      const std::string&,
                                                                                      const qtui::UiWindowContext&) {
  return not_built_result("show_job_settings_for_row_with_result");
}

void DefaultSettingsDialogsSeam::apply_settings_to_preview_defaults(ProductQtRuntimeService& service,
                                                                    const RipSettings& settings) {
  service.apply_cached_settings(settings);
}

}  // namespace qor::gui::runtime
