/*
 * Brings a background removal settings record into a known state and converts its enumerations to
 * and from text. Normalising takes the record by value, pulls each ranged number into its limits,
 * repairs contradictory pairs and returns the copy, so the caller's record is changed only if it
 * was moved in. The parsers do not fail: text they do not recognise becomes the default choice.
 * Several spellings can parse to one value, but each value has a single name, so parsing and then
 * naming yields the canonical token.
 */
#include "ai/background/background_removal_settings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <utility>

#include "ai/background/gpu_device_request.h"

namespace qor {

// Members first receive their default initialisers, then the assignment replaces them, so the
// field list is kept in one place. A field added to the record must also be added to that
// assignment, or moves will silently drop it.
BackgroundRemovalSettings::BackgroundRemovalSettings(BackgroundRemovalSettings&& other) noexcept {
  *this = std::move(other);
}

BackgroundRemovalSettings& BackgroundRemovalSettings::operator=(BackgroundRemovalSettings&& other) noexcept {
  // Without this test a self-move would reach the clear calls below and wipe the record's own
  // strings and hint mask.
  if (this == &other) return *this;
  enabled = other.enabled;
  mode = other.mode;
  alpha_mode = other.alpha_mode;
  min_opacity = other.min_opacity;
  min_edge_alpha = other.min_edge_alpha;
  edge_feather_px = other.edge_feather_px;
  edge_choke_px = other.edge_choke_px;
  remove_holes = other.remove_holes;
  remove_specks = other.remove_specks;
  max_speck_pixels = other.max_speck_pixels;
  fill_holes = other.fill_holes;
  max_hole_pixels = other.max_hole_pixels;
  keep_largest = other.keep_largest;
  sample_mode = other.sample_mode;
  has_manual_color = other.has_manual_color;
  manual_color = other.manual_color;
  tolerance = other.tolerance;
  auto_tolerance = other.auto_tolerance;
  ai_threshold = other.ai_threshold;
  soft_alpha_low = other.soft_alpha_low;
  soft_alpha_high = other.soft_alpha_high;
  ai_model_path = std::move(other.ai_model_path);
  other.ai_model_path.clear();
  device = std::move(other.device);
  other.device.clear();
  mask_overlay = other.mask_overlay;
  checkerboard = other.checkerboard;
  debug = other.debug;
  hint_mask_width = other.hint_mask_width;
  hint_mask_height = other.hint_mask_height;
  hint_mask = std::move(other.hint_mask);
  other.hint_mask.clear();
  // Unlike the strings and the mask, the source's callback is not reset, so its state after the
  // move is unspecified and it should not be called there.
  cancel_check = std::move(other.cancel_check);
  return *this;
}

namespace {

// Clamping does not remove NaN, because its comparisons with NaN are false and the value passes
// through. Non-finite input is therefore swapped for the fallback before the clamp.
float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace

BackgroundRemovalSettings normalize_background_removal_settings(BackgroundRemovalSettings s) {
  s.min_opacity = std::clamp(finite_or(s.min_opacity, 0.75f), 0.75f, 1.0f);
  // Uses the opacity clamped just above, so the order matters. An opacity of 0.8 gives 0.8 * 255 =
  // 204, and the minimum 0.75 gives 191.25, rounded to 191, which is also the lower limit on the
  // next line.
  if (s.min_edge_alpha <= 0) s.min_edge_alpha = static_cast<std::int32_t>(std::lroundf(s.min_opacity * 255.0f));
  s.min_edge_alpha = std::clamp(s.min_edge_alpha, 191, 255);
  s.edge_feather_px = std::clamp(s.edge_feather_px, 0, 8);
  s.edge_choke_px = std::clamp(s.edge_choke_px, 0, 8);
  s.max_speck_pixels = std::clamp(s.max_speck_pixels, 0, 100000);
  s.max_hole_pixels = std::clamp(s.max_hole_pixels, 0, 100000);
  s.tolerance = std::clamp(finite_or(s.tolerance, 18.0f), 1.0f, 120.0f);
  s.ai_threshold = std::clamp(finite_or(s.ai_threshold, 0.5f), 0.01f, 0.99f);
  s.soft_alpha_low = std::clamp(finite_or(s.soft_alpha_low, 0.35f), 0.0f, 0.99f);
  s.soft_alpha_high = std::clamp(finite_or(s.soft_alpha_high, 0.65f), 0.01f, 1.0f);
  // Each bound can be in range while the pair is inverted or equal, as with low 0.7 and high 0.6.
  // Both are then reset together, which leaves a ramp of non-zero width.
  if (s.soft_alpha_low >= s.soft_alpha_high) {
    s.soft_alpha_low = 0.35f;
    s.soft_alpha_high = 0.65f;
  }
  s.device = normalize_gpu_device_request(s.device);
  // The product is taken in 64 bits; in 32 bits a 65536 x 65536 mask would wrap to 0. A buffer
  // longer than the product is cut to it, while a short buffer or a zero side drops the whole
  // hint, dimensions included.
  const std::uint64_t pixels = static_cast<std::uint64_t>(s.hint_mask_width) * s.hint_mask_height;
  if (pixels != 0 && s.hint_mask.size() >= pixels) {
    s.hint_mask.resize(static_cast<std::size_t>(pixels));
    for (auto& hint : s.hint_mask) {
      if (hint != 1 && hint != 2) hint = 0;
    }
  } else {
    s.hint_mask_width = 0;
    s.hint_mask_height = 0;
    s.hint_mask.clear();
  }
  return s;
}

namespace {

// Matches whole words exactly and is case-sensitive, so "Logo" is not "logo".
template <std::size_t N>
bool is_one_of(const std::string& text, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

}  // namespace

BackgroundRemovalMode parse_background_removal_mode(const std::string& text) {
  static constexpr std::array<std::string_view, 3> flat = {"flat_background", "logo", "logo_flat"};
  static constexpr std::array<std::string_view, 10> ai = {"ai_ben2_base", "ai_ben2",  "ben2_base", "ben2",
                                                          "ai_birefnet",  "birefnet", "ai_u2net",  "u2net",
                                                          "ai",           "ai_object"};
  if (is_one_of(text, flat)) return BackgroundRemovalMode::flat_background;
  // All the AI spellings select the same model: "u2net" parses to ai_ben2_base and is named
  // "ai_ben2_base" from then on.
  if (is_one_of(text, ai)) return BackgroundRemovalMode::ai_ben2_base;
  if (text == "manual_color") return BackgroundRemovalMode::manual_color;
  return BackgroundRemovalMode::automatic;
}

std::string background_removal_mode_name(BackgroundRemovalMode mode) {
  switch (mode) {
    case BackgroundRemovalMode::flat_background: return "flat_background";
    case BackgroundRemovalMode::ai_ben2_base: return "ai_ben2_base";
    case BackgroundRemovalMode::manual_color: return "manual_color";
    default: return "auto";
  }
}

BackgroundEdgeMode parse_background_edge_mode(const std::string& text) {
  static constexpr std::array<std::string_view, 3> hard = {"hard_binary", "hard", "binary"};
  return is_one_of(text, hard) ? BackgroundEdgeMode::hard_binary : BackgroundEdgeMode::qor_safe_soft_edge;
}

std::string background_edge_mode_name(BackgroundEdgeMode mode) {
  return mode == BackgroundEdgeMode::hard_binary ? "hard_binary" : "qor_safe_soft_edge";
}

BackgroundSampleMode parse_background_sample_mode(const std::string& text) {
  if (text == "corners") return BackgroundSampleMode::corners;
  if (text == "border_ring") return BackgroundSampleMode::border_ring;
  if (text == "eyedropper") return BackgroundSampleMode::eyedropper;
  return BackgroundSampleMode::auto_edges;
}

std::string background_sample_mode_name(BackgroundSampleMode mode) {
  switch (mode) {
    case BackgroundSampleMode::corners: return "corners";
    case BackgroundSampleMode::border_ring: return "border_ring";
    case BackgroundSampleMode::eyedropper: return "eyedropper";
    default: return "auto_edges";
  }
}

bool background_removal_mode_may_use_ai(BackgroundRemovalMode mode) {
  return mode == BackgroundRemovalMode::automatic || mode == BackgroundRemovalMode::ai_ben2_base;
}

}  // namespace qor
