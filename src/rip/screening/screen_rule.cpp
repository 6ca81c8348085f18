/*
 * Splits a level into a whole number of drops plus a fraction that earns one more drop when it
 * beats the threshold. The fixed-point form reads tables that are filled on first use and shared
 * by the whole process, while the float form computes directly. Both can also be reduced to a base
 * and a gate, so that a row kernel needs just one byte compare per dot.
 */
#include "rip/screening/screen_rule.h"

#include <array>
#include <cmath>
#include <mutex>

namespace qor {
namespace {

struct Tables {
  std::array<std::uint8_t, kFixedLevelMax + 1> base{};
  std::array<std::uint16_t, kFixedLevelMax + 1> fraction{};
  std::array<std::uint8_t, kFixedLevelMax + 1> gate{};
  std::array<std::uint16_t, kFixedLevelMax + 1> base_gate{};
};

Tables g_tables;
std::once_flag g_once;

void fill_tables() {
  for (std::uint32_t i = 0; i <= kFixedLevelMax; ++i) {
    const std::uint32_t b = i / kFixedBand;
    const std::uint32_t r = i % kFixedBand;
    // The largest threshold t that still satisfies t * kFixedBand < r * 255; the -1 makes the
    // compare strict. Level 32640 has b = 1 and r = 10880, which gives f = 127, gate 128 and a
    // packed entry of 1 | 128 << 8. The value 256 lies outside the byte range and marks a level
    // that never gains a drop.
    const std::uint16_t f = (b == 3 || r == 0) ? 256 : static_cast<std::uint16_t>((r * 255 - 1) / kFixedBand);
    g_tables.base[i] = static_cast<std::uint8_t>(b);
    g_tables.fraction[i] = f;
    // f reaches 254 at most when it is not the marker, so f + 1 fits in a byte.
    g_tables.gate[i] = f < 256 ? static_cast<std::uint8_t>(f + 1) : 0;
    g_tables.base_gate[i] = static_cast<std::uint16_t>(b | (g_tables.gate[i] << 8));
  }
}

const Tables& tables() {
  // Concurrent first callers wait here until the fill is complete, so none sees a half-filled
  // table.
  std::call_once(g_once, fill_tables);
  return g_tables;
}

}  // namespace

std::uint32_t level_to_fixed(float v) {
  if (!std::isfinite(v)) return 0;
  if (v < 0.0f) v = 0.0f;
  if (v > 255.0f) v = 255.0f;
  return static_cast<std::uint32_t>(static_cast<double>(v) * 256.0 + 0.5);
}

std::uint8_t screen_level_float(float level, std::uint8_t threshold) {
  if (!(level > 0.0f)) return 0;  // also NaN
  if (level >= 255.0f) return 3;
  const float x = level / 85.0f;
  int k = static_cast<int>(x);
  if (x - static_cast<float>(k) > static_cast<float>(threshold) / 255.0f) ++k;
  return static_cast<std::uint8_t>(k > 3 ? 3 : k);
}

std::uint8_t screen_level_fixed(std::uint32_t level, std::uint8_t threshold) {
  if (level > kFixedLevelMax) {
    std::uint32_t k = level / kFixedBand;
    // The product is widened because level % kFixedBand * 255 is compared with it in 64 bits; the
    // cap below then holds the result at 3.
    if (static_cast<std::uint64_t>(threshold) * kFixedBand < static_cast<std::uint64_t>(level % kFixedBand) * 255) ++k;
    return static_cast<std::uint8_t>(k > 3 ? 3 : k);
  }
  const Tables& t = tables();
  const std::uint8_t b = t.base[level];
  if (b == 3) return 3;
  const std::uint16_t f = t.fraction[level];
  return static_cast<std::uint8_t>(f < 256 && f >= threshold ? b + 1 : b);
}

void init_screening_quantization_tables() { (void)tables(); }

const std::uint8_t* screen_base_table() { return tables().base.data(); }
const std::uint16_t* screen_fraction_threshold_table() { return tables().fraction.data(); }
const std::uint8_t* screen_gate_table() { return tables().gate.data(); }
const std::uint16_t* screen_base_gate_table() { return tables().base_gate.data(); }

void float_level_base_gate(float level, std::uint8_t& base, std::uint8_t& gate) {
  if (!(level > 0.0f)) {
    base = 0;
    gate = 0;
    return;
  }
  if (level >= 255.0f) {
    base = 3;
    gate = 0;
    return;
  }
  const float x = level / 85.0f;
  const int k = static_cast<int>(x);
  const float frac = x - static_cast<float>(k);
  // The first threshold the float rule does not pass; start from the estimate
  // and settle it against the rule's own comparison.
  int g = static_cast<int>(frac * 255.0f);
  if (g < 0) g = 0;
  if (g > 256) g = 256;
  while (g < 256 && frac > static_cast<float>(g) / 255.0f) ++g;
  while (g > 0 && !(frac > static_cast<float>(g - 1) / 255.0f)) --g;
  base = static_cast<std::uint8_t>(k);
  // g is at most 255 here: frac < 1 = 255 / 255.
  gate = static_cast<std::uint8_t>(g > 255 ? 255 : g);
}

}  // namespace qor
