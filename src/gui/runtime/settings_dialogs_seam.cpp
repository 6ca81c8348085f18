/*
 * Answers the settings-dialog commands while no dialog library is installed. A command method
 * ignores its arguments and returns what not_installed_result builds from the settings_dialogs tag
 * and the method's own name. The two dialogs that answer a bool call note_not_installed instead
 * and return false. Only apply_settings_to_preview_defaults does real work, by handing the
 * settings on to the service. The class has no fields, so no method here depends on an earlier
 * call to another.
 */
#include "gui/runtime/settings_dialogs_seam.h"

#include "gui/runtime/uninstalled_seam.h"
#include "gui/runtime/product_runtime_service.h"

namespace qor::gui::runtime {

// The parameters stay unnamed because nothing here reads them, but their types must match the base
// method or the override no longer compiles. The name in the call is a hand-written literal, so
// renaming the method means changing the literal too; the compiler will not notice a mismatch.
qtui::CommandResult DefaultSettingsDialogsSeam::show_draft_linearization_with_result(ProductQtRuntimeService&,
                                                                                     const qtui::UiWindowContext&) {
  return not_installed_result(SeamLibrary::settings_dialogs, "show_draft_linearization_with_result");
}

qtui::CommandResult DefaultSettingsDialogsSeam::show_linearization_with_result(ProductQtRuntimeService&,
                                                                               const qtui::UiWindowContext&) {
  return not_installed_result(SeamLibrary::settings_dialogs, "show_linearization_with_result");
}

qtui::CommandResult DefaultSettingsDialogsSeam::show_linearization_wizard_with_result(ProductQtRuntimeService&,
                                                                                      const qtui::UiWindowContext&) {
  return not_installed_result(SeamLibrary::settings_dialogs, "show_linearization_wizard_with_result");
}

qtui::CommandResult DefaultSettingsDialogsSeam::show_nesting_settings_with_result(ProductQtRuntimeService&,
                                                                                  const qtui::UiWindowContext&) {
  return not_installed_result(SeamLibrary::settings_dialogs, "show_nesting_settings_with_result");
}

qtui::CommandResult DefaultSettingsDialogsSeam::show_default_job_settings_with_result(ProductQtRuntimeService&,
                                                                                      const qtui::UiWindowContext&) {
  return not_installed_result(SeamLibrary::settings_dialogs, "show_default_job_settings_with_result");
}

qtui::CommandResult DefaultSettingsDialogsSeam::show_printer_settings_with_result(ProductQtRuntimeService&,
                                                                                  const qtui::UiWindowContext&) {
  return not_installed_result(SeamLibrary::settings_dialogs, "show_printer_settings_with_result");
}

qtui::CommandResult DefaultSettingsDialogsSeam::show_image_processing_with_result(ProductQtRuntimeService&,
                                                                                  const qtui::UiWindowContext&) {
  return not_installed_result(SeamLibrary::settings_dialogs, "show_image_processing_with_result");
}

qtui::CommandResult DefaultSettingsDialogsSeam::show_filename_copies_with_result(ProductQtRuntimeService&,
                                                                                 const qtui::UiWindowContext&) {
  return not_installed_result(SeamLibrary::settings_dialogs, "show_filename_copies_with_result");
}

qtui::CommandResult DefaultSettingsDialogsSeam::show_sheet_labels_with_result(ProductQtRuntimeService&,
                                                                              const qtui::UiWindowContext&) {
  return not_installed_result(SeamLibrary::settings_dialogs, "show_sheet_labels_with_result");
}

qtui::CommandResult DefaultSettingsDialogsSeam::show_rip_performance_with_result(ProductQtRuntimeService&,
                                                                                 const qtui::UiWindowContext&) {
  return not_installed_result(SeamLibrary::settings_dialogs, "show_rip_performance_with_result");
}

qtui::CommandResult DefaultSettingsDialogsSeam::show_hot_folder_with_result(ProductQtRuntimeService&,
                                                                            const qtui::UiWindowContext&) {
  return not_installed_result(SeamLibrary::settings_dialogs, "show_hot_folder_with_result");
}

qtui::CommandResult DefaultSettingsDialogsSeam::show_output_settings_with_result(ProductQtRuntimeService&,
                                                                                 const qtui::UiWindowContext&) {
  return not_installed_result(SeamLibrary::settings_dialogs, "show_output_settings_with_result");
}

// No file is touched: the method returns before any path is chosen or any data is read from the
// service.
qtui::CommandResult DefaultSettingsDialogsSeam::export_linearization(ProductQtRuntimeService&,
                                                                     const qtui::UiWindowContext&) {
  return not_installed_result(SeamLibrary::settings_dialogs, "export_linearization");
}

qtui::CommandResult DefaultSettingsDialogsSeam::import_linearization(ProductQtRuntimeService&,
                                                                     const qtui::UiWindowContext&) {
  return not_installed_result(SeamLibrary::settings_dialogs, "import_linearization");
}

qtui::CommandResult DefaultSettingsDialogsSeam::export_color_config(ProductQtRuntimeService&,
                                                                    const qtui::UiWindowContext&) {
  return not_installed_result(SeamLibrary::settings_dialogs, "export_color_config");
}

// The literal keeps the method's `_command` ending, so the name reported matches the method and
// not the shorter import_color_config that the window command uses.
qtui::CommandResult DefaultSettingsDialogsSeam::import_color_config_command(ProductQtRuntimeService&,
                                                                            const qtui::UiWindowContext&) {
  return not_installed_result(SeamLibrary::settings_dialogs, "import_color_config_command");
}

qtui::CommandResult DefaultSettingsDialogsSeam::offer_bundled_color_config(ProductQtRuntimeService&,
                                                                           const qtui::UiWindowContext&) {
  return not_installed_result(SeamLibrary::settings_dialogs, "offer_bundled_color_config");
}

// The request is not examined, so whichever menu command it carries gets the same answer.
qtui::CommandResult DefaultSettingsDialogsSeam::handle_app_menu_command(ProductQtRuntimeService&,
                                                                        const qtui::MainWindowCommandRequest&,
                                                                        const qtui::UiWindowContext&) {
  return not_installed_result(SeamLibrary::settings_dialogs, "handle_app_menu_command");
}

// `answer` is left exactly as the caller passed it. A freshly made one still says accepted = false
// with both sizes 0.0, and one that is reused keeps its earlier values, so the caller has to test
// the returned bool before reading it.
bool DefaultSettingsDialogsSeam::run_edit_size_dialog_for_window(std::uintptr_t, const EditSizeDialogRequest&,
                                                                 EditSizeDialogAnswer&) {
  // The bool has no room for a message or key, so this note is where the reason is given.
  note_not_installed(SeamLibrary::settings_dialogs, "run_edit_size_dialog_for_window");
  return false;
}

// None of the callbacks is run. False here means that no dialog was shown, not that the operator
// closed one.
bool DefaultSettingsDialogsSeam::run_update_dialog_for_window(std::uintptr_t, const UpdateDialogCallbacks&) {
  note_not_installed(SeamLibrary::settings_dialogs, "run_update_dialog_for_window");
  return false;
}

// The row id is not looked up, so an empty id, an unknown row and an existing row all get the same
// answer, and no per-row override is changed.
qtui::CommandResult DefaultSettingsDialogsSeam::show_job_settings_for_row_with_result(ProductQtRuntimeService&,
                                                                                      const std::string&,
                                                                                      const qtui::UiWindowContext&) {
  return not_installed_result(SeamLibrary::settings_dialogs, "show_job_settings_for_row_with_result");
}

void DefaultSettingsDialogsSeam::apply_settings_to_preview_defaults(ProductQtRuntimeService& service,
                                                                    const RipSettings& settings) {
  // This call needs the full definition of the service, which the header only declares; that is
  // why product_runtime_service.h is included above. Nothing is returned, so the caller gets no
  // sign from here of how the refresh went.
  service.apply_cached_settings(settings);
}

}  // namespace qor::gui::runtime
