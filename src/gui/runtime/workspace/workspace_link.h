#pragma once

// What the workspace asks of the areas that stand above it: the titles on
// the RIP output list, which a new gang sheet's number counts besides the
// nests, and the job settings dialog of one row, which the preparation
// list's context menu opens. The RIP outputs and the settings dialogs'
// commands read the workspace's rows, so it reaches them through this
// table, which the service makes and installs (RuntimeAreas::workspace_link).
// UI thread only.

#include "gui/runtime/command_result.h"
#include "gui/runtime/ui_window_context.h"

#include <functional>
#include <string>
#include <vector>

namespace qor::gui::runtime {

struct WorkspaceLink {
  // The titles of the RIP output list's outputs, the sheets of a group left
  // out, in list order.
  std::function<std::vector<std::string>()> output_titles;
  // The job settings dialog of a file or nest row, its answer applied; the
  // result names the missing library while the dialogs are not installed.
  std::function<qtui::CommandResult(const std::string& row_id, const qtui::UiWindowContext& context)>
      show_job_settings_for_row;
};

}  // namespace qor::gui::runtime
