#pragma once

// The colour-config import that both the Import Color Config command and the
// first-launch offer run: read the package, save the job, ICC and
// application settings together (all three or none), hand the settings to
// the runtime and rebuild the preview.

#include "gui/runtime/product_runtime_service.h"

#include <string>

namespace qor::qtui {

// Fills `result` and returns it: the caller's key and message on success,
// "product_gui_runtime.import_color_config_failed" with the reader's error
// when the package cannot be read, "product_gui_runtime.import_color_config_save_failed"
// when a save fails (the files saved before it are put back as they were).
// The window context is not used.
CommandResult import_color_config_file(gui::runtime::ProductQtRuntimeService& service, CommandResult& result,
                                       const UiWindowContext& context, const std::string& path,
                                       const std::string& success_message, const std::string& success_key);

}  // namespace qor::qtui
