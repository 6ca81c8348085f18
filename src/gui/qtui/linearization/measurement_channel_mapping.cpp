/*
 * Hands measured curves that have no channel yet to printer channels chosen in one modal dialog.
 * The open curves are first collected as positions in named_curves, and each position is paired
 * with the combo box of its row. Once the dialog is accepted, every pair goes through
 * assign_measurement_curve, which validates the channel and copies the curve into its slots. The
 * measurement is written only after acceptance.
 */
#include "gui/qtui/linearization/measurement_channel_mapping.h"

#include "gui/common/dialog_helpers.h"
#include "gui/common/message_boxes.h"
#include "gui/qtui/dialogs/dialog_frame.h"
#include "settings/rip_settings.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace qor::qtui {

std::vector<std::size_t> unmapped_measurement_curves(const RxfParseResult& measurement) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < measurement.named_curves.size(); ++i) {
    const NamedMeasurementCurve& named = measurement.named_curves[i];
    // A negative channel_code marks a curve without a channel. Positions are returned rather than
    // copies, and they stay valid during mapping because assignment changes entries in place and
    // never adds or removes one.
    if (named.curve.is_usable() && named.channel_code < 0) out.push_back(i);
  }
  return out;
}

void assign_measurement_curve(RxfParseResult& measurement, std::size_t position, std::int32_t channel) {
  // This check also gives "Ignore" its effect: the row's value of -1 is rejected here, so an
  // ignored curve keeps its negative code and no slot changes.
  if (position >= measurement.named_curves.size() || channel < 0 ||
      channel >= static_cast<std::int32_t>(kMeasurementChannelCount)) {
    return;
  }
  NamedMeasurementCurve& named = measurement.named_curves[position];
  named.channel_code = channel;
  named.mapped = false;
  const auto slot = static_cast<std::size_t>(channel);
  measurement.extra_curves[slot] = named.curve;
  // Process slots exist only for the lowest channels, C, M, Y and K. Channel 2 therefore fills
  // both arrays, while channel 7 fills extra_curves alone.
  if (slot < kProcessCurveCount) measurement.process_curves[slot] = named.curve;
}

bool map_measurement_channels(QWidget* panel, UiLanguage language, const std::vector<std::int32_t>& target_channels,
                              RxfParseResult& measurement) {
  const std::vector<std::size_t> rows = unmapped_measurement_curves(measurement);
  // Having no target channels also counts as success: the caller goes on loading with the curves
  // still unmapped.
  if (rows.empty() || target_channels.empty()) return true;

  QDialog dialog(panel);
  prepare_resizable_dialog_window(&dialog);
  dialog.setWindowTitle(ui_text_bilingual(language, "Map Measurement Channels", nullptr));
  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(18, 16, 18, 16);
  layout->setSpacing(10);
  auto* intro = new QLabel(ui_text_bilingual(language,
                                             "The measurement file contains channels whose color names are not "
                                             "known. Map them to active printer channels or leave them ignored.",
                                             nullptr),
                           &dialog);
  intro->setWordWrap(true);
  layout->addWidget(intro);

  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(6);
  grid->addWidget(new QLabel(ui_text_bilingual(language, "File Channel", nullptr), &dialog), 0, 0);
  grid->addWidget(new QLabel(ui_text_bilingual(language, "Printer Channel", nullptr), &dialog), 0, 1);
  std::vector<std::pair<std::size_t, QComboBox*>> choices;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const NamedMeasurementCurve& named = measurement.named_curves[rows[row]];
    const std::string& shown = named.label.empty() ? named.column_name : named.label;
    // Grid row 0 holds the headings, so the first curve lands in grid row 1.
    const int grid_row = static_cast<int>(row) + 1;
    grid->addWidget(new QLabel(QStringLiteral("%1 (%2)").arg(to_qstring(shown), to_qstring(named.column_name)),
                               &dialog),
                    grid_row, 0);
    auto* combo = new QComboBox(&dialog);
    combo->addItem(ui_text_bilingual(language, "Ignore", nullptr), -1);
    for (std::int32_t target : target_channels) {
      combo->addItem(QString::fromUtf8(ink_curve_channel_name(target)), target);
    }
    combo->setCurrentIndex(0);
    grid->addWidget(combo, grid_row, 1);
    // The dialog owns the combo boxes and lives until this function returns, so these raw pointers
    // can still be read after exec().
    choices.emplace_back(rows[row], combo);
  }
  layout->addLayout(grid);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  buttons->button(QDialogButtonBox::Ok)->setText(ui_text_bilingual(language, "Apply", nullptr));
  buttons->button(QDialogButtonBox::Cancel)->setText(ui_text_bilingual(language, "Cancel", nullptr));
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);

  fit_dialog_to_size_hint(&dialog);
  apply_dark_title_bar(&dialog);
  if (dialog.exec() != QDialog::Accepted) return false;
  // Rows are applied in file order. If two rows pick the same channel, the later curve ends up in
  // the slots, though both entries carry that channel code.
  for (const auto& [position, combo] : choices) {
    assign_measurement_curve(measurement, position, combo_data_or(combo, -1));
  }
  return true;
}

}  // namespace qor::qtui
