/*
 * Turns each dialog request into a call of the matching dialog function and its outcome into a
 * return value. Launchers that hand back data return it only when that function reports true and
 * otherwise return an empty optional, so a cancelled edit never reaches the caller; the about and
 * update launchers return a plain bool. Nothing is stored here. install_settings_dialogs() makes
 * these launchers reachable by placing an instance in the runtime seams.
 */
#include "gui/qtui/dialogs/settings_dialog_launchers.h"

#include "gui/common/file_dialogs.h"
#include "gui/qtui/dialogs/about_dialog.h"
#include "gui/qtui/dialogs/edit_size_dialog.h"
#include "gui/qtui/dialogs/filename_copies_dialog.h"
#include "gui/qtui/dialogs/job_settings_dialog.h"
#include "gui/qtui/dialogs/language_dialog.h"
#include "gui/qtui/dialogs/output_dialog.h"
#include "gui/qtui/dialogs/printer_settings_dialog.h"
#include "gui/qtui/dialogs/sheet_labels_dialog.h"
#include "gui/qtui/dialogs/update_dialog.h"
#include "gui/runtime/runtime_seams.h"

#include <memory>
#include <utility>

namespace qor::qtui {

std::optional<PrinterSettingsDialogResult> QtSettingsDialogs::run_printer_settings_dialog(
    std::uintptr_t, const PrinterSettingsDialogRequest& request) {
  PrinterSettingsDialogResult result;
  // The qtui:: prefix is needed: inside this method the plain name finds the member of the same
  // name first, and lookup stops there. The same holds for the other prefixed calls whose function
  // shares its launcher's name.
  if (!qtui::run_printer_settings_dialog(request, result)) return std::nullopt;
  return result;
}

std::optional<OutputDialogValues> QtSettingsDialogs::run_output_dialog(
    std::uintptr_t parent, const gui::runtime::OutputDialogRequest& request) {
  OutputDialogValues edited;
  // The parent handle is passed on here, as in the other launchers that call a _for_window
  // function.
  if (!run_output_dialog_for_window(parent, request.values, request.language, edited)) return std::nullopt;
  return edited;
}

std::optional<JobSettingsDialogResult> QtSettingsDialogs::run_job_settings_dialog(
    std::uintptr_t parent, const JobSettingsDialogRequest& request) {
  JobSettingsDialogResult result;
  if (!run_job_settings_dialog_for_window(parent, request, result)) return std::nullopt;
  return result;
}

std::optional<FilenameCopiesSettings> QtSettingsDialogs::run_filename_copies_dialog(
    std::uintptr_t, const gui::runtime::FilenameCopiesDialogRequest& request) {
  FilenameCopiesSettings edited;
  if (!qtui::run_filename_copies_dialog(request.settings, request.language, edited)) return std::nullopt;
  return edited;
}

std::optional<gui::runtime::LanguageDialogAnswer> QtSettingsDialogs::run_language_dialog(
    std::uintptr_t, const gui::runtime::LanguageDialogRequest& request) {
  // Seeded with the stored language and units, so either one that the dialog leaves untouched
  // comes back unchanged.
  gui::runtime::LanguageDialogAnswer chosen{request.stored, request.stored_units};
  // text_language is passed apart from the stored language, so the dialog's own texts need not
  // follow the stored choice.
  if (!qtui::run_language_dialog(request.stored, request.stored_units, request.text_language, chosen.language,
                                 chosen.units)) {
    return std::nullopt;
  }
  return chosen;
}

std::optional<SheetAnnotationSettings> QtSettingsDialogs::run_sheet_labels_dialog(
    std::uintptr_t, const gui::runtime::SheetLabelsDialogRequest& request) {
  SheetAnnotationSettings edited;
  // Units are passed only as an input; the result carries just the annotation settings.
  if (!qtui::run_sheet_labels_dialog(request.settings, request.language, request.units, edited)) return std::nullopt;
  return edited;
}

std::optional<gui::runtime::EditSizeDialogAnswer> QtSettingsDialogs::run_edit_size_dialog(
    std::uintptr_t parent, const gui::runtime::EditSizeDialogRequest& request) {
  gui::runtime::EditSizeDialogAnswer answer;
  if (!qtui::run_edit_size_dialog_for_window(parent, request, answer)) return std::nullopt;
  return answer;
}

bool QtSettingsDialogs::run_about_dialog(std::uintptr_t, UiLanguage language) {
  // The dialog function returns a number: 0 becomes true and any other value false.
  return show_about_dialog(language) == 0;
}

bool QtSettingsDialogs::run_update_dialog(std::uintptr_t parent, const gui::runtime::UpdateDialogCallbacks& callbacks) {
  return qtui::run_update_dialog_for_window(static_cast<NativeWindowHandle>(parent), callbacks);
}

std::optional<std::string> QtSettingsDialogs::choose_folder(std::uintptr_t parent,
                                                            const gui::runtime::FolderChoiceRequest& request) {
  std::string folder;
  // title belongs to the request, which outlives this call, so the pointer from c_str() stays
  // valid while the dialog runs.
  if (!qtui::choose_folder(parent, request.title.c_str(), request.start_folder, folder)) return std::nullopt;
  return folder;
}

std::optional<std::string> QtSettingsDialogs::choose_save_file(std::uintptr_t parent,
                                                               const gui::runtime::FileChoiceRequest& request) {
  std::string path;
  // Saving also passes a default extension and a default name, which the open variant below does
  // not use.
  if (!qtui::choose_save_file(parent, request.title.c_str(), request.filters, request.default_extension.c_str(),
                              request.default_name.c_str(), path)) {
    return std::nullopt;
  }
  return path;
}

std::optional<std::string> QtSettingsDialogs::choose_open_file(std::uintptr_t parent,
                                                               const gui::runtime::FileChoiceRequest& request) {
  std::string path;
  if (!qtui::choose_open_file(parent, request.title.c_str(), request.filters, path)) return std::nullopt;
  return path;
}

void install_settings_dialogs() {
  // Works on a copy of the installed seams and replaces one member, so the other seams survive
  // when the whole set is installed again.
  gui::runtime::RuntimeSeams seams = gui::runtime::runtime_seams();
  // Each call creates a fresh door whose autotune_runner is empty; a runner set on an earlier door
  // is not carried over.
  seams.settings_dialog_door = std::make_shared<QtSettingsDialogs>();
  gui::runtime::install_runtime_seams(std::move(seams));
}

}  // namespace qor::qtui
