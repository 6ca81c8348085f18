/*
 * Declares the image-processing settings with their defaults, and the functions that repair them
 * and move them to and from JSON. Reader and writer both pass through the normaliser, so a value
 * set by hand may come back changed.
 */
#pragma once

// Image-processing section of the application settings ("image_processing").

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace qor {

// Normalisation turns cpu into auto_select, and gpu too when no GPU id is given.
enum class AiUpscaleDevice : std::int32_t { auto_select = 0, gpu = 1, cpu = 2 };
enum class PreviewBackgroundMode : std::int32_t { checkerboard = 0, solid = 1 };
// 0..5 are folded into the named values by normalisation.
enum class HalftonePattern : std::int32_t {
  // The numbers matter: the .cpp switches on raw values, so renumbering here means changing those
  // cases too.
  grid = 6,
  grid_dots = 7,
  lines = 8,
  mesh_wave = 9,
  dot_mesh_wave = 10,
  dot_wave = 11,
  line_wave = 12,
  noise = 13,
};

// The float defaults match the fallbacks normalisation uses for non-finite values; keep the two in
// step.
struct ImageProcessingSettings {
  bool auto_crop_enabled = false;
  float transparency_threshold_pct = 11.0f;
  bool ai_upscale_enabled = false;
  float ai_upscale_below_dpi = 120.0f;
  bool ai_upscale_preview_enabled = true;
  bool ai_upscale_pre_rip_enabled = true;
  std::uint32_t ai_upscale_timeout_seconds = 180;
  AiUpscaleDevice ai_upscale_device = AiUpscaleDevice::auto_select;
  // -1 means no particular GPU; any negative id is normalised to it.
  std::int32_t ai_upscale_gpu_id = -1;
  PreviewBackgroundMode preview_background_mode = PreviewBackgroundMode::checkerboard;
  std::uint32_t preview_background_color_rgb = 0x111820;
  bool post_upscale_alpha_cleanup_enabled = true;
  float post_upscale_alpha_cutoff_pct = 80.0f;
  bool halftone_enabled = false;
  HalftonePattern halftone_pattern = HalftonePattern::grid;
  float halftone_cell_px = 8.0f;
  float halftone_angle_degrees = 45.0f;
  bool halftone_from_center = false;
  float halftone_wave_amplitude_px = 6.0f;
  float halftone_wave_length_px = 200.0f;
  // Reset to zero by normalisation.
  float halftone_wave_phase_degrees = 0.0f;
  // The reader forces this off and the writer stores false.
  bool color_knockout_enabled = false;
  std::uint32_t knockout_color_rgb = 0x000000;
  float knockout_tolerance_pct = 8.0f;
  float knockout_softness_pct = 18.0f;

  friend bool operator==(const ImageProcessingSettings&, const ImageProcessingSettings&) = default;
};

ImageProcessingSettings normalize_image_processing_settings(ImageProcessingSettings settings);

// Exact, case-sensitive; any other token gives grid.
HalftonePattern parse_halftone_pattern(std::string_view token);
// Returns a string literal, so the pointer stays valid and must not be freed.
const char* halftone_pattern_name(HalftonePattern pattern);

// On failure `settings` is untouched and `error` (when given) holds one message.
bool read_image_processing_json(const nlohmann::json& value, ImageProcessingSettings& settings,
                                std::string* error);
nlohmann::json write_image_processing_json(const ImageProcessingSettings& settings);

}  // namespace qor
