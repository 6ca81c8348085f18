#pragma once

// The chart print of the linearization wizard as the wizard calls it: off
// the UI thread, so that the window keeps drawing and the hang watchdog keeps
// hearing from it while the charts rip and send.

#include "gui/runtime/product_runtime_service.h"

#include <functional>
#include <string>
#include <vector>

namespace qor::qtui {

// Runs `run_linearization_wizard_print` on a thread of its own while this
// (the UI) thread waits in a local event loop that takes no user input; the
// print's state changes run back here, and its status lines reach `status`
// here as queued calls, in order. Returns only when the print is done, with
// its answer. Without a QApplication, or off the UI thread, the print runs
// inline.
bool print_wizard_charts_off_ui_thread(gui::runtime::ProductQtRuntimeService& service,
                                       const std::vector<std::string>& charts, const RipSettings& settings,
                                       const JobSettings& job_settings, const std::string& suffix,
                                       const std::function<void(const std::string&)>& status,
                                       std::vector<std::string>& outputs, std::string& message, std::string& error);

}  // namespace qor::qtui
