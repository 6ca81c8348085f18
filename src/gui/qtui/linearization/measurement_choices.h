#pragma once

// The Measurement column that the draft and the final panel share: per ink
// channel, keep what the file assigned, drop the channel's curve, or let one
// of the file's named curves drive it. The two panels keep their own codes
// for the first two.

#include "color/measurement.h"
#include "gui/text/ui_language.h"
#include "settings/rip_settings.h"

#include <QPointer>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

class QComboBox;

namespace qor::qtui {

struct MeasurementChoiceCodes {
  int automatic;  // keep what the reader matched
  int ignore;     // no measured data for the channel
};

using MeasurementChoices = std::array<int, kInkCurveChannelCount>;

template <typename T>
using ChannelWidgets = std::array<QPointer<T>, kInkCurveChannelCount>;

// The widget of an ink channel's row; null outside 0..19 or without a row.
template <typename T>
T* channel_widget(const ChannelWidgets<T>& widgets, std::int32_t channel) {
  if (channel < 0 || channel >= static_cast<std::int32_t>(kInkCurveChannelCount)) return nullptr;
  return widgets[static_cast<std::size_t>(channel)].data();
}

// The curve's label (its column name when it has none), followed by
// " (column name)" when that differs; "" outside the list.
QString named_curve_label(const RxfParseResult& measurement, std::size_t index);

// "Auto" and "Ignore", then (with a measurement) every usable named curve,
// signals blocked; enabled only with a measurement that names curves; the
// item of `choice` selected, else "Auto".
void fill_measurement_choice_combo(QComboBox* combo, const RxfParseResult* measurement, int choice,
                                   MeasurementChoiceCodes codes, UiLanguage language);

// Every choice "Auto", then each listed channel the file's own usable curve
// (a later curve for the same channel wins).
void preselect_measurement_choices(const RxfParseResult& measurement, const std::vector<std::int32_t>& channels,
                                   MeasurementChoiceCodes codes, MeasurementChoices& choices);

// The measurement with the listed channels' choices applied: "Ignore" empties
// the channel's slots, a named curve replaces them (the process slot too for
// C, M, Y, K), anything else leaves them.
RxfParseResult effective_measurement(const RxfParseResult& measurement, const std::vector<std::int32_t>& channels,
                                     const MeasurementChoices& choices, MeasurementChoiceCodes codes);

}  // namespace qor::qtui
