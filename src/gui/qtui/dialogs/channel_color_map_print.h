#pragma once

// The channel colour map test print: one square per channel slot of the
// printer target, saved into a folder or sent to the printer controller.

#include "gui/runtime/command_result.h"
#include "gui/runtime/ui_window_context.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

namespace qor::gui::runtime {
class ProductQtRuntimeService;
}

namespace qor::qtui {

// Asks save, send or cancel, then renders the chart and delivers it. The
// rendering and the send run on a worker thread while a modal progress box
// with a Cancel button keeps the window's events flowing; Cancel stops the
// send and answers "product_gui_runtime.channel_color_map_cancelled".
CommandResult print_channel_color_map(gui::runtime::ProductQtRuntimeService& service, const UiWindowContext& context,
                                      const RipSettings& settings, const JobSettings& job_settings);

}  // namespace qor::qtui
