/*
 * Turns an ink percentage into a device value, from a curve's table or from its limit and gamma,
 * and resets curves to a straight line over the full range.
 */
#include "color/channel_curves.h"

#include <algorithm>
#include <cmath>

namespace qor {

float evaluate_channel_curve(const ChannelCurve& curve, float percent) {
  float t = percent / 100.0f;
  if (std::isnan(t)) {
    t = 1.0f;
  } else {
    t = std::max(std::min(t, 1.0f), 0.0f);
  }
  float v = 0.0f;
  if (channel_curve_uses_limit_gamma(curve)) {
    v = curve.limit * std::pow(t, curve.gamma);
  } else {
    // Interpolates between neighbouring entries: 50 percent gives s = 127.5, midway between
    // entries 127 and 128. At 100 percent both neighbours are entry 255.
    const float s = std::clamp(t * 255.0f, 0.0f, 255.0f);
    const int i = static_cast<int>(std::floor(s));
    const float lo = curve.lut[static_cast<std::size_t>(i)];
    const float hi = curve.lut[static_cast<std::size_t>(std::min(i + 1, 255))];
    v = lo + (hi - lo) * (s - static_cast<float>(i));
  }
  if (std::isnan(v)) return 255.0f;
  return std::max(std::min(v, 255.0f), 0.0f);
}

bool channel_curve_uses_limit_gamma(const ChannelCurve& curve) { return curve.lut.size() != 256; }

void reset_channel_curves(ChannelCurves& curves) {
  for (ChannelCurve& curve : curves) {
    curve.limit = 255.0f;
    curve.gamma = 1.0f;
    // Needed for the reset to take effect, since a 256-value table overrides limit and gamma.
    curve.lut.clear();
  }
}

const char* reset_linearization_warning_text() {
  return "Reset Linearization will clear current LUT/linearization settings for all channels and restore "
         "limit=100%, gamma=1.00.\n\nAfter reset, color output may be incorrect until you reconfigure "
         "linearization.\n\nDo you want to continue?";
}

}  // namespace qor
