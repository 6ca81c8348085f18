// The shared frame of the preview's effect panels and the exact texts their
// controls send.

#include "gui/qtui/effects/effect_menus.h"

#include "gui/qtui/shared/glyph_icons.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFont>
#include <QFormLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <charconv>

namespace qor::qtui {
namespace {

// Together with is_fill_mode this decides which modes may become an action. "off" and unknown
// words belong to neither group, so the hint builders answer them with an empty string.
bool is_stroke_mode(const std::string& mode) { return mode == "keep" || mode == "remove" || mode == "erase"; }
bool is_fill_mode(const std::string& mode) { return mode == "keep_fill" || mode == "remove_fill"; }

// A coordinate clamped to 0..1 with six decimals.
QString unit_text(double value) { return QString::number(std::clamp(value, 0.0, 1.0), 'f', 6); }

}  // namespace

// The table is a function-local static, so the returned reference stays valid for the rest of the
// run. Its keys are the words is_stroke_mode and is_fill_mode compare against; a key changed here
// alone would stop producing hint actions.
const std::array<BrushModeEntry, 6>& brush_mode_table() {
  static const std::array<BrushModeEntry, 6> table = {{
      {"off", "Off", "Disable hint brush"},
      {"keep", "Keep brush", "Paint approximate areas to keep"},
      {"remove", "Remove brush", "Paint approximate areas to remove"},
      {"erase", "Erase", "Erase painted hints"},
      {"keep_fill", "Keep fill", "Click a similar-color area to keep it"},
      {"remove_fill", "Remove fill", "Click a similar-color area to remove it"},
  }};
  return table;
}

const std::array<HalftonePatternEntry, 8>& halftone_pattern_table() {
  static const std::array<HalftonePatternEntry, 8> table = {{
      {"grid", "Grid", "Сетка"},
      {"grid_dots", "Grid dots", "Точки сеткой"},
      {"lines", "Lines", "Линии"},
      {"mesh_wave", "Mesh Wave", "Волна сетки"},
      {"dot_mesh_wave", "Dot Mesh", "Точечная сетка"},
      {"dot_wave", "Dot Wave", "Точки волной"},
      {"line_wave", "LineWave", "Линии волной"},
      {"noise", "Noise", "Noise"},
  }};
  return table;
}

// The selectors work by object name, so they must stay equal to the names set in make_effect_menu,
// make_effect_panel and add_panel_subtle. A renamed widget would silently lose its look.
QString effect_menu_style_sheet() {
  return QStringLiteral(
      "QMenu#previewEffectMenu {  background: #202326;  border: 1px solid #3a4149;  color: #d9e1ea;}"
      "QWidget#previewEffectMenuPanel {  background: #202326;  color: #d9e1ea;}"
      "QLabel {  color: #d9e1ea;}"
      "QLabel#previewEffectSubtle {  color: #858f9a;}"
      "QToolButton#previewPatternButton {  background: transparent;  border: none;  padding: 0;  margin: 0;}"
      "QToolButton#previewPatternButton:hover, QToolButton#previewPatternButton:checked {  background: "
      "transparent;}");
}

// The checked rule follows the hover rule on purpose of order: both weigh the same, so for a
// checked button under the mouse the later one wins and its border stays #5ca7ff.
QString brush_button_style_sheet() {
  return QStringLiteral(
      "QToolButton {  background: #252b31;  border: 1px solid #3a4149;  border-radius: 4px;  color: #d9e1ea;  "
      "padding: 4px 8px;}"
      "QToolButton:hover {  border-color: #4f8edb;}"
      "QToolButton:checked {  background: #1d7bbe;  border-color: #5ca7ff;  color: #ffffff;}");
}

QString knockout_button_text_color(std::uint32_t rgb) {
  const std::uint32_t r = (rgb >> 16) & 0xFFu;
  const std::uint32_t g = (rgb >> 8) & 0xFFu;
  const std::uint32_t b = rgb & 0xFFu;
  // The weights add up to 1000, so the sum runs from 0 to 255000 in whole numbers, without
  // rounding. Pure green gives 587 * 255 = 149685 and gets dark text; pure red gives 299 * 255 =
  // 76245 and gets white.
  return 299 * r + 587 * g + 114 * b > 139999 ? QStringLiteral("#111820") : QStringLiteral("#FFFFFF");
}

QString knockout_color_button_style(std::uint32_t rgb) {
  return QStringLiteral(
             "QPushButton {  background: %1;  color: %2;  border: 2px solid #4A99FF;  border-radius: 4px;  "
             "padding: 3px 8px;  font-weight: 700;}")
      .arg(color_hex_text(static_cast<int>(rgb & 0xFFFFFFu)), knockout_button_text_color(rgb));
}

// The selector is the one the menu's sheet uses for borderless pattern buttons. Set on the swatch
// itself, this sheet takes precedence over the inherited one, so the frame shows.
QString knockout_swatch_style(std::uint32_t swatch_rgb, bool chosen) {
  return QStringLiteral("QToolButton#previewPatternButton {  background: %1;  border: %2px solid %3;  border-radius: 4px;}")
      .arg(color_hex_text(static_cast<int>(swatch_rgb & 0xFFFFFFu)))
      .arg(chosen ? 2 : 1)
      .arg(chosen ? QStringLiteral("#4A99FF") : QStringLiteral("#3A4149"));
}

QString action_flag(bool on) { return on ? QStringLiteral("1") : QStringLiteral("0"); }

QString action_decimal(double value, int decimals) { return QString::number(value, 'f', decimals); }

// The mask keeps the low 24 bits, so anything stored above the colour is dropped before the
// conversion to int; mid(1) then removes the leading "#".
QString action_rgb(std::uint32_t rgb) { return color_hex_text(static_cast<int>(rgb & 0xFFFFFFu)).mid(1); }

std::string background_hint_action(const std::string& mode, int brush_size, int fill_tolerance, double x, double y,
                                   bool final) {
  const bool fill = is_fill_mode(mode);
  if (!fill && !is_stroke_mode(mode)) return {};
  // One size field serves both groups, and the argument that does not apply is ignored. A fill
  // tolerance of 300 is sent as 255, a brush size of 1 as 2.
  const int size = fill ? std::clamp(fill_tolerance, 0, 255) : std::clamp(brush_size, 2, 512);
  return QStringLiteral("add_background_hint:%1:%2:%3:%4:%5")
      .arg(QString::fromStdString(mode))
      .arg(size)
      .arg(unit_text(x), unit_text(y), action_flag(final))
      .toStdString();
}

std::string background_hint_batch_action(const std::string& mode, int brush_size,
                                         const std::vector<PreviewCanvas::HintStrokePoint>& points, bool final) {
  if (points.empty() || !is_stroke_mode(mode)) return {};
  QString text;
  // One point takes 18 characters: two numbers of 8 such as "0.250000", a comma and a semicolon.
  // Reserving them up front avoids regrowing the text during long strokes.
  text.reserve(static_cast<qsizetype>(points.size()) * 18);
  for (std::size_t i = 0; i < points.size(); ++i) {
    // The separator goes before each point except the first, so the list has no trailing
    // semicolon: two points give "0.100000,0.200000;0.300000,0.400000".
    if (i > 0) text += u';';
    text += unit_text(points[i].x);
    text += u',';
    text += unit_text(points[i].y);
  }
  return QStringLiteral("add_background_hint_batch:%1:%2:%3:%4")
      .arg(QString::fromStdString(mode))
      .arg(std::clamp(brush_size, 2, 512))
      .arg(text, action_flag(final))
      .toStdString();
}

std::string background_device_selection_key(const std::string& stored, bool high_performance_available,
                                            const std::vector<BackgroundGpuOption>& gpus) {
  // Keys that do not start with "gpu" pass through unchanged, without a check. The lines below may
  // therefore rely on the prefix, and substr(3) stays in range.
  if (stored.rfind("gpu", 0) != 0) return stored;
  if (stored == "gpu") return high_performance_available ? stored : "auto";
  const std::string digits = stored.substr(3);
  int id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  // The number must use up the whole rest of the key. "gpu2" gives 2, while "gpu2x" stops at the
  // "x" and a number too large for int reports an error; both end as "auto".
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return "auto";
  const bool usable = std::any_of(gpus.begin(), gpus.end(),
                                  [&](const BackgroundGpuOption& gpu) { return gpu.index == id && gpu.available; });
  return usable ? stored : "auto";
}

QMenu* make_effect_menu(QWidget* anchor) {
  auto* menu = new QMenu(anchor);
  menu->setObjectName(QStringLiteral("previewEffectMenu"));
  // The menu deletes itself when it closes, and its child panel goes with it. Pointers kept from
  // an EffectPanel must not be used after that.
  menu->setAttribute(Qt::WA_DeleteOnClose, true);
  menu->setStyleSheet(effect_menu_style_sheet());
  return menu;
}

QDoubleSpinBox* make_effect_spin_box(QWidget* parent, double minimum, double maximum, double value, double step,
                                     const QString& suffix, int decimals) {
  auto* box = new QDoubleSpinBox(parent);
  box->setRange(minimum, maximum);
  box->setDecimals(decimals);
  box->setSingleStep(step);
  box->setSuffix(suffix);
  // The value comes last because a spin box fits it to the range and decimals in force at that
  // moment; set earlier, it would be cut to the defaults of 99.99 and two places.
  box->setValue(std::clamp(value, minimum, maximum));
  box->setButtonSymbols(QAbstractSpinBox::UpDownArrows);
  box->setFixedWidth(98);
  return box;
}

QToolButton* make_eyedropper_button(QWidget* parent, const QString& tooltip) {
  auto* button = new QToolButton(parent);
  button->setIcon(glyph_icon(7, glyph_idle_color()));
  button->setIconSize(QSize(16, 16));
  button->setFixedSize(32, 28);
  button->setToolTip(tooltip);
  return button;
}

void add_combo_item(QComboBox* combo, const QString& label, const QString& key, const QString& current_key) {
  combo->addItem(QIcon(), label, key);
  // The new item is the last one, hence count() - 1. If no key matches, the first item stays
  // current, because an empty combo box selects the first item it receives.
  if (key == current_key) combo->setCurrentIndex(combo->count() - 1);
}

// First step of a fixed order: create the panel, fill it through the add_panel functions, then
// call pop_up_effect_panel. Until that last call the panel is a child of the menu but not yet one
// of its entries.
EffectPanel make_effect_panel(QWidget* anchor, const QMargins& margins, int spacing) {
  EffectPanel p;
  p.menu = make_effect_menu(anchor);
  p.panel = new QWidget(p.menu);
  p.panel->setObjectName(QStringLiteral("previewEffectMenuPanel"));
  p.layout = new QVBoxLayout(p.panel);
  p.layout->setContentsMargins(margins);
  p.layout->setSpacing(spacing);
  return p;
}

QLabel* add_panel_title(const EffectPanel& panel, const QString& text) {
  auto* title = new QLabel(text, panel.panel);
  QFont font = title->font();
  // pointSize() is -1 for a font sized in pixels; the lower bound turns the resulting 0 into 9. A
  // 10 point font becomes 11.
  font.setPointSize(std::max(font.pointSize() + 1, 9));
  title->setFont(font);
  panel.layout->addWidget(title);
  return title;
}

QLabel* add_panel_subtle(const EffectPanel& panel, const QString& text) {
  auto* label = new QLabel(text, panel.panel);
  label->setObjectName(QStringLiteral("previewEffectSubtle"));
  panel.layout->addWidget(label);
  return label;
}

QFormLayout* add_panel_form(const EffectPanel& panel) {
  // Created without a parent; addLayout below hands it to the panel's layout, which then owns it.
  auto* form = new QFormLayout;
  form->setHorizontalSpacing(10);
  form->setVerticalSpacing(8);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  panel.layout->addLayout(form);
  return form;
}

// Call it once the panel is filled, so that the menu is sized for its contents. popup() returns at
// once instead of waiting, so the menu outlives this call and ends by its delete-on-close
// attribute.
void pop_up_effect_panel(const EffectPanel& panel, QWidget* anchor) {
  auto* action = new QWidgetAction(panel.menu);
  action->setDefaultWidget(panel.panel);
  panel.menu->addAction(action);
  panel.menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height() + 4)));
}

}  // namespace qor::qtui
