#pragma once

// Evaluating and resetting the per-channel ink curves for measurement and
// linearization. The screening engine never calls these: it gets 256-entry
// tables from the settings component.

#include "settings/rip_settings.h"

namespace qor {

// Device value 0..255 at `percent` (clamped to 0..100, NaN reads as 100):
// from the table when it holds exactly 256 values, else limit * t^gamma with
// limit and gamma used as stored. A NaN result reads as 255.
float evaluate_channel_curve(const ChannelCurve& curve, float percent);

// True when the curve is driven by limit and gamma (its table is not 256 values).
bool channel_curve_uses_limit_gamma(const ChannelCurve& curve);

// Every curve back to limit 255, gamma 1.0 and no table.
void reset_channel_curves(ChannelCurves& curves);

// The confirmation shown before reset_channel_curves.
const char* reset_linearization_warning_text();

}  // namespace qor
