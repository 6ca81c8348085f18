// The preview pane of the main window: the canvas under its floating bar of
// overlay buttons and the details line, the window's copy of the preview
// effects with the buttons that follow each snapshot, and the preview texts
// and switches that the snapshot application uses.

#include "core/text_encoding.h"
#include "gui/common/dialog_helpers.h"
#include "gui/qtui/main_window/main_window.h"
#include "gui/qtui/main_window/main_window_parts.h"
#include "gui/qtui/preview/preview_canvas.h"
#include "gui/qtui/shared/glyph_icons.h"

#include <QColorDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QStyle>
#include <QTextCursor>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qor::qtui {
namespace {

// Where several states hold at once, the later rule wins. A checked button therefore keeps its
// checked colour under the mouse, and a disabled one looks disabled even when it is checked, as a
// busy effect's button is. The fourth number of each background is its opacity out of 255, so at
// 215 about 84 percent covers the canvas and the rest shows through.
const char* kOverlayStyle =
    "QToolButton {  background: rgba(32, 39, 45, 215);  border: 1px solid #3a4149;  border-radius: 6px;  "
    "color: #eef4fb;  padding: 3px 8px;}"
    "QToolButton:hover {  background: rgba(47, 128, 237, 225);  border: 1px solid #3f7fd6;}"
    "QToolButton:pressed {  background: rgba(35, 111, 210, 235);}"
    "QToolButton:checked {  background: rgba(29, 123, 190, 235);  border: 1px solid #3f7fd6;}"
    "QToolButton:disabled {  color: #8f99a3;  background: rgba(25, 30, 35, 165);  border: 1px solid #2b323a;}";

// Takes the place of a button's own glyph while its effect is busy, both in the drawn icon and in
// the "syncedIcon" key.
constexpr int kSpinnerGlyph = 20;

// Taking the style off and putting it on again makes Qt evaluate the style sheet afresh for the
// widget's present state; update() then schedules the repaint.
void repolish(QWidget* widget) {
  widget->style()->unpolish(widget);
  widget->style()->polish(widget);
  widget->update();
}

}  // namespace

// Joins the titles of the first three sheets and counts the rest: five sheets A to E give A, B and
// C with bars between them, then "+2 more". A sheet without a title is left out but still uses up
// one of the three places. If none of the three has a title, the preview's own title is returned,
// without a count.
QString preview_caption_text(const std::string& title, const std::vector<PreviewSheet>& sheets, UiLanguage language) {
  QStringList titles;
  for (std::size_t i = 0; i < sheets.size() && i < 3; ++i) {
    if (!sheets[i].title.empty()) titles.append(to_qstring(sheets[i].title));
  }
  if (titles.isEmpty()) return to_qstring(title);
  QString text = titles.join(QStringLiteral("   |   "));
  if (sheets.size() > 3) {
    // arg() fills only the short count text before it is appended, so a sheet title that contains
    // "%1" stays as it is. The test above keeps the unsigned subtraction from wrapping around.
    text += QStringLiteral("   |   ") + ui_text_bilingual(language, "+%1 more", "+%1 ещё").arg(sheets.size() - 3);
  }
  return text;
}

// Builds a text that stays the same while the same things are selected. RIP outputs come first,
// then files in preparation, and with neither the preview's title and sheets make up the key. The
// leading word keeps the kinds apart: id 7 gives "ripout" or "prep" before it, never the same key.
// The ids are joined in the snapshot's order, so the same ids in another order make another key.
std::string preview_selection_key(const MainWindowSnapshot& snapshot) {
  if (!snapshot.selected_ready_output_ids.empty() || !snapshot.current_ready_output_id.empty()) {
    std::string key = "ripout";
    // The current output counts only when no output is selected; otherwise the selected ones alone
    // form the key.
    if (snapshot.selected_ready_output_ids.empty()) {
      key += "\n" + snapshot.current_ready_output_id;
    } else {
      for (const auto& id : snapshot.selected_ready_output_ids) key += "\n" + id;
    }
    return key;
  }
  if (snapshot.selected_preparation_ids.empty()) {
    std::string key = "preview\n" + snapshot.preview_title;
    for (const auto& sheet : snapshot.preview_sheets) {
      // A sheet's source anchor is preferred to its id, so a new id on the same source leaves the
      // key unchanged.
      key += "\n" + (sheet.source_anchor_key.empty() ? sheet.id : sheet.source_anchor_key);
    }
    return key;
  }
  std::string key = "prep";
  for (const auto& id : snapshot.selected_preparation_ids) key += "\n" + id;
  return key;
}

// The value is trimmed and put in lower case first, so " OFF " counts as off. An empty value is
// off too, and anything outside the list, such as "1" or "debug", switches the diagnostics on. The
// environment is read at each call.
bool preview_diagnostics_enabled() {
  const QString value = to_qstring(get_environment_utf8("ZELVO_PREVIEW_DIAG")).trimmed().toLower();
  return !value.isEmpty() && value != QLatin1String("0") && value != QLatin1String("false") &&
         value != QLatin1String("off") && value != QLatin1String("no");
}

// Makes one of three kinds of button: an arrow 34 pixels wide, an icon alone at 38, or an icon
// with text at 116 or more. The glyph number is ignored for an arrow. Each button joins
// overlay_buttons_, the list that update_preview_toolbar_width() measures, and belongs to the bar.
QToolButton* QtMainWindowPreview::make_overlay_button(QWidget* bar, const QString& style, int glyph,
                                                      UiTextId tooltip, const QString& text, bool arrow) {
  auto* button = new QToolButton(bar);
  // The name does more than serve the style: update_preview_toolbar_width() recognises the buttons
  // with a text by "previewOverlayMainButton", so the two places must change together.
  button->setObjectName(arrow ? QStringLiteral("previewOverlayArrowButton")
                              : text.isEmpty() ? QStringLiteral("previewOverlayButton")
                                               : QStringLiteral("previewOverlayMainButton"));
  if (arrow) {
    button->setArrowType(Qt::DownArrow);
  } else {
    button->setIcon(glyph_icon(glyph, glyph_idle_color()));
    button->setIconSize(QSize(18, 18));
  }
  if (!text.isEmpty()) {
    button->setText(text);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  }
  register_tooltip(button, tooltip);
  button->setFixedHeight(34);
  if (arrow) {
    button->setFixedWidth(34);
  } else if (text.isEmpty()) {
    button->setFixedWidth(kOverlayIconButtonWidth);
  } else {
    button->setMinimumWidth(kOverlayTextButtonWidth);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
  // A click on the bar leaves the keyboard focus where it was.
  button->setFocusPolicy(Qt::NoFocus);
  button->setCursor(Qt::ArrowCursor);
  button->setStyleSheet(style);
  overlay_buttons_.append(button);
  return button;
}

// The canvas and the button bar share one cell of the grid, so the bar floats over the canvas, and
// the details line stands below both. effects_ must already hold the snapshot's effect values. The
// canvas comes first, because the brush and toolbar syncs called from here pass values on to it.
QWidget* QtMainWindowPreview::build_preview_panel(const MainWindowSnapshot& initial) {
  QFrame* pane = make_main_panel_frame();
  preview_pane_ = pane;
  pane->setCursor(Qt::ArrowCursor);
  auto* layout = new QVBoxLayout(pane);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* stack = new QWidget(pane);
  stack->setObjectName(QStringLiteral("previewStack"));
  preview_stack_ = stack;
  auto* grid = new QGridLayout(stack);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);

  canvas_ = new PreviewCanvas;
  canvas_->set_callbacks([this](unsigned int rgb) { on_color_picked(rgb); },
                         [this](double x, double y, bool final) { on_hint_point(x, y, final); },
                         [this](const std::string& mode, int size,
                                const std::vector<PreviewCanvas::HintStrokePoint>& points,
                                bool final) { on_hint_stroke(mode, size, points, final); },
                         [this](int size) { set_brush_size(size); },
                         [this](const QPoint& global) { open_brush_menu(global); });
  canvas_->setStyleSheet(QStringLiteral("border: none; background: #14171c;"));
  // Any mode other than "solid" is taken as the checkerboard, so effects_ holds only these two
  // words.
  effects_.preview_background = initial.preview_background_mode == "solid" ? "solid" : "checkerboard";
  // Keeps the 24 colour bits and drops whatever is above them: 0xFF336699 becomes 0x336699.
  effects_.preview_solid_rgb = initial.preview_background_color_rgb & 0xFFFFFFu;
  canvas_->set_background(effects_.preview_background, static_cast<int>(effects_.preview_solid_rgb));
  canvas_->set_show_hint_marks(effects_.show_mask && effects_.background_enabled);
  canvas_->set_preview(initial.preview_title, initial.preview_sheets, std::string());
  // Run again by sync_effect_buttons() later in build_main_layout(), after that method has stored
  // the row the background effect works on.
  sync_hint_brush();
  grid->addWidget(canvas_, 0, 0);

  overlay_bar_ = new QWidget(stack);
  overlay_bar_->setObjectName(QStringLiteral("previewOverlayBar"));
  overlay_bar_->setAttribute(Qt::WA_TranslucentBackground, true);
  auto* bar_layout = new QHBoxLayout(overlay_bar_);
  bar_layout->setContentsMargins(0, 6, 0, 0);
  bar_layout->setSpacing(5);
  // The bar always takes the size its layout asks for, so it shrinks and grows as buttons are
  // hidden and shown.
  bar_layout->setSizeConstraint(QLayout::SetFixedSize);
  const QString style = QString::fromLatin1(kOverlayStyle);
  // Buttons stand in the bar from left to right in the order of these calls. The lambda captures
  // by reference and so must not outlive this method.
  const auto add = [&](int glyph, UiTextId tooltip, const QString& text, bool arrow) {
    QToolButton* button = make_overlay_button(overlay_bar_, style, glyph, tooltip, text, arrow);
    bar_layout->addWidget(button);
    return button;
  };
  fit_button_ = add(4, UiTextId::PreviewTooltipFit, {}, false);
  ai_button_ = add(15, UiTextId::PreviewTooltipAiUpscale, QStringLiteral("AI"), false);
  background_button_ = add(16, UiTextId::PreviewTooltipBackgroundRemoval, QStringLiteral("BG"), false);
  background_arrow_ = add(0, UiTextId::PreviewTooltipBackgroundRemovalSettings, {}, true);
  knockout_button_ = add(18, UiTextId::PreviewTooltipKnockout, ui_text_bilingual("Knockout", "Нокаут"), false);
  keep_translated(knockout_button_, [this] { knockout_button_->setText(ui_text_bilingual("Knockout", "Нокаут")); });
  knockout_arrow_ = add(0, UiTextId::PreviewTooltipKnockoutSettings, {}, true);
  halftone_button_ = add(17, UiTextId::PreviewTooltipHalftone, ui_text_bilingual("Halftone", "Халфтон"), false);
  keep_translated(halftone_button_, [this] { halftone_button_->setText(ui_text_bilingual("Halftone", "Халфтон")); });
  halftone_arrow_ = add(0, UiTextId::PreviewTooltipHalftoneSettings, {}, true);
  // These three have no member of their own; later code reaches them through sheet_buttons_.
  QToolButton* checkerboard = add(5, UiTextId::PreviewTooltipCheckerboardBackground, {}, false);
  QToolButton* solid = add(6, UiTextId::PreviewTooltipSolidBackground, {}, false);
  QToolButton* colour = add(7, UiTextId::PreviewTooltipChooseSolidBackgroundColor, {}, false);
  crop_button_ = add(3, UiTextId::PreviewTooltipCropProcessedPreview, {}, false);
  save_png_button_ = add(19, UiTextId::PreviewTooltipSaveProcessedPng, {}, false);
  // These buttons depend only on whether the preview has a sheet. The others follow the row and
  // state that a snapshot gives for their effect.
  sheet_buttons_ = {fit_button_, checkerboard, solid, colour};
  // Both stay hidden until a snapshot names a row for them, which sync_effect_buttons() checks.
  for (QToolButton* button : {crop_button_, save_png_button_}) {
    button->setVisible(false);
    button->setEnabled(false);
  }

  connect(fit_button_, &QToolButton::clicked, this, [this] { canvas_->zoom_fit(); });
  connect(ai_button_, &QToolButton::clicked, this, [this] { toggle_ai_upscale(); });
  // The signal passes the state the button has after the click. That works only for a checkable
  // button, which sync_effect_button() makes it; one that is not checkable would pass false each
  // time.
  connect(background_button_, &QToolButton::clicked, this, [this](bool on) { toggle_background_effect(on); });
  connect(halftone_button_, &QToolButton::clicked, this, [this](bool on) { toggle_halftone_effect(on); });
  connect(knockout_button_, &QToolButton::clicked, this, [this](bool on) { toggle_knockout_effect(on); });
  connect(background_arrow_, &QToolButton::clicked, this, [this] { open_background_menu(); });
  connect(halftone_arrow_, &QToolButton::clicked, this, [this] { open_halftone_menu(); });
  connect(knockout_arrow_, &QToolButton::clicked, this, [this] { open_knockout_menu(); });
  // The solid colour is passed along but not changed, so switching back to the solid background
  // finds the colour used before.
  connect(checkerboard, &QToolButton::clicked, this,
          [this] { set_preview_background("checkerboard", effects_.preview_solid_rgb); });
  connect(solid, &QToolButton::clicked, this, [this] { set_preview_background("solid", effects_.preview_solid_rgb); });
  connect(colour, &QToolButton::clicked, this, [this] {
    const QColor chosen = QColorDialog::getColor(QColor::fromRgb(effects_.preview_solid_rgb), this,
                                                 ui_text(UiTextId::PreviewBackgroundColorDialogTitle),
                                                 QColorDialog::DontUseNativeDialog);
    // A cancelled dialog returns an invalid colour and changes nothing. A chosen one also switches
    // the background to solid, even if the checkerboard was showing.
    if (chosen.isValid()) set_preview_background("solid", static_cast<std::uint32_t>(rgb_from_color(chosen)));
  });
  connect(crop_button_, &QToolButton::clicked, this, [this] {
    // The target is read at the click and not when the connection is made, so the action goes to
    // the row of the latest snapshot.
    if (!targets_.crop.empty()) send_row_action(targets_.crop, "toggle_processed_preview_crop", true);
  });
  connect(save_png_button_, &QToolButton::clicked, this, [this] {
    if (!targets_.save_png.empty()) send_row_action(targets_.save_png, "export_processed_preview_png", true);
  });

  // Needs sheet_buttons_ and canvas_ to be set: it shows or hides the sheet buttons, then measures
  // the bar and moves the canvas's top margin.
  sync_preview_toolbar(initial);
  grid->addWidget(overlay_bar_, 0, 0, Qt::AlignTop | Qt::AlignHCenter);
  layout->addWidget(stack, 1);

  // Too long for the pane, the caption keeps the first sheet's name and cuts its end.
  preview_details_ = new ElidedLabel(preview_caption_text(initial.preview_title, initial.preview_sheets, language()));
  preview_details_->setObjectName(QStringLiteral("previewDetails"));
  preview_details_->setAlignment(Qt::AlignCenter);
  preview_details_->setMinimumHeight(24);
  preview_details_->setCursor(Qt::ArrowCursor);
  preview_details_->setStyleSheet(QStringLiteral("QLabel#previewDetails {  background: transparent;  "
                                                 "color: #8f99a3;  padding: 3px 8px;}"));
  layout->addWidget(preview_details_);
  return pane;
}

void QtMainWindowPreview::copy_effect_state(const MainWindowSnapshot& s) {
  // The snapshot's effect record as a whole; the window-only values stay.
  PreviewEffectValues& e = effects_;
  // Assigning through the reference writes only the PreviewEffectValues part of effects_.
  e = s;
  // Only an empty text is replaced; any other value is kept as it came, even one this window does
  // not know.
  const auto fallback = [](std::string& text, const char* value) {
    if (text.empty()) text = value;
  };
  fallback(e.halftone_pattern, "grid");
  fallback(e.background_mode, "auto");
  fallback(e.background_device, "auto");
  fallback(e.background_sample_mode, "auto_edges");
  fallback(e.background_alpha_mode, "qor_safe_soft_edge");
  fallback(e.background_ai_status_text, "AI pack missing - not installed");
  // The colours are cut to 24 bits, as the background colour is: 0xFF00FF00 becomes 0x00FF00.
  e.knockout_color_rgb &= 0xFFFFFFu;
  e.background_manual_color_rgb &= 0xFFFFFFu;
}

namespace {

// A checkable tool button already showing this state: its icon (drawn from
// `icon_key`'s glyph) was set with the "syncedIcon" property beside it.
bool tool_button_shows(const QToolButton* button, bool shown, bool enabled, bool checked, int icon_key,
                       const QString& tip) {
  // isHidden() tells whether the button itself was hidden, while isVisible() would also be false
  // as long as the window is not on the screen. A fresh button is not checkable, so its first sync
  // never passes for up to date. The tool tip is compared as well, since it can change alone.
  return button->isHidden() == !shown && button->isEnabled() == enabled && button->isCheckable() &&
         button->isChecked() == checked && button->property("syncedIcon").toInt() == icon_key &&
         button->toolTip() == tip;
}

}  // namespace

// Brings one effect button and its arrow to the snapshot's state. The button shows only when the
// effect is offered and has a row to work on. While busy it looks checked, carries the spinner and
// takes no clicks. The arrow may be null, as it is for the crop button.
void QtMainWindowPreview::sync_effect_button(QToolButton* button, QToolButton* arrow, std::string& stored_target,
                                             const std::string& target, const std::string& tooltip, bool offered,
                                             bool on, bool busy, int glyph, UiTextId default_tooltip) {
  // Stored before either early return, because the row can change while the button looks the same,
  // and click handlers read the stored target.
  stored_target = target;
  if (button == nullptr) return;
  const bool shown = offered && !target.empty();
  const bool checked = on || busy;
  const QString tip = tooltip.empty() ? ui_text(default_tooltip) : to_qstring(tooltip);
  // Every snapshot comes here: a button that already shows this state keeps
  // its icon and style (drawing the icon and restyling cost a few ms).
  const int icon_key = (busy ? kSpinnerGlyph : glyph) * 2 + (checked ? 1 : 0);
  // The arrow is compared as well, so a matching button beside an outdated arrow still gets the
  // full update.
  if (tool_button_shows(button, shown, shown && !busy, checked, icon_key, tip) &&
      (arrow == nullptr || (arrow->isHidden() == !shown && arrow->isEnabled() == shown))) {
    return;
  }
  button->setVisible(shown);
  button->setEnabled(shown && !busy);
  // Has to come before setChecked(), which Qt ignores on a button that is not checkable.
  button->setCheckable(true);
  // This emits toggled but not clicked, so taking over the snapshot's state does not start the
  // effect's click handler.
  button->setChecked(checked);
  button->setIcon(glyph_icon(busy ? kSpinnerGlyph : glyph, checked ? glyph_active_color() : glyph_idle_color()));
  // The key is twice the glyph number plus one when checked. For the halftone button, glyph 17,
  // that gives 34 when idle and 35 when active; a busy button has 20 * 2 + 1 = 41. It stands for
  // both the glyph and its colour in the next comparison.
  button->setProperty("syncedIcon", icon_key);
  button->setToolTip(tip);
  repolish(button);
  if (arrow != nullptr) {
    // Usable with its button, also while the effect is busy.
    arrow->setVisible(shown);
    arrow->setEnabled(shown);
    repolish(arrow);
  }
}

// Hands each effect's part of the snapshot to sync_effect_button(), which also stores the row ids
// in targets_. The brush and the bar's width follow at the end, since both depend on the results.
void QtMainWindowPreview::sync_effect_buttons(const MainWindowSnapshot& s) {
  // A copy is needed, because the call for the background button overwrites targets_.background
  // through its reference.
  const std::string previous_background = targets_.background;
  sync_effect_button(halftone_button_, halftone_arrow_, targets_.halftone, s.halftone_row_id, s.halftone_tooltip,
                     s.halftone_visible, s.halftone_active, s.halftone_busy, 17, UiTextId::PreviewTooltipHalftone);
  sync_effect_button(knockout_button_, knockout_arrow_, targets_.knockout, s.knockout_row_id, s.knockout_tooltip,
                     s.knockout_visible, s.knockout_active, s.knockout_busy, 18, UiTextId::PreviewTooltipKnockout);
  sync_effect_button(background_button_, background_arrow_, targets_.background, s.background_row_id,
                     s.background_tooltip, s.background_visible, s.background_active, s.background_busy, 16,
                     UiTextId::PreviewTooltipBackgroundRemoval);
  // An active brush belongs to the row it was switched on for, so it goes off when the background
  // effect moves to another row or loses its row.
  if (targets_.background != previous_background) turn_hint_brush_off();
  sync_effect_button(crop_button_, nullptr, targets_.crop, s.crop_row_id, s.crop_tooltip, s.crop_available,
                     s.crop_active, s.crop_busy, 3, UiTextId::PreviewTooltipCropProcessedPreview);
  // Saving has no active or busy state, so this button is set here without the shared method.
  targets_.save_png = s.save_png_row_id;
  if (save_png_button_ != nullptr) {
    const bool shown = s.save_png_available && !targets_.save_png.empty();
    save_png_button_->setVisible(shown);
    save_png_button_->setEnabled(shown);
    save_png_button_->setToolTip(s.save_png_tooltip.empty() ? ui_text(UiTextId::PreviewTooltipSaveProcessedPng)
                                                            : to_qstring(s.save_png_tooltip));
  }
  // Still needed after turn_hint_brush_off(), which returns at once when the brush is already off:
  // whether the brush is available can change without the mode changing.
  sync_hint_brush();
  update_preview_toolbar_width();
}

// Works like sync_effect_button() with one difference: while the upscale runs, the button stays
// enabled and its text becomes the one for cancelling, so the same button starts and stops the
// work.
void QtMainWindowPreview::sync_ai_upscale_button(const MainWindowSnapshot& s) {
  targets_.ai_upscale = s.ai_upscale_row_id;
  if (ai_button_ == nullptr) return;
  const bool shown = s.ai_upscale_available && !targets_.ai_upscale.empty();
  ai_button_->setVisible(shown);
  ai_button_->setEnabled(shown);
  ai_button_->setCheckable(true);
  const bool running = s.ai_upscale_loading;
  const bool checked = s.ai_upscale_active || running;
  const QString text = running ? ui_text(UiTextId::CommonCancel) : QStringLiteral("AI");
  const QString tip =
      s.ai_upscale_tooltip.empty() ? ui_text(UiTextId::PreviewTooltipAiUpscale) : to_qstring(s.ai_upscale_tooltip);
  // The accessible name says what a click will do, which the short "AI" on the button does not.
  const QString name = ui_text(running ? UiTextId::PreviewTooltipCancelAiUpscale : UiTextId::PreviewTooltipAiUpscale);
  const int icon_key = (running ? kSpinnerGlyph : 15) * 2 + (checked ? 1 : 0);
  // Every snapshot comes here: a button already showing this keeps its icon and style.
  if (tool_button_shows(ai_button_, shown, shown, checked, icon_key, tip) && ai_button_->text() == text &&
      ai_button_->accessibleName() == name) {
    // Visibility was already set above, before the comparison, so the bar may need a new width
    // even when the rest of the button is unchanged.
    update_preview_toolbar_width();
    return;
  }
  ai_button_->setChecked(checked);
  ai_button_->setText(text);
  ai_button_->setIcon(glyph_icon(running ? kSpinnerGlyph : 15, checked ? glyph_active_color() : glyph_idle_color()));
  ai_button_->setProperty("syncedIcon", icon_key);
  ai_button_->setToolTip(tip);
  ai_button_->setAccessibleName(name);
  repolish(ai_button_);
  update_preview_toolbar_width();
}

// Shows the fit and background buttons only when there is a sheet for them to act on, then
// measures the bar again.
void QtMainWindowPreview::sync_preview_toolbar(const MainWindowSnapshot& s) {
  const bool has_sheets = !s.preview_sheets.empty();
  for (QToolButton* button : sheet_buttons_) {
    button->setVisible(has_sheets);
    button->setEnabled(has_sheets);
  }
  update_preview_toolbar_width();
}

// Chooses between buttons with texts and icons alone, then sets the bar's width, the pane's least
// width and the canvas's top margin. The choice counts all buttons, hidden ones too, so the texts
// do not come and go when a snapshot offers or withdraws an effect. Only the bar's own width goes
// by the buttons shown. It has to run after any change to a button's text or visibility.
void QtMainWindowPreview::update_preview_toolbar_width() {
  if (overlay_bar_ == nullptr) return;
  QLayout* layout = overlay_bar_->layout();
  const auto row_width = [layout](int widths, int counted) {
    // There is one gap fewer than there are buttons: three buttons of 38 pixels with spacing 5
    // make 114 + 10 = 124, plus the side margins. Callers make sure that at least one button is
    // counted. A negative spacing, Qt's sign for the style's default, counts as 0.
    const QMargins margins = layout->contentsMargins();
    return widths + std::max(0, layout->spacing()) * (counted - 1) + margins.left() + margins.right();
  };
  // A button with a text ("AI", "Knockout", ...) is as wide as its text
  // needs, at least 116 pixels; short of room it shows only its icon, as
  // wide as the plain buttons, and its text stays in its tool tip.
  const auto is_text_button = [](const QToolButton* button) {
    return button->objectName() == QLatin1String("previewOverlayMainButton");
  };
  const auto full_width = [&](QToolButton* button) {
    if (!is_text_button(button)) {
      return std::max({button->sizeHint().width(), button->minimumSizeHint().width(), button->minimumWidth()});
    }
    const int text = button->fontMetrics().horizontalAdvance(button->text());
    // Worked out from the text and not from sizeHint(), which shrinks once the button shows only
    // its icon and would make the row seem to fit again. With an 18-pixel icon, a text of 60
    // pixels needs 110 and gets 116; one of 80 gets 130.
    return std::max(kOverlayTextButtonWidth, text + button->iconSize().width() + 32);
  };
  int shown_full = 0;
  int shown_compact = 0;
  int shown = 0;
  int all_full = 0;
  int all_compact = 0;
  int all = 0;
  for (QToolButton* button : overlay_buttons_) {
    const int full = full_width(button);
    const int compact = is_text_button(button) ? kOverlayIconButtonWidth : full;
    if (full <= 0) continue;
    all_full += full;
    all_compact += compact;
    ++all;
    // Hidden buttons have been added to the totals for the whole row and are left out only of the
    // totals for what is shown.
    if (button->isHidden()) continue;
    shown_full += full;
    shown_compact += compact;
    ++shown;
  }
  // A row that fits exactly keeps its texts; one pixel less turns all the text buttons into icons
  // together.
  const bool compact =
      preview_stack_ != nullptr && all > 0 && preview_stack_->width() < row_width(all_full, all);
  for (QToolButton* button : overlay_buttons_) {
    if (!is_text_button(button)) continue;
    if (compact) {
      button->setToolButtonStyle(Qt::ToolButtonIconOnly);
      // This pins the least and the greatest width together, which is why the other branch has to
      // lift the maximum again.
      button->setFixedWidth(kOverlayIconButtonWidth);
    } else {
      button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
      button->setMinimumWidth(kOverlayTextButtonWidth);
      // Lifts the limit that setFixedWidth() may have left, or the button would stay 38 pixels
      // wide with its text cut off.
      button->setMaximumWidth(QWIDGETSIZE_MAX);
    }
  }
  // With no button shown there is no row to measure, and the count of gaps would be negative, so
  // the bar keeps its earlier minimum.
  if (shown > 0) overlay_bar_->setMinimumWidth(row_width(compact ? shown_compact : shown_full, shown));
  // The stack keeps room for the whole row (with icons only), so that the
  // buttons of an offered effect always fit over the canvas and the pane
  // keeps its width when they come and go.
  if (all > 0 && preview_stack_ != nullptr) preview_stack_->setMinimumWidth(row_width(all_compact, all));
  overlay_bar_->adjustSize();
  overlay_bar_->updateGeometry();
  // A fitted sheet starts below the bar, which would otherwise hide its top.
  if (canvas_ != nullptr) {
    // With buttons showing, the bar is 34 pixels high plus its top margin of 6, so the sheet
    // starts at 40 + 4 = 44. A hidden bar takes no room.
    const int top = overlay_bar_->isHidden() ? 0 : overlay_bar_->sizeHint().height() + 4;
    // Compared first, so that the canvas is not laid out again when the bar's height is unchanged.
    if (canvas_->contentsMargins().top() != top) canvas_->setContentsMargins(0, top, 0, 0);
  }
}

// The brush can be used only while the background effect is on and has a row. Otherwise the canvas
// is told "off", but effects_.brush_mode keeps its value, so the chosen mode returns when the
// effect does. The marks need the effect and the mask switch, but no row.
void QtMainWindowPreview::sync_hint_brush() {
  if (canvas_ == nullptr) return;
  const bool available = !targets_.background.empty() && effects_.background_enabled;
  canvas_->set_hint_brush(available ? effects_.brush_mode : "off", effects_.brush_size, available);
  canvas_->set_show_hint_marks(effects_.show_mask && effects_.background_enabled);
}

// Unlike an unavailable brush in sync_hint_brush(), this forgets the mode, so the brush stays off
// until it is chosen again.
void QtMainWindowPreview::turn_hint_brush_off() {
  if (effects_.brush_mode == "off") return;
  effects_.brush_mode = "off";
  sync_hint_brush();
}

void QtMainWindowPreview::set_brush_size(int size) {
  // The size is held between 2 and 512: a request for 1 gives 2, and one for 600 gives 512. The
  // canvas and the status text both get the limited value.
  effects_.brush_size = std::clamp(size, 2, 512);
  sync_hint_brush();
  show_timed_status(ui_text_bilingual("Brush size: ", nullptr) + QString::number(effects_.brush_size) +
                        QStringLiteral(" px"),
                    1200);
}

// Stores the choice, shows it on the canvas at once and then reports it through the callback, if
// one is set. Any kind other than "solid" means the checkerboard.
void QtMainWindowPreview::set_preview_background(const std::string& kind, std::uint32_t rgb) {
  effects_.preview_background = kind == "solid" ? "solid" : "checkerboard";
  // For the checkerboard the passed colour is ignored and the stored one kept, and the canvas and
  // the callback receive that stored colour.
  if (effects_.preview_background == "solid") effects_.preview_solid_rgb = rgb & 0xFFFFFFu;
  if (canvas_ != nullptr) {
    canvas_->set_background(effects_.preview_background, static_cast<int>(effects_.preview_solid_rgb));
  }
  if (callbacks_.preview_background) {
    callbacks_.preview_background(effects_.preview_background, effects_.preview_solid_rgb, native_window_id());
  }
}

// Writes one line about the first item of the first sheet that has any, with what the file system,
// the pixmap loader and the image reader each say about its file. Without a log view, with
// diagnostics off or with no item to show, nothing happens.
void QtMainWindowPreview::log_preview_render_diagnostics(const MainWindowSnapshot& snapshot) {
  if (log_view_ == nullptr || !preview_diagnostics_enabled()) return;
  const PreviewSheet* sheet = nullptr;
  for (const auto& candidate : snapshot.preview_sheets) {
    if (!candidate.items.empty()) {
      sheet = &candidate;
      break;
    }
  }
  if (sheet == nullptr) return;
  const PreviewSheetItem& item = sheet->items.front();
  const std::string key = sheet->title + "|" + item.title + "|" + item.image_path + "|" + sheet->id;
  // Snapshots that still show the same item add no further line, and the test comes before the
  // image is loaded, so they cost little. Only the last key is remembered: going from item A to B
  // and back to A logs A twice.
  if (key == last_diag_key_) return;
  last_diag_key_ = key;
  const QString path = to_qstring(item.image_path);
  const QPixmap pixmap = load_pixmap(path);
  const QFileInfo info(path);
  const bool exists = !path.isEmpty() && info.exists();
  QSize reader_size;
  // The reader gives the size without decoding the picture into a pixmap, so the line can show a
  // size even where the pixmap failed to load. With an empty path or an unknown size the values
  // are -1, and the line prints 0.
  if (!path.isEmpty()) reader_size = QImageReader(path).size();
  const auto yes = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
  // Concatenated, not filled with arg(): a path may hold "%1".
  const QString line = QStringLiteral("[DIAG] Preview render: sheet=") + to_qstring(sheet->title) +
                       QStringLiteral(" item=") + to_qstring(item.title) + QStringLiteral(" path=") +
                       (path.isEmpty() ? QStringLiteral("<empty>") : path) + QStringLiteral(" exists=") +
                       yes(exists) + QStringLiteral(" bytes=") + QString::number(exists ? info.size() : 0) +
                       QStringLiteral(" pixmap=") + yes(!pixmap.isNull()) + QStringLiteral(" pixmap_size=") +
                       QString::number(pixmap.width()) + u'x' + QString::number(pixmap.height()) +
                       QStringLiteral(" reader_size=") + QString::number(std::max(0, reader_size.width())) + u'x' +
                       QString::number(std::max(0, reader_size.height())) + QStringLiteral(" thumb=") +
                       QString::number(item.thumbnail_width_px) + u'x' + QString::number(item.thumbnail_height_px);
  // Straight into the view: the log copy keeps the runtime's text, so the
  // next snapshot's log replaces the line as it replaces any other.
  log_view_->appendPlainText(line);
  // Moving the cursor to the end scrolls the view down to the new line.
  log_view_->moveCursor(QTextCursor::End);
}

}  // namespace qor::qtui
