/*
 * Wraps std::async as a launcher; destroying the future it returns waits for the task.
 */
#include "gui/runtime/workspace/previews/preview_task_launcher.h"

namespace qor::gui::runtime {

PreviewTaskLauncher async_preview_task_launcher() {
  return [](PreviewTask task) { return std::async(std::launch::async, std::move(task)); };
}

}  // namespace qor::gui::runtime
