/*
 * Runs the update guard evaluation on the calling thread at lowered priority.
 */
#include "gui/runtime/runtime_task_bodies.h"

namespace qor::gui::runtime {

UpdateGuardResult run_startup_update_check_task(UpdateClientSeam& update_client, RuntimeAreas& areas,
                                                const ThreadPriorityApi& priority) {
  // Must stay a named local: a temporary would restore the priority before the evaluation.
  const ScopedBackgroundThreadPriority lowered(priority);
  return update_client.evaluate_update_guard(areas);
}

}  // namespace qor::gui::runtime
