#pragma once

// Row kernels of the screening step. A level row is first folded into two
// byte rows (base drop and gate, see screen_rule.h); screening a device row
// is then one vector compare and add per 16 dots against the mask row. Rows
// that repeat (several device rows per source row) are folded once.

#include <cstdint>

namespace qor {

class MaskCache;

void quantize_fixed_row(const std::uint32_t* levels, std::uint32_t width, std::uint8_t* base, std::uint8_t* gate);
void quantize_float_row(const float* levels, std::uint32_t width, std::uint8_t* base, std::uint8_t* gate);

// out[x] = base[x] + (threshold(x) < gate[x]) for x in [x_begin, x_end), with
// threshold(x) = mask_row[x mod tile_w], or 0 when mask_row is null.
void screen_gated_row(const std::uint8_t* base, const std::uint8_t* gate, const std::uint8_t* mask_row,
                      std::uint32_t tile_w, std::uint32_t x_begin, std::uint32_t x_end, std::uint8_t* out);

// Plain per-dot forms, kept as the reference the fast kernels are tested and
// measured against.
void screen_fixed_row_reference(const std::uint32_t* levels, std::uint32_t width, const MaskCache& masks,
                                std::int32_t mask, std::int32_t y, std::uint8_t* out);
void screen_float_row_reference(const float* levels, std::uint32_t width, const MaskCache& masks,
                                std::int32_t mask, std::int32_t y, std::uint8_t* out);

}  // namespace qor
