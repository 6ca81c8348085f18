/*
 * Answers for the linearization dialogs while none is installed: each method notes its own name as
 * not installed, leaves the settings untouched and returns its could-not-run value.
 */
#include "gui/runtime/linearization_ui_seam.h"

#include "gui/runtime/uninstalled_seam.h"

namespace qor::gui::runtime {

int DefaultLinearizationUiSeam::run_linearization_dialog(std::uintptr_t, RipSettings&, qtui::UiLanguage) {
  note_not_installed(SeamLibrary::linearization_ui, "run_linearization_dialog");
  return 2;
}

int DefaultLinearizationUiSeam::run_linearization_dialog_with_job(std::uintptr_t, RipSettings&, const JobSettings&,
                                                                  qtui::UiLanguage) {
  note_not_installed(SeamLibrary::linearization_ui, "run_linearization_dialog_with_job");
  return 2;
}

// False also stands for a cancel, so a caller that must tell the two apart has to check the seam's
// type before calling.
bool DefaultLinearizationUiSeam::show_draft_linearization_dialog(std::uintptr_t, RipSettings&, qtui::UiLanguage,
                                                                 std::optional<JobSettings>) {
  note_not_installed(SeamLibrary::linearization_ui, "show_draft_linearization_dialog");
  return false;
}

}  // namespace qor::gui::runtime
