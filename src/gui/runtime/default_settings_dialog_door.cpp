/*
 * Answers dialog requests as if the operator had chosen nothing, for a program in which the dialog
 * library is not installed. Each method notes the missing library together with its own name and
 * returns without reading its arguments. Methods with an optional answer go through one helper and
 * those with a bool through another, while the remaining two write the note themselves. The
 * methods do not call one another and need no order of calls.
 */
#include "gui/runtime/settings_dialog_door.h"
#include "gui/runtime/uninstalled_seam.h"

namespace qor::gui::runtime {
namespace {

// Answer appears only in the return type and cannot be deduced, so each caller names it. The
// result is nullopt and not a default-made Answer, which a caller could mistake for values the
// operator had confirmed.
template <typename Answer>
std::optional<Answer> nothing(std::string_view operation) {
  note_not_installed(SeamLibrary::settings_dialogs, operation);
  return std::nullopt;
}

// For the dialogs that answer with a bool: false is the counterpart of the nullopt above.
bool refused(std::string_view operation) {
  note_not_installed(SeamLibrary::settings_dialogs, operation);
  return false;
}

}  // namespace

// The operation text repeats the method's name by hand, here and in the methods below; after a
// rename it must be changed too, or the note names the wrong dialog.
std::optional<qtui::PrinterSettingsDialogResult> DefaultSettingsDialogDoor::run_printer_settings_dialog(
    std::uintptr_t, const qtui::PrinterSettingsDialogRequest&) {
  return nothing<qtui::PrinterSettingsDialogResult>("run_printer_settings_dialog");
}

std::optional<qtui::OutputDialogValues> DefaultSettingsDialogDoor::run_output_dialog(std::uintptr_t,
                                                                                     const OutputDialogRequest&) {
  return nothing<qtui::OutputDialogValues>("run_output_dialog");
}

std::optional<qtui::JobSettingsDialogResult> DefaultSettingsDialogDoor::run_job_settings_dialog(
    std::uintptr_t, const qtui::JobSettingsDialogRequest&) {
  return nothing<qtui::JobSettingsDialogResult>("run_job_settings_dialog");
}

std::optional<FilenameCopiesSettings> DefaultSettingsDialogDoor::run_filename_copies_dialog(
    std::uintptr_t, const FilenameCopiesDialogRequest&) {
  return nothing<FilenameCopiesSettings>("run_filename_copies_dialog");
}

std::optional<LanguageDialogAnswer> DefaultSettingsDialogDoor::run_language_dialog(std::uintptr_t,
                                                                                   const LanguageDialogRequest&) {
  return nothing<LanguageDialogAnswer>("run_language_dialog");
}

std::optional<ImageProcessingSettings> DefaultSettingsDialogDoor::run_image_processing_dialog(
    std::uintptr_t, const ImageProcessingDialogRequest&) {
  return nothing<ImageProcessingSettings>("run_image_processing_dialog");
}

std::optional<HotFolderSettings> DefaultSettingsDialogDoor::run_hot_folder_dialog(std::uintptr_t,
                                                                                  const HotFolderDialogRequest&) {
  return nothing<HotFolderSettings>("run_hot_folder_dialog");
}

std::optional<NestingDialogAnswer> DefaultSettingsDialogDoor::run_nesting_settings_dialog(
    std::uintptr_t, const qtui::NestingDialogValues&) {
  return nothing<NestingDialogAnswer>("run_nesting_settings_dialog");
}

std::optional<RipPerformanceSettings> DefaultSettingsDialogDoor::run_rip_performance_dialog(
    std::uintptr_t, const qtui::PerformanceSettingsDialogRequest&) {
  return nothing<RipPerformanceSettings>("run_rip_performance_dialog");
}

std::optional<SheetAnnotationSettings> DefaultSettingsDialogDoor::run_sheet_labels_dialog(
    std::uintptr_t, const SheetLabelsDialogRequest&) {
  return nothing<SheetAnnotationSettings>("run_sheet_labels_dialog");
}

std::optional<EditSizeDialogAnswer> DefaultSettingsDialogDoor::run_edit_size_dialog(std::uintptr_t,
                                                                                    const EditSizeDialogRequest&) {
  return nothing<EditSizeDialogAnswer>("run_edit_size_dialog");
}

bool DefaultSettingsDialogDoor::run_about_dialog(std::uintptr_t, qtui::UiLanguage) {
  return refused("run_about_dialog");
}

// There is no answer to give back, so neither helper fits and the note is all it does.
void DefaultSettingsDialogDoor::run_whats_new_dialog(std::uintptr_t, qtui::UiLanguage) {
  note_not_installed(SeamLibrary::settings_dialogs, "run_whats_new_dialog");
}

// None of the callbacks is called, so no update step is started from here.
bool DefaultSettingsDialogDoor::run_update_dialog(std::uintptr_t, const UpdateDialogCallbacks&) {
  return refused("run_update_dialog");
}

std::optional<ChannelColorMapOutput> DefaultSettingsDialogDoor::run_channel_color_map_choice(std::uintptr_t,
                                                                                             qtui::UiLanguage) {
  return nothing<ChannelColorMapOutput>("run_channel_color_map_choice");
}

std::optional<std::string> DefaultSettingsDialogDoor::choose_folder(std::uintptr_t, const FolderChoiceRequest&) {
  return nothing<std::string>("choose_folder");
}

// The export commands take this nullopt for a closed dialog and end with a cancelled result, not a
// failed one, so no package is written.
std::optional<std::string> DefaultSettingsDialogDoor::choose_save_file(std::uintptr_t, const FileChoiceRequest&) {
  return nothing<std::string>("choose_save_file");
}

// The import commands likewise stop as cancelled, before a package is read or a settings file is
// touched.
std::optional<std::string> DefaultSettingsDialogDoor::choose_open_file(std::uintptr_t, const FileChoiceRequest&) {
  return nothing<std::string>("choose_open_file");
}

// The work never starts: there is no box whose Cancel it could poll.
ProgressOutcome DefaultSettingsDialogDoor::run_channel_color_map_progress(std::uintptr_t,
                                                                          const ChannelColorMapProgressRequest&,
                                                                          CancellableWork) {
  // Kept in one constant because the note and the message in the outcome must name the same
  // operation.
  constexpr std::string_view operation = "run_channel_color_map_progress";
  note_not_installed(SeamLibrary::settings_dialogs, operation);
  return ProgressOutcome{false, not_installed_message(SeamLibrary::settings_dialogs, operation)};
}

// The function argument is dropped without a call, so a caller must not wait to hear from it; the
// false is the whole answer.
bool DefaultSettingsDialogDoor::run_wizard_chart_print(const WizardChartPrint&,
                                                       const std::function<void(const std::string&)>&) {
  return refused("run_wizard_chart_print");
}

}  // namespace qor::gui::runtime
