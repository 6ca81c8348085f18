#pragma once

// The white choke amount (pixels at 300 dpi) at other resolutions, and the
// strategy ids the configuration records carry.

#include <cstdint>

namespace qor {

// 1 "legacy_same_grid_distance_mask", 2 "production", otherwise "baseline".
const char* white_choke_strategy_name(std::uint8_t id);
std::uint8_t default_white_choke_strategy();
// The debug override is never honoured: without it the result is 2 and the
// environment is not read.
std::uint8_t white_choke_strategy_from_env(bool override_allowed);

// dpi / 300 * amount in single precision; 0 unless amount > 0 and dpi != 0.
float choke_amount_at_dpi(std::uint32_t dpi, float amount);
// 0 unless x > 0; else max(1, ceilf(x - 0.0001)).
std::uint32_t choke_radius_dots(float x);

}  // namespace qor
