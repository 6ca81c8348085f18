/*
 * Gives the rest of the runtime plain functions for the update operations, so callers need only
 * the areas and not the seam behind them. Each function finds the client through client() and
 * passes its arguments and the answer on unchanged. No state is kept and no decision is made here;
 * what happens depends on the client held in the seams.
 */
#include "gui/runtime/update_operations.h"

#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_seams.h"


namespace qor::gui::runtime {
namespace {

// The pointer is dereferenced without a test, so the seam record must hold a client before any
// function here is called. It is read again on each call and not cached.
UpdateClientSeam& client(RuntimeAreas& areas) { return *areas.seams().update_client; }

}  // namespace

void start_platform_app_updater(RuntimeAreas& areas) {
  client(areas).start_platform_app_updater(areas);
}

qtui::CommandResult start_startup_update_check_task(RuntimeAreas& areas,
                                                    const qtui::UiWindowContext& context) {
  return client(areas).start_startup_update_check_task(areas, context);
}

void poll_startup_update_check(RuntimeAreas& areas) { client(areas).poll_startup_update_check(areas); }

void poll_background_ai_pack_install(RuntimeAreas& areas) {
  client(areas).poll_background_ai_pack_install(areas);
}

qtui::CommandResult start_background_ai_pack_install_with_result(RuntimeAreas& areas,
                                                                 const qtui::UiWindowContext& context) {
  return client(areas).start_background_ai_pack_install_with_result(areas, context);
}

qtui::CommandResult show_update_with_result(RuntimeAreas& areas, const qtui::UiWindowContext& context) {
  return client(areas).show_update_with_result(areas, context);
}

qtui::CommandResult mandatory_update_guard(RuntimeAreas& areas, const qtui::UiWindowContext& context,
                                           const std::string& operation) {
  return client(areas).mandatory_update_guard(areas, context, operation);
}

void show_mandatory_update_required(RuntimeAreas& areas, qtui::CommandResult& result,
                                    std::uintptr_t parent, const UpdateGuardResult& guard, const std::string& action) {
  client(areas).show_mandatory_update_required(areas, result, parent, guard, action);
}

// The client takes the manager's lock itself while it builds the model, so none is taken here and
// the caller shouldn't already hold it.
UpdateDialogViewModel make_update_dialog_view_model(RuntimeAreas& areas) {
  return client(areas).make_update_dialog_view_model(areas);
}

bool launch_updater_and_close(RuntimeAreas& areas, std::uintptr_t window,
                              const update::UpdateCheckResult& check, std::string* error) {
  return client(areas).launch_updater_and_close(areas, window, check, error);
}

}  // namespace qor::gui::runtime
