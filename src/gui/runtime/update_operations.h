#pragma once

// The runtime service's update operations, each handed to the update client
// the service was built with (its update seam), so call sites read as the
// update client names them. UI thread only, but for make_update_dialog_view_model
// and launch_updater_and_close, which the update dialog's callbacks call.

#include "gui/runtime/command_result.h"
#include "gui/runtime/ui_window_context.h"
#include "gui/runtime/update_dialog_view_model.h"
#include "update/update_manager.h"

#include <cstdint>
#include <string>

namespace qor::gui::runtime {

class RuntimeAreas;

// Asks the platform to start its own app updater and records the answer as
// the update status.
void start_platform_app_updater(RuntimeAreas& areas);
qtui::CommandResult start_startup_update_check_task(RuntimeAreas& areas,
                                                    const qtui::UiWindowContext& context);
// The snapshot's polls of the startup update check and the AI-pack install.
void poll_startup_update_check(RuntimeAreas& areas);
void poll_background_ai_pack_install(RuntimeAreas& areas);
qtui::CommandResult start_background_ai_pack_install_with_result(RuntimeAreas& areas,
                                                                 const qtui::UiWindowContext& context);
qtui::CommandResult show_update_with_result(RuntimeAreas& areas, const qtui::UiWindowContext& context);
// Status 0 when nothing blocks `operation`; otherwise the refusal, which the
// caller returns unchanged.
qtui::CommandResult mandatory_update_guard(RuntimeAreas& areas, const qtui::UiWindowContext& context,
                                           const std::string& operation);
// Tells the operator that `action` waits for the mandatory update and gives
// the blocked result.
void show_mandatory_update_required(RuntimeAreas& areas, qtui::CommandResult& result,
                                    std::uintptr_t parent, const UpdateGuardResult& guard, const std::string& action);
// The update dialog's texts, read under the manager's lock.
UpdateDialogViewModel make_update_dialog_view_model(RuntimeAreas& areas);
// Hands the update of `check` to zelvo_updater and closes the program;
// false with the reason in `error` (when given) otherwise.
bool launch_updater_and_close(RuntimeAreas& areas, std::uintptr_t window,
                              const update::UpdateCheckResult& check, std::string* error);

}  // namespace qor::gui::runtime
