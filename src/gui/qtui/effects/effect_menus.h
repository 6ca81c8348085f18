#pragma once

// The pieces the preview's effect panels share: the pop-up frame (a QMenu
// holding one panel widget), its spin boxes, combo items and style sheets,
// the tables of brush modes, halftone patterns and knockout presets, and the
// exact action texts of the background hints and the knockout colour look.

#include "gui/qtui/preview/preview_canvas.h"
#include "gui/runtime/main_window_snapshot.h"

#include <QMargins>
#include <QString>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QMenu;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace qor::qtui {

struct BrushModeEntry {
  const char* key;
  const char* label;
  const char* tooltip;  // the background panel's buttons only
};
// "off", "keep", "remove", "erase", "keep_fill", "remove_fill", in this order.
const std::array<BrushModeEntry, 6>& brush_mode_table();

struct HalftonePatternEntry {
  const char* key;
  const char* english;
  const char* russian;
};
// The eight patterns in button order.
const std::array<HalftonePatternEntry, 8>& halftone_pattern_table();

// The knockout swatches in order: black, white, red, green, blue.
inline constexpr std::array<std::uint32_t, 5> kKnockoutPresetColors = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00,
                                                                       0x0000FF};

// One style text for every effect menu and the brush menu.
QString effect_menu_style_sheet();
// The look of the background panel's brush mode buttons.
QString brush_button_style_sheet();

// "#111820" on a light colour (299 R + 587 G + 114 B above 139999), else "#FFFFFF".
QString knockout_button_text_color(std::uint32_t rgb);
QString knockout_color_button_style(std::uint32_t rgb);
// A swatch's frame: 2 px #4A99FF when it is the chosen colour, else 1 px #3A4149.
QString knockout_swatch_style(std::uint32_t swatch_rgb, bool chosen);

// A flag argument: "1" or "0".
QString action_flag(bool on);
// A decimal argument with exactly `decimals` places, C locale.
QString action_decimal(double value, int decimals);
// Six upper-case hex digits without "#".
QString action_rgb(std::uint32_t rgb);

// "add_background_hint:mode:size:x:y:final" for one point, or "" when the mode
// paints nothing. Fill modes carry the fill tolerance (0..255), the others the
// brush size (2..512); x and y are clamped to 0..1 with six decimals.
std::string background_hint_action(const std::string& mode, int brush_size, int fill_tolerance, double x, double y,
                                   bool final);
// "add_background_hint_batch:mode:size:x,y;x,y...:final" for a stroke of
// "keep", "remove" or "erase"; "" for a fill mode or no points.
std::string background_hint_batch_action(const std::string& mode, int brush_size,
                                         const std::vector<PreviewCanvas::HintStrokePoint>& points, bool final);

// The device key the background panel shows as current for a stored device:
// "gpu" only with the high-performance GPU, "gpu<n>" only with a compatible
// record n; any other "gpu..." key shows "auto". The stored value is kept.
std::string background_device_selection_key(const std::string& stored, bool high_performance_available,
                                            const std::vector<BackgroundGpuOption>& gpus);

// A menu on the anchor ("previewEffectMenu", deleted on close, the effect style).
QMenu* make_effect_menu(QWidget* anchor);
// A double spin box with its value clamped into the range, 98 px wide.
QDoubleSpinBox* make_effect_spin_box(QWidget* parent, double minimum, double maximum, double value, double step,
                                     const QString& suffix, int decimals);
// The eyedropper of a panel: glyph 7 in the idle colour, 32 x 28.
QToolButton* make_eyedropper_button(QWidget* parent, const QString& tooltip);
// Appends (label, key as item data) and makes it current when the key is the current key.
void add_combo_item(QComboBox* combo, const QString& label, const QString& key, const QString& current_key);

// The panel inside an effect menu: "previewEffectMenuPanel" with its vertical layout.
struct EffectPanel {
  QMenu* menu = nullptr;
  QWidget* panel = nullptr;
  QVBoxLayout* layout = nullptr;
};
EffectPanel make_effect_panel(QWidget* anchor, const QMargins& margins, int spacing);
// The panel title: the label's font one point larger (at least 9).
QLabel* add_panel_title(const EffectPanel& panel, const QString& text);
// A sub-heading ("previewEffectSubtle").
QLabel* add_panel_subtle(const EffectPanel& panel, const QString& text);
// The settings form: spacing 10 x 8, labels right and vertically centred.
QFormLayout* add_panel_form(const EffectPanel& panel);
// Puts the panel into its menu and pops it up 4 px below the anchor's left edge.
void pop_up_effect_panel(const EffectPanel& panel, QWidget* anchor);

}  // namespace qor::qtui
