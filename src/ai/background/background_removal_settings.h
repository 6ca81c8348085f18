#pragma once

// The one record that parameterises background removal of an RGBA image, its
// normalisation (every entry point normalises before reading) and the text
// tokens of its three enumerations.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qor {

enum class BackgroundRemovalMode : std::int32_t {
  automatic = 0,
  flat_background = 1,
  ai_ben2_base = 2,
  manual_color = 3,
};

enum class BackgroundEdgeMode : std::int32_t {
  qor_safe_soft_edge = 0,
  hard_binary = 1,
};

enum class BackgroundSampleMode : std::int32_t {
  auto_edges = 0,
  corners = 1,
  border_ring = 2,
  // The manual colour was picked from the image; samples like border_ring.
  eyedropper = 3,
};

struct BackgroundRemovalSettings {
  bool enabled = false;
  BackgroundRemovalMode mode = BackgroundRemovalMode::automatic;
  BackgroundEdgeMode alpha_mode = BackgroundEdgeMode::qor_safe_soft_edge;
  float min_opacity = 0.75f;
  // 0 or less: derived from min_opacity.
  std::int32_t min_edge_alpha = 191;
  std::int32_t edge_feather_px = 1;
  std::int32_t edge_choke_px = 1;
  bool remove_holes = true;
  bool remove_specks = true;
  std::int32_t max_speck_pixels = 4;
  bool fill_holes = true;
  std::int32_t max_hole_pixels = 8;
  bool keep_largest = false;
  BackgroundSampleMode sample_mode = BackgroundSampleMode::auto_edges;
  bool has_manual_color = false;
  std::array<std::uint8_t, 3> manual_color = {255, 255, 255};
  float tolerance = 18.0f;
  bool auto_tolerance = true;
  float ai_threshold = 0.5f;
  float soft_alpha_low = 0.35f;
  float soft_alpha_high = 0.65f;
  std::string ai_model_path;
  std::string device = "auto";
  // Display flags: they travel with the record, no removal reads them.
  bool mask_overlay = false;
  bool checkerboard = true;
  bool debug = false;
  std::uint32_t hint_mask_width = 0;
  std::uint32_t hint_mask_height = 0;
  // Row-major, one byte per pixel: 0 no hint, 1 keep, 2 remove.
  std::vector<std::uint8_t> hint_mask;
  // Polled by AI inference; true stops it.
  std::function<bool()> cancel_check;

  BackgroundRemovalSettings() = default;
  BackgroundRemovalSettings(const BackgroundRemovalSettings&) = default;
  BackgroundRemovalSettings& operator=(const BackgroundRemovalSettings&) = default;
  // Moves leave the source's strings and hint mask empty (guaranteed, not
  // left to the library's moved-from state).
  BackgroundRemovalSettings(BackgroundRemovalSettings&& other) noexcept;
  BackgroundRemovalSettings& operator=(BackgroundRemovalSettings&& other) noexcept;
  ~BackgroundRemovalSettings() = default;
};

// Clamps every ranged field, derives min_edge_alpha, canonicalises the device
// request and sanitises the hint mask. Never fails; idempotent.
BackgroundRemovalSettings normalize_background_removal_settings(BackgroundRemovalSettings settings);

BackgroundRemovalMode parse_background_removal_mode(const std::string& text);
std::string background_removal_mode_name(BackgroundRemovalMode mode);
BackgroundEdgeMode parse_background_edge_mode(const std::string& text);
std::string background_edge_mode_name(BackgroundEdgeMode mode);
BackgroundSampleMode parse_background_sample_mode(const std::string& text);
std::string background_sample_mode_name(BackgroundSampleMode mode);

// True for auto and ai_ben2_base.
bool background_removal_mode_may_use_ai(BackgroundRemovalMode mode);

}  // namespace qor
