#pragma once

// The settings dialogs' commands on the runtime's areas: each runs the
// runtime's own SettingsDialogCommands over the door the service was built
// with; until the program installs the dialogs a command answers that the
// settings dialogs library was not installed. UI thread only.

#include "gui/runtime/command_result.h"
#include "gui/runtime/ui_window_context.h"

#include <cstdint>
#include <string>

namespace qor::gui::runtime {

class RuntimeAreas;
struct EditSizeDialogRequest;
struct EditSizeDialogAnswer;

// The Edit Size dialog through the settings dialogs' door: false when it
// cannot run, else true with the operator's answer (runtime_seam_forwards.cpp).
bool run_edit_size_dialog_for_window(RuntimeAreas& areas, std::uintptr_t parent_window,
                                     const EditSizeDialogRequest& request, EditSizeDialogAnswer& answer);
// The settings dialogs' commands (settings_dialog_calls.cpp), run over the
// installed door; without one each names the missing library.
qtui::CommandResult show_draft_linearization_with_result(RuntimeAreas& areas,
                                                         const qtui::UiWindowContext& context);
qtui::CommandResult show_linearization_with_result(RuntimeAreas& areas,
                                                   const qtui::UiWindowContext& context);
qtui::CommandResult show_linearization_wizard_with_result(RuntimeAreas& areas,
                                                          const qtui::UiWindowContext& context);
qtui::CommandResult show_nesting_settings_with_result(RuntimeAreas& areas,
                                                      const qtui::UiWindowContext& context);
qtui::CommandResult show_default_job_settings_with_result(RuntimeAreas& areas,
                                                          const qtui::UiWindowContext& context);
qtui::CommandResult show_printer_settings_with_result(RuntimeAreas& areas,
                                                      const qtui::UiWindowContext& context);
qtui::CommandResult show_image_processing_with_result(RuntimeAreas& areas,
                                                      const qtui::UiWindowContext& context);
qtui::CommandResult show_filename_copies_with_result(RuntimeAreas& areas,
                                                     const qtui::UiWindowContext& context);
qtui::CommandResult show_sheet_labels_with_result(RuntimeAreas& areas,
                                                  const qtui::UiWindowContext& context);
qtui::CommandResult show_rip_performance_with_result(RuntimeAreas& areas,
                                                     const qtui::UiWindowContext& context);
qtui::CommandResult show_hot_folder_with_result(RuntimeAreas& areas, const qtui::UiWindowContext& context);
qtui::CommandResult show_output_settings_with_result(RuntimeAreas& areas,
                                                     const qtui::UiWindowContext& context);
qtui::CommandResult export_linearization(RuntimeAreas& areas, const qtui::UiWindowContext& context);
qtui::CommandResult import_linearization(RuntimeAreas& areas, const qtui::UiWindowContext& context);
qtui::CommandResult export_color_config(RuntimeAreas& areas, const qtui::UiWindowContext& context);
qtui::CommandResult import_color_config_command(RuntimeAreas& areas, const qtui::UiWindowContext& context);
qtui::CommandResult offer_bundled_color_config(RuntimeAreas& areas, const qtui::UiWindowContext& context);
qtui::CommandResult handle_app_menu_command(RuntimeAreas& areas,
                                            const qtui::MainWindowCommandRequest& request,
                                            const qtui::UiWindowContext& context);
qtui::CommandResult show_job_settings_for_row_with_result(RuntimeAreas& areas, const std::string& row_id,
                                                          const qtui::UiWindowContext& context);

}  // namespace qor::gui::runtime
