#pragma once

// The screening rule: a level 0..255 splits into three bands of 85; the whole
// part of level / 85 is the base drop, and the fraction takes the next drop
// when it exceeds threshold / 255. Two arithmetic forms give the same result:
// single-precision float and 8.8 fixed point (0..65280).

#include <cstdint>

namespace qor {

inline constexpr std::uint32_t kFixedLevelMax = 65280;  // 255 * 256
inline constexpr std::uint32_t kFixedBand = 21760;      // 85 * 256

// Level float -> 8.8: non-finite -> 0, clamp to 0..255, truncate(v * 256 + 0.5).
std::uint32_t level_to_fixed(float v);

std::uint8_t screen_level_float(float level, std::uint8_t threshold);
std::uint8_t screen_level_fixed(std::uint32_t level, std::uint8_t threshold);

// Fills the two quantization tables; idempotent and thread-safe. The engine
// calls it on construction, so callers rarely need to.
void init_screening_quantization_tables();

// Both indexed by the fixed level 0..65280 (65281 entries).
const std::uint8_t* screen_base_table();
const std::uint16_t* screen_fraction_threshold_table();

// The same rule folded into one byte per fixed level: a level screens to
// base + (threshold < gate). gate 0 never adds a drop.
const std::uint8_t* screen_gate_table();
// Both in one entry: base | gate << 8.
const std::uint16_t* screen_base_gate_table();

// Float-form gate: the number of thresholds t for which the float rule adds
// a drop at this level, with base = trunc(level / 85) (level clamped 0..255).
void float_level_base_gate(float level, std::uint8_t& base, std::uint8_t& gate);

}  // namespace qor
