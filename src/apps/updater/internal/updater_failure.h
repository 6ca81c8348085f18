#pragma once

// How the update flow ends when something fails: the failure is queued as a
// diagnostics report, the progress window closes, one box says what happened
// and the uploader gets its chance to send the report before exit code 2.

#include "apps/updater/internal/updater_progress_display.h"
#include "update/updater_launch.h"

#include <string>

namespace qor::updater {

struct UpdaterFailureContext {
  const update::UpdaterLaunchRequest& request;
  UpdaterProgress* progress = nullptr;  // null before the window's time
};

// Queues the "updater_error" report (reason: the message, or the stage when
// it is empty) and starts the uploader.
void report_updater_error(const UpdaterFailureContext& context, const std::string& stage, const std::string& message);

// Stage "error", the plain error box; returns 2.
int fail_updater(UpdaterFailureContext& context, const std::string& message);
// Stage "apply", the update failure dialog; returns 2.
int fail_updater_at_apply(UpdaterFailureContext& context, const std::string& message);

}  // namespace qor::updater
