// The draft, final and wizard linearization commands: each starts from the
// runtime's settings, runs its part of the linearization user interface
// through the runtime's seam and saves what was applied.

#include "gui/runtime/settings_dialog_commands.h"

#include "color/linearization_wizard.h"
#include "gui/runtime/linearization_ui_seam.h"
#include "gui/runtime/linearization_wizard_seam.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_results.h"
#include "gui/runtime/runtime_seams.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/uninstalled_seam.h"
#include "gui/runtime/rip_jobs/wizard_print.h"
#include "gui/runtime/runtime_callbacks.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings_file.h"

#include <memory>
#include <utility>

namespace qor::gui::runtime {
namespace {

// The seam's own default stands for a build without the dialogs: their
// commands then say so instead of answering as if the operator had cancelled.
bool linearization_dialogs_built(LinearizationUiSeam& ui) {
  // The pointer form of the cast gives null for an object of another type, so null means a real
  // implementation is installed. A class derived from the default would still count as not built,
  // so an installed seam must derive from LinearizationUiSeam directly.
  return dynamic_cast<DefaultLinearizationUiSeam*>(&ui) == nullptr;
}

}  // namespace

// The dialog edits a local copy of the settings, so a cancel or a failed save just drops that
// copy. The order is dialog, save, then preview defaults.
qtui::CommandResult SettingsDialogCommands::show_draft_linearization_with_result(RuntimeAreas& areas,
                                                                                 const qtui::UiWindowContext& context) {
  LinearizationUiSeam& ui = *areas.seams().linearization_ui;
  // This must come before the dialog call: the default seam answers false, which the test below
  // would report as a cancel by the operator.
  if (!linearization_dialogs_built(ui)) return not_installed_result(SeamLibrary::linearization_ui, "show_draft_linearization_dialog");
  RipSettings settings = areas.settings().rip_settings();
  const JobSettings job = load_job_settings(settings);
  if (!ui.show_draft_linearization_dialog(context.native_window, settings, areas.ui_language(), job)) {
    return qtui::make_cancelled_command_result("Draft linearization dialog cancelled.",
                                               "product_gui_runtime.draft_linearization_cancelled");
  }
  if (!save_rip_settings(settings)) {
    return failed(areas, "Draft linearization settings could not be saved.",
                  "product_gui_runtime.draft_linearization_save_failed");
  }
  // Reached only after the file was written, so the preview defaults do not take up a correction
  // whose save failed.
  apply_settings_to_preview_defaults(areas, settings);
  return succeeded(areas, "Draft linearization applied.", "product_gui_runtime.draft_linearization");
}

// Same course as the draft command, but the dialog also gets the job for its extra ink channel
// rows and answers with a number instead of a bool.
qtui::CommandResult SettingsDialogCommands::show_linearization_with_result(RuntimeAreas& areas,
                                                                           const qtui::UiWindowContext& context) {
  LinearizationUiSeam& ui = *areas.seams().linearization_ui;
  if (!linearization_dialogs_built(ui)) return not_installed_result(SeamLibrary::linearization_ui, "run_linearization_dialog_with_job");
  RipSettings settings = areas.settings().rip_settings();
  const JobSettings job = load_job_settings(settings);
  // Only 0 says that the result was written into the local copy; any other value returns before
  // the save, so the stored settings stay as they were.
  if (ui.run_linearization_dialog_with_job(context.native_window, settings, job, areas.ui_language()) != 0) {
    return qtui::make_cancelled_command_result("Linearization dialog cancelled.",
                                               "product_gui_runtime.linearization_cancelled");
  }
  if (!save_rip_settings(settings)) {
    return failed(areas, "Linearization settings could not be saved.",
                  "product_gui_runtime.linearization_save_failed");
  }
  apply_settings_to_preview_defaults(areas, settings);
  return succeeded(areas, "Linearization applied.", "product_gui_runtime.linearization");
}

// Nothing is saved here, unlike in the two dialog commands: the wizard works on its own session
// and commits through the apply_to_system callback. This method replaces one callback, wraps
// another, and then judges the outcome from the wizard's answer and the wrapped callback's flag.
qtui::CommandResult SettingsDialogCommands::show_linearization_wizard_with_result(
    RuntimeAreas& areas, const qtui::UiWindowContext& context) {
  LinearizationWizardSeam& wizard = *areas.seams().linearization_wizard;
  if (dynamic_cast<DefaultLinearizationWizardSeam*>(&wizard) != nullptr) {
    return not_installed_result(SeamLibrary::linearization_ui, "run_linearization_wizard");
  }
  LinearizationWizardCallbacks callbacks = make_linearization_wizard_callbacks(areas, context.native_window);
  // The charts rip and send while the window keeps drawing and the hang
  // watchdog keeps hearing from it.
  callbacks.rip_targets = [this, &areas](const std::vector<std::string>& charts, const RipSettings& settings,
                                           const JobSettings& job_settings, const std::string& suffix,
                                           const std::function<void(const std::string&)>& log_line,
                                           std::vector<std::string>& outputs, std::string& message,
                                           std::string& error) {
    // This captures by reference, including the caller's outputs, message and error, so it must
    // not be called once run_wizard_chart_print has returned. The status and on_owner_thread
    // arguments are supplied by whoever calls it, not by the wizard.
    const WizardChartPrint print = [&](const std::function<void(const std::string&)>& status,
                                       const OwnerThreadRun& on_owner_thread) {
      return run_linearization_wizard_print(areas, charts, settings, job_settings, suffix, status, outputs, message,
                                            error, on_owner_thread);
    };
    return door_.run_wizard_chart_print(print, log_line);
  };
  // The commit callback saves whatever the wizard produced, so a wizard that
  // applied its result completed even when it was closed afterwards.
  auto applied = std::make_shared<bool>(false);
  // The original callback is moved into the closure before the member is overwritten, so the
  // wrapper calls the old function and not itself. The flag is shared because the callbacks are
  // moved into the wizard and may be copied there; each copy still sets the one flag read below.
  callbacks.apply_to_system = [apply = std::move(callbacks.apply_to_system), applied](
                                  LinearizationWizardSession& session, std::string& error) {
    // An empty original callback counts as a failed apply and leaves the flag false.
    const bool ok = apply && apply(session, error);
    if (ok) *applied = true;
    return ok;
  };
  const JobSettings job = load_job_settings(areas.settings().rip_settings());
  const bool accepted = wizard.run_linearization_wizard(
      context.native_window, start_linearization_wizard_session(areas.settings().rip_settings(), job),
      std::move(callbacks), areas.ui_language());
  // Closing after a successful apply gives accepted false and applied true, which goes on to the
  // success result; only when both are false is the command cancelled.
  if (!accepted && !*applied) {
    return qtui::make_cancelled_command_result("Linearization wizard closed; nothing was applied.",
                                               "product_gui_runtime.linearization_wizard_cancelled");
  }
  return succeeded(areas, "Linearization wizard dialog completed.", "product_gui_runtime.linearization_wizard");
}

}  // namespace qor::gui::runtime
