// The service's methods that belong to subsystems reached through the seams:
// each forwards to the seam this service copied when it was built.

#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/settings_dialog_door.h"

#include <optional>
#include <utility>

namespace qor::gui::runtime {

bool ProductQtRuntimeService::run_edit_size_dialog_for_window(std::uintptr_t parent_window,
                                                              const EditSizeDialogRequest& request,
                                                              EditSizeDialogAnswer& answer) {
  const std::optional<EditSizeDialogAnswer> given =
      seams_.settings_dialog_door->run_edit_size_dialog(parent_window, request);
  if (!given) return false;
  answer = *given;
  return true;
}

void ProductQtRuntimeService::poll_startup_update_check() { seams_.update_client->poll_startup_update_check(*this); }

void ProductQtRuntimeService::poll_background_ai_pack_install() {
  seams_.update_client->poll_background_ai_pack_install(*this);
}

void ProductQtRuntimeService::start_platform_app_updater() { seams_.update_client->start_platform_app_updater(*this); }

qtui::CommandResult ProductQtRuntimeService::start_startup_update_check_task(const qtui::UiWindowContext& context) {
  return seams_.update_client->start_startup_update_check_task(*this, context);
}

qtui::CommandResult ProductQtRuntimeService::show_update_with_result(const qtui::UiWindowContext& context) {
  return seams_.update_client->show_update_with_result(*this, context);
}

qtui::CommandResult ProductQtRuntimeService::mandatory_update_guard(const qtui::UiWindowContext& context,
                                                                    const std::string& operation) {
  return seams_.update_client->mandatory_update_guard(*this, context, operation);
}

UpdateDialogViewModel ProductQtRuntimeService::make_update_dialog_view_model() {
  return seams_.update_client->make_update_dialog_view_model(*this);
}

bool ProductQtRuntimeService::launch_updater_and_close(std::uintptr_t window, const update::UpdateCheckResult& check,
                                                       std::string* error) {
  return seams_.update_client->launch_updater_and_close(*this, window, check, error);
}

void ProductQtRuntimeService::set_ui_state_snapshot(UiStatePairs pairs) {
  seams_.diagnostics->set_ui_state_snapshot(std::move(pairs));
}

void ProductQtRuntimeService::clear_ui_state_snapshot() { seams_.diagnostics->clear_ui_state_snapshot(); }

qtui::CommandResult ProductQtRuntimeService::start_background_ai_pack_install_with_result(
    const qtui::UiWindowContext& context) {
  return seams_.update_client->start_background_ai_pack_install_with_result(*this, context);
}

void ProductQtRuntimeService::show_mandatory_update_required(qtui::CommandResult& result, std::uintptr_t parent,
                                                             const UpdateGuardResult& guard,
                                                             const std::string& action) {
  seams_.update_client->show_mandatory_update_required(*this, result, parent, guard, action);
}

}  // namespace qor::gui::runtime
