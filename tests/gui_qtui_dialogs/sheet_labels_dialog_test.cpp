// The Sheet Labels command: what the dialog shows and reads back, that an
// untouched OK keeps the stored values (only brought into range), the colour
// button's text rule, and the smallest refresh each kind of change needs.

#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui_qtui_dialogs/dialog_fixture.h"

#include "gui/qtui/dialogs/sheet_labels_dialog.h"
#include "gui/runtime/settings_dialog_calls.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QDoubleSpinBox>

#include <cmath>
#include <limits>

namespace qor::test {
namespace {

namespace rt = gui::runtime;

// Checks the sheet label settings at three depths: the plain comparison rules, the dialog built
// directly from settings without a runtime, and the whole command with its save and refresh. The
// command tests first write a settings file with store(), then create the service, and let modal
// steps work the dialog. Many checks are tables of cases, and the dialog cases run in small
// lambdas so that one failing case does not hide the others. The refresh test shares one service
// and one file across its cases, so their order matters.
const QString kSheetLabelsTitle = "Sheet Labels";

// A missing child is recorded as a failure and null is returned. It does not stop the caller,
// which has to check the pointer where it wants to leave early.
template <typename T>
T* child_named(QWidget* dialog, const char* name) {
  auto* found = dialog->findChild<T*>(name);
  EXPECT_NE(found, nullptr) << name;
  return found;
}

TEST(SheetLabelRules, LengthsDifferAndWhatCountsAsALayoutChange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // With a tolerance of 0.0001, a gap of 0.00005 counts as equal and one of 0.0002 does not. A NaN
  // differs even from another NaN, while two equal infinities do not differ. Subtracting alone
  // would miss that, since infinity minus infinity is NaN.
  const struct {
    float a, b;
    bool differ;
  } lengths[] = {{1.0f, 1.00005f, false}, {1.0f, 1.0002f, true}, {nan, nan, true},
                 {nan, 1.0f, true},       {inf, inf, false},       {inf, -inf, true}};
  for (const auto& c : lengths) EXPECT_EQ(qtui::lengths_differ(c.a, c.b, 1e-4f), c.differ) << c.a << " " << c.b;

  using Edit = std::function<void(SheetAnnotationSettings&)>;
  // The flag tells whether an edit changes where things go on the sheet or only how they look.
  // Swapping one logo for another is no layout change, but removing it is.
  const struct {
    const char* name;
    Edit edit;
    bool layout;
  } changes[] = {
      {"colour", [](auto& s) { s.label_color_rgb = 0xFF0000; }, false},
      {"font", [](auto& s) { s.label_font_family = "DejaVu Sans"; }, false},
      {"underline", [](auto& s) { s.label_underline = true; }, false},
      {"counter", [](auto& s) { s.sheet_label_counter_enabled = false; }, false},
      {"another logo", [](auto& s) { s.sheet_label_logo_path = "b.png"; }, false},
      {"logo removed", [](auto& s) { s.sheet_label_logo_path.clear(); }, true},
      {"logo height", [](auto& s) { s.sheet_label_logo_height_in += 0.01f; }, true},
      {"edge margin", [](auto& s) { s.label_edge_margin_in += 0.01f; }, true},
      {"placement", [](auto& s) { s.item_label_placement = "top"; }, true},
      {"item labels", [](auto& s) { s.item_labels_enabled = true; }, true},
  };
  SheetAnnotationSettings before;
  // Gives the logo cases something to work on. With an empty path to begin with, clearing it would
  // change nothing.
  before.sheet_label_logo_path = "a.png";
  for (const auto& c : changes) {
    // Each case edits a fresh copy, so exactly one field differs from the starting settings.
    SheetAnnotationSettings after = before;
    c.edit(after);
    EXPECT_EQ(qtui::sheet_annotations_layout_changed(before, after), c.layout) << c.name;
  }
}

class SheetLabelsDialogTest : public DialogTest {
 protected:
  // Writes a whole settings file, with everything outside the labels and the display unit at its
  // default. It has to come before make_service() for the service to start with these values.
  static void store(const SheetAnnotationSettings& labels, const std::string& units) {
    RipSettings settings;
    settings.sheet_annotations = labels;
    settings.display_units = units;
    ASSERT_TRUE(save_rip_settings(settings));
  }
  static qtui::CommandResult run(gui::runtime::RuntimeAreas& areas, std::vector<ModalStep> steps) {
    return run_with_steps(std::move(steps), [&] { return show_sheet_labels_with_result(areas, {}); });
  }
};

TEST_F(SheetLabelsDialogTest, TheColourButtonReadsItsColourInAContrastingInk) {
  // The two greys pin the point where the ink changes: 808080 still gets dark text, while 7F7F80,
  // one step lower in red and green, gets white. The last case has a value in the top byte, which
  // must be dropped, so AB00CDEF reads as 00CDEF.
  const struct {
    std::uint32_t rgb;
    const char* text;
    const char* ink;
  } cases[] = {{0xFFFFFF, "#FFFFFF", "#111111"}, {0x0E1218, "#0E1218", "#ffffff"}, {0x000000, "#000000", "#ffffff"},
               {0x808080, "#808080", "#111111"}, {0x7F7F80, "#7F7F80", "#ffffff"}, {0xAB00CDEF, "#00CDEF", "#111111"}};
  // The lambda gives the fatal check something to return from. A missing button ends this case,
  // and the loop goes on with the next.
  for (const auto& c : cases) [&] {
    SheetAnnotationSettings settings;
    settings.label_color_rgb = c.rgb;
    qtui::SheetAnnotationsQtDialog dialog(settings, qtui::UiLanguage::english, DisplayUnits::inches);
    auto* button = child_named<QPushButton>(&dialog, "sheetLabelsColorButton");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), c.text);
    // Only the end of the style sheet is compared, so rules placed before it may change freely.
    EXPECT_TRUE(button->styleSheet().endsWith(QString("QPushButton { background-color: %1; color: %2; }").arg(c.text, c.ink)))
        << button->styleSheet().toStdString();
    EXPECT_EQ(dialog.settings().label_color_rgb, c.rgb & 0xFFFFFFu);
  }();
}

TEST_F(SheetLabelsDialogTest, LengthBoxesFollowTheDisplayUnit) {
  // The four maxima are one limit of 10 inches: 254 mm, 25.4 cm and 0.254 m. The number of
  // decimals goes with the unit, from none for millimetres to three for metres.
  const struct {
    DisplayUnits units;
    int decimals;
    double maximum;
    const char* suffix;
  } cases[] = {{DisplayUnits::inches, 1, 10.0, " in"},
               {DisplayUnits::millimeters, 0, 254.0, " mm"},
               {DisplayUnits::centimeters, 1, 25.4, " cm"},
               {DisplayUnits::meters, 3, 0.254, " m"}};
  for (const auto& c : cases) [&] {
    qtui::SheetAnnotationsQtDialog dialog(SheetAnnotationSettings{}, qtui::UiLanguage::english, c.units);
    auto* box = child_named<QDoubleSpinBox>(&dialog, "sheetLabelLogoHeight");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->decimals(), c.decimals) << c.suffix;
    EXPECT_DOUBLE_EQ(box->maximum(), c.maximum) << c.suffix;
    EXPECT_EQ(box->suffix(), c.suffix);
    EXPECT_DOUBLE_EQ(box->minimum(), 0.0);
  }();
}

TEST_F(SheetLabelsDialogTest, AnUntouchedDialogGivesBackTheStoredValuesBroughtIntoRange) {
  SheetAnnotationSettings stored;
  stored.item_label_offset_in = 12.0f;          // above the 10-inch maximum
  stored.label_edge_margin_in = -1.0f;          // below zero
  stored.sheet_label_font_height_in = 0.4321f;  // finer than the boxes show
  stored.item_label_placement = "Both";         // not a token
  stored.sheet_label_placement = "middle";
  stored.label_font_family = "Arial";           // not installed here: the combo shows a substitute
  stored.sheet_label_logo_path = "  /logos/shop.png ";
  // Centimetres make rounding visible. The stored 0.4321 in is about 1.0975 cm, and one decimal
  // shows 1.1, which would come back as about 0.4331 in if the box were simply read.
  qtui::SheetAnnotationsQtDialog dialog(stored, qtui::UiLanguage::english, DisplayUnits::centimeters);
  EXPECT_EQ(child_named<QComboBox>(&dialog, "itemLabelPlacement")->currentText(), "Bottom");
  EXPECT_EQ(child_named<QDoubleSpinBox>(&dialog, "sheetLabelsEdgeMargin")->text(), "0.0 cm");
  // The offset of 12 inches is first brought down to 10, and 10 times 2.54 gives the 25.4 shown.
  EXPECT_EQ(child_named<QDoubleSpinBox>(&dialog, "itemLabelOffset")->text(), "25.4 cm");
  const SheetAnnotationSettings read = dialog.settings();
  // Compared exactly and not within a tolerance, so a trip through centimetres and back would be
  // noticed, here and in the untouched height below.
  EXPECT_EQ(read.item_label_offset_in, 10.0f);
  EXPECT_EQ(read.label_edge_margin_in, 0.0f);
  EXPECT_EQ(read.sheet_label_font_height_in, 0.4321f);
  EXPECT_EQ(read.item_label_font_height_in, stored.item_label_font_height_in);
  EXPECT_EQ(read.item_label_placement, "bottom");
  EXPECT_EQ(read.sheet_label_placement, "bottom");
  // The stored family must come back although the combo shows another one. Otherwise opening the
  // dialog on a machine without that font and pressing OK would replace it.
  EXPECT_EQ(read.label_font_family, "Arial");
  EXPECT_EQ(read.sheet_label_logo_path, "/logos/shop.png");

  // A blank family shows and keeps the default one.
  stored.label_font_family = "  ";
  qtui::SheetAnnotationsQtDialog blank(stored, qtui::UiLanguage::english, DisplayUnits::inches);
  EXPECT_EQ(blank.settings().label_font_family, "Arial");
}

TEST_F(SheetLabelsDialogTest, AnUntouchedOkSavesTheSectionUnchanged) {
  SheetAnnotationSettings stored;
  // Neither value fits the one decimal of a centimetre box. The margin of 0.123 in shows as 0.3
  // cm, which would turn into about 0.1181 in if it were read back.
  stored.sheet_label_font_height_in = 0.4321f;
  stored.label_edge_margin_in = 0.123f;
  stored.sheet_label_enabled = true;
  store(stored, "cm");
  auto service = make_service();
  RgbImage shot;
  QString title;
  const auto result = run(*service, {on_window(kSheetLabelsTitle, [&](QWidget* dialog) {
                            title = dialog->windowTitle();
                            shot = grab_widget(*dialog, "sheet_labels_dialog");
                            click_ok(dialog);
                          })});
  EXPECT_EQ(title, kSheetLabelsTitle);
  EXPECT_FALSE(is_single_colour(shot));
  EXPECT_EQ(result.status, 0) << result.message;
  EXPECT_EQ(result.key, "product_gui_runtime.settings_sheet_labels");
  EXPECT_EQ(result.message, "Sheet label settings saved.");
  const SheetAnnotationSettings saved = load_rip_settings().sheet_annotations;
  // Compares the whole section, so a label field that the dialog forgets to carry over shows up
  // here as well.
  EXPECT_EQ(saved, stored);
  // The running service must hold the same values as the file, without a restart.
  EXPECT_EQ(service->settings().rip_settings().sheet_annotations, saved);
}

TEST_F(SheetLabelsDialogTest, EditedValuesAreStoredInInchesAtTheBoxesPrecision) {
  SheetAnnotationSettings stored;
  stored.label_font_family = " ";
  store(stored, "mm");
  auto service = make_service();
  QString other_family;
  const auto result = run(*service, {on_window(kSheetLabelsTitle, [&](QWidget* dialog) {
                            // Typed in millimetres and stored in inches: 13 / 25.4 is about
                            // 0.5118.
                            type_into(child_named<QDoubleSpinBox>(dialog, "itemLabelHeight"), "13");
                            // The millimetre box has no decimals, so the spin box rounds 7.6 to 8.
                            // The stored value is then 8 / 25.4, about 0.3150 in, and not the
                            // 0.2992 that 7.6 would give.
                            child_named<QDoubleSpinBox>(dialog, "sheetLabelOffset")->setValue(7.6);  // shows 8
                            auto* placement = child_named<QComboBox>(dialog, "sheetLabelPlacement");
                            placement->setCurrentIndex(placement->findText("Top"));
                            auto* font = child_named<qtui::CompactFontComboBox>(dialog, "sheetLabelsFont");
                            // Picks an entry that is not the current one, so that setting it is a
                            // real change. The check on the count comes before the index is used.
                            const int other = font->currentIndex() == 0 ? 1 : 0;
                            ASSERT_GT(font->count(), 1);
                            font->setCurrentIndex(other);
                            // Read while the dialog is still open, because the name depends on the
                            // fonts of the machine and cannot be written into the test.
                            other_family = font->currentFont().family();
                            child_with_text<QCheckBox>(dialog, "Include sheet counter")->setChecked(false);
                            click_ok(dialog);
                          })});
  EXPECT_EQ(result.status, 0) << result.message;
  const SheetAnnotationSettings saved = load_rip_settings().sheet_annotations;
  EXPECT_FLOAT_EQ(saved.item_label_font_height_in, static_cast<float>(13.0 / 25.4));
  EXPECT_FLOAT_EQ(saved.sheet_label_offset_in, static_cast<float>(8.0 / 25.4));
  EXPECT_EQ(saved.sheet_label_placement, "top");
  EXPECT_EQ(saved.label_font_family, qtui::trimmed_copy(other_family.toStdString()));
  EXPECT_FALSE(saved.sheet_label_counter_enabled);
  // An exact comparison again: editing other boxes must not push an untouched one through the
  // rounding of its display.
  EXPECT_EQ(saved.item_label_offset_in, stored.item_label_offset_in);  // untouched
}

TEST_F(SheetLabelsDialogTest, EachKindOfChangeRefreshesAsLittleAsItCan) {
  store(SheetAnnotationSettings{}, "in");
  auto service = make_service();
  // A sheet with a label the overlay would lay out afresh.
  const auto seed_preview = [&] {
    // The label text serves as a marker. If it is still there after the command, the overlay was
    // left alone, and if the sheet has no labels, they were dropped to be laid out again.
    qtui::PreviewSheet sheet;
    sheet.width_in = 22.0;
    sheet.height_in = 10.0;
    qtui::PreviewSheetLabel label;
    label.text = "laid out before";
    sheet.labels.push_back(label);
    service->workspace().show_sheets({sheet});
  };
  // Wraps an edit and the closing OK into a single step. The edit is copied into the step, since
  // the step runs long after this helper has returned.
  const auto open_and = [](std::function<void(QWidget*)> edit) {
    return on_window(kSheetLabelsTitle, [edit](QWidget* dialog) {
      edit(dialog);
      click_ok(dialog);
    });
  };
  // Three depths of refresh, told apart by the checks in the loop. A rebuild makes the previews
  // again, an overlay refresh keeps the sheet but drops its labels, and a subtitle refresh keeps
  // both and only moves the row revision.
  enum class Refresh { rebuild, overlay, subtitles };
  const struct {
    const char* name;
    std::vector<ModalStep> steps;
    Refresh refresh;
  } cases[] = {
      {"nothing", {open_and([](QWidget*) {})}, Refresh::subtitles},
      {"colour",
       {on_window(kSheetLabelsTitle, [](QWidget* dialog) { child_named<QPushButton>(dialog, "sheetLabelsColorButton")->click(); }),
        on_window("Select Label Color",
                  [](QWidget* modal) {
                    auto* chooser = qobject_cast<QColorDialog*>(modal);
                    ASSERT_NE(chooser, nullptr);
                    chooser->setCurrentColor(QColor(255, 255, 255));
                    chooser->accept();
                  }),
        on_window(kSheetLabelsTitle,
                  [](QWidget* dialog) {
                    EXPECT_EQ(child_named<QPushButton>(dialog, "sheetLabelsColorButton")->text(), "#FFFFFF");
                    click_ok(dialog);
                  })},
       Refresh::overlay},
      {"logo height",
       {open_and([](QWidget* dialog) { type_into(child_named<QDoubleSpinBox>(dialog, "sheetLabelLogoHeight"), "1.5"); })},
       Refresh::rebuild},
  };
  // The cases share the service and the file, so the white of the second case is still stored when
  // the third changes the logo height. The checks after the loop rely on this.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeded for each case, because the rebuild leaves no sheet and the overlay refresh leaves a
    // sheet without labels.
    seed_preview();
    // Set again before each command, so the answer of preview_rebuilt() below belongs to this case
    // alone.
    mark_preview_stale(*service);
    // Taken after the seeding, so that only what the command does can account for a rise.
    const auto revision = service->runtime_state().rows_revision;
    const auto result = run(*service, c.steps);
    EXPECT_EQ(result.key, "product_gui_runtime.settings_sheet_labels");
    EXPECT_EQ(preview_rebuilt(*service), c.refresh == Refresh::rebuild);
    if (c.refresh == Refresh::rebuild) {
      // Built again from the selection, which holds no row: no sheet is left.
      EXPECT_TRUE(service->workspace().sheets().empty());
      continue;
    }
    // at(0) needs a sheet to be present, which holds here because the rebuild case has already
    // moved on to the next one.
    const bool laid_out_again = service->workspace().sheets().at(0).labels.empty();
    EXPECT_EQ(laid_out_again, c.refresh == Refresh::overlay);
    // The revision has to rise even when nothing was edited, so pressing OK at least renews the
    // row texts.
    EXPECT_GT(service->runtime_state().rows_revision, revision);
  }
  EXPECT_EQ(load_rip_settings().sheet_annotations.label_color_rgb, 0xFFFFFFu);
  EXPECT_FLOAT_EQ(load_rip_settings().sheet_annotations.sheet_label_logo_height_in, 1.5f);
}

TEST_F(SheetLabelsDialogTest, CancelWritesNothingAndAFailedSaveSaysSo) {
  store(SheetAnnotationSettings{}, "in");
  // The bytes are kept and not the parsed values, so even a rewrite with the same settings in
  // another form would be noticed.
  const auto before = bytes_of(settings_path());
  auto service = make_service();
  mark_preview_stale(*service);
  const auto cancelled = run(*service, {on_window(kSheetLabelsTitle, [](QWidget* dialog) {
                               // A real edit before Cancel, so that a mistaken save would change
                               // the file.
                               type_into(child_named<QDoubleSpinBox>(dialog, "itemLabelOffset"), "3");
                               click_cancel(dialog);
                             })});
  EXPECT_EQ(cancelled.status, 5);
  EXPECT_EQ(cancelled.key, "product_gui_runtime.sheet_labels_cancelled");
  EXPECT_EQ(cancelled.message, "Sheet labels dialog cancelled.");
  EXPECT_EQ(bytes_of(settings_path()), before);

  block_file(settings_path());
  // OK without an edit still tries to save, which is enough to reach the failure message.
  const auto failed = run(*service, {on_window(kSheetLabelsTitle, [](QWidget* dialog) { click_ok(dialog); })});
  EXPECT_EQ(failed.status, 3);
  EXPECT_EQ(failed.key, "product_gui_runtime.sheet_labels_save_failed");
  EXPECT_EQ(failed.message, "Sheet label settings could not be saved.");
  // The preview was marked once, before the cancelled run, and not again since. This one check
  // therefore covers both commands: neither may refresh anything.
  EXPECT_FALSE(preview_rebuilt(*service));
}

}  // namespace
}  // namespace qor::test
