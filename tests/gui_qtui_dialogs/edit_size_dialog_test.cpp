// The Edit Size dialog through its runner: aspect following, exact
// pass-through of untouched sizes, whole display units after an edit.

#include "gui/qtui/dialogs/edit_size_dialog.h"
#include "gui_qtui_dialogs/dialog_fixture.h"

#include <QDoubleSpinBox>

namespace qor::test {
namespace {

using qtui::EditSizeRequest;
using qtui::EditSizeResult;

// Width and height are in inches whatever the units: the units only choose what the fields show,
// so a millimetre case still passes 1.0 for a side of 25.4 mm.
EditSizeRequest request(double width, double height, DisplayUnits units = DisplayUnits::inches) {
  EditSizeRequest r;
  r.title = "logo.png";
  r.width_in = width;
  r.height_in = height;
  r.units = units;
  return r;
}

// What one run leaves behind: the runner's return value, the result it filled in, and the height
// field's value in display units, which the step has to copy while the dialog is still open.
struct SizeRun {
  bool answer = false;
  EditSizeResult result;
  double shown_height = 0.0;
};

// The step is queued before the runner is called, because that call blocks in the dialog's modal
// loop until the step closes it. So act must end by clicking OK or Cancel, or the call does not
// return.
SizeRun run(const EditSizeRequest& r, const std::function<void(QWidget*, SizeRun&)>& act) {
  SizeRun out;
  ModalSteps steps({on_window("Edit file size", [&](QWidget* dialog) { act(dialog, out); })});
  out.answer = qtui::run_edit_size_dialog_for_window(0, r, out.result);
  EXPECT_TRUE(steps.finished());
  return out;
}

TEST(EditSizeDialog, TypingOneSideMakesTheOtherFollowTheAspectRatio) {
  const SizeRun done = run(request(10, 20), [](QWidget* dialog, SizeRun& out) {
    auto* width = field_after_label<QDoubleSpinBox>(dialog, "Width:");
    type_into(width, "12");
    out.shown_height = field_after_label<QDoubleSpinBox>(dialog, "Height:")->value();
    DialogTest::click_ok(dialog);
  });
  // The request is 10 x 20, a ratio of 1:2, so a width of 12 gives a height of 24.
  EXPECT_DOUBLE_EQ(done.shown_height, 24.0);
  EXPECT_TRUE(done.answer);
  EXPECT_TRUE(done.result.accepted);
  EXPECT_FLOAT_EQ(static_cast<float>(done.result.width_in), 12.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(done.result.height_in), 24.0f);
}

TEST(EditSizeDialog, AnUntouchedOkReturnsTheRequestExactly) {
  const SizeRun done = run(request(7.123, 3.0), [](QWidget* dialog, SizeRun&) { DialogTest::click_ok(dialog); });
  EXPECT_TRUE(done.answer);
  // Compared exactly, not as floats: a size read back from a rounded field would show up here.
  EXPECT_EQ(done.result.width_in, 7.123);
  EXPECT_EQ(done.result.height_in, 3.0);
}

TEST(EditSizeDialog, InMillimetresAnEditedSideIsWholeMillimetres) {
  const SizeRun done = run(request(1.0, 2.0, DisplayUnits::millimeters), [](QWidget* dialog, SizeRun& out) {
    auto* width = field_after_label<QDoubleSpinBox>(dialog, "Width:");
    // 1 in is 25.4 mm, shown rounded to 25.
    EXPECT_EQ(width->text(), "25 mm");
    type_into(width, "30");
    out.shown_height = field_after_label<QDoubleSpinBox>(dialog, "Height:")->value();
    DialogTest::click_ok(dialog);
  });
  // The ratio comes from the requested 1:2, not from the rounded fields: 2 in shows as 51 mm, and
  // 30 * 51 / 25 would give about 61 instead of 60.
  EXPECT_EQ(done.shown_height, 60.0);
  EXPECT_FLOAT_EQ(static_cast<float>(done.result.width_in), static_cast<float>(30 / 25.4));
  EXPECT_FLOAT_EQ(static_cast<float>(done.result.height_in), static_cast<float>(60 / 25.4));
}

TEST(EditSizeDialog, CancelAnswersNotAcceptedWithAnEmptySize) {
  EditSizeResult result;
  ModalSteps steps({on_window("Edit file size", [](QWidget* dialog) { DialogTest::click_cancel(dialog); })});
  // This call returns true even for a cancelled dialog; the choice is in the accepted flag alone.
  EXPECT_TRUE(qtui::run_edit_size_dialog(request(10, 20), result));
  EXPECT_TRUE(steps.finished());
  EXPECT_FALSE(result.accepted);
  EXPECT_EQ(result.width_in, 0.0);
  EXPECT_EQ(result.height_in, 0.0);
  // The runner answers with the accepted flag.
  ModalSteps again({on_window("Edit file size", [](QWidget* dialog) { DialogTest::click_cancel(dialog); })});
  EXPECT_FALSE(qtui::run_edit_size_dialog_for_window(0, request(10, 20), result));
}

TEST(EditSizeDialog, WithoutAHeightTheSidesAreEditedApart) {
  const SizeRun done = run(request(4, 0), [](QWidget* dialog, SizeRun& out) {
    type_into(field_after_label<QDoubleSpinBox>(dialog, "Width:"), "5");
    out.shown_height = field_after_label<QDoubleSpinBox>(dialog, "Height:")->value();
    type_into(field_after_label<QDoubleSpinBox>(dialog, "Height:"), "2");
    DialogTest::click_ok(dialog);
  });
  // A height of 0 gives no ratio to follow, so after the width becomes 5 the height still sits at
  // the lowest value its field takes.
  EXPECT_DOUBLE_EQ(done.shown_height, 0.1);  // the unit's minimum
  // Typing the height last did not move the width either.
  EXPECT_FLOAT_EQ(static_cast<float>(done.result.width_in), 5.0f);
  EXPECT_FLOAT_EQ(static_cast<float>(done.result.height_in), 2.0f);
}

}  // namespace
}  // namespace qor::test
