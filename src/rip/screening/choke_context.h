#pragma once

// Device-resolution masks and distances of the white choke, decided once per
// plane or strip for all channels and only read by the per-channel screening.
// An empty plane means "not computed" and stays distinct from an all-zero one.
// The production choke computes only `core_level` (a white-source dot holds
// 255) and `spread_reach`; the adaptive one every plane but the reach.

#include <cstdint>
#include <vector>

namespace qor {

struct ChokeOffset {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::int64_t index_delta = 0;  // dy * width + dx
};

struct ChokeContext {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float radius_in = 0.0f;
  float radius_px_x = 0.0f;
  float radius_px_y = 0.0f;
  bool adaptive = false;
  std::uint32_t min_width_dots = 0;
  bool light_protection = false;
  float lightness_threshold = 0.0f;
  std::int32_t offset_min_dx = 0, offset_max_dx = 0, offset_min_dy = 0, offset_max_dy = 0;
  std::int32_t inner_x0 = 0, inner_x1 = 0, inner_y0 = 0, inner_y1 = 0;
  std::vector<ChokeOffset> offsets;
  std::vector<std::uint8_t> occupied;
  std::vector<std::uint8_t> white_source;
  std::vector<std::uint8_t> core_level;
  std::vector<std::uint8_t> spread_mask;
  std::vector<std::uint8_t> spread_reach;
  std::vector<std::int32_t> spread_reach_first, spread_reach_last;
  std::vector<std::uint8_t> white_present;
  std::vector<std::uint8_t> white_keep;
  std::vector<std::int32_t> white_keep_first, white_keep_last;
  std::vector<std::uint8_t> light;
  std::vector<std::int32_t> seed;

  ChokeContext() = default;
  ChokeContext(ChokeContext&&) noexcept = default;
  ChokeContext& operator=(ChokeContext&&) noexcept = default;
  ChokeContext(const ChokeContext&) = delete;
  ChokeContext& operator=(const ChokeContext&) = delete;

  // Spread steps along the longer radius: 0 when either radius is below one dot.
  std::uint32_t step_count() const;

  std::uint64_t plane_size() const { return std::uint64_t{width} * height; }
};

// Storage a context build keeps between builds. A caller that builds one
// context per strip keeps it, and the context, from strip to strip: the
// strip-sized planes a production build writes whole are allocated (and
// cleared) once per run rather than once per strip.
struct ChokeBuildScratch {
  std::vector<std::uint8_t> core_level;
  std::vector<std::uint8_t> spread_reach;
};

// Fills `offsets`, their bounds and the interior rectangle from the radii,
// `width` and `height`: the four diagonal rays from (0, 0) towards
// (+-c_x, +-c_y) in step_count() steps, each (dx, dy) once.
void build_choke_offsets(ChokeContext& context);

// Per row of a w x h plane: first set column and last set column + 1
// (w and 0 for an empty row); rows split between `threads`.
void mask_row_extents(const std::vector<std::uint8_t>& plane, std::uint32_t w, std::uint32_t h,
                      std::vector<std::int32_t>& first, std::vector<std::int32_t>& last, std::uint32_t threads = 1);

}  // namespace qor
