#pragma once

// The settings dialog commands: each reads the settings afresh, runs its
// dialog through the door, saves only after OK, refreshes what the change
// touches and answers with its "product_gui_runtime." key. They are the
// runtime's own code: the service runs them over the door it was built with
// (settings_dialog_calls.cpp). UI thread only.

#include "gui/runtime/command_result.h"
#include "gui/runtime/settings_dialog_door.h"
#include "gui/runtime/ui_window_context.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

#include <string>

namespace qor::gui::runtime {

class RuntimeAreas;

class SettingsDialogCommands {
 public:
  // The door must outlive the commands.
  explicit SettingsDialogCommands(SettingsDialogDoor& door) : door_(door) {}

  // settings_dialog_commands.cpp
  qtui::CommandResult show_printer_settings_with_result(RuntimeAreas& areas,
                                                        const qtui::UiWindowContext& context);
  qtui::CommandResult show_output_settings_with_result(RuntimeAreas& areas,
                                                       const qtui::UiWindowContext& context);
  qtui::CommandResult show_default_job_settings_with_result(RuntimeAreas& areas,
                                                            const qtui::UiWindowContext& context);
  qtui::CommandResult show_job_settings_for_row_with_result(RuntimeAreas& areas, const std::string& row_id,
                                                            const qtui::UiWindowContext& context);
  qtui::CommandResult show_filename_copies_with_result(RuntimeAreas& areas,
                                                       const qtui::UiWindowContext& context);
  qtui::CommandResult show_image_processing_with_result(RuntimeAreas& areas,
                                                        const qtui::UiWindowContext& context);
  qtui::CommandResult show_hot_folder_with_result(RuntimeAreas& areas,
                                                  const qtui::UiWindowContext& context);
  qtui::CommandResult show_nesting_settings_with_result(RuntimeAreas& areas,
                                                        const qtui::UiWindowContext& context);
  qtui::CommandResult show_rip_performance_with_result(RuntimeAreas& areas,
                                                       const qtui::UiWindowContext& context);
  qtui::CommandResult show_sheet_labels_with_result(RuntimeAreas& areas,
                                                    const qtui::UiWindowContext& context);
  // Language, What's New and About go to their dialogs; anything else is
  // unsupported.
  qtui::CommandResult handle_app_menu_command(RuntimeAreas& areas,
                                              const qtui::MainWindowCommandRequest& request,
                                              const qtui::UiWindowContext& context);
  qtui::CommandResult show_language_with_result(RuntimeAreas& areas, const qtui::UiWindowContext& context);
  // Always "product_gui_runtime.whats_new_dialog".
  qtui::CommandResult show_whats_new_with_result(RuntimeAreas& areas,
                                                 const qtui::UiWindowContext& context);

  // channel_color_map_command.cpp: asks save, send or cancel, then renders
  // the chart and delivers it while a progress box with a Cancel button
  // shows; Cancel answers "product_gui_runtime.channel_color_map_cancelled".
  qtui::CommandResult print_channel_color_map(RuntimeAreas& areas, const qtui::UiWindowContext& context,
                                              const RipSettings& settings, const JobSettings& job_settings);

  // color_package_commands.cpp
  qtui::CommandResult export_color_config(RuntimeAreas& areas,
                                          const qtui::UiWindowContext& context);
  qtui::CommandResult import_color_config_command(RuntimeAreas& areas,
                                                  const qtui::UiWindowContext& context);
  qtui::CommandResult export_linearization(RuntimeAreas& areas,
                                           const qtui::UiWindowContext& context);
  qtui::CommandResult import_linearization(RuntimeAreas& areas,
                                           const qtui::UiWindowContext& context);
  // The one-time first-launch offer of the colour configurations installed
  // with the program; the answer file ends every later offer.
  qtui::CommandResult offer_bundled_color_config(RuntimeAreas& areas,
                                                 const qtui::UiWindowContext& context);

  // linearization_commands.cpp: the dialogs and the wizard through the
  // runtime's linearization seams, saving what was applied.
  qtui::CommandResult show_draft_linearization_with_result(RuntimeAreas& areas,
                                                           const qtui::UiWindowContext& context);
  qtui::CommandResult show_linearization_with_result(RuntimeAreas& areas,
                                                     const qtui::UiWindowContext& context);
  qtui::CommandResult show_linearization_wizard_with_result(RuntimeAreas& areas,
                                                            const qtui::UiWindowContext& context);

 private:
  SettingsDialogDoor& door_;
};

// The colour-config import that both Import Color Config and the first-launch
// offer run: read the package, save the job, ICC and application settings
// together (all three or none), hand the settings to the runtime and rebuild
// the preview. The caller's key and message on success,
// "product_gui_runtime.import_color_config_failed" with the reader's error
// when the package cannot be read, "product_gui_runtime.import_color_config_save_failed"
// when a save fails (the files saved before it are put back as they were).
qtui::CommandResult import_color_config_file(RuntimeAreas& areas, const std::string& path,
                                             const std::string& success_message, const std::string& success_key);

}  // namespace qor::gui::runtime
