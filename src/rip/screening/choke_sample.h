#pragma once

// The level and threshold a dot screens with under a device-domain choke
// context: the dot's own, or (where the colour spreads past its edge) one
// taken from the strongest neighbour along the spread offsets. Coordinates
// are within the context's rows; row_offset is the sheet row of context row 0.

#include <cstdint>

#include "rip/screening/choke_context.h"

namespace qor {

class MaskCache;

struct ChokeSampleFloat {
  float level = 0.0f;
  std::uint8_t threshold = 0;
};

struct ChokeSampleFixed {
  std::uint32_t level = 0;  // 8.8
  std::uint8_t threshold = 0;
};

// Levels held only for the plane rows from first_row on (a sliding window of
// rows, width entries each): enough for a row whose neighbours it holds.
// Fixed levels never exceed 65280, so 16 bits store them.
struct FixedLevelWindow {
  const std::uint16_t* rows = nullptr;
  std::uint32_t first_row = 0;
};
struct FloatLevelWindow {
  const float* rows = nullptr;
  std::uint32_t first_row = 0;
};

ChokeSampleFloat choke_sample_float(const float* levels, const MaskCache& masks, std::int32_t mask,
                                    std::uint32_t width, std::uint32_t height, std::int32_t row_offset,
                                    std::uint32_t x, std::uint32_t y, const ChokeContext& choke);

// threshold_row: the mask row of the dot's sheet row (null: read through masks).
ChokeSampleFixed choke_sample_fixed(const std::uint32_t* levels, const MaskCache& masks, std::int32_t mask,
                                    const std::uint8_t* threshold_row, std::uint32_t width, std::uint32_t height,
                                    std::int32_t row_offset, std::uint32_t x, std::uint32_t y,
                                    const ChokeContext& choke);

// The adaptive branch: a spread dot repeats the decision of its seed dot.
ChokeSampleFixed choke_sample_fixed_adaptive(const std::uint32_t* levels, const MaskCache& masks, std::int32_t mask,
                                             const std::uint8_t* threshold_row, std::uint32_t width,
                                             std::uint32_t height, std::int32_t row_offset, std::uint32_t x,
                                             std::uint32_t y, const ChokeContext& choke);

// The same routines reading their levels from a row window.
ChokeSampleFloat choke_sample_float(const FloatLevelWindow& levels, const MaskCache& masks, std::int32_t mask,
                                    std::uint32_t width, std::uint32_t height, std::int32_t row_offset,
                                    std::uint32_t x, std::uint32_t y, const ChokeContext& choke);
ChokeSampleFixed choke_sample_fixed(const FixedLevelWindow& levels, const MaskCache& masks, std::int32_t mask,
                                    const std::uint8_t* threshold_row, std::uint32_t width, std::uint32_t height,
                                    std::int32_t row_offset, std::uint32_t x, std::uint32_t y,
                                    const ChokeContext& choke);

// Plain forms (every bound tested, thresholds read eagerly), kept as the
// reference the routines above are tested against.
ChokeSampleFloat choke_sample_float_reference(const float* levels, const MaskCache& masks, std::int32_t mask,
                                              std::uint32_t width, std::uint32_t height, std::int32_t row_offset,
                                              std::uint32_t x, std::uint32_t y, const ChokeContext& choke);
ChokeSampleFixed choke_sample_fixed_reference(const std::uint32_t* levels, const MaskCache& masks, std::int32_t mask,
                                              std::uint32_t width, std::uint32_t height, std::int32_t row_offset,
                                              std::uint32_t x, std::uint32_t y, const ChokeContext& choke);

}  // namespace qor
