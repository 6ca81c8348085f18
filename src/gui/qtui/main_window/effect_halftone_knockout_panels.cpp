// The halftone and knockout panels under their overlay arrows, built from
// the window's effect state each time they open; their controls run the
// effect slots (effect_actions.cpp). Both carry Russian texts of their own.

#include "gui/common/dialog_helpers.h"
#include "gui/qtui/effects/effect_menus.h"
#include "gui/qtui/main_window/main_window.h"
#include "gui/qtui/shared/glyph_icons.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qor::qtui {

// Opens the halftone and knockout settings panels, each only when its effect has a target row and
// its arrow exists. Both first switch the hint brush off, then fill the controls from effects_,
// connect them and show the panel. Spin box and check box changes are written to effects_ and sent
// as "name:value" actions, while pattern and colour choices go through window methods that also
// receive the buttons concerned. The knockout colour can come from a preset swatch, a chooser or
// the eyedropper, and the first two share one refresh of the controls.
void QtMainWindowPreview::open_halftone_menu() {
  if (targets_.halftone.empty() || halftone_arrow_ == nullptr) return;
  turn_hint_brush_off();
  const EffectState& e = effects_;

  EffectPanel p = make_effect_panel(halftone_arrow_, QMargins(10, 8, 10, 10), 8);
  add_panel_title(p, ui_text_bilingual("Halftoning", "Халфтонинг"));
  add_panel_subtle(p, ui_text_bilingual("Algorithm", "Алгоритм"));

  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(6);
  p.layout->addLayout(grid);
  // Button ids are positions in the pattern table, so an id from the group leads back to its
  // entry.
  auto* group = new QButtonGroup(p.panel);
  group->setExclusive(true);
  const auto& patterns = halftone_pattern_table();
  const QString stored = to_qstring(e.halftone_pattern);
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const QString key = QString::fromUtf8(patterns[i].key);
    auto* button = new QToolButton(p.panel);
    button->setObjectName(QStringLiteral("previewPatternButton"));
    button->setCheckable(true);
    const bool selected = key == stored;
    button->setChecked(selected);
    // The icon depends on the selected state as well as the pattern, so a later selection change
    // has to renew icons and not just the checked flags.
    button->setIcon(halftone_pattern_icon(key, selected));
    button->setIconSize(QSize(44, 44));
    button->setFixedSize(44, 44);
    button->setToolTip(ui_text_bilingual(patterns[i].english, patterns[i].russian));
    button->setProperty("patternKey", key);
    group->addButton(button, static_cast<int>(i));
    // Four columns filled row by row: pattern 5 lands in row 5 / 4 = 1, column 5 % 4 = 1.
    grid->addWidget(button, static_cast<int>(i) / 4, static_cast<int>(i) % 4);
    // The handler gets the group too, because picking one pattern affects how the other buttons
    // look.
    connect(button, &QToolButton::clicked, this, [this, key, group] { select_halftone_pattern(key, group); });
  }

  QFormLayout* form = add_panel_form(p);
  QDoubleSpinBox* cell = make_effect_spin_box(p.panel, 2, 128, e.halftone_cell_px, 1, QStringLiteral(" px"), 0);
  add_form_row_label(form, ui_text_bilingual("Cell:", "Ячейка:"), cell);
  QDoubleSpinBox* angle =
      make_effect_spin_box(p.panel, -180, 180, e.halftone_angle_degrees, 5, QString(QChar(0x00B0)), 0);
  add_form_row_label(form, ui_text_bilingual("Angle:", "Угол:"), angle);
  auto* from_center = new QCheckBox(ui_text_bilingual("From center", "От центра"), p.panel);
  from_center->setChecked(e.halftone_from_center);
  // The empty label keeps the check box aligned with the fields of the other rows.
  form->addRow(QString(), from_center);
  auto* wave = new QWidget(p.panel);
  auto* wave_layout = new QHBoxLayout(wave);
  wave_layout->setContentsMargins(0, 0, 0, 0);
  wave_layout->setSpacing(6);
  QDoubleSpinBox* amplitude =
      make_effect_spin_box(wave, 0, 128, e.halftone_wave_amplitude_px, 1, QStringLiteral(" px"), 0);
  amplitude->setPrefix(QStringLiteral("A "));
  // The length starts at 200 px: a stored 120 is shown as 200, while effects_ keeps 120 until the
  // operator changes the box.
  QDoubleSpinBox* wavelength =
      make_effect_spin_box(wave, 200, 2000, e.halftone_wave_length_px, 10, QStringLiteral(" px"), 0);
  wavelength->setPrefix(QStringLiteral("L "));
  wave_layout->addWidget(amplitude);
  wave_layout->addWidget(wavelength);
  add_form_row_label(form, ui_text_bilingual("Wave:", "Волна:"), wave);

  // Connected after the values are shown: a clamped value is not sent on opening.
  connect(cell, &QDoubleSpinBox::valueChanged, this, [this](double value) {
    effects_.halftone_cell_px = static_cast<float>(value);
    send_halftone_action(QStringLiteral("set_halftone_cell_px:") + action_decimal(value, 1));
  });
  // The box shows whole degrees, yet the action carries one decimal, as do the cell and wave
  // actions.
  connect(angle, &QDoubleSpinBox::valueChanged, this, [this](double value) {
    effects_.halftone_angle_degrees = static_cast<float>(value);
    send_halftone_action(QStringLiteral("set_halftone_angle_degrees:") + action_decimal(value, 1));
  });
  connect(from_center, &QCheckBox::toggled, this, [this](bool on) {
    effects_.halftone_from_center = on;
    send_halftone_action(QStringLiteral("set_halftone_from_center:") + action_flag(on));
  });
  connect(amplitude, &QDoubleSpinBox::valueChanged, this, [this](double value) {
    effects_.halftone_wave_amplitude_px = static_cast<float>(value);
    send_halftone_action(QStringLiteral("set_halftone_wave_amplitude_px:") + action_decimal(value, 1));
  });
  connect(wavelength, &QDoubleSpinBox::valueChanged, this, [this](double value) {
    effects_.halftone_wave_length_px = static_cast<float>(value);
    // Formats the float just stored and not the double. The whole pixel values up to 2000 are
    // exact in a float, so both would give the same text.
    send_halftone_action(QStringLiteral("set_halftone_wave_length_px:") +
                         action_decimal(effects_.halftone_wave_length_px, 1));
  });

  pop_up_effect_panel(p, halftone_arrow_);
}

// The swatches and the colour button form one set of controls for a single colour, so whatever
// changes that colour is handed all of them. The eyedropper is the exception: it closes the panel
// and gets none.
void QtMainWindowPreview::open_knockout_menu() {
  if (targets_.knockout.empty() || knockout_arrow_ == nullptr) return;
  turn_hint_brush_off();
  const EffectState& e = effects_;

  EffectPanel p = make_effect_panel(knockout_arrow_, QMargins(14, 12, 14, 14), 10);
  QMenu* menu = p.menu;
  add_panel_title(p, ui_text_bilingual("Knockout", "Нокаут"));
  add_panel_subtle(p, ui_text_bilingual("Color", "Цвет"));

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(7);
  p.layout->addLayout(row);
  // Filled completely before anything captures it; see the second loop over the swatches.
  QList<QToolButton*> swatches;
  for (const std::uint32_t rgb : kKnockoutPresetColors) {
    auto* swatch = new QToolButton(p.panel);
    swatch->setObjectName(QStringLiteral("previewPatternButton"));
    swatch->setFixedSize(34, 28);
    swatch->setToolTip(color_hex_text(static_cast<int>(rgb)));
    // The colour travels with the button as a property and is read back on a click, so the handler
    // needs no colour of its own.
    swatch->setProperty("knockoutColorRgb", static_cast<uint>(rgb));
    row->addWidget(swatch);
    swatches.append(swatch);
  }
  auto* colour = new QPushButton(color_hex_text(static_cast<int>(e.knockout_color_rgb)), p.panel);
  colour->setObjectName(QStringLiteral("previewKnockoutColorButton"));
  colour->setMinimumWidth(92);
  row->addWidget(colour);
  QToolButton* dropper =
      make_eyedropper_button(p.panel, ui_text_bilingual("Pick color from preview", "Взять цвет из превью"));
  row->addWidget(dropper);
  row->addStretch(1);
  // Has to wait until the list is full and the colour button exists, as it brings both in line
  // with the stored colour.
  refresh_knockout_color_controls(colour, swatches);

  // A separate loop because each handler captures a copy of the list. Connected in the first loop,
  // the first swatch would hold a list of one and could not refresh the others.
  for (QToolButton* swatch : swatches) {
    connect(swatch, &QToolButton::clicked, this, [this, swatch, colour, swatches] {
      set_knockout_color(swatch->property("knockoutColorRgb").toUInt(), colour, swatches);
    });
  }
  connect(colour, &QPushButton::clicked, this, [this, colour, swatches] { choose_knockout_color(colour, swatches); });
  // Closes the popup before picking, since it would otherwise keep the mouse from the canvas.
  // Target 2 is the knockout colour.
  connect(dropper, &QToolButton::clicked, this, [this, menu] {
    menu->close();
    start_color_pick(2);
  });

  QFormLayout* form = add_panel_form(p);
  QDoubleSpinBox* tolerance =
      make_effect_spin_box(p.panel, 0, 100, e.knockout_tolerance_pct, 1, QStringLiteral(" %"), 0);
  add_form_row_label(form, ui_text_bilingual("Tolerance:", "Допуск:"), tolerance);
  QDoubleSpinBox* softness = make_effect_spin_box(p.panel, 0, 100, e.knockout_softness_pct, 1, QStringLiteral(" %"), 0);
  add_form_row_label(form, ui_text_bilingual("Softness:", "Мягкость:"), softness);
  // Connected after the box has its value, so a stored value that was clamped or rounded for
  // display is not sent back by opening the panel.
  connect(tolerance, &QDoubleSpinBox::valueChanged, this, [this](double value) {
    effects_.knockout_tolerance_pct = static_cast<float>(value);
    send_knockout_action(QStringLiteral("set_knockout_tolerance_pct:") + action_decimal(value, 1));
  });
  connect(softness, &QDoubleSpinBox::valueChanged, this, [this](double value) {
    effects_.knockout_softness_pct = static_cast<float>(value);
    send_knockout_action(QStringLiteral("set_knockout_softness_pct:") + action_decimal(value, 1));
  });

  pop_up_effect_panel(p, knockout_arrow_);
}

}  // namespace qor::qtui
