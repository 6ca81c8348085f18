#pragma once

// How the runtime service reaches the parts of the workspace (previews and
// their caches). DefaultWorkspaceSeam is the workspace's own implementation;
// tests install others. Each operation carries the workspace's own name and
// arguments, with the service passed in.

#include "gui/runtime/command_result.h"
#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/runtime_task_records.h"
#include "gui/runtime/ui_window_context.h"
#include "gui/runtime/workspace/preview_effect_commands.h"
#include "gui/runtime/workspace/workspace_task_records.h"
#include "nesting/nesting_records.h"
#include "nesting/vector/nest_build.h"
#include "settings/sheet_annotation_settings.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qor::gui::runtime {

class ProductQtRuntimeService;

class WorkspaceSeam {
 public:
  virtual ~WorkspaceSeam() = default;
  // What nests and the preview sheets use of the workspace.
  // Runs a row's nest build; called on the UI thread by the synchronous
  // previews and on a pool thread by the nesting preview task, so it touches
  // no service state.
  virtual NestBuildResult build_nest_for_request(RowNestBuildRequest build) = 0;
};

// The workspace's own implementation; tests derive from it to replace single operations.
class DefaultWorkspaceSeam : public WorkspaceSeam {
 public:
  // The real box or vector build (workspace/previews/nest_build_requests.h).
  NestBuildResult build_nest_for_request(RowNestBuildRequest build) override;
};

}  // namespace qor::gui::runtime
