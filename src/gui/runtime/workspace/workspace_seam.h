#pragma once

// How the runtime service reaches the workspace (the preparation list, its
// session file, previews and imports) until that code is built into this
// library. Each operation carries the workspace's own name and arguments,
// with the service passed in; the default answers that it is not built.

#include "gui/runtime/command_result.h"
#include "gui/runtime/ui_window_context.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qor::gui::runtime {

class ProductQtRuntimeService;

class WorkspaceSeam {
 public:
  virtual ~WorkspaceSeam() = default;
  // Rebuilds the rows, the selection and next_row_number from "workspace_session.json".
  virtual void restore_workspace_session(ProductQtRuntimeService& service) = 0;
  // Writes "workspace_session.json".
  virtual void save_workspace_session(ProductQtRuntimeService& service) = 0;
  // Rebuilds the preview sheets for the current preparation selection.
  virtual void rebuild_preview_from_selection(ProductQtRuntimeService& service) = 0;
  virtual void show_preparation_context_menu(ProductQtRuntimeService& service, const std::string& row_id,
                                             const std::vector<std::string>& selected_ids, int x, int y,
                                             std::uintptr_t native_window) = 0;
  virtual qtui::CommandResult add_files_with_dialog(ProductQtRuntimeService& service, qtui::MainWindowCommand command,
                                                    const qtui::UiWindowContext& context) = 0;
};

// Until the workspace lands: a restore leaves the members at their defaults,
// a save writes nothing, the rebuild and the menu do nothing, a command
// answers "product_gui_runtime.not_built"; each notes itself once per run.
class DefaultWorkspaceSeam : public WorkspaceSeam {
 public:
  void restore_workspace_session(ProductQtRuntimeService& service) override;
  void save_workspace_session(ProductQtRuntimeService& service) override;
  void rebuild_preview_from_selection(ProductQtRuntimeService& service) override;
  void show_preparation_context_menu(ProductQtRuntimeService& service, const std::string& row_id,
                                     const std::vector<std::string>& selected_ids, int x, int y,
                                     std::uintptr_t native_window) override;
  qtui::CommandResult add_files_with_dialog(ProductQtRuntimeService& service, qtui::MainWindowCommand command,
                                            const qtui::UiWindowContext& context) override;
};

}  // namespace qor::gui::runtime
