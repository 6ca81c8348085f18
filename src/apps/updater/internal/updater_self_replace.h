#pragma once

// Replacing the running updater's own file with the new one staged beside
// it as "<name>.next". Linux lets a rename replace a running program, so
// this happens at once; there is no reboot-time move to fall back on.

#include "update/install_journal.h"

#include <string>

namespace qor::updater {

// rename and a sync of the folder (a copy, sync and rename when the two lie
// on different file systems). A lock or permission error is traced as
// "deferred_self_replace_warning" and fails with "Cannot schedule updater
// replacement on reboot: …, code=95, …" as no later move can be scheduled.
bool schedule_deferred_self_replace(const std::string& source, const std::string& target, std::string* error,
                                    update::InstallFileSystem* fs = nullptr);

}  // namespace qor::updater
