// The service's settings dialog commands: each runs the runtime's own
// SettingsDialogCommands over the door this service was built with. Until the
// program installs the dialogs a command does not run at all: it answers that
// the settings dialogs library was not installed, rather than passing for a
// dialog the operator cancelled.

#include "gui/runtime/settings_dialog_calls.h"

#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_seams.h"
#include "gui/runtime/settings_dialog_commands.h"
#include "gui/runtime/uninstalled_seam.h"

#include <string_view>
#include <type_traits>

namespace qor::gui::runtime {
namespace {

// Args is deduced from the member pointer alone. type_identity_t keeps the trailing arguments out
// of deduction: passing a context by itself would deduce a plain UiWindowContext, which conflicts
// with the const reference in the command's signature, and the call would not compile. With Args
// taken from the signature, a const reference stays one and nothing is copied on the way to the
// command. The operation text is used for the not-installed answer and nowhere else.
template <typename... Args>
qtui::CommandResult run_dialog_command(RuntimeAreas& areas, std::string_view operation,
                                       qtui::CommandResult (SettingsDialogCommands::*command)(RuntimeAreas&,
                                                                                              Args...),
                                       std::type_identity_t<Args>... args) {
  // The pointer is dereferenced without a check, so the seams must hold a door at all times, the
  // default one included.
  SettingsDialogDoor& door = *areas.seams().settings_dialog_door;
  // The default door marks the state before installation. The test goes by type, so a door class
  // derived from DefaultSettingsDialogDoor also counts as not installed; a real door has to derive
  // from the common interface instead.
  if (dynamic_cast<DefaultSettingsDialogDoor*>(&door) != nullptr) {
    return not_installed_result(SeamLibrary::settings_dialogs, operation);
  }
  // The command object lives on this stack frame for one call and works on the door by reference.
  // Nothing it holds carries over to the next command, and the door must not be replaced while a
  // dialog is open.
  SettingsDialogCommands commands(door);
  // Cancelled, failed and succeeded answers come back unchanged from the command; this layer adds
  // just the not-installed one.
  return (commands.*command)(areas, args...);
}

}  // namespace

// The text and the member name are written separately and nothing ties them together at compile
// time, so a rename must change both here and in the functions below, or the not-installed answer
// names the wrong operation.
qtui::CommandResult show_draft_linearization_with_result(RuntimeAreas& areas,
                                                         const qtui::UiWindowContext& context) {
  return run_dialog_command(areas, "show_draft_linearization_with_result",
                            &SettingsDialogCommands::show_draft_linearization_with_result, context);
}

qtui::CommandResult show_linearization_with_result(RuntimeAreas& areas,
                                                   const qtui::UiWindowContext& context) {
  return run_dialog_command(areas, "show_linearization_with_result",
                            &SettingsDialogCommands::show_linearization_with_result, context);
}

qtui::CommandResult show_linearization_wizard_with_result(RuntimeAreas& areas,
                                                          const qtui::UiWindowContext& context) {
  return run_dialog_command(areas, "show_linearization_wizard_with_result",
                            &SettingsDialogCommands::show_linearization_wizard_with_result, context);
}

// One result stands for two files, the RIP settings and the hot folder settings: success means
// that both were written.
qtui::CommandResult show_nesting_settings_with_result(RuntimeAreas& areas,
                                                      const qtui::UiWindowContext& context) {
  return run_dialog_command(areas, "show_nesting_settings_with_result",
                            &SettingsDialogCommands::show_nesting_settings_with_result, context);
}

qtui::CommandResult show_default_job_settings_with_result(RuntimeAreas& areas,
                                                          const qtui::UiWindowContext& context) {
  return run_dialog_command(areas, "show_default_job_settings_with_result",
                            &SettingsDialogCommands::show_default_job_settings_with_result, context);
}

// May go on to print the channel color map after the save, in which case the result returned is
// that of the printing and not of the save.
qtui::CommandResult show_printer_settings_with_result(RuntimeAreas& areas,
                                                      const qtui::UiWindowContext& context) {
  return run_dialog_command(areas, "show_printer_settings_with_result",
                            &SettingsDialogCommands::show_printer_settings_with_result, context);
}

qtui::CommandResult show_image_processing_with_result(RuntimeAreas& areas,
                                                      const qtui::UiWindowContext& context) {
  return run_dialog_command(areas, "show_image_processing_with_result",
                            &SettingsDialogCommands::show_image_processing_with_result, context);
}

qtui::CommandResult show_filename_copies_with_result(RuntimeAreas& areas,
                                                     const qtui::UiWindowContext& context) {
  return run_dialog_command(areas, "show_filename_copies_with_result",
                            &SettingsDialogCommands::show_filename_copies_with_result, context);
}

qtui::CommandResult show_sheet_labels_with_result(RuntimeAreas& areas,
                                                  const qtui::UiWindowContext& context) {
  return run_dialog_command(areas, "show_sheet_labels_with_result",
                            &SettingsDialogCommands::show_sheet_labels_with_result, context);
}

qtui::CommandResult show_rip_performance_with_result(RuntimeAreas& areas,
                                                     const qtui::UiWindowContext& context) {
  return run_dialog_command(areas, "show_rip_performance_with_result",
                            &SettingsDialogCommands::show_rip_performance_with_result, context);
}

// The dialog is handed operations built from these areas, so runtime state may have changed while
// it was open even when the result is a cancel.
qtui::CommandResult show_hot_folder_with_result(RuntimeAreas& areas,
                                                const qtui::UiWindowContext& context) {
  return run_dialog_command(areas, "show_hot_folder_with_result",
                            &SettingsDialogCommands::show_hot_folder_with_result, context);
}

qtui::CommandResult show_output_settings_with_result(RuntimeAreas& areas,
                                                     const qtui::UiWindowContext& context) {
  return run_dialog_command(areas, "show_output_settings_with_result",
                            &SettingsDialogCommands::show_output_settings_with_result, context);
}

qtui::CommandResult export_linearization(RuntimeAreas& areas, const qtui::UiWindowContext& context) {
  return run_dialog_command(areas, "export_linearization", &SettingsDialogCommands::export_linearization, context);
}

qtui::CommandResult import_linearization(RuntimeAreas& areas, const qtui::UiWindowContext& context) {
  return run_dialog_command(areas, "import_linearization", &SettingsDialogCommands::import_linearization, context);
}

qtui::CommandResult export_color_config(RuntimeAreas& areas, const qtui::UiWindowContext& context) {
  return run_dialog_command(areas, "export_color_config", &SettingsDialogCommands::export_color_config, context);
}

qtui::CommandResult import_color_config_command(RuntimeAreas& areas,
                                                const qtui::UiWindowContext& context) {
  return run_dialog_command(areas, "import_color_config_command",
                            &SettingsDialogCommands::import_color_config_command, context);
}

qtui::CommandResult offer_bundled_color_config(RuntimeAreas& areas, const qtui::UiWindowContext& context) {
  return run_dialog_command(areas, "offer_bundled_color_config", &SettingsDialogCommands::offer_bundled_color_config,
                            context);
}

// The door is checked before the request is looked at, so until the dialogs are installed even an
// unsupported menu command gets the not-installed answer instead of the unhandled one.
qtui::CommandResult handle_app_menu_command(RuntimeAreas& areas,
                                            const qtui::MainWindowCommandRequest& request,
                                            const qtui::UiWindowContext& context) {
  return run_dialog_command(areas, "handle_app_menu_command", &SettingsDialogCommands::handle_app_menu_command,
                            request, context);
}

// row_id is passed on by reference and read again after the dialog closes, when the override is
// stored or erased. The caller's string must therefore stay alive and unchanged for the whole
// call; a reference into a row that could go away meanwhile will not do.
qtui::CommandResult show_job_settings_for_row_with_result(RuntimeAreas& areas, const std::string& row_id,
                                                          const qtui::UiWindowContext& context) {
  return run_dialog_command(areas, "show_job_settings_for_row_with_result",
                            &SettingsDialogCommands::show_job_settings_for_row_with_result, row_id, context);
}

}  // namespace qor::gui::runtime
