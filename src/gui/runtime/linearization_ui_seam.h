#pragma once

// How the runtime reaches the linearization dialogs, which live in a library
// above this one and install their implementation at start-up.

#include "gui/text/ui_language.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

#include <cstdint>
#include <optional>

namespace qor::gui::runtime {

// The dialogs change only the settings they are given (the caller saves
// them); each runs modally over `parent_window`, which is out of use meanwhile.
class LinearizationUiSeam {
 public:
  virtual ~LinearizationUiSeam() = default;
  // The final linearization dialog over the process channels: 0 when applied
  // (written into `settings`), 1 when cancelled, 2 when it could not run.
  virtual int run_linearization_dialog(std::uintptr_t parent_window, RipSettings& settings,
                                       qtui::UiLanguage language) = 0;
  // The same with rows for the job's extra ink channels too.
  virtual int run_linearization_dialog_with_job(std::uintptr_t parent_window, RipSettings& settings,
                                                const JobSettings& job, qtui::UiLanguage language) = 0;
  // The draft dialog: true when a correction was applied (written into
  // `settings`); false when cancelled or when it could not run.
  virtual bool show_draft_linearization_dialog(std::uintptr_t parent_window, RipSettings& settings,
                                               qtui::UiLanguage language, std::optional<JobSettings> job) = 0;
};

// Until the dialogs are installed none can run; each notes itself once per run.
class DefaultLinearizationUiSeam : public LinearizationUiSeam {
 public:
  int run_linearization_dialog(std::uintptr_t parent_window, RipSettings& settings,
                               qtui::UiLanguage language) override;
  int run_linearization_dialog_with_job(std::uintptr_t parent_window, RipSettings& settings, const JobSettings& job,
                                        qtui::UiLanguage language) override;
  bool show_draft_linearization_dialog(std::uintptr_t parent_window, RipSettings& settings,
                                       qtui::UiLanguage language, std::optional<JobSettings> job) override;
};

}  // namespace qor::gui::runtime
