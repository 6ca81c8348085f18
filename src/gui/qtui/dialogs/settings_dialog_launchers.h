#pragma once

// The launchers of the settings dialogs, installed at start-up as the
// runtime's settings-dialogs seam: each reads the settings afresh, runs its
// dialog modally over the main window, saves only after OK, refreshes the
// runtime's cached settings and answers with its "product_gui_runtime." key.
// The commands whose dialogs are not in this build keep the seam's answer.

#include "gui/qtui/dialogs/autotune_runner.h"
#include "gui/runtime/settings_dialogs_seam.h"

namespace qor::qtui {

class QtSettingsDialogs : public gui::runtime::DefaultSettingsDialogsSeam {
 public:
  using Service = gui::runtime::ProductQtRuntimeService;

  CommandResult show_default_job_settings_with_result(Service& service, const UiWindowContext& context) override;
  CommandResult show_printer_settings_with_result(Service& service, const UiWindowContext& context) override;
  CommandResult show_output_settings_with_result(Service& service, const UiWindowContext& context) override;
  bool run_edit_size_dialog_for_window(std::uintptr_t parent_window, const gui::runtime::EditSizeDialogRequest& request,
                                       gui::runtime::EditSizeDialogAnswer& answer) override;
  CommandResult show_job_settings_for_row_with_result(Service& service, const std::string& row_id,
                                                      const UiWindowContext& context) override;
  CommandResult show_filename_copies_with_result(Service& service, const UiWindowContext& context) override;
  // Language, What's New and About go to their dialogs; anything else is
  // unsupported.
  CommandResult handle_app_menu_command(Service& service, const MainWindowCommandRequest& request,
                                        const UiWindowContext& context) override;
  CommandResult show_language_with_result(Service& service, const UiWindowContext& context);

  // The hot-folder, nesting, image-processing and performance commands
  // (processing_dialog_launchers.cpp).
  CommandResult show_hot_folder_with_result(Service& service, const UiWindowContext& context) override;
  CommandResult show_nesting_settings_with_result(Service& service, const UiWindowContext& context) override;
  CommandResult show_image_processing_with_result(Service& service, const UiWindowContext& context) override;
  CommandResult show_rip_performance_with_result(Service& service, const UiWindowContext& context) override;

  // What the performance dialog's autotune runs; empty: the benchmark runner.
  AutotuneRunner autotune_runner;

  // The Update dialog (update_dialog.cpp) for the runtime's update client.
  bool run_update_dialog_for_window(std::uintptr_t owner_window,
                                    const gui::runtime::UpdateDialogCallbacks& callbacks) override;
  // sheet_labels_command.cpp
  CommandResult show_sheet_labels_with_result(Service& service, const UiWindowContext& context) override;
  // color_package_commands.cpp
  CommandResult export_color_config(Service& service, const UiWindowContext& context) override;
  CommandResult import_color_config_command(Service& service, const UiWindowContext& context) override;
  CommandResult export_linearization(Service& service, const UiWindowContext& context) override;
  CommandResult import_linearization(Service& service, const UiWindowContext& context) override;
  // first_launch_offer.cpp
  CommandResult offer_bundled_color_config(Service& service, const UiWindowContext& context) override;
  // linearization_commands.cpp: the dialogs and the wizard through the
  // runtime's linearization seams.
  CommandResult show_draft_linearization_with_result(Service& service, const UiWindowContext& context) override;
  CommandResult show_linearization_with_result(Service& service, const UiWindowContext& context) override;
  CommandResult show_linearization_wizard_with_result(Service& service, const UiWindowContext& context) override;
};

// Puts QtSettingsDialogs into the installed runtime seams (for the services
// built afterwards).
void install_settings_dialogs();

}  // namespace qor::qtui
