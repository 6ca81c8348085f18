/*
 * Answers for the linearization wizard while it is not installed: it notes the call, drops the
 * session and callbacks unused and returns false.
 */
#include "gui/runtime/linearization_wizard_seam.h"

#include "gui/runtime/uninstalled_seam.h"

namespace qor::gui::runtime {

bool DefaultLinearizationWizardSeam::run_linearization_wizard(std::uintptr_t, LinearizationWizardSession,
                                                              LinearizationWizardCallbacks, qtui::UiLanguage) {
  note_not_installed(SeamLibrary::linearization_ui, "run_linearization_wizard");
  return false;
}

}  // namespace qor::gui::runtime
