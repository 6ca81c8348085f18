#pragma once

// The runtime's way to the linearization dialogs: the seam implementation
// over the dialogs of this folder, and its installation (at start-up by the
// application shell; tests install it themselves).

#include "gui/runtime/linearization_ui_seam.h"

namespace qor::qtui {

class QtLinearizationUi : public gui::runtime::LinearizationUiSeam {
 public:
  int run_linearization_dialog(std::uintptr_t parent_window, RipSettings& settings, UiLanguage language) override;
  int run_linearization_dialog_with_job(std::uintptr_t parent_window, RipSettings& settings, const JobSettings& job,
                                        UiLanguage language) override;
  bool show_draft_linearization_dialog(std::uintptr_t parent_window, RipSettings& settings, UiLanguage language,
                                       std::optional<JobSettings> job) override;
};

// Puts QtLinearizationUi into the installed runtime seams; the other seams stay.
void install_linearization_ui();

}  // namespace qor::qtui
