#pragma once

// The two result builders of the runtime's own command bodies: besides the
// result they show the outcome in the status line (and, on success, the log)
// and ask the main window to redraw. The runtime service's `succeeded` and
// `failed` are these over its state hub.

#include "gui/runtime/command_result.h"
#include "gui/runtime/runtime_state.h"

#include <string>

namespace qor::gui::runtime {

inline constexpr const char* runtime_failure_notice_title = "Runtime command unavailable";

// Status text and ring line set to `message`, redraw; {0, key, message}.
qtui::CommandResult report_succeeded(ProductGuiRuntimeState& state, std::string message, std::string key);

// Notice {key, "Runtime command unavailable", message, second flag}, status
// text set to `message`, ring untouched, redraw; {3, key, message}.
qtui::CommandResult report_failed(ProductGuiRuntimeState& state, std::string message, std::string key);

}  // namespace qor::gui::runtime
