/*
 * Serves as the update client while none is installed, so the runtime can call the seam without
 * asking first whether a client exists. Most methods ignore their arguments, note or report the
 * operation under SeamLibrary::update_client, and return a neutral or failed answer. The file
 * check is the exception and does real work, since it needs nothing but the update library.
 */
#include "gui/runtime/update_client_seam.h"

#include "gui/runtime/uninstalled_seam.h"
#include "update/file_checks.h"

namespace qor::gui::runtime {

void DefaultUpdateClientSeam::start_platform_app_updater(RuntimeAreas&) {
  note_not_installed(SeamLibrary::update_client, "start_platform_app_updater");
}

qtui::CommandResult DefaultUpdateClientSeam::start_startup_update_check_task(RuntimeAreas&,
                                                                             const qtui::UiWindowContext&) {
  return not_installed_result(SeamLibrary::update_client, "start_startup_update_check_task");
}

qtui::CommandResult DefaultUpdateClientSeam::show_update_with_result(RuntimeAreas&,
                                                                     const qtui::UiWindowContext&) {
  return not_installed_result(SeamLibrary::update_client, "show_update_with_result");
}

qtui::CommandResult DefaultUpdateClientSeam::mandatory_update_guard(RuntimeAreas&,
                                                                    const qtui::UiWindowContext&,
                                                                    const std::string&) {
  // The default result means "not blocked". A not-installed failure here would be taken as a
  // refusal and would stop all gated work.
  note_not_installed(SeamLibrary::update_client, "mandatory_update_guard");
  return qtui::CommandResult{};
}

void DefaultUpdateClientSeam::poll_startup_update_check(RuntimeAreas&) {
  note_not_installed(SeamLibrary::update_client, "poll_startup_update_check");
}

void DefaultUpdateClientSeam::poll_background_ai_pack_install(RuntimeAreas&) {
  note_not_installed(SeamLibrary::update_client, "poll_background_ai_pack_install");
}

qtui::CommandResult DefaultUpdateClientSeam::start_background_ai_pack_install_with_result(
    RuntimeAreas&, const qtui::UiWindowContext&) {
  return not_installed_result(SeamLibrary::update_client, "start_background_ai_pack_install_with_result");
}

UpdateGuardResult DefaultUpdateClientSeam::evaluate_update_guard(RuntimeAreas&) {
  // No check runs, so the default guard carries no check result; it agrees with the pass given by
  // mandatory_update_guard.
  note_not_installed(SeamLibrary::update_client, "evaluate_update_guard");
  return UpdateGuardResult{};
}

std::string DefaultUpdateClientSeam::update_guard_status_text(const UpdateGuardResult&, qtui::UiLanguage) {
  note_not_installed(SeamLibrary::update_client, "update_guard_status_text");
  return not_installed_message(SeamLibrary::update_client, "update_guard_status_text");
}

bool DefaultUpdateClientSeam::launch_updater_and_close(RuntimeAreas&, std::uintptr_t,
                                                       const update::UpdateCheckResult&, std::string* error) {
  // The launch must report failure, because a caller told true would expect the program to be
  // closing. The `error` pointer is handed on as it came.
  return not_installed_failure(SeamLibrary::update_client, "launch_updater_and_close", error);
}

bool DefaultUpdateClientSeam::verify_file_sha256(const std::string& path, const std::string& expected_sha256,
                                                 std::string* error) {
  return update::verify_file_sha256(path, expected_sha256, error);
}

void DefaultUpdateClientSeam::show_mandatory_update_required(RuntimeAreas&, qtui::CommandResult& result,
                                                              std::uintptr_t, const UpdateGuardResult&,
                                                              const std::string& action) {
  note_not_installed(SeamLibrary::update_client, "show_mandatory_update_required");
  // Overwrites whatever `result` held, and uses the mandatory-update code instead of the
  // not-installed one, so callers handle the block as they would with a real client. An action
  // "Export" gives "Export is blocked until the mandatory update is installed."
  result = qtui::make_failed_command_result(action + " is blocked until the mandatory update is installed.",
                                            "product_gui_runtime.mandatory_update_required");
}

// Null is the agreed sign that there is no update client, so whoever keeps the manager must test
// for it before use.
std::unique_ptr<UpdateManager> DefaultUpdateClientSeam::make_update_manager() { return nullptr; }

UpdateDialogViewModel DefaultUpdateClientSeam::make_update_dialog_view_model(RuntimeAreas&) {
  note_not_installed(SeamLibrary::update_client, "make_update_dialog_view_model");
  return {};
}

}  // namespace qor::gui::runtime
