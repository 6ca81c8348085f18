#pragma once

// The Qt dialogs behind the settings dialog commands' door, installed at
// start-up as the runtime's settings-dialog door: each dialog runs modally
// over the main window with the request it is given and answers what the
// operator chose; the runtime's commands save and apply it. UI thread only.

#include "gui/qtui/dialogs/autotune_runner.h"
#include "gui/runtime/settings_dialog_door.h"

namespace qor::qtui {

class QtSettingsDialogs final : public gui::runtime::SettingsDialogDoor {
 public:
  // settings_dialog_launchers.cpp
  std::optional<PrinterSettingsDialogResult> run_printer_settings_dialog(
      std::uintptr_t parent, const PrinterSettingsDialogRequest& request) override;
  std::optional<OutputDialogValues> run_output_dialog(std::uintptr_t parent,
                                                      const gui::runtime::OutputDialogRequest& request) override;
  std::optional<JobSettingsDialogResult> run_job_settings_dialog(std::uintptr_t parent,
                                                                 const JobSettingsDialogRequest& request) override;
  std::optional<FilenameCopiesSettings> run_filename_copies_dialog(
      std::uintptr_t parent, const gui::runtime::FilenameCopiesDialogRequest& request) override;
  std::optional<gui::runtime::LanguageDialogAnswer> run_language_dialog(
      std::uintptr_t parent, const gui::runtime::LanguageDialogRequest& request) override;
  std::optional<SheetAnnotationSettings> run_sheet_labels_dialog(
      std::uintptr_t parent, const gui::runtime::SheetLabelsDialogRequest& request) override;
  std::optional<gui::runtime::EditSizeDialogAnswer> run_edit_size_dialog(
      std::uintptr_t parent, const gui::runtime::EditSizeDialogRequest& request) override;
  bool run_about_dialog(std::uintptr_t parent, UiLanguage language) override;
  // whats_new_command.cpp
  void run_whats_new_dialog(std::uintptr_t parent, UiLanguage language) override;
  // The Update dialog (update_dialog.cpp) for the runtime's update client.
  bool run_update_dialog(std::uintptr_t parent, const gui::runtime::UpdateDialogCallbacks& callbacks) override;
  std::optional<std::string> choose_folder(std::uintptr_t parent,
                                           const gui::runtime::FolderChoiceRequest& request) override;
  std::optional<std::string> choose_save_file(std::uintptr_t parent,
                                              const gui::runtime::FileChoiceRequest& request) override;
  std::optional<std::string> choose_open_file(std::uintptr_t parent,
                                              const gui::runtime::FileChoiceRequest& request) override;

  // processing_dialog_launchers.cpp: the hot-folder, nesting,
  // image-processing and performance dialogs.
  std::optional<ImageProcessingSettings> run_image_processing_dialog(
      std::uintptr_t parent, const gui::runtime::ImageProcessingDialogRequest& request) override;
  std::optional<HotFolderSettings> run_hot_folder_dialog(std::uintptr_t parent,
                                                         const gui::runtime::HotFolderDialogRequest& request) override;
  std::optional<gui::runtime::NestingDialogAnswer> run_nesting_settings_dialog(
      std::uintptr_t parent, const NestingDialogValues& request) override;
  std::optional<RipPerformanceSettings> run_rip_performance_dialog(
      std::uintptr_t parent, const PerformanceSettingsDialogRequest& request) override;

  // channel_color_map_print.cpp
  std::optional<gui::runtime::ChannelColorMapOutput> run_channel_color_map_choice(std::uintptr_t parent,
                                                                                  UiLanguage language) override;
  gui::runtime::ProgressOutcome run_channel_color_map_progress(
      std::uintptr_t parent, const gui::runtime::ChannelColorMapProgressRequest& request,
      gui::runtime::CancellableWork work) override;

  // linearization_commands.cpp
  bool run_wizard_chart_print(const gui::runtime::WizardChartPrint& print,
                              const std::function<void(const std::string&)>& status) override;

  // What the performance dialog's autotune runs; empty: the benchmark runner.
  AutotuneRunner autotune_runner;
};

// Puts QtSettingsDialogs into the installed runtime seams as the settings
// dialogs' door (for the services built afterwards).
void install_settings_dialogs();

}  // namespace qor::qtui
