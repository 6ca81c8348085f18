/*
 * Scales the choke amount from 300 dpi to a given resolution, turns radii into whole dots or
 * steps, and maps strategy ids to names.
 */
#include "rip/screening/white_choke.h"

#include "rip/screening/choke_context.h"

#include <algorithm>
#include <cmath>

namespace qor {

const char* white_choke_strategy_name(std::uint8_t id) {
  switch (id) {
    case 1: return "legacy_same_grid_distance_mask";
    case 2: return "production";
    default: return "baseline";
  }
}

std::uint8_t default_white_choke_strategy() { return 2; }

std::uint8_t white_choke_strategy_from_env(bool override_allowed) {
  // Only the production strategy is built; an allowed override would still
  // resolve to it, so the environment is not consulted.
  (void)override_allowed;
  return default_white_choke_strategy();
}

float choke_amount_at_dpi(std::uint32_t dpi, float amount) {
  // The negated test also sends NaN to 0.
  if (!(amount > 0.0f) || dpi == 0) return 0.0f;
  return static_cast<float>(dpi) / 300.0f * amount;
}

std::uint32_t choke_radius_dots(float x) {
  if (!(x > 0.0f)) return 0;
  // The small allowance absorbs float error: 2.00005 gives 2 dots, 2.1 gives 3.
  const float r = std::ceil(x - 0.0001f);
  if (!(r < 4294967295.0f)) return UINT32_MAX;
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(r));
}

std::uint32_t ChokeContext::step_count() const {
  auto steps = [](float r) -> std::uint32_t {
    if (!(r >= 1.0f)) return 0;
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::floor(r + 1e-6f)));
  };
  const std::uint32_t sx = steps(radius_px_x), sy = steps(radius_px_y);
  // A radius below 1 on either axis means no steps at all; otherwise the larger axis decides, so
  // 2.4 by 3.7 gives 3.
  return sx != 0 && sy != 0 ? std::max(sx, sy) : 0;
}

}  // namespace qor
