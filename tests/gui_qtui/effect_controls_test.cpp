// The preview effect controls as the operator uses them: every overlay
// button and panel control sends exactly one action text to its effect's
// target row, the panels show the effect state they were opened with, and
// the hint brush, the eyedropper and the preview background keep the window
// state the runtime does not hold.

#include "gui_qtui/main_window_harness.h"

#include "gui/qtui/effects/effect_menus.h"
#include "gui/qtui/preview/preview_canvas.h"
#include "gui/qtui/shared/glyph_icons.h"
#include "support/qt/modal_driver.h"
#include "gui_qtui/effect_panel_probe.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QToolButton>

#include <algorithm>
#include <functional>

namespace qor::test {
namespace {

using namespace std::chrono_literals;

// Closes whatever pop-up is open and lets closed panels go.
void close_popups() {
  while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  // Closed panels that wait in deleteLater go away here; processEvents alone leaves such deletions
  // pending when no event loop is running. Without this a later findChild could still meet the old
  // panel.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QApplication::processEvents();
}

// A shown window over a snapshot with one target row per effect. The row
// command records the brush mode at the moment each text goes out, and the
// preview-background callback what the runtime is told.
struct EffectHarness {
  struct Sent {
    std::string row_id;
    std::string action;
    std::string brush_mode;
  };
  struct Background {
    std::string mode;
    std::uint32_t rgb;
  };

  // The settings folder is a fresh temporary one and is put into the environment before the window
  // is made, so the window doesn't pick up the operator's own configuration.
  EffectHarness() : config(make_temp_dir("effect_config")) {
    styled_app();
    env.set("ZELVO_CONFIG_HOME", config.string());
    snapshot.ai_upscale_row_id = "row:ai";
    snapshot.ai_upscale_available = true;
    snapshot.background_row_id = "row:bg";
    snapshot.background_visible = true;
    snapshot.background_active = true;
    snapshot.background_enabled = true;
    // Differs from the 0.5 that the AI threshold case sets; a spin box signals just a changed
    // value, so an equal start would send nothing.
    snapshot.background_ai_threshold = 0.3f;
    snapshot.halftone_row_id = "row:ht";
    snapshot.halftone_visible = true;
    snapshot.knockout_row_id = "row:ko";
    snapshot.knockout_visible = true;
    snapshot.crop_row_id = "row:crop";
    snapshot.crop_available = true;
    snapshot.save_png_row_id = "row:png";
    snapshot.save_png_available = true;
    qtui::PreviewSheet sheet;
    sheet.id = "sheet";
    sheet.width_in = 4;
    sheet.height_in = 3;
    snapshot.preview_sheets = {sheet};
    make_window();
  }

  // Builds and shows a window whose callbacks point back into this harness. A test changes
  // snapshot and then calls refresh_from_runtime to let the window see it, because auto_refresh is
  // off.
  void make_window() {
    qtui::MainWindowCallbacks callbacks;
    callbacks.auto_refresh = false;
    callbacks.snapshot = [this] { return snapshot; };
    callbacks.row_command = [this](std::string row_id, std::string action, std::uintptr_t) {
      // Reads the window, so no text may go out before make_unique has returned and window is set.
      sent.push_back({std::move(row_id), std::move(action), window->effect_state().brush_mode});
    };
    callbacks.preview_background = [this](std::string mode, std::uint32_t rgb, std::uintptr_t) {
      backgrounds.push_back({std::move(mode), rgb});
    };
    window = std::make_unique<qtui::QtMainWindowPreview>(snapshot, std::move(callbacks));
    window->resize(1300, 850);
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    window->refresh_from_runtime();
  }

  // Joins row and action into one string per text, in sending order, so one comparison covers the
  // target, the wording, the count and the order.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    for (const auto& s : sent) out.push_back(s.row_id + " " + s.action);
    return out;
  }

  // Clicks the arrow and answers the panel it opened.
  QWidget* open(QToolButton* arrow) {
    QTest::mouseClick(arrow, Qt::LeftButton);
    // Answers null if the menu hasn't appeared within five seconds. The panel belongs to its menu,
    // so the pointer is dead once the menu has been closed and deleted.
    QMenu* menu = nullptr;
    if (!wait_with_events([&] { return (menu = open_effect_menu(arrow)) != nullptr; }, 5s)) return nullptr;
    return menu->findChild<QWidget*>("previewEffectMenuPanel");
  }
  QWidget* background_panel() { return open(window->background_settings_arrow()); }
  QWidget* halftone_panel() { return open(window->halftone_settings_arrow()); }
  QWidget* knockout_panel() { return open(window->knockout_settings_arrow()); }

  std::filesystem::path config;
  ScopedEnv env;
  qtui::MainWindowSnapshot snapshot;
  std::vector<Sent> sent;
  std::vector<Background> backgrounds;
  // Declared last and therefore destroyed first, while the snapshot and the lists its callbacks
  // use still exist.
  std::unique_ptr<qtui::QtMainWindowPreview> window;
};

// Finds a child by its exact visible text. A null panel gives null, so a panel that failed to open
// ends in the caller's own check instead of a crash; with equal texts the first child found wins.
template <typename T>
T* child_with_text(QWidget* panel, const QString& text) {
  if (panel == nullptr) return nullptr;
  for (T* child : panel->findChildren<T*>()) {
    if (child->text() == text) return child;
  }
  return nullptr;
}

// Looks a pattern up by its stored key, which doesn't depend on the window language. The panel
// must not be null here.
QToolButton* pattern_button(QWidget* panel, const QString& key) {
  for (auto* button : panel->findChildren<QToolButton*>("previewPatternButton")) {
    if (button->property("patternKey").toString() == key) return button;
  }
  return nullptr;
}

QToolButton* swatch(QWidget* panel, std::uint32_t rgb) {
  for (auto* button : panel->findChildren<QToolButton*>("previewPatternButton")) {
    // Swatches share the object name of the pattern buttons and are told apart by this property.
    // The isValid test matters for black: a missing property converts to 0, which would equal
    // 0x000000.
    if (button->property("knockoutColorRgb").isValid() && button->property("knockoutColorRgb").toUInt() == rgb) {
      return button;
    }
  }
  return nullptr;
}

void choose_combo_key(QComboBox* combo, const QString& key) {
  ASSERT_NE(combo, nullptr);
  // Selects by the key kept as item data, not by the label. Selecting the entry that is already
  // current changes nothing and sends no signal, so callers pick a different one.
  const int index = combo->findData(key);
  ASSERT_GE(index, 0) << key.toStdString();
  combo->setCurrentIndex(index);
}

// Answers the colour dialog the code under test opens with `rgb`.
ModalDriver answer_color_dialog(QColor colour) {
  // Must be made before the click that opens the dialog, because that click doesn't return until
  // the dialog is closed. The colour is captured by value as the lambda runs after this function
  // has returned.
  return ModalDriver([colour](QWidget* modal) {
    auto* dialog = qobject_cast<QColorDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << "the modal window is not a colour dialog";
    dialog->setCurrentColor(colour);
    dialog->accept();
  });
}

bool same_image(const QIcon& a, const QIcon& b) {
  // One size and one pixel format make the comparison depend on the drawn picture alone.
  return a.pixmap(44, 44).toImage().convertToFormat(QImage::Format_ARGB32) ==
         b.pixmap(44, 44).toImage().convertToFormat(QImage::Format_ARGB32);
}

TEST(EffectHintTexts, PointsAndStrokesAreWrittenExactlyAndClamped) {
  using qtui::background_hint_action;
  struct PointCase {
    std::string mode;
    int brush;
    int fill;
    double x, y;
    bool final;
    std::string expected;
  };
  // Brush sizes are held to 2..512, fill tolerances to 0..255 and positions to 0..1. The fill
  // modes write the tolerance where the brush modes write the size, so keep_fill with -5 gives 0
  // and remove_fill with 300 gives 255. off and the unknown mode paint give an empty text.
  const PointCase points[] = {
      {"keep", 36, 24, 0.25, 1.2, true, "add_background_hint:keep:36:0.250000:1.000000:1"},
      {"remove", 1, 24, 1.2, -0.1, false, "add_background_hint:remove:2:1.000000:0.000000:0"},
      {"erase", 600, 24, 0.5, 0.5, true, "add_background_hint:erase:512:0.500000:0.500000:1"},
      {"keep_fill", 36, -5, 0.1, 0.2, true, "add_background_hint:keep_fill:0:0.100000:0.200000:1"},
      {"remove_fill", 36, 300, 0.1, 0.2, true, "add_background_hint:remove_fill:255:0.100000:0.200000:1"},
      {"off", 36, 24, 0.1, 0.2, true, ""},
      {"paint", 36, 24, 0.1, 0.2, true, ""},
  };
  for (const auto& c : points) {
    EXPECT_EQ(background_hint_action(c.mode, c.brush, c.fill, c.x, c.y, c.final), c.expected) << c.mode;
  }

  using Point = qtui::PreviewCanvas::HintStrokePoint;
  // The third point lies outside the sheet and is clamped to 1,0 in the text.
  const std::vector<Point> stroke = {{0.1, 0.2}, {0.3, 0.4}, {1.5, -2.0}};
  EXPECT_EQ(qtui::background_hint_batch_action("keep", 36, stroke, false),
            "add_background_hint_batch:keep:36:0.100000,0.200000;0.300000,0.400000;1.000000,0.000000:0");
  EXPECT_EQ(qtui::background_hint_batch_action("erase", 1, {{0.5, 0.5}}, true),
            "add_background_hint_batch:erase:2:0.500000,0.500000:1");
  EXPECT_EQ(qtui::background_hint_batch_action("remove", 600, {{0.5, 0.5}}, true),
            "add_background_hint_batch:remove:512:0.500000,0.500000:1");
  // A fill never goes out as a batch, nor a stroke without points.
  EXPECT_EQ(qtui::background_hint_batch_action("keep_fill", 36, stroke, true), "");
  EXPECT_EQ(qtui::background_hint_batch_action("keep", 36, {}, true), "");
}

TEST(EffectHintTexts, TheWindowSendsHintsOnlyWhileBackgroundRemovalIsOn) {
  EffectHarness h;
  auto& w = *h.window;
  w.on_hint_point(0.25, 1.2, true);
  EXPECT_TRUE(h.sent.empty()) << "the brush is off";
  w.set_brush_mode("keep");
  w.on_hint_point(0.25, 1.2, true);
  // Dropped, as a fill has no batch form; that is why two texts are expected for three calls.
  w.on_hint_stroke("keep_fill", 36, {{0.1, 0.1}}, true);
  // A stroke brings its own mode and size: remove and 40 go out although the window's brush is
  // keep at 36.
  w.on_hint_stroke("remove", 40, {{0.1, 0.1}, {0.2, 0.2}, {0.3, 0.3}}, false);
  EXPECT_EQ(h.texts(), (std::vector<std::string>{
                           "row:bg add_background_hint:keep:36:0.250000:1.000000:1",
                           "row:bg add_background_hint_batch:remove:40:0.100000,0.100000;0.200000,0.200000;"
                           "0.300000,0.300000:0",
                       }));
  h.sent.clear();
  h.snapshot.background_enabled = false;
  w.refresh_from_runtime();
  // The brush is asked for again after the refresh, so that the hints below are tried with the
  // effect off and not merely with no brush chosen.
  w.set_brush_mode("keep");
  w.on_hint_point(0.5, 0.5, true);
  w.on_hint_stroke("keep", 36, {{0.1, 0.1}}, true);
  EXPECT_TRUE(h.sent.empty());
}

// Each control of the effect table sends exactly one text to its own target.
TEST(EffectControlSlots, EveryControlSendsOneExactActionToItsTarget) {
  struct Case {
    const char* name;
    std::function<void(EffectHarness&)> act;
    std::string expected;
  };
  // These open the panel anew in each case, since close_popups has let the former one go.
  const auto bg = [](EffectHarness& h) { return h.background_panel(); };
  const auto ht = [](EffectHarness& h) { return h.halftone_panel(); };
  const auto ko = [](EffectHarness& h) { return h.knockout_panel(); };
  // On its box: a check box takes clicks only on its box and text.
  const auto click = [](QAbstractButton* b) {
    ASSERT_NE(b, nullptr);
    // Eight pixels from the left edge falls on the box of a check box and also inside a push or
    // tool button, so one helper serves both.
    QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(8, b->height() / 2));
  };
  const auto spin = [](QDoubleSpinBox* box, double value) {
    ASSERT_NE(box, nullptr);
    // setValue signals just a change, so the cases use values other than those the panel opens
    // with.
    box->setValue(value);
  };
  const Case cases[] = {
      {"BG button", [&](EffectHarness& h) { click(h.window->overlay_buttons().at(2)); },
       "row:bg set_background_enabled:0"},
      {"Device", [&](EffectHarness& h) { choose_combo_key(form_field<QComboBox>(bg(h), "Device:"), "cpu"); },
       "row:bg set_background_device:cpu"},
      {"Sample",
       [&](EffectHarness& h) { choose_combo_key(form_field<QComboBox>(bg(h), "Sample:"), "corners"); },
       "row:bg set_background_sample_mode:corners"},
      {"Alpha",
       [&](EffectHarness& h) { choose_combo_key(form_field<QComboBox>(bg(h), "Alpha:"), "hard_binary"); },
       "row:bg set_background_alpha_mode:hard_binary"},
      {"Tolerance", [&](EffectHarness& h) { spin(form_field<QDoubleSpinBox>(bg(h), "Tolerance:"), 25); },
       "row:bg set_background_tolerance:25.0"},
      {"AI threshold", [&](EffectHarness& h) { spin(form_field<QDoubleSpinBox>(bg(h), "AI threshold:"), 0.5); },
       "row:bg set_background_ai_threshold:0.50"},
      {"Choke",
       [&](EffectHarness& h) {
         auto* box = form_field<QSpinBox>(bg(h), "Choke:");
         ASSERT_NE(box, nullptr);
         box->setValue(3);
       },
       "row:bg set_background_edge_choke:3"},
      {"Min edge", [&](EffectHarness& h) { spin(form_field<QDoubleSpinBox>(bg(h), "Min edge:"), 80); },
       "row:bg set_background_min_opacity:80"},
      {"Auto tolerance", [&](EffectHarness& h) { click(child_with_text<QCheckBox>(bg(h), "Auto tolerance")); },
       "row:bg set_background_auto_tolerance:0"},
      {"Remove holes", [&](EffectHarness& h) { click(child_with_text<QCheckBox>(bg(h), "Remove interior holes")); },
       "row:bg set_background_remove_holes:0"},
      {"Remove specks", [&](EffectHarness& h) { click(child_with_text<QCheckBox>(bg(h), "Remove tiny specks")); },
       "row:bg set_background_remove_specks:0"},
      {"Fill holes", [&](EffectHarness& h) { click(child_with_text<QCheckBox>(bg(h), "Fill tiny holes")); },
       "row:bg set_background_fill_holes:0"},
      {"Keep largest",
       [&](EffectHarness& h) { click(child_with_text<QCheckBox>(bg(h), "Keep largest object only")); },
       "row:bg set_background_keep_largest:1"},
      {"Clear mask", [&](EffectHarness& h) { click(child_with_text<QPushButton>(bg(h), "Clear mask")); },
       "row:bg clear_background_hints"},
      {"Update", [&](EffectHarness& h) { click(child_with_text<QPushButton>(bg(h), "Update")); },
       "row:bg refresh_background_hints"},
      {"Install AI Pack", [&](EffectHarness& h) { click(child_with_text<QPushButton>(bg(h), "Install AI Pack")); },
       "row:bg install_background_ai_pack"},
      {"Background colour",
       [&](EffectHarness& h) {
         QWidget* panel = bg(h);
         auto driver = answer_color_dialog(QColor(0x12, 0xAB, 0xEF));
         // The button shows the current colour as its text, white here, and is found by it.
         click(child_with_text<QPushButton>(panel, "#FFFFFF"));
         EXPECT_TRUE(driver.ran());
       },
       "row:bg set_background_manual_rgb:12ABEF"},
      {"Halftone button", [&](EffectHarness& h) { click(h.window->overlay_buttons().at(6)); },
       "row:ht set_halftone_enabled:1"},
      {"Pattern", [&](EffectHarness& h) { click(pattern_button(ht(h), "dot_wave")); },
       "row:ht set_halftone_pattern:dot_wave"},
      {"Cell", [&](EffectHarness& h) { spin(form_field<QDoubleSpinBox>(ht(h), "Cell:"), 12); },
       "row:ht set_halftone_cell_px:12.0"},
      {"Angle", [&](EffectHarness& h) { spin(form_field<QDoubleSpinBox>(ht(h), "Angle:"), -30); },
       "row:ht set_halftone_angle_degrees:-30.0"},
      {"From center", [&](EffectHarness& h) { click(child_with_text<QCheckBox>(ht(h), "From center")); },
       "row:ht set_halftone_from_center:1"},
      {"Amplitude",
       [&](EffectHarness& h) {
         QWidget* panel = ht(h);
         // The Wave row holds two spin boxes in one field, amplitude first and wavelength second.
         auto boxes = form_field<QWidget>(panel, "Wave:")->findChildren<QDoubleSpinBox*>();
         ASSERT_EQ(boxes.size(), 2);
         boxes[0]->setValue(10);
       },
       "row:ht set_halftone_wave_amplitude_px:10.0"},
      {"Wavelength",
       [&](EffectHarness& h) {
         QWidget* panel = ht(h);
         auto boxes = form_field<QWidget>(panel, "Wave:")->findChildren<QDoubleSpinBox*>();
         ASSERT_EQ(boxes.size(), 2);
         boxes[1]->setValue(400);
       },
       "row:ht set_halftone_wave_length_px:400.0"},
      {"Knockout button", [&](EffectHarness& h) { click(h.window->overlay_buttons().at(4)); },
       "row:ko set_knockout_enabled:1"},
      {"Green swatch", [&](EffectHarness& h) { click(swatch(ko(h), 0x00FF00)); },
       "row:ko set_knockout_color_rgb:00FF00"},
      {"Knockout colour",
       [&](EffectHarness& h) {
         QWidget* panel = ko(h);
         auto driver = answer_color_dialog(QColor(0x80, 0x40, 0x20));
         click(child_with_text<QPushButton>(panel, "#000000"));
         EXPECT_TRUE(driver.ran());
       },
       "row:ko set_knockout_color_rgb:804020"},
      {"Knockout tolerance", [&](EffectHarness& h) { spin(form_field<QDoubleSpinBox>(ko(h), "Tolerance:"), 20); },
       "row:ko set_knockout_tolerance_pct:20.0"},
      {"Softness", [&](EffectHarness& h) { spin(form_field<QDoubleSpinBox>(ko(h), "Softness:"), 40); },
       "row:ko set_knockout_softness_pct:40.0"},
      {"AI", [&](EffectHarness& h) { click(h.window->overlay_buttons().at(1)); }, "row:ai toggle_ai_upscale_preview"},
      {"Crop", [&](EffectHarness& h) { click(h.window->overlay_buttons().at(11)); },
       "row:crop toggle_processed_preview_crop"},
      {"Export", [&](EffectHarness& h) { click(h.window->overlay_buttons().at(12)); },
       "row:png export_processed_preview_png"},
  };
  // One window serves the whole table. The harness records texts without writing them into the
  // snapshot, so an edit in one case isn't stored for the next.
  EffectHarness h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared before act, which also opens the panel; a text sent by the mere opening would show
    // up in the comparison.
    h.sent.clear();
    c.act(h);
    EXPECT_EQ(h.texts(), std::vector<std::string>{c.expected});
    // Lets the panel go so that the next case opens a new one with its arrow.
    close_popups();
  }

  // Mode: an offered model sends key|file; an AI model without its pack sends nothing.
  struct ModeCase {
    // Position in the Mode list: 1 is the flat background, 2 the manual colour and 3 the AI model.
    int index;
    bool ai_ready;
    std::vector<std::string> expected;
  };
  // Modes without a model file send an empty part after the bar. Position 3 is tried without and
  // with the pack, to show that the pack alone decides whether a text goes out.
  const ModeCase modes[] = {
      {1, false, {"row:bg set_background_ai_model:flat_background|"}},
      {2, false, {"row:bg set_background_ai_model:manual_color|"}},
      {3, false, {}},
      {3, true, {"row:bg set_background_ai_model:ai_ben2_base|ben2_base_fp16.onnx"}},
  };
  for (const ModeCase& c : modes) {
    SCOPED_TRACE(c.index);
    h.snapshot.background_ai_ready = c.ai_ready;
    // Has to come before the panel opens, or the Mode list would be built from the former ai_ready
    // value.
    h.window->refresh_from_runtime();
    h.sent.clear();
    auto* combo = form_field<QComboBox>(h.background_panel(), "Mode:");
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(c.index);
    EXPECT_EQ(h.texts(), c.expected);
    close_popups();
  }
}

TEST(EffectControlSlots, WithoutATargetNothingIsSentAndTheFlagStays) {
  EffectHarness h;
  // An empty row id means the effect has nothing to act on.
  h.snapshot.halftone_row_id.clear();
  h.snapshot.knockout_row_id.clear();
  h.snapshot.background_row_id.clear();
  h.window->refresh_from_runtime();
  auto& w = *h.window;
  // Asks for the opposite of what the window holds, so a flag that changed in spite of the missing
  // row would be noticed below.
  w.toggle_halftone_effect(true);
  w.toggle_knockout_effect(true);
  w.toggle_background_effect(false);
  w.open_halftone_menu();
  w.open_background_menu();
  EXPECT_FALSE(w.effect_state().halftone_enabled);
  EXPECT_FALSE(w.effect_state().knockout_enabled);
  EXPECT_TRUE(w.effect_state().background_enabled);
  EXPECT_TRUE(h.sent.empty());
  EXPECT_EQ(open_effect_menu(w.halftone_settings_arrow()), nullptr);
  EXPECT_FALSE(w.halftone_settings_arrow()->isVisibleTo(&w));
}

TEST(EffectControlSlots, ABusyEffectKeepsItsSettingsArrow) {
  EffectHarness h;
  h.snapshot.background_busy = true;
  h.window->refresh_from_runtime();
  // Overlay button 2 switches background removal; while the effect is busy it's locked, but its
  // settings can still be opened.
  QToolButton* button = h.window->overlay_buttons().at(2);
  EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(h.window->background_settings_arrow()->isEnabled());
  EXPECT_NE(h.background_panel(), nullptr);
}

TEST(EffectControlSlots, EffectEditsSwitchAPaintingBrushOffBeforeTheyGoOut) {
  EffectHarness h;
  auto& w = *h.window;
  QToolButton* keep = child_with_text<QToolButton>(h.background_panel(), "Keep brush");
  ASSERT_NE(keep, nullptr);
  QTest::mouseClick(keep, Qt::LeftButton);
  EXPECT_EQ(w.effect_state().brush_mode, "keep");
  EXPECT_EQ(w.preview_canvas()->brush_mode(), "keep");
  EXPECT_EQ(open_effect_menu(w.background_settings_arrow()), nullptr) << "a brush button closes the panel";
  close_popups();

  // Opening the halftone panel already switches the brush off; a pattern then goes out with it off.
  QWidget* panel = h.halftone_panel();
  EXPECT_EQ(w.effect_state().brush_mode, "off");
  // Set again while the panel is open, so the pattern click itself has to switch it off.
  w.set_brush_mode("remove");
  QTest::mouseClick(pattern_button(panel, "lines"), Qt::LeftButton);
  ASSERT_EQ(h.sent.size(), 1u);
  EXPECT_EQ(h.sent[0].action, "set_halftone_pattern:lines");
  // This is the mode noted when the text went out, so it proves the order: brush off first, then
  // the edit.
  EXPECT_EQ(h.sent[0].brush_mode, "off");
  close_popups();

  // The same order for effects switched from the overlay. The brush is set afresh in each round
  // because the round before turned it off.
  for (const auto& act : std::vector<std::function<void()>>{[&] { w.toggle_knockout_effect(true); },
                                                             [&] { w.toggle_ai_upscale(); },
                                                             [&] { w.toggle_halftone_effect(true); }}) {
    h.sent.clear();
    w.set_brush_mode("keep_fill");
    act();
    ASSERT_EQ(h.sent.size(), 1u);
    EXPECT_EQ(h.sent[0].brush_mode, "off") << h.sent[0].action;
    EXPECT_EQ(w.preview_canvas()->brush_mode(), "off");
  }
}

TEST(EffectControlSlots, BackgroundOffDropsTheBrushAndTheMaskOverlay) {
  EffectHarness h;
  auto& w = *h.window;
  w.set_brush_mode("keep");
  ASSERT_TRUE(w.preview_canvas()->show_hint_marks());
  h.snapshot.background_enabled = false;  // the runtime's answer
  QTest::mouseClick(w.overlay_buttons().at(2), Qt::LeftButton);
  EXPECT_EQ(h.texts(), std::vector<std::string>{"row:bg set_background_enabled:0"});
  EXPECT_EQ(w.effect_state().brush_mode, "off");
  // The wish to see the mask survives; the overlay itself needs both this flag and the effect
  // being on, so it comes back below while the brush stays off.
  EXPECT_TRUE(w.effect_state().show_mask);
  EXPECT_FALSE(w.preview_canvas()->show_hint_marks());
  h.snapshot.background_enabled = true;
  QTest::mouseClick(w.overlay_buttons().at(2), Qt::LeftButton);
  EXPECT_TRUE(w.preview_canvas()->show_hint_marks());
  EXPECT_EQ(w.effect_state().brush_mode, "off");
  // With the mask hidden, turning the effect on again keeps the overlay off.
  w.toggle_show_mask();
  EXPECT_FALSE(w.preview_canvas()->show_hint_marks());
  w.toggle_background_effect(true);
  EXPECT_FALSE(w.preview_canvas()->show_hint_marks());
}

TEST(EffectControlSlots, EyedropperPicksGoToTheirEffectWithTheirStatusText) {
  EffectHarness h;
  auto& w = *h.window;
  QWidget* panel = h.knockout_panel();
  ASSERT_NE(panel, nullptr);
  // A QPointer turns null when the menu is deleted, so the check after the click holds whether the
  // closed menu is still there or gone.
  const QPointer<QMenu> menu = open_effect_menu(w.knockout_settings_arrow());
  ASSERT_NE(menu, nullptr);
  QToolButton* dropper = nullptr;
  for (auto* b : panel->findChildren<QToolButton*>()) {
    if (b->toolTip() == "Pick color from preview") dropper = b;
  }
  ASSERT_NE(dropper, nullptr);
  QTest::mouseClick(dropper, Qt::LeftButton);
  EXPECT_TRUE(menu.isNull() || !menu->isVisible()) << "the panel closes before the pick starts";
  EXPECT_TRUE(w.preview_canvas()->eyedropper_armed());
  // 2 sends the pick to knockout; 1, used further down, sends it to the background colour.
  EXPECT_EQ(w.effect_state().color_pick_target, 2);
  EXPECT_EQ(w.statusBar()->currentMessage(), "Click the preview to pick a color.");
  // The alpha byte is dropped: 0xFFFF0000 goes out as FF0000.
  w.on_color_picked(0xFFFF0000u);
  EXPECT_EQ(h.texts(), std::vector<std::string>{"row:ko set_knockout_color_rgb:FF0000"});
  EXPECT_TRUE(w.statusBar()->currentMessage().endsWith("#FF0000")) << w.statusBar()->currentMessage().toStdString();
  EXPECT_FALSE(w.preview_canvas()->eyedropper_armed());

  h.sent.clear();
  QApplication::processEvents();
  w.start_color_pick(1);
  // Written as six upper-case digits with the leading zero kept, so 0x0a0b0c becomes 0A0B0C.
  w.on_color_picked(0x0a0b0c);
  EXPECT_EQ(h.texts(), std::vector<std::string>{"row:bg set_background_manual_rgb:0A0B0C"});
  EXPECT_EQ(w.statusBar()->currentMessage(), "Background color picked #0A0B0C");
  // The next snapshots leave the timed message standing.
  w.refresh_from_runtime();
  w.refresh_from_runtime();
  EXPECT_EQ(w.statusBar()->currentMessage(), "Background color picked #0A0B0C");
  // Without a pick in progress a colour only disarms.
  h.sent.clear();
  // The pick above used up the target, so this colour has no effect to go to.
  w.on_color_picked(0x123456);
  EXPECT_TRUE(h.sent.empty());
}

TEST(EffectControlSlots, CheckerboardKeepsTheSolidColourForTheNextSwitchBack) {
  EffectHarness h;
  auto& w = *h.window;
  const auto buttons = w.overlay_buttons();
  // Positions in the overlay row: 8 is the checkerboard, 9 the solid colour and 10 the colour
  // dialog.
  QToolButton* checkerboard = buttons.at(8);
  QToolButton* solid = buttons.at(9);
  QToolButton* colour = buttons.at(10);
  {
    // Choosing a colour also switches to the solid mode, which makes it the first of the three
    // reports.
    auto driver = answer_color_dialog(QColor(0x33, 0x66, 0x99));
    QTest::mouseClick(colour, Qt::LeftButton);
    EXPECT_TRUE(driver.ran());
  }
  QTest::mouseClick(checkerboard, Qt::LeftButton);
  QTest::mouseClick(solid, Qt::LeftButton);
  ASSERT_EQ(h.backgrounds.size(), 3u);
  EXPECT_EQ(h.backgrounds[0].mode, "solid");
  EXPECT_EQ(h.backgrounds[0].rgb, 0x336699u);
  EXPECT_EQ(h.backgrounds[1].mode, "checkerboard");
  // The colour travels along with the checkerboard mode, so the solid button can send 336699 again
  // without asking.
  EXPECT_EQ(h.backgrounds[1].rgb, 0x336699u);
  EXPECT_EQ(h.backgrounds[2].mode, "solid");
  EXPECT_EQ(h.backgrounds[2].rgb, 0x336699u);
}

TEST(BackgroundPanel, ShowsTheStoredSettingsAndSendsNothingOnOpening) {
  EffectHarness h;
  h.snapshot.background_ai_ready = false;
  h.snapshot.background_ai_model = "ben2_base_fp16.onnx";
  h.snapshot.background_mode = "ai_ben2_base";
  // gpu3 names a device that isn't in the list of two below, so the box falls back to Auto while
  // the effect state keeps gpu3; opening the panel doesn't overwrite the stored choice.
  h.snapshot.background_device = "gpu3";
  h.snapshot.background_gpus = {{1, "GPU 1: Test adapter", false, true, ""},
                                {2, "GPU 2: Old adapter", false, false, ""}};
  // Mixed letter case checks that the words are recognised however they're written; the install
  // button then becomes the locked one that says the runtime is unavailable.
  h.snapshot.background_ai_status_text = "AI pack RUNTIME Unavailable on this machine";
  h.window->refresh_from_runtime();
  QWidget* panel = h.background_panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->width(), 338);

  auto* mode = form_field<QComboBox>(panel, "Mode:");
  ASSERT_NE(mode, nullptr);
  EXPECT_EQ(mode->currentText(), "BEN2 Base FP16 (AI pack missing)");
  auto* model = qobject_cast<QStandardItemModel*>(mode->model());
  EXPECT_FALSE(model->item(3)->isEnabled());
  EXPECT_TRUE(model->item(1)->isEnabled());

  auto* device = form_field<QComboBox>(panel, "Device:");
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->currentText(), "Auto");
  EXPECT_EQ(h.window->effect_state().background_device, "gpu3");
  const auto* devices = qobject_cast<QStandardItemModel*>(device->model());
  ASSERT_EQ(device->count(), 5);
  EXPECT_EQ(device->itemText(2), "GPU high performance (unavailable)");
  // 2 is the general GPU entry, 3 and 4 are the two adapters from the snapshot.
  for (int i : {2, 3, 4}) {
    EXPECT_FALSE(devices->item(i)->isEnabled()) << i;
    const QString tip = device->itemData(i, Qt::ToolTipRole).toString();
    EXPECT_FALSE(tip.isEmpty()) << i;
    EXPECT_FALSE(tip.contains("Windows")) << tip.toStdString();
  }
  EXPECT_EQ(device->itemData(2, Qt::ToolTipRole).toString(), "GPU background removal is not available on this platform.");
  EXPECT_EQ(device->itemData(4, Qt::ToolTipRole).toString(),
            "This GPU is not compatible with BEN2 Base FP16 background removal.");

  QPushButton* install = child_with_text<QPushButton>(panel, "AI runtime unavailable");
  ASSERT_NE(install, nullptr);
  EXPECT_FALSE(install->isEnabled());

  auto* choke = form_field<QSpinBox>(panel, "Choke:");
  ASSERT_NE(choke, nullptr);
  EXPECT_EQ(choke->minimum(), 0);
  EXPECT_EQ(choke->maximum(), 8);
  EXPECT_EQ(choke->suffix(), " px");
  auto* min_edge = form_field<QDoubleSpinBox>(panel, "Min edge:");
  ASSERT_NE(min_edge, nullptr);
  // 10 lies below the minimum and is held at 75, the value already shown, so the box signals no
  // change and nothing goes out.
  min_edge->setValue(10);
  EXPECT_EQ(min_edge->value(), 75.0);
  EXPECT_EQ(h.texts(), std::vector<std::string>{}) << "75 was already shown";
  EXPECT_NE(child_with_text<QLabel>(panel, "Manual hints"), nullptr);
  EXPECT_EQ(panel->findChildren<QToolButton*>().size(), 7) << "six brush buttons and the eyedropper";
}

TEST(BackgroundPanel, WithBackgroundRemovalOffItShowsNoHintsButEverySetting) {
  EffectHarness h;
  h.snapshot.background_enabled = false;
  h.snapshot.background_ai_ready = true;
  h.snapshot.background_ai_status_text = "AI pack installed";
  h.window->refresh_from_runtime();
  QWidget* panel = h.background_panel();
  ASSERT_NE(panel, nullptr);
  // The hint section is missing as a whole while the effect is off; the rows of the form stay, so
  // the settings can still be reached.
  EXPECT_EQ(child_with_text<QLabel>(panel, "Manual hints"), nullptr);
  EXPECT_EQ(child_with_text<QToolButton>(panel, "Keep brush"), nullptr);
  EXPECT_EQ(child_with_text<QPushButton>(panel, "Install AI Pack"), nullptr);
  auto* form = panel->findChild<QFormLayout*>();
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->rowCount(), 14);
  for (const char* label : {"Mode:", "Device:", "Sample:", "Alpha:", "Color:", "Tolerance:", "AI threshold:",
                            "Choke:", "Min edge:"}) {
    EXPECT_NE(form_field<QWidget>(panel, label), nullptr) << label;
  }
  // The harness sets no mode in the snapshot, and that is shown as Auto.
  EXPECT_EQ(form_field<QComboBox>(panel, "Mode:")->currentText(), "Auto");
  EXPECT_TRUE(h.sent.empty());
}

TEST(BackgroundPanel, TheBrushMenuSetsTheBrushAndItsSizes) {
  EffectHarness h;
  auto& w = *h.window;
  QMenu* seen = nullptr;
  // Queued beforehand because open_brush_menu returns after its menu has been closed; the lambda
  // runs inside that call. The assertions in it leave just the lambda, so seen is checked once
  // more at the end.
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(wait_with_events([&] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, 5s));
    seen = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    EXPECT_EQ(seen->objectName(), "previewEffectMenu");
    QStringList labels;
    for (QAction* action : seen->actions()) {
      // Separators and the entries that hold the spin boxes carry no text and are skipped.
      if (!action->text().isEmpty()) labels << action->text();
    }
    EXPECT_EQ(labels, QStringList({"Off", "Keep brush", "Remove brush", "Erase", "Keep fill", "Remove fill",
                                   "Clear mask", "Hide mask", "Update"}));
    auto spins = seen->findChildren<QSpinBox*>();
    ASSERT_EQ(spins.size(), 2);
    // 600 is beyond the brush limit and ends as 512, while 99 fits the fill tolerance as it is.
    spins[0]->setValue(600);
    spins[1]->setValue(99);
    for (QAction* action : seen->actions()) {
      if (action->text() == "Remove fill") action->trigger();
    }
    // Triggering an action by code doesn't close the menu, so it's closed here to let
    // open_brush_menu return.
    seen->close();
  });
  w.open_brush_menu(w.preview_canvas()->mapToGlobal(QPoint(50, 50)));
  // The menu may be deleted by now, so the pointer is compared and not followed.
  EXPECT_NE(seen, nullptr);
  EXPECT_EQ(w.effect_state().brush_mode, "remove_fill");
  EXPECT_EQ(w.effect_state().brush_size, 512);
  EXPECT_EQ(w.effect_state().fill_tolerance, 99);
  EXPECT_EQ(w.preview_canvas()->brush_mode(), "remove_fill");
  EXPECT_TRUE(h.sent.empty());
}

TEST(HalftonePanel, PatternButtonsFollowTheStoredAndTheChosenPattern) {
  EffectHarness h;
  h.snapshot.halftone_pattern = "lines";
  // 200 degrees is above the range of the Angle box and shows as 180; the wavelength 50 is below
  // its range and shows as 200.
  h.snapshot.halftone_angle_degrees = 200;
  h.snapshot.halftone_wave_length_px = 50;
  h.window->refresh_from_runtime();
  QWidget* panel = h.halftone_panel();
  ASSERT_NE(panel, nullptr);
  const auto buttons = panel->findChildren<QToolButton*>("previewPatternButton");
  ASSERT_EQ(buttons.size(), 8);
  const auto& table = qtui::halftone_pattern_table();
  for (std::size_t i = 0; i < table.size(); ++i) {
    QToolButton* button = pattern_button(panel, table[i].key);
    ASSERT_NE(button, nullptr) << table[i].key;
    // lines is at position 2 of the table, so just that button is checked and wears the chosen
    // form of its icon.
    EXPECT_EQ(button->isChecked(), i == 2) << table[i].key;
    EXPECT_EQ(button->toolTip(), table[i].english);
    EXPECT_TRUE(same_image(button->icon(), qtui::halftone_pattern_icon(table[i].key, i == 2))) << table[i].key;
  }
  EXPECT_EQ(form_field<QDoubleSpinBox>(panel, "Angle:")->value(), 180.0);
  EXPECT_EQ(form_field<QWidget>(panel, "Wave:")->findChildren<QDoubleSpinBox*>().at(1)->value(), 200.0);
  EXPECT_TRUE(h.sent.empty()) << "clamped values are shown, not sent";

  QTest::mouseClick(pattern_button(panel, "noise"), Qt::LeftButton);
  EXPECT_EQ(h.texts(), std::vector<std::string>{"row:ht set_halftone_pattern:noise"});
  for (std::size_t i = 0; i < table.size(); ++i) {
    QToolButton* button = pattern_button(panel, table[i].key);
    // noise is at position 7; lines must have lost its mark and its chosen icon, although the
    // snapshot still says lines.
    EXPECT_EQ(button->isChecked(), i == 7) << table[i].key;
    EXPECT_TRUE(same_image(button->icon(), qtui::halftone_pattern_icon(table[i].key, i == 7))) << table[i].key;
  }
  close_popups();

  // A stored pattern the table doesn't hold leaves the buttons unchecked instead of falling back
  // to one.
  h.snapshot.halftone_pattern = "bayer";
  h.window->refresh_from_runtime();
  panel = h.halftone_panel();
  ASSERT_NE(panel, nullptr);
  for (auto* button : panel->findChildren<QToolButton*>("previewPatternButton")) EXPECT_FALSE(button->isChecked());
  // dot_mesh_wave shares the picture of the plain dot mesh.
  EXPECT_EQ(qtui::halftone_pattern_icon_path("dot_mesh_wave"), ":/zelvo/icons/halftone/dot-mesh.png");
}

TEST(HalftonePanel, RussianTextsComeFromTheWindowLanguage) {
  EffectHarness h;
  // The harness window goes first, so that just one window exists when the second one is made with
  // the Russian language callback.
  h.window.reset();
  qtui::MainWindowCallbacks callbacks;
  callbacks.auto_refresh = false;
  callbacks.snapshot = [&h] { return h.snapshot; };
  callbacks.ui_language = [] { return qtui::UiLanguage::russian; };
  h.window = std::make_unique<qtui::QtMainWindowPreview>(h.snapshot, std::move(callbacks));
  h.window->show();
  h.window->refresh_from_runtime();
  QWidget* panel = h.halftone_panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_NE(child_with_text<QLabel>(panel, "Халфтонинг"), nullptr);
  EXPECT_NE(form_field<QDoubleSpinBox>(panel, "Ячейка:"), nullptr);
  // noise has no Russian name and keeps its English one.
  EXPECT_EQ(pattern_button(panel, "noise")->toolTip(), "Noise");
  EXPECT_EQ(pattern_button(panel, "line_wave")->toolTip(), "Линии волной");
  close_popups();
  panel = h.knockout_panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_NE(form_field<QDoubleSpinBox>(panel, "Мягкость:"), nullptr);
}

TEST(KnockoutPanel, SwatchesAndTheColourButtonShowTheStoredColour) {
  struct Case {
    std::uint32_t stored;
    int chosen_swatch;  // -1: none
    const char* text_colour;
  };
  // White and green are light enough for dark text on the button; blue, dark blue and middle grey
  // take white. White, green and blue are the presets at positions 1, 3 and 4, and the other two
  // match no swatch.
  const Case cases[] = {{0x123456, -1, "#FFFFFF"}, {0x808080, -1, "#FFFFFF"}, {0xFFFFFF, 1, "#111820"},
                        {0x00FF00, 3, "#111820"}, {0x0000FF, 4, "#FFFFFF"}};
  EffectHarness h;
  // The body is a lambda called on the spot: a failed ASSERT returns from the lambda, so the
  // remaining colours are still tested.
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.stored);
    h.snapshot.knockout_color_rgb = c.stored;
    h.window->refresh_from_runtime();
    QWidget* panel = h.knockout_panel();
    ASSERT_NE(panel, nullptr);
    const QString hex = qtui::color_hex_text(static_cast<int>(c.stored));
    QPushButton* button = child_with_text<QPushButton>(panel, hex);
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->styleSheet().contains(QStringLiteral("color: %1;").arg(c.text_colour)))
        << button->styleSheet().toStdString();
    for (std::size_t i = 0; i < qtui::kKnockoutPresetColors.size(); ++i) {
      QToolButton* s = swatch(panel, qtui::kKnockoutPresetColors[i]);
      ASSERT_NE(s, nullptr);
      // The swatch equal to the stored colour gets the thick blue border; for the colours with -1
      // the comparison fails for each swatch, so they keep the thin one.
      const bool chosen = static_cast<int>(i) == c.chosen_swatch;
      EXPECT_TRUE(s->styleSheet().contains(chosen ? "border: 2px solid #4A99FF" : "border: 1px solid #3A4149"))
          << i << " " << s->styleSheet().toStdString();
    }
    EXPECT_TRUE(h.sent.empty());
    close_popups();
  }();
  EXPECT_EQ(qtui::knockout_button_text_color(0x808080), "#FFFFFF");
}

}  // namespace
}  // namespace qor::test
