/*
 * Turns the operator's choice per ink channel into combo box items, starting values and finally an
 * adjusted copy of the measurement. A choice is one int holding either a panel code or a position
 * in named_curves, so the codes must lie outside the range of positions. Preselection fills the
 * array from the file's own assignments, and effective_measurement later applies the array without
 * touching its input.
 */
#include "gui/qtui/linearization/measurement_choices.h"

#include "gui/common/dialog_helpers.h"
#include "gui/qtui/dialogs/dialog_frame.h"

#include <QComboBox>

#include <algorithm>

namespace qor::qtui {
namespace {

// Callers use an accepted channel as an array index, so being in the list is not enough: it must
// also lie within the slot range.
bool listed(const std::vector<std::int32_t>& channels, std::int32_t channel) {
  return channel >= 0 && channel < static_cast<std::int32_t>(kInkCurveChannelCount) &&
         std::find(channels.begin(), channels.end(), channel) != channels.end();
}

}  // namespace

QString named_curve_label(const RxfParseResult& measurement, std::size_t index) {
  if (index >= measurement.named_curves.size()) return {};
  const NamedMeasurementCurve& named = measurement.named_curves[index];
  QString label = to_qstring(named.label.empty() ? named.column_name : named.label);
  if (!named.column_name.empty() && named.column_name != named.label) {
    label += QStringLiteral(" (%1)").arg(to_qstring(named.column_name));
  }
  return label;
}

void fill_measurement_choice_combo(QComboBox* combo, const RxfParseResult* measurement, int choice,
                                   MeasurementChoiceCodes codes, UiLanguage language) {
  if (combo == nullptr) return;
  // Refilling would otherwise fire index-change signals as if the operator had chosen something.
  // The earlier blocking state is restored at the end, so a block set by the caller survives.
  const bool blocked = combo->blockSignals(true);
  combo->clear();
  combo->addItem(ui_text_bilingual(language, "Auto", nullptr), codes.automatic);
  combo->addItem(ui_text_bilingual(language, "Ignore", nullptr), codes.ignore);
  if (measurement != nullptr) {
    for (std::size_t i = 0; i < measurement->named_curves.size(); ++i) {
      if (measurement->named_curves[i].curve.is_usable()) {
        // The item data is the position in named_curves, not the combo row. If curve 1 of three is
        // unusable, curve 2 sits in row 3 but carries the value 2.
        combo->addItem(named_curve_label(*measurement, i), static_cast<int>(i));
      }
    }
  }
  combo->setEnabled(measurement != nullptr && !measurement->named_curves.empty());
  select_combo_item_by_data(combo, choice);
  combo->blockSignals(blocked);
}

void preselect_measurement_choices(const RxfParseResult& measurement, const std::vector<std::int32_t>& channels,
                                   MeasurementChoiceCodes codes, MeasurementChoices& choices) {
  // The whole array is reset, so choices from an earlier file do not linger on channels that are
  // not listed.
  choices.fill(codes.automatic);
  for (std::size_t i = 0; i < measurement.named_curves.size(); ++i) {
    const NamedMeasurementCurve& named = measurement.named_curves[i];
    if (!named.curve.is_usable() || !listed(channels, named.channel_code)) continue;
    choices[static_cast<std::size_t>(named.channel_code)] = static_cast<int>(i);
  }
}

RxfParseResult effective_measurement(const RxfParseResult& measurement, const std::vector<std::int32_t>& channels,
                                     const MeasurementChoices& choices, MeasurementChoiceCodes codes) {
  RxfParseResult out = measurement;
  for (std::int32_t channel : channels) {
    if (!listed(channels, channel)) continue;
    const auto slot = static_cast<std::size_t>(channel);
    const int choice = choices[slot];
    // The ignore code is tested before the value is read as a position. A negative automatic code,
    // or a position beyond this file's curves, matches neither branch and leaves the reader's
    // curves in place.
    if (choice == codes.ignore) {
      out.extra_curves[slot] = MeasurementCurve{};
      if (slot < kProcessCurveCount) out.process_curves[slot] = MeasurementCurve{};
    } else if (choice >= 0 && static_cast<std::size_t>(choice) < out.named_curves.size()) {
      const MeasurementCurve& curve = out.named_curves[static_cast<std::size_t>(choice)].curve;
      out.extra_curves[slot] = curve;
      if (slot < kProcessCurveCount) out.process_curves[slot] = curve;
    }
  }
  return out;
}

}  // namespace qor::qtui
