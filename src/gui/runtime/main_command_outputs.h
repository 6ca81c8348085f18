#pragma once

// The main command executor's actions on the RIP output list (delete, save,
// group toggle), kept beside the executor that dispatches to them.

#include "gui/runtime/command_result.h"
#include "gui/runtime/side_effects.h"
#include "gui/runtime/ui_window_context.h"

namespace qor::gui::runtime {

class RuntimeAreas;

qtui::CommandResult delete_rip_outputs_command(RuntimeAreas& service, const ProductGuiSideEffectPlan& plan);
qtui::CommandResult save_rip_outputs_command(RuntimeAreas& service, const ProductGuiSideEffectPlan& plan,
                                             const qtui::UiWindowContext& context);
qtui::CommandResult toggle_rip_output_group_command(RuntimeAreas& areas,
                                                    const ProductGuiSideEffectPlan& plan);

}  // namespace qor::gui::runtime
