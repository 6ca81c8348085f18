#pragma once

// Operations shared by both removal methods on per-pixel planes (row-major,
// index = y * width + x): keep-mask clean-up, user hints, alpha finishing and
// counting. A keep mask holds 255 for kept pixels and 0 for removed ones; no
// operation changes a plane's size.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ai/background/background_removal_settings.h"

namespace qor {

struct BackgroundAlphaStats {
  std::uint64_t alpha_zero = 0;
  std::uint64_t alpha_weak = 0;
  std::uint64_t alpha_edge = 0;
  std::uint64_t alpha_solid = 0;
};

// Non-zero sides, fewer than 2^62 pixels, and exactly four bytes per pixel.
bool background_rgba_size_valid(std::size_t rgba_bytes, std::uint32_t width, std::uint32_t height);

// Collects into `component` the seed (whatever its value) and every pixel
// 4-connected to it whose mask byte equals `value` and is not yet visited,
// marking each in `visited` (one byte per pixel).
void flood_mask_component(const std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height,
                          std::size_t seed, std::uint8_t value, std::vector<std::uint8_t>& visited,
                          std::vector<std::size_t>& component);
// The same; returns whether any collected pixel lies on the image border.
bool flood_mask_component_with_border(const std::vector<std::uint8_t>& mask, std::uint32_t width,
                                      std::uint32_t height, std::size_t seed, std::uint8_t value,
                                      std::vector<std::uint8_t>& visited, std::vector<std::size_t>& component);

// Kept islands of at most `limit` pixels are removed.
void remove_mask_specks(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height,
                        std::int32_t limit);
// Removed regions off the border of at most `limit` pixels are kept.
void fill_mask_holes(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height, std::int32_t limit);
// Only the largest kept component survives (the first in raster order on a tie).
void keep_largest_mask_component(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height);
// Disc erosion; outside the image counts as removed.
void erode_mask(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height, std::int32_t radius);

// Forces keep/remove hints onto the mask (and the soft plane, where given and
// long enough); returns the number of mask bytes changed. Nothing unless the
// hint mask matches the image size.
std::size_t apply_hint_mask_to_mask(std::vector<std::uint8_t>& mask, std::vector<float>* soft,
                                    const BackgroundRemovalSettings& settings, std::uint32_t width,
                                    std::uint32_t height);
// Keep hints set 1.0, remove hints 0.0; returns the number of values changed.
std::size_t apply_hint_mask_to_probability(std::vector<float>& probability, const BackgroundRemovalSettings& settings,
                                           std::uint32_t width, std::uint32_t height);

// The soft ramp from min_edge_alpha (t = 0) to 255 (t = 1).
std::uint8_t soft_edge_alpha(float t, std::int32_t min_edge_alpha);

// Leaves no weak alpha behind: fully transparent pixels get black colour, weak
// soft pixels are raised to min_edge_alpha (when the probability reaches
// ai_threshold) or removed; hard_binary makes every pixel 0 or 255.
void finish_background_alpha(std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                             const BackgroundRemovalSettings& settings, const std::vector<float>* probability);

BackgroundAlphaStats count_background_alpha(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                            std::uint32_t height, BackgroundEdgeMode alpha_mode,
                                            std::int32_t min_edge_alpha);

}  // namespace qor
