#pragma once

// The runtime service's preview-effect settings of rows: their defaults and
// stored state, what the preview's effect controls show, the effect commands
// of the preview panel and its background choice. UI thread only.

#include "gui/runtime/command_result.h"
#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/side_effects.h"
#include "gui/runtime/ui_window_context.h"
#include "gui/runtime/workspace/workspace_task_records.h"
#include "nesting/vector/preview_image.h"

#include <cstdint>
#include <string>

namespace qor::gui::runtime {

class RuntimeAreas;

// Preview-effect state of rows (workspace/preview_effect_defaults.cpp).
PreviewEffectState default_preview_effect_settings(const RuntimeAreas& areas);
PreviewEffectState row_preview_effect_settings(const RuntimeAreas& areas, const std::string& row_id);
PreviewEffectState& row_preview_effect_settings_mut(RuntimeAreas& areas, const std::string& row_id);
// A probed, printable raster whose forced upscale decision is positive.
bool ai_upscale_available_for_row(const RuntimeAreas& areas, const std::string& row_id);
// The effect controls of the single-file preview row (runtime_effect_controls.cpp).
void fill_effect_controls(RuntimeAreas& areas, qtui::MainWindowSnapshot& snapshot);

// Preview effects of rows (preview_effects.cpp). The request's arguments
// are the row id and the action string.
qtui::CommandResult apply_preview_effect_command(RuntimeAreas& areas,
                                                 const qtui::MainWindowCommandRequest& request,
                                                 const qtui::UiWindowContext& context);
// Action 13: the effect command for the plan's target row and action text.
qtui::CommandResult apply_preview_effect_command(RuntimeAreas& areas, const ProductGuiSideEffectPlan& plan,
                                                 const qtui::UiWindowContext& context);
// Body of callback slot 13 (preview_effects.cpp).
void dispatch_preview_background(RuntimeAreas& areas, std::string mode, std::uint32_t rgb,
                                 std::uintptr_t native_window);

// The row's enabled effects applied to a preview, as apply_preview_effects
// applies them (preview_effects.cpp): an invalid source gives an empty image,
// no effect on a copy of the source; a failed removal leaves the pixels to
// knockout and halftone, any other failure gives a copy of the source. A
// failure is logged and, unlike "nothing to apply", reported through
// `effect_failed` so that callers that print from the result can refuse;
// `failure_text` then gets the reason.
qtui::PreviewImage apply_preview_transparency_effect(RuntimeAreas& areas, const std::string& row_id,
                                                     const qtui::PreviewImage& source, bool* effect_failed = nullptr,
                                                     std::string* failure_text = nullptr);

}  // namespace qor::gui::runtime
