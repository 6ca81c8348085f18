// The straightforward per-dot screening loops: one rule call and one wrapped
// threshold lookup per dot.
#include "rip/screening/mask_cache.h"
#include "rip/screening/screen_kernels.h"
#include "rip/screening/screen_rule.h"

namespace qor {

void screen_fixed_row_reference(const std::uint32_t* levels, std::uint32_t width, const MaskCache& masks,
                                std::int32_t mask, std::int32_t y, std::uint8_t* out) {
  for (std::uint32_t x = 0; x < width; ++x)
    out[x] = screen_level_fixed(levels[x], masks.threshold_at(mask, static_cast<std::int32_t>(x), y));
}

void screen_float_row_reference(const float* levels, std::uint32_t width, const MaskCache& masks, std::int32_t mask,
                                std::int32_t y, std::uint8_t* out) {
  for (std::uint32_t x = 0; x < width; ++x)
    out[x] = screen_level_float(levels[x], masks.threshold_at(mask, static_cast<std::int32_t>(x), y));
}

}  // namespace qor
