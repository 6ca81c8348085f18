#pragma once

// The result builders of the runtime's own command bodies: besides the
// result the reporting ones show the outcome in the status line (and, on
// success, the log) and ask the main window to redraw; `succeeded` and
// `failed` are these over the runtime's state hub. Beside them, the
// report of missing screening masks at start. UI thread only.

#include "gui/runtime/command_result.h"
#include "gui/runtime/runtime_state.h"

#include <string>

namespace qor::gui::runtime {

class RuntimeAreas;

inline constexpr const char* runtime_failure_notice_title = "Runtime command unavailable";

// Status text and ring line set to `message`, redraw; {0, key, message}.
qtui::CommandResult report_succeeded(ProductGuiRuntimeState& state, std::string message, std::string key);

// Notice {key, "Runtime command unavailable", message, second flag}, status
// text set to `message`, ring untouched, redraw; {3, key, message}.
qtui::CommandResult report_failed(ProductGuiRuntimeState& state, std::string message, std::string key);

// The result builders of the runtime's own command bodies.
qtui::CommandResult succeeded(RuntimeAreas& areas, std::string message, std::string key);
qtui::CommandResult failed(RuntimeAreas& areas, std::string message, std::string key);

// {0, key, ""}; the second asks the main window to redraw first.
qtui::CommandResult ok_result(const RuntimeAreas& areas, std::string key);
qtui::CommandResult ok_result_and_notify(const RuntimeAreas& areas, std::string key);

// Logs one error, and shows it in the log view, when the screening mask
// files cannot be found; run at construction.
void report_missing_screening_masks(RuntimeAreas& areas);

}  // namespace qor::gui::runtime
