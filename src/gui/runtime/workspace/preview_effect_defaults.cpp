#include "gui/runtime/workspace/preview_effect_defaults.h"

#include "gui/runtime/product_runtime_service.h"
#include "platform/platform_features.h"

#include <algorithm>

namespace qor::gui::runtime {

bool ai_background_runtime_available() {
  const auto features = platform_feature_registry();
  return std::any_of(features.begin(), features.end(), [](const PlatformFeature& feature) {
    return feature.id == "windows_ben2_winml_runtime" && feature.status == PlatformFeatureStatus::available;
  });
}

BackgroundRemovalSettings normalize_preview_effect_settings(BackgroundRemovalSettings settings) {
  if (ai_background_runtime_available() || !background_removal_mode_may_use_ai(settings.mode)) return settings;
  settings.mode = BackgroundRemovalMode::flat_background;
  settings.ai_model_path.clear();
  settings.device = "cpu";
  return settings;
}

ImageProcessingSettings ai_upscale_preview_settings(const ImageProcessingSettings& settings) {
  ImageProcessingSettings s = normalize_image_processing_settings(settings);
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

PreviewEffectState ProductQtRuntimeService::default_preview_effect_settings() const {
  PreviewEffectState state;
  state.image_processing = normalize_image_processing_settings(settings_.image_processing());
  state.background_removal = normalize_background_removal_settings(BackgroundRemovalSettings{});
  state.halftone_enabled = state.image_processing.halftone_enabled;
  state.knockout_enabled = state.image_processing.color_knockout_enabled;
  return state;
}

PreviewEffectState ProductQtRuntimeService::row_preview_effect_settings(const std::string& row_id) const {
  const PreviewEffectState* stored = row_stores_.effect_settings(row_id);
  return stored != nullptr ? *stored : default_preview_effect_settings();
}

PreviewEffectState& ProductQtRuntimeService::row_preview_effect_settings_mut(const std::string& row_id) {
  return row_stores_.edit_effect_settings(row_id, [this] { return default_preview_effect_settings(); });
}

}  // namespace qor::gui::runtime
