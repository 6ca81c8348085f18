#pragma once

// Curves of a measurement file whose channel names the reader did not know
// are handed to printer channels by the operator, before the file is loaded.

#include "color/measurement.h"
#include "gui/text/ui_language.h"

#include <cstdint>
#include <vector>

class QWidget;

namespace qor::qtui {

// The positions of the usable named curves without a channel, in file order.
std::vector<std::size_t> unmapped_measurement_curves(const RxfParseResult& measurement);

// Shows "Map Measurement Channels" over `panel` when the measurement holds
// unmapped usable curves and `target_channels` is not empty; each row offers
// "Ignore" and the target channels. Accepted rows write their curve into the
// chosen channel's slots (the process slot too for C, M, Y, K). True when the
// caller may load the measurement (nothing to map, or accepted); false when
// the operator cancelled, with the measurement unchanged.
bool map_measurement_channels(QWidget* panel, UiLanguage language, const std::vector<std::int32_t>& target_channels,
                              RxfParseResult& measurement);

// Step 9 on its own: curve `position` now drives channel `channel` (0..19;
// anything else changes nothing).
void assign_measurement_curve(RxfParseResult& measurement, std::size_t position, std::int32_t channel);

}  // namespace qor::qtui
