/*
 * Converts the image-processing section between JSON and its struct and keeps its values within
 * their limits. Reading starts from the caller's current settings, checks the document field by
 * field, and hands back a normalised result only if all of it was accepted. Writing normalises a
 * copy first, so out-of-range numbers in memory are repaired on the way out. The two directions
 * differ in temper: the reader refuses unknown tokens, while normalisation silently replaces what
 * it cannot use. A few switches are fixed to constants in both directions.
 */
#include "settings/image_processing_settings.h"

#include "settings/settings_validators.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace qor {
namespace {

using json = nlohmann::json;
constexpr std::string_view kImageSection = "image_processing";

// The finite test has to come first, because std::clamp returns NaN unchanged. Infinity also takes
// the fallback rather than the nearest bound: with fallback 120 and range 1 to 1200, infinity
// gives 120 while 5000 gives 1200.
float finite_or(float v, float fallback, float lo, float hi) {
  if (!std::isfinite(v)) v = fallback;
  return std::clamp(v, lo, hi);
}

// Every float is exactly representable as a double, so this step loses nothing.
double widen(float v) { return static_cast<double>(v); }

}  // namespace

// Several tokens share one pattern, so the original spelling is not kept: "bayer8" is written back
// as "grid_dots". Unknown text falls through to grid, which is why the reader checks the token
// against its own list before calling this.
HalftonePattern parse_halftone_pattern(std::string_view t) {
  if (t == "grid_dots" || t == "clustered_dot" || t == "bayer8") return HalftonePattern::grid_dots;
  if (t == "lines" || t == "line45" || t == "line0") return HalftonePattern::lines;
  if (t == "mesh_wave") return HalftonePattern::mesh_wave;
  if (t == "dot_mesh_wave") return HalftonePattern::dot_mesh_wave;
  if (t == "dot_wave") return HalftonePattern::dot_wave;
  if (t == "line_wave") return HalftonePattern::line_wave;
  if (t == "noise" || t == "stochastic" || t == "floyd_steinberg") return HalftonePattern::noise;
  return HalftonePattern::grid;
}

const char* halftone_pattern_name(HalftonePattern pattern) {
  // Switches on the number because 0 to 5 have no enumerators. The grouping must agree with the
  // folding in normalize_image_processing_settings. Each name returned here is one
  // parse_halftone_pattern maps back to the same named pattern.
  switch (static_cast<std::int32_t>(pattern)) {
    case 0: case 1: case 7: return "grid_dots";
    case 2: case 3: case 8: return "lines";
    case 4: case 5: case 13: return "noise";
    case 9: return "mesh_wave";
    case 10: return "dot_mesh_wave";
    case 11: return "dot_wave";
    case 12: return "line_wave";
    default: return "grid";
  }
}

// Works on its own copy and never fails; each unusable value is replaced or clamped. Running it a
// second time changes nothing, so the reader and the writer can both apply it.
ImageProcessingSettings normalize_image_processing_settings(ImageProcessingSettings s) {
  s.transparency_threshold_pct = finite_or(s.transparency_threshold_pct, 11.0f, 0.0f, 100.0f);
  s.ai_upscale_below_dpi = finite_or(s.ai_upscale_below_dpi, 120.0f, 1.0f, 1200.0f);
  s.ai_upscale_timeout_seconds = std::clamp<std::uint32_t>(s.ai_upscale_timeout_seconds, 1u, 3600u);
  // A cpu choice does not survive normalisation, so later code sees only automatic or gpu from the
  // named devices.
  if (s.ai_upscale_device == AiUpscaleDevice::cpu) s.ai_upscale_device = AiUpscaleDevice::auto_select;
  if (s.ai_upscale_gpu_id < 0) s.ai_upscale_gpu_id = -1;
  // Choosing the gpu needs a concrete id. Device gpu with id -1 becomes automatic, while gpu with
  // id 0 stays as it is.
  if (s.ai_upscale_device == AiUpscaleDevice::gpu && s.ai_upscale_gpu_id < 0) {
    s.ai_upscale_device = AiUpscaleDevice::auto_select;
  }
  // Keeps the low 24 bits, so 0xFF111820 becomes 0x111820.
  s.preview_background_color_rgb &= 0xFFFFFFu;
  s.post_upscale_alpha_cutoff_pct = finite_or(s.post_upscale_alpha_cutoff_pct, 80.0f, 0.0f, 100.0f);
  s.halftone_cell_px = finite_or(s.halftone_cell_px, 8.0f, 2.0f, 128.0f);
  switch (static_cast<std::int32_t>(s.halftone_pattern)) {
    case 0: case 1: s.halftone_pattern = HalftonePattern::grid_dots; break;
    case 2: case 3: s.halftone_pattern = HalftonePattern::lines; break;
    case 4: case 5: s.halftone_pattern = HalftonePattern::noise; break;
    // Named patterns pass unchanged, and so does a number outside the known set;
    // halftone_pattern_name writes such a number as "grid".
    default: break;
  }
  s.halftone_angle_degrees = finite_or(s.halftone_angle_degrees, 45.0f, -180.0f, 180.0f);
  s.halftone_wave_amplitude_px = finite_or(s.halftone_wave_amplitude_px, 6.0f, 0.0f, 128.0f);
  // The fallback is also the lower bound, so any shorter wave length is raised to 200.
  s.halftone_wave_length_px = finite_or(s.halftone_wave_length_px, 200.0f, 200.0f, 2000.0f);
  // The phase is pinned to zero, whatever was read or set.
  s.halftone_wave_phase_degrees = 0.0f;
  s.knockout_color_rgb &= 0xFFFFFFu;
  s.knockout_tolerance_pct = finite_or(s.knockout_tolerance_pct, 8.0f, 0.0f, 100.0f);
  s.knockout_softness_pct = finite_or(s.knockout_softness_pct, 18.0f, 0.0f, 100.0f);
  return s;
}

// All work happens on the copy `s`, which replaces `settings` only at the very end. Fields are
// laid over the current values, so the caller decides the starting point by what it passes in.
bool read_image_processing_json(const json& value, ImageProcessingSettings& settings, std::string* error) {
  if (!value.is_object()) {
    if (error) *error = "image_processing must be an object.";
    return false;
  }
  ImageProcessingSettings s = settings;
  const auto& v = value;
  // The && chain stops at the first reader that returns false, so later fields are not looked at.
  // The numeric bounds repeat the clamps in normalize_image_processing_settings and have to change
  // together with them; the phase is the exception, since normalisation sets it to zero. A timeout
  // of 0 is within the bound passed here and is raised to 1 afterwards.
  const bool ok =
      json_read_bool(v, "auto_crop_enabled", s.auto_crop_enabled, error, kImageSection) &&
      json_read_finite_number(v, "transparency_threshold_pct", s.transparency_threshold_pct, 0, 100, error, kImageSection) &&
      json_read_bool(v, "ai_upscale_enabled", s.ai_upscale_enabled, error, kImageSection) &&
      json_read_finite_number(v, "ai_upscale_below_dpi", s.ai_upscale_below_dpi, 1, 1200, error, kImageSection) &&
      json_read_bool(v, "ai_upscale_preview_enabled", s.ai_upscale_preview_enabled, error, kImageSection) &&
      json_read_bool(v, "ai_upscale_pre_rip_enabled", s.ai_upscale_pre_rip_enabled, error, kImageSection) &&
      json_read_nonnegative_int(v, "ai_upscale_timeout_seconds", s.ai_upscale_timeout_seconds, 3600, error,
                                kImageSection) &&
      json_read_bool(v, "post_upscale_alpha_cleanup_enabled", s.post_upscale_alpha_cleanup_enabled, error,
                     kImageSection) &&
      json_read_finite_number(v, "post_upscale_alpha_cutoff_pct", s.post_upscale_alpha_cutoff_pct, 0, 100, error,
                              kImageSection) &&
      json_read_bool(v, "halftone_enabled", s.halftone_enabled, error, kImageSection) &&
      json_read_finite_number(v, "halftone_cell_px", s.halftone_cell_px, 2, 128, error, kImageSection) &&
      json_read_finite_number(v, "halftone_angle_degrees", s.halftone_angle_degrees, -180, 180, error, kImageSection) &&
      json_read_bool(v, "halftone_from_center", s.halftone_from_center, error, kImageSection) &&
      json_read_finite_number(v, "halftone_wave_amplitude_px", s.halftone_wave_amplitude_px, 0, 128, error,
                              kImageSection) &&
      json_read_finite_number(v, "halftone_wave_length_px", s.halftone_wave_length_px, 200, 2000, error,
                              kImageSection) &&
      json_read_finite_number(v, "halftone_wave_phase_degrees", s.halftone_wave_phase_degrees, -180, 180, error,
                              kImageSection) &&
      json_read_bool(v, "color_knockout_enabled", s.color_knockout_enabled, error, kImageSection) &&
      json_read_rgb_color(v, "knockout_color_rgb", s.knockout_color_rgb, error, kImageSection) &&
      json_read_finite_number(v, "knockout_tolerance_pct", s.knockout_tolerance_pct, 0, 100, error, kImageSection) &&
      json_read_finite_number(v, "knockout_softness_pct", s.knockout_softness_pct, 0, 100, error, kImageSection) &&
      json_read_rgb_color(v, "preview_background_color_rgb", s.preview_background_color_rgb, error, kImageSection);
  if (!ok) return false;

  // Starts from the current device's token, so the comparisons below have an accepted value even
  // when the document supplies none. A current cpu setting starts as "auto", which is what
  // normalisation would make of it.
  std::string device = s.ai_upscale_device == AiUpscaleDevice::gpu ? "gpu" : "auto";
  if (!json_read_string_capped(v, "ai_upscale_device", device, error, kImageSection)) return false;
  if (device == "auto") {
    s.ai_upscale_device = AiUpscaleDevice::auto_select;
  } else if (device == "gpu") {
    s.ai_upscale_device = AiUpscaleDevice::gpu;
  } else if (device == "cpu") {
    // "cpu" is accepted as input, but the normalisation at the end turns it into automatic
    // selection.
    s.ai_upscale_device = AiUpscaleDevice::cpu;
  } else {
    if (error) *error = "image_processing.ai_upscale_device must be auto, gpu, or cpu.";
    return false;
  }

  if (!json_read_int_in_range(v, "ai_upscale_gpu_id", s.ai_upscale_gpu_id, -1, 32, error, kImageSection)) return false;

  std::string background = s.preview_background_mode == PreviewBackgroundMode::solid ? "solid" : "checkerboard";
  if (!json_read_string_capped(v, "preview_background_mode", background, error, kImageSection)) return false;
  if (background == "checkerboard") {
    s.preview_background_mode = PreviewBackgroundMode::checkerboard;
  } else if (background == "solid") {
    s.preview_background_mode = PreviewBackgroundMode::solid;
  } else {
    if (error) *error = "image_processing.preview_background_mode must be checkerboard or solid.";
    return false;
  }

  std::string pattern = halftone_pattern_name(s.halftone_pattern);
  if (!json_read_string_capped(v, "halftone_pattern", pattern, error, kImageSection)) return false;
  // Holds every token parse_halftone_pattern knows, plus "grid". The parser turns unknown text
  // into grid without complaint, so this list is what makes a misspelt pattern an error. A token
  // added to the parser must be added here as well, or documents using it are refused.
  static constexpr std::string_view kPatterns[] = {"clustered_dot", "bayer8",    "line45",        "line0",
                                                   "stochastic",    "floyd_steinberg", "grid",    "grid_dots",
                                                   "lines",         "mesh_wave", "dot_mesh_wave", "dot_wave",
                                                   "line_wave",     "noise"};
  if (std::find(std::begin(kPatterns), std::end(kPatterns), pattern) == std::end(kPatterns)) {
    if (error) *error = "image_processing.halftone_pattern is invalid.";
    return false;
  }
  s.halftone_pattern = parse_halftone_pattern(pattern);

  // These three are fixed whatever the document says, though their keys still went through the
  // readers above. The writer emits the same constants.
  s.ai_upscale_preview_enabled = true;
  s.ai_upscale_pre_rip_enabled = true;
  s.color_knockout_enabled = false;
  // The only assignment to the caller's object; every failure returns before it.
  settings = normalize_image_processing_settings(s);
  return true;
}

// Normalising first also keeps NaN and infinity out of the document, which nlohmann would
// otherwise dump as null.
json write_image_processing_json(const ImageProcessingSettings& settings) {
  const ImageProcessingSettings s = normalize_image_processing_settings(settings);
  json o = json::object();
  o["auto_crop_enabled"] = s.auto_crop_enabled;
  o["transparency_threshold_pct"] = widen(s.transparency_threshold_pct);
  o["ai_upscale_enabled"] = s.ai_upscale_enabled;
  o["ai_upscale_below_dpi"] = widen(s.ai_upscale_below_dpi);
  o["ai_upscale_preview_enabled"] = true;
  o["ai_upscale_pre_rip_enabled"] = true;
  o["ai_upscale_timeout_seconds"] = s.ai_upscale_timeout_seconds;
  o["post_upscale_alpha_cleanup_enabled"] = s.post_upscale_alpha_cleanup_enabled;
  o["post_upscale_alpha_cutoff_pct"] = widen(s.post_upscale_alpha_cutoff_pct);
  o["halftone_enabled"] = s.halftone_enabled;
  o["halftone_cell_px"] = widen(s.halftone_cell_px);
  o["halftone_angle_degrees"] = widen(s.halftone_angle_degrees);
  o["halftone_from_center"] = s.halftone_from_center;
  o["halftone_wave_amplitude_px"] = widen(s.halftone_wave_amplitude_px);
  o["halftone_wave_length_px"] = widen(s.halftone_wave_length_px);
  o["halftone_wave_phase_degrees"] = widen(s.halftone_wave_phase_degrees);
  o["color_knockout_enabled"] = false;
  // Colours are stored as text, formatted after normalisation has cleared the upper eight bits.
  o["knockout_color_rgb"] = format_rgb_hex(s.knockout_color_rgb);
  o["knockout_tolerance_pct"] = widen(s.knockout_tolerance_pct);
  o["knockout_softness_pct"] = widen(s.knockout_softness_pct);
  o["preview_background_color_rgb"] = format_rgb_hex(s.preview_background_color_rgb);
  // Two names are enough, because the normalised copy can no longer hold cpu.
  o["ai_upscale_device"] = s.ai_upscale_device == AiUpscaleDevice::gpu ? "gpu" : "auto";
  o["ai_upscale_gpu_id"] = s.ai_upscale_gpu_id;
  o["preview_background_mode"] = s.preview_background_mode == PreviewBackgroundMode::solid ? "solid" : "checkerboard";
  o["halftone_pattern"] = halftone_pattern_name(s.halftone_pattern);
  return o;
}

}  // namespace qor
