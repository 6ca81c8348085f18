#include "gui/runtime/workspace/workspace_seam.h"

#include "gui/runtime/not_built.h"

namespace qor::gui::runtime {

void DefaultWorkspaceSeam::restore_workspace_session(ProductQtRuntimeService&) {
  note_not_built("restore_workspace_session");
}

void DefaultWorkspaceSeam::save_workspace_session(ProductQtRuntimeService&) {
  note_not_built("save_workspace_session");
}

void DefaultWorkspaceSeam::rebuild_preview_from_selection(ProductQtRuntimeService&) {
  note_not_built("rebuild_preview_from_selection");
}

void DefaultWorkspaceSeam::show_preparation_context_menu(ProductQtRuntimeService&, const std::string&,
                                                         const std::vector<std::string>&, int, int,
                                                         std::uintptr_t) {
  note_not_built("show_preparation_context_menu");
}

qtui::CommandResult DefaultWorkspaceSeam::add_files_with_dialog(ProductQtRuntimeService&, qtui::MainWindowCommand,
                                                                const qtui::UiWindowContext&) {
  return not_built_result("add_files_with_dialog");
}

}  // namespace qor::gui::runtime
