/*
 * Connects the runtime's two linearization seams to the Qt windows of this folder. Each seam
 * method passes its arguments on to the free function of the same name in qtui and returns that
 * function's result unchanged. The seams answer with these windows once install_linearization_ui
 * has run.
 */
#include "gui/qtui/linearization/linearization_ui.h"

#include "gui/qtui/linearization/draft_linearization_dialog.h"
#include "gui/qtui/linearization/linearization_dialog.h"
#include "gui/qtui/linearization/linearization_wizard_dialog.h"
#include "gui/runtime/runtime_seams.h"

#include <memory>
#include <utility>

namespace qor::qtui {

int QtLinearizationUi::run_linearization_dialog(std::uintptr_t parent_window, RipSettings& settings,
                                                UiLanguage language) {
  // The qualifier is needed: inside the class the bare name finds this member first, and the call
  // would recurse without end. The same holds for the forwards below.
  return qtui::run_linearization_dialog(parent_window, settings, language);
}

int QtLinearizationUi::run_linearization_dialog_with_job(std::uintptr_t parent_window, RipSettings& settings,
                                                         const JobSettings& job, UiLanguage language) {
  return qtui::run_linearization_dialog_with_job(parent_window, settings, job, language);
}

bool QtLinearizationUi::show_draft_linearization_dialog(std::uintptr_t parent_window, RipSettings& settings,
                                                        UiLanguage language, std::optional<JobSettings> job) {
  return qtui::show_draft_linearization_dialog(parent_window, settings, language, std::move(job));
}

bool QtLinearizationWizard::run_linearization_wizard(std::uintptr_t native_window, LinearizationWizardSession session,
                                                     gui::runtime::LinearizationWizardCallbacks callbacks,
                                                     UiLanguage language) {
  return qtui::run_linearization_wizard(native_window, std::move(session), std::move(callbacks), language);
}

void install_linearization_ui() {
  // Starts from the installed set and replaces two entries, because the whole set is installed
  // again below; starting from an empty one would drop the others.
  gui::runtime::RuntimeSeams seams = gui::runtime::runtime_seams();
  seams.linearization_ui = std::make_shared<QtLinearizationUi>();
  seams.linearization_wizard = std::make_shared<QtLinearizationWizard>();
  gui::runtime::install_runtime_seams(std::move(seams));
}

}  // namespace qor::qtui
