#include "gui/runtime/update_operations.h"

#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_seams.h"


namespace qor::gui::runtime {
namespace {

UpdateClientSeam& client(RuntimeAreas& service) { return *service.seams().update_client; }

}  // namespace

void start_platform_app_updater(RuntimeAreas& service) {
  client(service).start_platform_app_updater(service);
}

qtui::CommandResult start_startup_update_check_task(RuntimeAreas& service,
                                                    const qtui::UiWindowContext& context) {
  return client(service).start_startup_update_check_task(service, context);
}

void poll_startup_update_check(RuntimeAreas& service) { client(service).poll_startup_update_check(service); }

void poll_background_ai_pack_install(RuntimeAreas& service) {
  client(service).poll_background_ai_pack_install(service);
}

qtui::CommandResult start_background_ai_pack_install_with_result(RuntimeAreas& service,
                                                                 const qtui::UiWindowContext& context) {
  return client(service).start_background_ai_pack_install_with_result(service, context);
}

qtui::CommandResult show_update_with_result(RuntimeAreas& service, const qtui::UiWindowContext& context) {
  return client(service).show_update_with_result(service, context);
}

qtui::CommandResult mandatory_update_guard(RuntimeAreas& service, const qtui::UiWindowContext& context,
                                           const std::string& operation) {
  return client(service).mandatory_update_guard(service, context, operation);
}

void show_mandatory_update_required(RuntimeAreas& service, qtui::CommandResult& result,
                                    std::uintptr_t parent, const UpdateGuardResult& guard, const std::string& action) {
  client(service).show_mandatory_update_required(service, result, parent, guard, action);
}

UpdateDialogViewModel make_update_dialog_view_model(RuntimeAreas& service) {
  return client(service).make_update_dialog_view_model(service);
}

bool launch_updater_and_close(RuntimeAreas& service, std::uintptr_t window,
                              const update::UpdateCheckResult& check, std::string* error) {
  return client(service).launch_updater_and_close(service, window, check, error);
}

}  // namespace qor::gui::runtime
