/*
 * Fills a fresh build request with preview defaults; other fields keep NestBuildRequest's own
 * initial values.
 */
#include "gui/runtime/workspace/workspace_task_records.h"

namespace qor::gui::runtime {

NestBuildRequest default_nesting_preview_build() {
  NestBuildRequest build;
  build.units = DisplayUnits::inches;
  build.max_preview_sheets = 8;
  build.grouped = false;
  return build;
}

}  // namespace qor::gui::runtime
