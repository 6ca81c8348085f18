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

void DefaultWorkspaceSeam::apply_ai_upscale_completion(ProductQtRuntimeService&) {
  note_not_built("apply_ai_upscale_completion");
}

void DefaultWorkspaceSeam::apply_file_preview_completions(ProductQtRuntimeService&) {
  note_not_built("apply_file_preview_completions");
}

void DefaultWorkspaceSeam::apply_detail_preview_completions(ProductQtRuntimeService&) {
  note_not_built("apply_detail_preview_completions");
}

void DefaultWorkspaceSeam::refresh_processed_crops(ProductQtRuntimeService&) {
  note_not_built("refresh_processed_crops");
}

void DefaultWorkspaceSeam::apply_nesting_preview_completion(ProductQtRuntimeService&) {
  note_not_built("apply_nesting_preview_completion");
}

AiUpscaleRowState DefaultWorkspaceSeam::row_ai_upscale_state(ProductQtRuntimeService&, const std::string&) {
  note_not_built("row_ai_upscale_state");
  return {};
}

qtui::PreviewImage DefaultWorkspaceSeam::row_preview_image(ProductQtRuntimeService&, const qtui::PreparationRow& row) {
  return row.thumbnail;
}

}  // namespace qor::gui::runtime
