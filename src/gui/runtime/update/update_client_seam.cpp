/*
 * Answers the update client's calls when no real client stands behind the seam. The runtime
 * service and the window context are ignored and nothing is started. The void methods and the
 * mandatory guard only note their name through note_not_built, while the commands hand back
 * not_built_result, so whoever asked for the action gets an answer that names the operation.
 */
#include "gui/runtime/update/update_client_seam.h"

#include "gui/runtime/not_built.h"

namespace qor::gui::runtime {

void DefaultUpdateClientSeam::start_platform_app_updater(ProductQtRuntimeService&) {
  note_not_built("start_platform_app_updater");
}

qtui::CommandResult DefaultUpdateClientSeam::start_startup_update_check_task(ProductQtRuntimeService&,
                                                                             const qtui::UiWindowContext&) {
  return not_built_result("start_startup_update_check_task");
}

qtui::CommandResult DefaultUpdateClientSeam::show_update_with_result(ProductQtRuntimeService&,
                                                                     const qtui::UiWindowContext&) {
  return not_built_result("show_update_with_result");
}

qtui::CommandResult DefaultUpdateClientSeam::mandatory_update_guard(ProductQtRuntimeService&,
                                                                    const qtui::UiWindowContext&,
                                                                    const std::string&) {
  // The guard can't answer with not_built_result as the commands do: callers take a refusal as a
  // block, so every gated operation would stop. The default result lets them continue.
  note_not_built("mandatory_update_guard");
  return qtui::CommandResult{};
}

void DefaultUpdateClientSeam::poll_startup_update_check(ProductQtRuntimeService&) {
  note_not_built("poll_startup_update_check");
}

void DefaultUpdateClientSeam::poll_background_ai_pack_install(ProductQtRuntimeService&) {
  note_not_built("poll_background_ai_pack_install");
}

qtui::CommandResult DefaultUpdateClientSeam::start_background_ai_pack_install_with_result(
    ProductQtRuntimeService&, const qtui::UiWindowContext&) {
  return not_built_result("start_background_ai_pack_install_with_result");
}

}  // namespace qor::gui::runtime
