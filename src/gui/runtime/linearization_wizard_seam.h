#pragma once

// How the runtime reaches the four-step linearization wizard, a window of
// the linearization user interface that installs itself at start-up like
// the dialogs (linearization_ui_seam.h). The wizard reaches the runtime back
// only through its callbacks.

#include "color/linearization_wizard.h"
#include "gui/runtime/runtime_callbacks.h"
#include "gui/text/ui_language.h"

#include <cstdint>

namespace qor::gui::runtime {

class LinearizationWizardSeam {
 public:
  virtual ~LinearizationWizardSeam() = default;
  // The wizard, a window without parent that owns the session while it runs:
  // true when it ended accepted; false at once without an application object.
  virtual bool run_linearization_wizard(std::uintptr_t native_window, LinearizationWizardSession session,
                                        LinearizationWizardCallbacks callbacks, qtui::UiLanguage language) = 0;
};

// Until the wizard is installed it cannot run; it notes itself once per run.
class DefaultLinearizationWizardSeam : public LinearizationWizardSeam {
 public:
  bool run_linearization_wizard(std::uintptr_t native_window, LinearizationWizardSession session,
                                LinearizationWizardCallbacks callbacks, qtui::UiLanguage language) override;
};

}  // namespace qor::gui::runtime
