#pragma once

// The runtime's way to the linearization dialogs and the wizard: the seam
// implementations over the windows of this folder, and their installation (at
// start-up by the application shell; tests install them themselves).

#include "gui/runtime/linearization_ui_seam.h"
#include "gui/runtime/linearization_wizard_seam.h"

namespace qor::qtui {

class QtLinearizationUi : public gui::runtime::LinearizationUiSeam {
 public:
  int run_linearization_dialog(std::uintptr_t parent_window, RipSettings& settings, UiLanguage language) override;
  int run_linearization_dialog_with_job(std::uintptr_t parent_window, RipSettings& settings, const JobSettings& job,
                                        UiLanguage language) override;
  bool show_draft_linearization_dialog(std::uintptr_t parent_window, RipSettings& settings, UiLanguage language,
                                       std::optional<JobSettings> job) override;
};

// The four-step wizard (linearization_wizard_dialog.h).
class QtLinearizationWizard : public gui::runtime::LinearizationWizardSeam {
 public:
  bool run_linearization_wizard(std::uintptr_t native_window, LinearizationWizardSession session,
                                gui::runtime::LinearizationWizardCallbacks callbacks, UiLanguage language) override;
};

// Puts QtLinearizationUi and QtLinearizationWizard into the installed runtime
// seams; the other seams stay.
void install_linearization_ui();

}  // namespace qor::qtui
