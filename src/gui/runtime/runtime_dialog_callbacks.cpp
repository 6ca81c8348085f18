// The linearization wizard's and the update dialog's callbacks.

#include "gui/runtime/rip_jobs/wizard_print.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_callbacks.h"
#include "gui/runtime/runtime_seams.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/update_operations.h"
#include "gui/runtime/update_runtime.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/text/ui_text.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings_file.h"

#include "gui/platform/file_chooser_seam.h"
#include "gui/platform/ui_wait_seam.h"

#include <optional>

namespace qor::gui::runtime {

namespace {

// Commits the session into a copy of the settings in force, then saves. Returns false with error
// set when either save fails; the other file may then already be written.
bool apply_linearization_wizard_result(RuntimeAreas& areas, LinearizationWizardSession& session,
                                       std::string& error) {
  error.clear();
  RipSettings settings = areas.settings().rip_settings();
  const JobSettings job_settings = load_job_settings(settings);
  session.commit(settings);
  // Both saves are attempted, so one failing file does not lose the other.
  const bool job_saved = save_job_settings(job_settings);
  const bool settings_saved = save_rip_settings(settings);
  if (job_saved && settings_saved) {
    // Reached only when both saves succeed, so the preview defaults do not follow settings that
    // failed to be stored.
    apply_settings_to_preview_defaults(areas, settings);
    return true;
  }
  error = "Linearization wizard result was calculated, but settings could not be saved.";
  return false;
}

}  // namespace

// Binds one window handle for the file chooser and both analysis dialogs; the other members work
// through areas alone.
LinearizationWizardCallbacks make_linearization_wizard_callbacks(RuntimeAreas& areas,
                                                                 std::uintptr_t parent_window) {
  LinearizationWizardCallbacks callbacks;
  callbacks.choose_files = [parent_window](const std::u16string& title, std::vector<std::string>& paths) {
    // An empty title gets a fixed text. Otherwise c_str() borrows from title, which lives for the
    // whole call.
    return gui::choose_open_files(parent_window, title.empty() ? u"Select files" : title.c_str(),
                                   {FileFilterKind::supported_files, FileFilterKind::all_files}, paths);
  };
  callbacks.rip_targets = [&areas](const std::vector<std::string>& charts, const RipSettings& settings,
                                     const JobSettings& job_settings, const std::string& text,
                                     const std::function<void(const std::string&)>& log_line,
                                     std::vector<std::string>& output_paths, std::string& message, std::string& error) {
    return run_linearization_wizard_print(areas, charts, settings, job_settings, text, log_line, output_paths,
                                          message, error);
  };
  callbacks.run_draft_analysis = [&areas, parent_window](RipSettings& settings) {
    // The job settings come from the settings in force, while the dialog is given the settings its
    // caller passed in.
    const JobSettings job_settings = load_job_settings(areas.settings().rip_settings());
    return areas.seams().linearization_ui->show_draft_linearization_dialog(
        parent_window, settings, areas.ui_language(), job_settings);
  };
  callbacks.run_final_analysis = [&areas, parent_window](RipSettings& settings) {
    // This dialog reports a number instead of a bool: 0 becomes true, any other value false.
    return areas.seams().linearization_ui->run_linearization_dialog(parent_window, settings,
                                                                      areas.ui_language()) == 0;
  };
  callbacks.apply_to_system = [&areas](LinearizationWizardSession& session, std::string& error) {
    return apply_linearization_wizard_result(areas, session, error);
  };
  callbacks.set_status = [&areas](const std::string& text) {
    // Empty text is dropped, so it cannot blank the status line already shown.
    if (!text.empty()) areas.runtime_state().set_status_text(text);
  };
  callbacks.append_log = [&areas](const std::string& text) {
    if (!text.empty()) areas.runtime_state().push_message(text);
  };
  return callbacks;
}

UpdateDialogCallbacks make_update_dialog_callbacks(RuntimeAreas& areas, std::uintptr_t window) {
  UpdateDialogCallbacks callbacks;
  callbacks.view_model = [&areas] { return make_update_dialog_view_model(areas); };
  callbacks.language = [&areas] { return areas.ui_language(); };
  // The check is a network exchange of up to a minute: it runs on a worker
  // while the window keeps painting (user input held back), and only its
  // result is applied under the manager's lock.
  callbacks.check_now = [&areas](std::string* error) {
    UpdateClientSeam& client = *areas.seams().update_client;
    UpdateGuardResult guard;
    // The lambda writes guard through a reference and it is read straight after, so the wait must
    // not return before the lambda has finished.
    gui::run_while_ui_waits([&] { guard = client.evaluate_update_guard(areas); });
    // Only check_unavailable counts as a failed check. Any other state returns true and leaves
    // error untouched, so true does not mean that an update exists.
    if (guard.state != UpdateGuardState::check_unavailable) return true;
    if (error != nullptr) *error = client.update_guard_status_text(guard, areas.ui_language());
    return false;
  };
  callbacks.update_now = [&areas, window](std::string* error) {
    // The last check is copied out so that the launch below runs outside with_update_manager and
    // does not depend on the manager's own result staying unchanged.
    std::optional<update::UpdateCheckResult> check;
    areas.updates().with_update_manager([&](UpdateManager& manager) {
      if (manager.has_last_check()) check = manager.last_check();
    });
    // Without a stored check there is nothing to launch from: the text asks for a check first, and
    // a null error pointer just drops that text.
    if (!check) {
      if (error != nullptr) *error = qtui::ui_text(qtui::UiTextId::UpdateErrorRunCheckFirst, areas.ui_language());
      return false;
    }
    return launch_updater_and_close(areas, window, *check, error);
  };
  return callbacks;
}

}  // namespace qor::gui::runtime
