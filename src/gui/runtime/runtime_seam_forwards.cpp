// The service's methods that belong to subsystems reached through the seams:
// each forwards to the seam this service copied when it was built.

#include "gui/runtime/product_runtime_service.h"

#include <utility>

namespace qor::gui::runtime {

bool ProductQtRuntimeService::run_edit_size_dialog_for_window(std::uintptr_t parent_window,
                                                              const EditSizeDialogRequest& request,
                                                              EditSizeDialogAnswer& answer) {
  return seams_.settings_dialogs->run_edit_size_dialog_for_window(parent_window, request, answer);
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

qtui::CommandResult ProductQtRuntimeService::show_draft_linearization_with_result(const qtui::UiWindowContext& context) {
  return seams_.settings_dialogs->show_draft_linearization_with_result(*this, context);
}

qtui::CommandResult ProductQtRuntimeService::show_linearization_with_result(const qtui::UiWindowContext& context) {
  return seams_.settings_dialogs->show_linearization_with_result(*this, context);
}

qtui::CommandResult ProductQtRuntimeService::show_linearization_wizard_with_result(const qtui::UiWindowContext& context) {
  return seams_.settings_dialogs->show_linearization_wizard_with_result(*this, context);
}

qtui::CommandResult ProductQtRuntimeService::show_nesting_settings_with_result(const qtui::UiWindowContext& context) {
  return seams_.settings_dialogs->show_nesting_settings_with_result(*this, context);
}

qtui::CommandResult ProductQtRuntimeService::show_default_job_settings_with_result(const qtui::UiWindowContext& context) {
  return seams_.settings_dialogs->show_default_job_settings_with_result(*this, context);
}

qtui::CommandResult ProductQtRuntimeService::show_printer_settings_with_result(const qtui::UiWindowContext& context) {
  return seams_.settings_dialogs->show_printer_settings_with_result(*this, context);
}

qtui::CommandResult ProductQtRuntimeService::show_image_processing_with_result(const qtui::UiWindowContext& context) {
  return seams_.settings_dialogs->show_image_processing_with_result(*this, context);
}

qtui::CommandResult ProductQtRuntimeService::show_filename_copies_with_result(const qtui::UiWindowContext& context) {
  return seams_.settings_dialogs->show_filename_copies_with_result(*this, context);
}

qtui::CommandResult ProductQtRuntimeService::show_sheet_labels_with_result(const qtui::UiWindowContext& context) {
  return seams_.settings_dialogs->show_sheet_labels_with_result(*this, context);
}

qtui::CommandResult ProductQtRuntimeService::show_rip_performance_with_result(const qtui::UiWindowContext& context) {
  return seams_.settings_dialogs->show_rip_performance_with_result(*this, context);
}

qtui::CommandResult ProductQtRuntimeService::show_hot_folder_with_result(const qtui::UiWindowContext& context) {
  return seams_.settings_dialogs->show_hot_folder_with_result(*this, context);
}

qtui::CommandResult ProductQtRuntimeService::show_output_settings_with_result(const qtui::UiWindowContext& context) {
  return seams_.settings_dialogs->show_output_settings_with_result(*this, context);
}

qtui::CommandResult ProductQtRuntimeService::export_linearization(const qtui::UiWindowContext& context) {
  return seams_.settings_dialogs->export_linearization(*this, context);
}

qtui::CommandResult ProductQtRuntimeService::import_linearization(const qtui::UiWindowContext& context) {
  return seams_.settings_dialogs->import_linearization(*this, context);
}

qtui::CommandResult ProductQtRuntimeService::export_color_config(const qtui::UiWindowContext& context) {
  return seams_.settings_dialogs->export_color_config(*this, context);
}

qtui::CommandResult ProductQtRuntimeService::import_color_config_command(const qtui::UiWindowContext& context) {
  return seams_.settings_dialogs->import_color_config_command(*this, context);
}

qtui::CommandResult ProductQtRuntimeService::offer_bundled_color_config(const qtui::UiWindowContext& context) {
  return seams_.settings_dialogs->offer_bundled_color_config(*this, context);
}

qtui::CommandResult ProductQtRuntimeService::handle_app_menu_command(const qtui::MainWindowCommandRequest& request,
                                                                     const qtui::UiWindowContext& context) {
  return seams_.settings_dialogs->handle_app_menu_command(*this, request, context);
}

qtui::CommandResult ProductQtRuntimeService::show_job_settings_for_row_with_result(
    const std::string& row_id, const qtui::UiWindowContext& context) {
  return seams_.settings_dialogs->show_job_settings_for_row_with_result(*this, row_id, context);
}

void ProductQtRuntimeService::apply_settings_to_preview_defaults(const RipSettings& saved) {
  seams_.settings_dialogs->apply_settings_to_preview_defaults(*this, saved);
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
