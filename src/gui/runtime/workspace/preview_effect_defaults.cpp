/*
 * Supplies the preview-effect settings of a row and adapts settings to what the platform can run.
 * A row with nothing stored gets defaults built from the settings in force; the reader returns a
 * copy, while the editing variant goes through the row store. When RIP settings are saved, the
 * runtime state's own copies of some values are refreshed in the same step, so the two stay in
 * line.
 */
#include "gui/runtime/workspace/preview_effect_defaults.h"

#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preview_effect_operations.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/row_stores.h"
#include "platform/platform_features.h"

#include <algorithm>

namespace qor::gui::runtime {

bool ai_background_runtime_available() {
  const auto features = platform_feature_registry();
  // A feature absent from the registry gives false, just like one with another status, so the
  // fallback below applies there too.
  return std::any_of(features.begin(), features.end(), [](const PlatformFeature& feature) {
    return feature.id == "windows_ben2_winml_runtime" && feature.status == PlatformFeatureStatus::available;
  });
}

BackgroundRemovalSettings normalize_preview_effect_settings(BackgroundRemovalSettings settings) {
  if (ai_background_runtime_available() || !background_removal_mode_may_use_ai(settings.mode)) return settings;
  // These three change together, so no model path or device chosen for AI stays beside the new
  // mode. The other fields, such as enabled and the hint mask, pass through.
  settings.mode = BackgroundRemovalMode::flat_background;
  settings.ai_model_path.clear();
  settings.device = "cpu";
  return settings;
}

ImageProcessingSettings ai_upscale_preview_settings(const ImageProcessingSettings& settings) {
  ImageProcessingSettings s = normalize_image_processing_settings(settings);
  // The input is kept and the two groups are reset field by field, the reverse of
  // effect_preview_settings. A new halftone or knockout field must be reset here as well, or the
  // row's value stays in the result.
  const ImageProcessingSettings defaults;
  s.ai_upscale_enabled = true;
  s.halftone_enabled = false;
  s.halftone_pattern = defaults.halftone_pattern;
  s.halftone_cell_px = defaults.halftone_cell_px;
  s.halftone_angle_degrees = defaults.halftone_angle_degrees;
  s.halftone_from_center = defaults.halftone_from_center;
  s.halftone_wave_amplitude_px = defaults.halftone_wave_amplitude_px;
  s.halftone_wave_length_px = defaults.halftone_wave_length_px;
  s.halftone_wave_phase_degrees = defaults.halftone_wave_phase_degrees;
  s.color_knockout_enabled = false;
  s.knockout_color_rgb = defaults.knockout_color_rgb;
  s.knockout_tolerance_pct = defaults.knockout_tolerance_pct;
  s.knockout_softness_pct = defaults.knockout_softness_pct;
  return normalize_image_processing_settings(s);
}

PreviewEffectState default_preview_effect_settings(const RuntimeAreas& areas) {
  PreviewEffectState state;
  state.image_processing = normalize_image_processing_settings(areas.settings().image_processing());
  // Background removal starts from its own defaults; the settings in force supply only the image
  // processing part.
  state.background_removal = normalize_background_removal_settings(BackgroundRemovalSettings{});
  // Both switches come from the normalised copy, so they agree with image_processing from the
  // start.
  state.halftone_enabled = state.image_processing.halftone_enabled;
  state.knockout_enabled = state.image_processing.color_knockout_enabled;
  return state;
}

PreviewEffectState row_preview_effect_settings(const RuntimeAreas& areas, const std::string& row_id) {
  const PreviewEffectState* stored = areas.row_stores().effect_settings(row_id);
  // Defaults are made anew on each call and not stored, so such a row follows later changes of the
  // settings in force.
  return stored != nullptr ? *stored : default_preview_effect_settings(areas);
}

PreviewEffectState& row_preview_effect_settings_mut(RuntimeAreas& areas, const std::string& row_id) {
  // The callable makes the same defaults the reader falls back on, so both agree on the starting
  // values of a row with nothing stored.
  return areas.row_stores().edit_effect_settings(row_id,
                                                   [&areas] { return default_preview_effect_settings(areas); });
}

void apply_settings_to_preview_defaults(RuntimeAreas& areas, const RipSettings& saved) {
  // Comes first because the default nest mode is read back from areas.settings() on the next line,
  // not from saved.
  areas.settings().replace_rip_settings(saved);
  areas.runtime_state().default_nesting_mode_name = areas.settings().default_nest_mode();
  areas.runtime_state().output_target_text = output_target_is_tcp(saved) ? "tcp" : "file";
  areas.runtime_state().display_units_text = saved.display_units;
  // The other TCP switches are read from rip_settings where they are used.
  areas.runtime_state().tcp_auto_send = saved.output_tcp_auto_send;
}

}  // namespace qor::gui::runtime
