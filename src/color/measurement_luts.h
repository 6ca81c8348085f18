#pragma once

// Correction tables from single-channel measurement curves: per ink channel a
// 256-entry table mapping a requested level to the device value at which the
// measured response reaches that share of its full range.

#include "color/measurement.h"
#include "settings/rip_settings.h"

#include <array>
#include <string>
#include <vector>

namespace qor {

struct MeasurementLutResult {
  bool ok = false;  // at least one table was built
  std::string error;
  // Indexed by OutputChannelCode: empty, or 256 non-decreasing values in
  // 0..255 starting at 0.
  std::array<std::vector<float>, kMeasurementChannelCount> luts;
};

// The table on the CIE76 difference from the curve's first sample; empty when
// a*/b* are missing or the colour never changes. `channel` is the curve the
// chart was printed under.
std::vector<float> measurement_curve_to_lut(const MeasurementCurve& curve, const ChannelCurve& channel);

// The table on L* fall from paper; empty when L* stays flat.
std::vector<float> measurement_curve_to_lightness_lut(const MeasurementCurve& curve, const ChannelCurve& channel,
                                                      float paper_lightness);

// One table per usable channel curve; K always on L*, the others on colour
// difference with L* as the fallback. `printed_with` holds the 20 curves under
// which the chart was printed.
MeasurementLutResult build_channel_luts_from_measurement(const RxfParseResult& measurement,
                                                         const ChannelCurves& printed_with);

}  // namespace qor
