/*
 * Parses the value behind a prefix in an action string, picks the success text of an action and
 * builds reduced copies of effect settings. The number parsers share one pattern: cut off the
 * prefix, convert the rest in a fixed locale, and write the result only when the whole rest was
 * consumed. The settings builders work on copies, so the caller's settings stay as they are, and
 * they return normalised results.
 */
#include "gui/runtime/workspace/preview_effect_commands.h"

#include "gui/runtime/workspace/preview_effect_defaults.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace qor::gui::runtime {
namespace {

// The "C" locale for the *_l conversions, made once; never freed.
locale_t c_locale() {
  static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// The text after `prefix`, or false when the action does not start with it.
bool rest_after(std::string_view action, std::string_view prefix, std::string& rest) {
  if (!action.starts_with(prefix)) return false;
  // The conversions need null-terminated text, which a string_view does not promise, hence the
  // copy.
  rest.assign(action.substr(prefix.size()));
  return true;
}

bool parse_flag(std::string_view text, bool& out) {
  if (text == "1" || text == "true" || text == "on") {
    out = true;
    return true;
  }
  if (text == "0" || text == "false" || text == "off") {
    out = false;
    return true;
  }
  return false;
}

}  // namespace

bool parse_command_bool(std::string_view action, std::string_view prefix, bool& out) {
  if (!action.starts_with(prefix)) return false;
  return parse_flag(action.substr(prefix.size()), out);
}

bool parse_command_float(std::string_view action, std::string_view prefix, float& out) {
  std::string rest;
  if (!rest_after(action, prefix, rest) || rest.empty()) return false;
  char* end = nullptr;
  // Under a locale with a decimal comma, plain strtof would stop at the point of 1.5 and the
  // whole-rest check below would refuse it.
  const float value = strtof_l(rest.c_str(), &end, c_locale());
  // Trailing text such as 12px leaves end short of the full size and is refused. The finite test
  // turns away inf, nan and values too large for a float, such as 1e39, which convert to infinity.
  if (end == rest.c_str() || end != rest.c_str() + rest.size() || !std::isfinite(value)) return false;
  out = value;
  return true;
}

bool parse_command_int(std::string_view action, std::string_view prefix, std::int32_t& out) {
  std::string rest;
  if (!rest_after(action, prefix, rest) || rest.empty()) return false;
  char* end = nullptr;
  const long value = strtol_l(rest.c_str(), &end, 10, c_locale());
  if (end == rest.c_str() || end != rest.c_str() + rest.size()) return false;
  // strtol holds an overflowing value at the limits of long, and the clamp narrows that to 32
  // bits, so 3000000000 gives 2147483647 whatever the width of long.
  out = static_cast<std::int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
  return true;
}

bool parse_command_rgb_hex(std::string_view action, std::string_view prefix, std::uint32_t& out) {
  std::string rest;
  // The limit counts every character, a 0x included. Short texts are plain numbers, not shorthand:
  // F00 gives 000F00.
  if (!rest_after(action, prefix, rest) || rest.empty() || rest.size() > 6) return false;
  char* end = nullptr;
  const unsigned long value = strtoul_l(rest.c_str(), &end, 16, c_locale());
  if (end == rest.c_str() || end != rest.c_str() + rest.size()) return false;
  out = static_cast<std::uint32_t>(value & 0xFFFFFFul);
  return true;
}

bool parse_background_hint_batch(std::string_view action) {
  constexpr std::string_view prefix = "add_background_hint_batch:";
  if (action.size() <= 25 || !action.starts_with(prefix)) return false;
  const auto last = action.rfind(':');
  // The prefix ends in a colon at index 25, which rfind finds when the payload has none. The bare
  // add_background_hint_batch:0 therefore has no last field and gives false, while
  // add_background_hint_batch:x:0 gives true.
  if (last == std::string_view::npos || last < prefix.size()) return false;
  const std::string_view flag = action.substr(last + 1);
  return flag == "0" || flag == "false" || flag == "off";
}

std::string preview_effect_command_text(std::string_view action) {
  if (action.starts_with("set_halftone_")) return "Halftone preview settings applied.";
  if (action.starts_with("set_knockout_")) return "Color knockout preview settings applied.";
  // The last test leaves out the colon, so it covers the batch form as well.
  if (action.starts_with("set_background_") || action == "clear_background_hints" ||
      action == "refresh_background_hints" || action.starts_with("add_background_hint")) {
    return "Background removal preview settings applied.";
  }
  return "Preview effect settings applied.";
}

ImageProcessingSettings effect_preview_settings(const ImageProcessingSettings& settings, bool knockout,
                                                bool halftone) {
  const ImageProcessingSettings in = normalize_image_processing_settings(settings);
  // Starts from defaults and copies in by name, so a new knockout or halftone field reaches the
  // preview only when it is added below.
  ImageProcessingSettings out;
  out.post_upscale_alpha_cleanup_enabled = false;
  if (knockout) {
    out.color_knockout_enabled = true;
    out.knockout_color_rgb = in.knockout_color_rgb;
    out.knockout_tolerance_pct = in.knockout_tolerance_pct;
    out.knockout_softness_pct = in.knockout_softness_pct;
  }
  if (halftone) {
    out.halftone_enabled = true;
    out.halftone_pattern = in.halftone_pattern;
    out.halftone_cell_px = in.halftone_cell_px;
    out.halftone_angle_degrees = in.halftone_angle_degrees;
    out.halftone_from_center = in.halftone_from_center;
    out.halftone_wave_amplitude_px = in.halftone_wave_amplitude_px;
    out.halftone_wave_length_px = in.halftone_wave_length_px;
    out.halftone_wave_phase_degrees = in.halftone_wave_phase_degrees;
  }
  return normalize_image_processing_settings(out);
}

BackgroundRemovalSettings preview_background_removal_options(BackgroundRemovalSettings settings, bool enabled) {
  // The caller's settings are dropped whole, not just switched off, so no mode, model path or hint
  // mask of theirs is carried along.
  if (!enabled) return normalize_background_removal_settings(BackgroundRemovalSettings{});
  settings.enabled = true;
  return normalize_background_removal_settings(std::move(settings));
}

BackgroundRemovalSettings apply_effect_settings_to_preview(const PreviewEffectState& state, bool background,
                                                           bool keep_hints) {
  // Without background the row's settings, mask included, are not even copied, as the call would
  // discard them.
  BackgroundRemovalSettings settings =
      preview_background_removal_options(background ? state.background_removal : BackgroundRemovalSettings{},
                                         background);
  if (!keep_hints) {
    // Sizes and bytes are reset together; otherwise the dimensions would describe a mask that is
    // gone.
    settings.hint_mask_width = 0;
    settings.hint_mask_height = 0;
    settings.hint_mask.clear();
  }
  // The platform correction can change mode, model path and device after the first normalisation,
  // so the result is normalised once more.
  return normalize_background_removal_settings(normalize_preview_effect_settings(std::move(settings)));
}

}  // namespace qor::gui::runtime
