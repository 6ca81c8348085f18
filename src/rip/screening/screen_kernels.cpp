/*
 * Turns a row of levels into drop counts in two stages. The quantize functions fold each level
 * into a base byte and a gate byte, then screen_gated_row compares the gates with a repeating mask
 * row and adds one drop where the threshold is lower. The folded rows do not depend on the mask,
 * so one pair can be screened against several mask rows.
 */
#include "rip/screening/screen_kernels.h"

#include "rip/screening/screen_rule.h"
#include "rip/screening/simd.h"

#include <algorithm>

namespace qor {
namespace {

// One run of dots that reads consecutive mask bytes.
inline void screen_run(const std::uint8_t* base, const std::uint8_t* gate, const std::uint8_t* thr, std::uint32_t n,
                       std::uint8_t* out) {
  std::uint32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    v16u8 t, g, b;
    vector_load(t, thr + i);
    vector_load(g, gate + i);
    vector_load(b, base + i);
    const v16u8 take = reinterpret_cast<v16u8>(t < g);  // 0xFF where a drop is added
    // A true lane is 0xFF, which is -1 modulo 256, so subtracting it adds one drop.
    vector_store(out + i, b - take);
  }
  for (; i < n; ++i) out[i] = static_cast<std::uint8_t>(base[i] + (thr[i] < gate[i] ? 1 : 0));
}

}  // namespace

void quantize_fixed_row(const std::uint32_t* levels, std::uint32_t width, std::uint8_t* base, std::uint8_t* gate) {
  // One lookup per dot: base in the low byte, gate in the high byte.
  const std::uint16_t* bg = screen_base_gate_table();
  for (std::uint32_t x = 0; x < width; ++x) {
    // The clamp keeps the index inside the table's 65281 entries.
    const std::uint16_t v = bg[std::min(levels[x], kFixedLevelMax)];
    base[x] = static_cast<std::uint8_t>(v);
    gate[x] = static_cast<std::uint8_t>(v >> 8);
  }
}

void quantize_float_row(const float* levels, std::uint32_t width, std::uint8_t* base, std::uint8_t* gate) {
  for (std::uint32_t x = 0; x < width; ++x) float_level_base_gate(levels[x], base[x], gate[x]);
}

void screen_gated_row(const std::uint8_t* base, const std::uint8_t* gate, const std::uint8_t* mask_row,
                      std::uint32_t tile_w, std::uint32_t x_begin, std::uint32_t x_end, std::uint8_t* out) {
  if (x_begin >= x_end) return;
  if (mask_row == nullptr || tile_w == 0) {
    for (std::uint32_t x = x_begin; x < x_end; ++x) out[x] = static_cast<std::uint8_t>(base[x] + (gate[x] > 0 ? 1 : 0));
    return;
  }
  std::uint32_t x = x_begin;
  std::uint32_t offset = x % tile_w;
  while (x < x_end) {
    // Each run stops at the tile edge so its mask bytes are consecutive: with tile_w 1024, x from
    // 1000 to 3000 splits into 24, 1024 and 952 dots.
    const std::uint32_t n = std::min(tile_w - offset, x_end - x);
    screen_run(base + x, gate + x, mask_row + offset, n, out + x);
    x += n;
    offset = 0;
  }
}

}  // namespace qor
