// The preview effect controls' slots: what each overlay button, panel control,
// eyedropper pick and hint stroke stores in the window's effect state and the
// one action text it sends to its effect's target row. The runtime applies
// the text; the snapshot pulled right after shows the result.

#include "gui/qtui/effects/effect_menus.h"
#include "gui/qtui/main_window/main_window.h"
#include "gui/qtui/preview/preview_canvas.h"
#include "gui/qtui/shared/glyph_icons.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QColorDialog>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>

#include <algorithm>
#include <utility>

namespace qor::qtui {

void QtMainWindowPreview::show_timed_status(const QString& text, int ms) {
  timed_status_text_ = text;
  statusBar()->showMessage(text, ms);
}

// An empty target means there is no row to address, and the call does nothing. Unlike the halftone
// and knockout senders, this one leaves the hint brush on, because hint points and strokes are
// themselves background actions.
void QtMainWindowPreview::send_background_action(const QString& action) {
  if (targets_.background.empty()) return;
  send_row_action(targets_.background, action.toStdString(), true);
}

// The hint brush paints for the background effect, so working on the halftone ends it. Without a
// target the brush stays as it is.
void QtMainWindowPreview::send_halftone_action(const QString& action) {
  if (targets_.halftone.empty()) return;
  turn_hint_brush_off();
  send_row_action(targets_.halftone, action.toStdString(), true);
}

void QtMainWindowPreview::send_knockout_action(const QString& action) {
  if (targets_.knockout.empty()) return;
  turn_hint_brush_off();
  send_row_action(targets_.knockout, action.toStdString(), true);
}

void QtMainWindowPreview::toggle_background_effect(bool on) {
  if (targets_.background.empty()) return;
  // The flag is stored before the overlay line below reads it. The early return above keeps it
  // unchanged when there is no background row.
  effects_.background_enabled = on;
  if (on) {
    sync_hint_brush();
  } else {
    turn_hint_brush_off();
  }
  // Off drops the mask overlay even while "Show mask" stays set.
  if (canvas_ != nullptr) canvas_->set_show_hint_marks(effects_.show_mask && effects_.background_enabled);
  send_background_action(QStringLiteral("set_background_enabled:") + action_flag(on));
}

// Switching off takes the same path as switching on, so the hint brush is turned off in both
// cases.
void QtMainWindowPreview::toggle_halftone_effect(bool on) {
  if (targets_.halftone.empty()) return;
  effects_.halftone_enabled = on;
  send_halftone_action(QStringLiteral("set_halftone_enabled:") + action_flag(on));
}

void QtMainWindowPreview::toggle_knockout_effect(bool on) {
  if (targets_.knockout.empty()) return;
  effects_.knockout_enabled = on;
  send_knockout_action(QStringLiteral("set_knockout_enabled:") + action_flag(on));
}

// The action asks for a flip and carries no value, and no on/off state is stored here.
void QtMainWindowPreview::toggle_ai_upscale() {
  if (targets_.ai_upscale.empty()) return;
  turn_hint_brush_off();
  send_row_action(targets_.ai_upscale, "toggle_ai_upscale_preview", true);
}

// Target 1 is the background colour, 2 the knockout colour and 0 means no pick is pending. The
// target is stored before the eyedropper is armed, so a pick finds its destination. Calling this
// again while armed only changes the target.
void QtMainWindowPreview::start_color_pick(int target) {
  if (target == 0 || canvas_ == nullptr) return;
  effects_.color_pick_target = target;
  if (!canvas_->eyedropper_armed()) canvas_->set_eyedropper_armed(true);
  show_timed_status(
      ui_text_bilingual("Click the preview to pick a color.", "Кликните по превью, чтобы выбрать цвет."), 5000);
}

void QtMainWindowPreview::on_color_picked(unsigned int rgb) {
  // The target is read and cleared in one step, so a further pick without a new start_color_pick
  // stores and sends nothing.
  const int target = std::exchange(effects_.color_pick_target, 0);
  if (canvas_ != nullptr && canvas_->eyedropper_armed()) canvas_->set_eyedropper_armed(false);
  // Only the low 24 bits are kept, which drops an alpha byte: 0xFF336699 becomes 0x336699.
  const std::uint32_t colour = rgb & 0xFFFFFFu;
  const QString hex = color_hex_text(static_cast<int>(colour));
  if (target == 1) {
    effects_.background_manual_color_rgb = colour;
    // A picked colour also moves the stored mode to manual and records the eyedropper as its
    // source, while the action text carries the colour alone.
    effects_.background_mode = "manual_color";
    effects_.background_sample_mode = "eyedropper";
    send_background_action(QStringLiteral("set_background_manual_rgb:") + action_rgb(colour));
    show_timed_status(ui_text_bilingual("Background color picked ", "Цвет фона выбран ") + hex, 3000);
  } else if (target == 2) {
    effects_.knockout_color_rgb = colour;
    send_knockout_action(QStringLiteral("set_knockout_color_rgb:") + action_rgb(colour));
    show_timed_status(ui_text_bilingual("Knockout color picked ", "Цвет нокаута выбран ") + hex, 3000);
  }
}

// Brush mode, size and fill tolerance are read from the effect state at each point, so a change in
// the panel counts from the next point on. An empty action text is not sent.
void QtMainWindowPreview::on_hint_point(double x, double y, bool final) {
  if (!hints_available()) return;
  const std::string action =
      background_hint_action(effects_.brush_mode, effects_.brush_size, effects_.fill_tolerance, x, y, final);
  // Points in the middle of a gesture go out without a refresh; the last one refreshes.
  if (!action.empty()) send_row_action(targets_.background, action, final);
}

// Mode and size come with the stroke rather than from the effect state, so the batch is described
// by the values its sender passed, whatever the panel holds now.
void QtMainWindowPreview::on_hint_stroke(const std::string& mode, int size,
                                         const std::vector<PreviewCanvas::HintStrokePoint>& points, bool final) {
  if (!hints_available()) return;
  const std::string action = background_hint_batch_action(mode, size, points, final);
  if (!action.empty()) send_row_action(targets_.background, action, final);
}

// No action is sent here; the new mode reaches the runtime with the next hint point. It is stored
// first so that the brush is synchronised with the new value in place.
void QtMainWindowPreview::set_brush_mode(const std::string& mode) {
  effects_.brush_mode = mode;
  sync_hint_brush();
}

// Values outside the range are pulled to its ends: -5 becomes 0 and 300 becomes 255. The tolerance
// also travels only with a later hint point.
void QtMainWindowPreview::set_fill_tolerance(int tolerance) { effects_.fill_tolerance = std::clamp(tolerance, 0, 255); }

// This changes the canvas overlay only and sends nothing to the runtime. With the background
// effect off the choice is remembered, but the marks stay hidden until the effect is switched on.
void QtMainWindowPreview::toggle_show_mask() {
  effects_.show_mask = !effects_.show_mask;
  if (canvas_ != nullptr) canvas_->set_show_hint_marks(effects_.show_mask && effects_.background_enabled);
}

void QtMainWindowPreview::select_background_mode(QComboBox* combo, int index) {
  if (combo == nullptr || index < 0) return;
  // The item data is a list of mode key and model file. A missing entry reads as an empty string,
  // so an item with only a key sends its text with nothing after the "|".
  const QStringList texts = combo->itemData(index).toStringList();
  const QString key = texts.value(0);
  const QString file = texts.value(1);
  // A mode whose key starts with "ai_" is refused before anything is stored, so the previous mode
  // and model remain in effect until the AI side is ready.
  if (key.startsWith(QStringLiteral("ai_")) && !effects_.background_ai_ready) return;
  effects_.background_mode = key.toStdString();
  effects_.background_ai_model = file.toStdString();
  send_background_action(QStringLiteral("set_background_ai_model:") + key + QStringLiteral("|") + file);
}

void QtMainWindowPreview::choose_manual_background_color(QPushButton* button) {
  // The dialog's event loop may close the panel and delete the button.
  const QPointer<QPushButton> guarded(button);
  const QColor chosen =
      QColorDialog::getColor(QColor::fromRgb(effects_.background_manual_color_rgb), this,
                             ui_text_bilingual("Background color", "Цвет фона"), QColorDialog::DontUseNativeDialog);
  // Cancelling the colour dialog returns an invalid colour, and then neither the state nor the row
  // changes.
  if (!chosen.isValid()) return;
  effects_.background_manual_color_rgb = static_cast<std::uint32_t>(rgb_from_color(chosen));
  if (guarded) guarded->setText(color_hex_text(static_cast<int>(effects_.background_manual_color_rgb)));
  send_background_action(QStringLiteral("set_background_manual_rgb:") + action_rgb(effects_.background_manual_color_rgb));
}

void QtMainWindowPreview::select_halftone_pattern(const QString& key, QButtonGroup* group) {
  effects_.halftone_pattern = key.toStdString();
  if (group != nullptr) {
    // Every button's icon is redrawn, not just the chosen one, so the previous choice loses its
    // highlight. Buttons that are not tool buttons are skipped.
    for (QAbstractButton* button : group->buttons()) {
      auto* tool = qobject_cast<QToolButton*>(button);
      if (tool == nullptr) continue;
      const QString own = tool->property("patternKey").toString();
      tool->setIcon(halftone_pattern_icon(own, own == key));
    }
  }
  send_halftone_action(QStringLiteral("set_halftone_pattern:") + key);
}

void QtMainWindowPreview::refresh_knockout_color_controls(QPushButton* button, const QList<QToolButton*>& swatches) {
  const std::uint32_t chosen = effects_.knockout_color_rgb & 0xFFFFFFu;
  if (button != nullptr) {
    button->setText(color_hex_text(static_cast<int>(chosen)));
    button->setStyleSheet(knockout_color_button_style(chosen));
  }
  for (QToolButton* swatch : swatches) {
    if (swatch == nullptr) continue;
    // Both sides of the comparison are cut to 24 bits, so a set alpha byte cannot hide a match. A
    // swatch without the property reads as 0 and is treated as black.
    const std::uint32_t own = swatch->property("knockoutColorRgb").toUInt() & 0xFFFFFFu;
    swatch->setStyleSheet(knockout_swatch_style(own, own == chosen));
  }
}

void QtMainWindowPreview::set_knockout_color(std::uint32_t rgb, QPushButton* button,
                                             const QList<QToolButton*>& swatches) {
  // The colour must be stored before the refresh, which reads it from the effect state rather than
  // from an argument. A null button or swatch is allowed; the refresh skips it.
  effects_.knockout_color_rgb = rgb & 0xFFFFFFu;
  refresh_knockout_color_controls(button, swatches);
  send_knockout_action(QStringLiteral("set_knockout_color_rgb:") + action_rgb(effects_.knockout_color_rgb));
}

void QtMainWindowPreview::choose_knockout_color(QPushButton* button, const QList<QToolButton*>& swatches) {
  // The dialog's event loop may close the panel and delete its controls.
  const QPointer<QPushButton> guarded_button(button);
  QList<QPointer<QToolButton>> guarded_swatches;
  for (QToolButton* swatch : swatches) guarded_swatches.append(swatch);
  const QColor chosen = QColorDialog::getColor(QColor::fromRgb(effects_.knockout_color_rgb), this,
                                               ui_text_bilingual("Knockout color", "Цвет нокаута"),
                                               QColorDialog::DontUseNativeDialog);
  if (!chosen.isValid()) return;
  QList<QToolButton*> live;
  // Swatches deleted while the dialog was open have become null and are left out. The chosen
  // colour is stored and sent even if none of the controls survived.
  for (const auto& swatch : guarded_swatches) {
    if (swatch) live.append(swatch.data());
  }
  set_knockout_color(static_cast<std::uint32_t>(rgb_from_color(chosen)), guarded_button.data(), live);
}

}  // namespace qor::qtui
