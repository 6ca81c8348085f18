#pragma once

// How a device dot of a placed item maps back to its source pixels: crop,
// rotation, pixel-centre taps, box ranges and the two four-tap averages.
// Everything here is pure and safe from any thread.

#include "nesting/nesting_records.h"

#include <array>
#include <cstdint>

namespace qor {

struct SourceCropRect {
  std::uint32_t x0 = 0;
  std::uint32_t y0 = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ItemRotationMapping {
  double angle_deg = 0.0;
  double cos_a = 1.0;
  double sin_a = 0.0;
  double min_x = 0.0;
  double min_y = 0.0;
  std::uint32_t width = 0;   // mapped source width
  std::uint32_t height = 0;  // mapped source height
  bool rotated = false;
};

struct LinearTaps {
  std::uint32_t i0 = 0;
  std::uint32_t i1 = 0;
  float frac = 0.0f;
};

struct BoxRange {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
};

// [0, 360); 0 for NaN and infinities.
double normalize_degrees(double angle);
// The placement's rotation; the quarter-turn flag without an angle means 90.
double placement_rotation_deg(const NestingPlacement& placement);
bool placement_is_unrotated(const NestingPlacement& placement);

SourceCropRect item_crop_rect(const NestingPlacement& placement, std::uint32_t source_width,
                              std::uint32_t source_height);
ItemRotationMapping item_rotation_mapping(const NestingPlacement& placement, const SourceCropRect& crop);

// y * source_width + x of the source pixel under mapped position (x, y), or -1.
std::int64_t mapped_source_index(const ItemRotationMapping& mapping, const SourceCropRect& crop,
                                 std::uint32_t source_width, std::uint32_t source_height, std::uint32_t x,
                                 std::uint32_t y);

LinearTaps linear_source_taps(std::uint32_t device_index, std::uint32_t device_count, std::uint32_t source_count);
BoxRange box_source_range(std::uint32_t device_index, std::uint32_t device_count, std::uint32_t source_count);

// ceil(inches * dpi - 0.0001), at least 1.
std::uint32_t device_extent_px(float length_in, std::uint32_t dpi);
// llround(inches * dpi).
std::int64_t device_position_px(float position_in, std::uint32_t dpi);

// A tap fraction as 16.16 fixed point (0..65536).
std::uint32_t fixed_fraction(float frac);

// 65536 * sRGB-decode(i / 255), rounded; rises strictly from 0 to 65536.
const std::array<std::uint32_t, 256>& linear_light_table();
// The 8-bit value whose linear-light entry is nearest L (ties go up); L in 1..65535.
std::uint8_t linear_light_inverse(std::uint32_t linear);

std::uint8_t alpha_weighted_average4(const std::uint8_t values[4], const std::uint8_t alphas[4],
                                     const std::uint64_t weights[4], bool linear_light);
// Weights summing to 2^32.
std::uint8_t linear_light_average4(const std::uint8_t values[4], const std::uint64_t weights[4]);

}  // namespace qor
