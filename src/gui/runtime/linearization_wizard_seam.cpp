#include "gui/runtime/linearization_wizard_seam.h"

#include "gui/runtime/not_built.h"

namespace qor::gui::runtime {

bool DefaultLinearizationWizardSeam::run_linearization_wizard(std::uintptr_t, LinearizationWizardSession,
                                                              LinearizationWizardCallbacks, qtui::UiLanguage) {
  note_not_built("run_linearization_wizard");
  return false;
}

}  // namespace qor::gui::runtime
