// The Printer Settings command: the board, head and slot grid as the
// operator sees them, and the targeted save into "job_settings.json".

#include "gui_qtui_dialogs/dialog_fixture.h"

#include "gui/runtime/settings_dialog_calls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QPushButton>

#include <nlohmann/json.hpp>

namespace qor::test {
namespace {

// Drives the printer settings command through modal steps and compares three things: what the
// steps saw in the dialog, the command's result, and the job settings reloaded from disk. The slot
// helpers find the combo boxes by their place in a grid layout, so a grid that has just grown or
// shrunk is read afresh on each call. The fixture's run() hands the steps and the command call to
// the shared driver together. The steps write into locals of the test, which are checked after
// run() has returned.
const QString kPrinterTitle = "Printer Settings";

// The slot boxes of the grid, slot 1 first (the grid holds only the current ones).
std::vector<QComboBox*> slot_boxes(QWidget* dialog) {
  // The pointers serve only for the moment: toggling the extras box changes how many slots the
  // grid holds, so the tests call this again after such a change instead of keeping the list.
  std::vector<QComboBox*> boxes;
  for (auto* grid : dialog->findChildren<QGridLayout*>()) {
    for (int i = 0;; ++i) {
      // Slots run down four rows and then move on by two columns, with the box in the odd column.
      // Index 5, for example, is row 1, column 3.
      QLayoutItem* item = grid->itemAtPosition(i % 4, 2 * (i / 4) + 1);
      auto* box = item != nullptr ? qobject_cast<QComboBox*>(item->widget()) : nullptr;
      // The first place without a combo box ends the walk, so slots must follow each other without
      // a gap. A grid with no box at row 0, column 1 adds nothing, and the next grid is tried.
      if (box == nullptr) break;
      boxes.push_back(box);
    }
    if (!boxes.empty()) break;
  }
  return boxes;
}

// Copies the texts out, so a list taken before the grid changes can still be compared afterwards.
std::vector<std::string> slot_texts(QWidget* dialog) {
  std::vector<std::string> texts;
  for (auto* box : slot_boxes(dialog)) texts.push_back(box->currentText().toStdString());
  return texts;
}

QCheckBox* extras_box(QWidget* dialog) { return child_with_text<QCheckBox>(dialog, "Enable extra color channels"); }

// A fatal assertion here leaves only this helper. The calling step carries on after the recorded
// failure, so its later clicks still run and can close the dialog.
void choose_listed(QComboBox* combo, const QString& text) {
  ASSERT_NE(combo, nullptr);
  const int index = combo->findText(text);
  // findText gives -1 for a missing entry. Passing that on would clear the selection instead of
  // pointing at the wrong name.
  ASSERT_GE(index, 0) << text.toStdString();
  combo->setCurrentIndex(index);
}

class PrinterSettingsTest : public DialogTest {
 protected:
  qtui::CommandResult run(gui::runtime::RuntimeAreas& areas, std::vector<ModalStep> steps) {
    return run_with_steps(std::move(steps), [&] { return show_printer_settings_with_result(areas, {}); });
  }
};

TEST_F(PrinterSettingsTest, ByhxOffersOneHeadAndFiveSlotsAndOkSavesOnlyThePrinterFields) {
  // The file has to exist before the dialog opens, because the step below parses it and changes
  // one key.
  ASSERT_TRUE(save_job_settings(JobSettings{}));
  auto service = make_service();
  std::vector<std::string> heads;
  bool head_enabled = true;
  std::size_t slot_count = 0;
  bool extras_visible = true;
  RgbImage shot;
  const auto result = run(*service, {on_window(kPrinterTitle, [&](QWidget* dialog) {
                            // The board is chosen first, since the head list, the slot count and
                            // the extras box are all read as they stand for BYHX.
                            choose_listed(field_after_label<QComboBox>(dialog, "Board:"), "BYHX");
                            auto* head = field_after_label<QComboBox>(dialog, "Head:");
                            for (int i = 0; i < head->count(); ++i) heads.push_back(head->itemText(i).toStdString());
                            head_enabled = head->isEnabled();
                            slot_count = slot_boxes(dialog).size();
                            // isVisibleTo asks whether the box would show inside the dialog, so
                            // the answer depends on the box and the parents between, not on the
                            // dialog's own state on screen.
                            extras_visible = extras_box(dialog)->isVisibleTo(dialog);
                            shot = grab_widget(*dialog, "printer_settings_byhx");
                            // Meanwhile someone changes another key on disk.
                            auto doc = nlohmann::json::parse(read_text(job_path()));
                            // The width changes after the dialog has opened and before OK. A save
                            // that wrote back a whole JobSettings read earlier would undo it, and
                            // the check for 30 at the end would fail.
                            doc["sheet_width_in"] = 30.0;
                            write_text(job_path(), doc.dump(2));
                            click_ok(dialog);
                          })});
  EXPECT_EQ(heads, std::vector<std::string>{"i3200"});
  // With a single head on offer there is nothing to choose, and the combo is expected to be
  // disabled.
  EXPECT_FALSE(head_enabled);
  EXPECT_EQ(slot_count, 5u);
  EXPECT_FALSE(extras_visible);
  EXPECT_FALSE(is_single_colour(shot));
  EXPECT_EQ(result.status, 0) << result.message;
  EXPECT_EQ(result.key, "product_gui_runtime.printer_settings_dialog");
  EXPECT_EQ(result.message, "Printer settings saved.");
  const JobSettings saved = load_job_settings(load_rip_settings());
  EXPECT_EQ(saved.device_board, DeviceBoard::BYHX);
  EXPECT_EQ(saved.print_head, PrintHead::i3200);
  // The expected mode and channel map are worked out from the saved target, so the test checks
  // that they match the board and head without spelling out the values.
  EXPECT_EQ(saved.print_mode, default_print_mode(saved.target()));
  EXPECT_EQ(saved.output_channel_map, default_output_channel_map(saved.target()));
  EXPECT_FLOAT_EQ(saved.sheet_width_in, 30.0f);
}

TEST_F(PrinterSettingsTest, TheExtraColoursOfTheI3200HeadComeAndGoWithTheirBox) {
  // No job file is written by this test, so the first slot list is what the starting settings
  // give: six slots, the last one Off.
  auto service = make_service();
  std::vector<std::string> plain, extended, back;
  int offered = 0;
  const auto result = run(*service, {on_window(kPrinterTitle, [&](QWidget* dialog) {
                            plain = slot_texts(dialog);
                            ASSERT_TRUE(extras_box(dialog)->isVisibleTo(dialog));
                            extras_box(dialog)->setChecked(true);
                            extended = slot_texts(dialog);
                            offered = slot_boxes(dialog)[0]->count();
                            // Two different cases are prepared for the untick: slot 2 is a base
                            // slot that held C, and slot 9 exists only in the extended grid.
                            // Afterwards slot 2 must read C again and slots 7 to 12 must be gone.
                            choose_listed(slot_boxes(dialog)[1], "Orange");
                            choose_listed(slot_boxes(dialog)[8], "FL Green");
                            extras_box(dialog)->setChecked(false);
                            back = slot_texts(dialog);
                            click_ok(dialog);
                          })});
  EXPECT_EQ(plain, (std::vector<std::string>{"K", "C", "M", "Y", "W", "Off"}));
  EXPECT_EQ(extended, (std::vector<std::string>{"K", "C", "M", "Y", "W", "Off", "Off", "Off", "Off", "Off", "Off",
                                                "Off"}));
  EXPECT_EQ(offered, 21);
  EXPECT_EQ(back, (std::vector<std::string>{"K", "C", "M", "Y", "W", "Off"}));
  ASSERT_EQ(result.status, 0);
  const JobSettings saved = load_job_settings(load_rip_settings());
  EXPECT_FALSE(saved.extra_output_channels_enabled);
  // The extra colours picked earlier must not reach the file, even though OK came after them.
  EXPECT_EQ(saved.output_channel_map, default_output_channel_map(saved.target()));
}

TEST_F(PrinterSettingsTest, ASpotCodeInTheLoadedMapOpensWithTheExtrasShown) {
  JobSettings stored;
  // The seventh entry is the only extra colour. The extras flag is not set here, so it is the map
  // that has to make the box open ticked.
  stored.output_channel_map = {OutputChannelCode::K, OutputChannelCode::C, OutputChannelCode::M,
                               OutputChannelCode::Y, OutputChannelCode::W, OutputChannelCode::Off,
                               OutputChannelCode::Spot1};
  ASSERT_TRUE(save_job_settings(stored));
  auto service = make_service();
  bool checked = false;
  std::vector<std::string> slot_count;
  run(*service, {on_window(kPrinterTitle, [&](QWidget* dialog) {
        checked = extras_box(dialog)->isChecked();
        slot_count = slot_texts(dialog);
        click_cancel(dialog);
      })});
  EXPECT_TRUE(checked);
  // Fatal, because the next check reads index 6. The stored map has seven entries and the extended
  // grid shows twelve slots.
  ASSERT_EQ(slot_count.size(), 12u);
  EXPECT_EQ(slot_count[6], "Orange");
}

TEST_F(PrinterSettingsTest, CancelAndAFailedSaveLeaveTheFileAsItWas) {
  ASSERT_TRUE(save_job_settings(JobSettings{}));
  const auto before = bytes_of(job_path());
  auto service = make_service();
  // A changed board makes the byte comparison below meaningful: had Cancel saved anything, the
  // file would differ.
  auto result = run(*service, {on_window(kPrinterTitle, [&](QWidget* dialog) {
                      choose_listed(field_after_label<QComboBox>(dialog, "Board:"), "BYHX");
                      click_cancel(dialog);
                    })});
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.key, "product_gui_runtime.printer_cancelled");
  EXPECT_EQ(result.message, "Printer settings dialog cancelled.");
  EXPECT_EQ(bytes_of(job_path()), before);

  // From here a save to this path is expected to fail. The same service is used again, so this
  // also shows that a cancelled dialog leaves the command usable.
  block_file(job_path());
  result = run(*service, {on_window(kPrinterTitle, [&](QWidget* dialog) { click_ok(dialog); })});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.key, "product_gui_runtime.printer_save_failed");
  EXPECT_EQ(result.message, "Printer settings could not be saved.");
  // The failure must be reported in one notice, neither missing nor repeated, and the earlier
  // cancel must not have added one.
  EXPECT_EQ(notices_titled(*service, "Runtime command unavailable"), 1);
}

}  // namespace
}  // namespace qor::test
