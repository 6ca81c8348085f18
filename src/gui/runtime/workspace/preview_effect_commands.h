#pragma once

// The effect action vocabulary of the preview panel: the value parsers of
// the action strings, the success texts, and the copies of a row's effect
// settings that preview work receives. No service state is read here.

#include "ai/background/background_removal_settings.h"
#include "gui/runtime/workspace/workspace_task_records.h"
#include "settings/image_processing_settings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qor::gui::runtime {

// Each parser requires `action` to start with `prefix` (exact) and reads the
// whole rest, untrimmed. On success the value is written and true returned;
// otherwise `out` is left untouched.
//   bool:  "1", "true", "on" / "0", "false", "off";
//   float: C-locale strtof syntax whatever LC_NUMERIC says, finite;
//   int:   base-10 strtol syntax (held within the 32-bit range);
//   rgb:   1 to 6 characters of base-16 strtoul syntax, masked to 0xRRGGBB
//          (so "#" is refused).
bool parse_command_bool(std::string_view action, std::string_view prefix, bool& out);
bool parse_command_float(std::string_view action, std::string_view prefix, float& out);
bool parse_command_int(std::string_view action, std::string_view prefix, std::int32_t& out);
bool parse_command_rgb_hex(std::string_view action, std::string_view prefix, std::uint32_t& out);

// A hint batch that is an intermediate update of a stroke still being drawn:
// its last field is "0", "false" or "off".
bool parse_background_hint_batch(std::string_view action);

// The success message of an effect action, by its prefix.
std::string preview_effect_command_text(std::string_view action);

// Only the enabled groups of the normalised input over the defaults (with the
// post-upscale alpha clean-up off), normalised again.
ImageProcessingSettings effect_preview_settings(const ImageProcessingSettings& settings, bool knockout,
                                                bool halftone);

// The settings with `enabled` forced on, or the disabled defaults without
// `enabled`; normalised either way.
BackgroundRemovalSettings preview_background_removal_options(BackgroundRemovalSettings settings, bool enabled);

// The background-removal settings handed to preview work: the row's settings
// with `enabled` forced on (or the disabled defaults without `background`),
// the hint mask dropped unless `keep_hints`, then the platform correction
// and the normalisation.
BackgroundRemovalSettings apply_effect_settings_to_preview(const PreviewEffectState& state, bool background,
                                                           bool keep_hints);

// The image hints are painted on: its full size, the part the preview shows
// and its un-premultiplied RGBA bytes. All zero or empty without an image.
struct HintCanvas {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelRect visible_rect{0, 0, 0, 0};  // x, y, width, height
  std::vector<std::uint8_t> pixels;
  bool valid = false;  // pixels hold at least width x height x 4 bytes
};

}  // namespace qor::gui::runtime
