#pragma once

// The body of the runtime's startup update check. It runs on a pool thread
// at background priority (restored on every exit) and reaches the update
// client through the seam it was given. The preview tasks' bodies are the
// workspace's (workspace/previews/preview_task_bodies.h).

#include "gui/runtime/update_client_seam.h"
#include "platform/thread_priority.h"

namespace qor::gui::runtime {

class RuntimeAreas;

// The startup update check: the update client's guard evaluation.
UpdateGuardResult run_startup_update_check_task(UpdateClientSeam& update_client, RuntimeAreas& areas,
                                                const ThreadPriorityApi& priority = system_thread_priority_api());

}  // namespace qor::gui::runtime
