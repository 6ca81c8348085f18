#pragma once

// How the runtime reaches the linearization dialogs, which live in a library
// above this one and install their implementation at start-up.

#include "gui/text/ui_language.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

#include <cstdint>

namespace qor::gui::runtime {

class LinearizationUiSeam {
 public:
  virtual ~LinearizationUiSeam() = default;
  // The final linearization dialog, modal over `parent_window`: 0 when it
  // completed, 2 when it could not run.
  virtual int run_linearization_dialog(std::uintptr_t parent_window, const RipSettings& settings,
                                       qtui::UiLanguage language) = 0;
  // The draft dialog: whether it completed; false when it could not run.
  virtual bool show_draft_linearization_dialog(std::uintptr_t parent_window, const RipSettings& settings,
                                               qtui::UiLanguage language, const JobSettingsOverride& job_override) = 0;
};

// Until the dialogs are installed neither can run; each notes itself once per run.
class DefaultLinearizationUiSeam : public LinearizationUiSeam {
 public:
  int run_linearization_dialog(std::uintptr_t parent_window, const RipSettings& settings,
                               qtui::UiLanguage language) override;
  bool show_draft_linearization_dialog(std::uintptr_t parent_window, const RipSettings& settings,
                                       qtui::UiLanguage language, const JobSettingsOverride& job_override) override;
};

}  // namespace qor::gui::runtime
