// The Filename Copies command: the marker list and its duplicate test, the
// widgets that follow the enable box, validation and what is saved.

#include "gui/runtime/settings_in_force.h"
#include "gui_qtui_dialogs/dialog_fixture.h"

#include "gui/qtui/dialogs/filename_copies_dialog.h"
#include "gui/runtime/settings_dialog_calls.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>

namespace qor::test {
namespace {

// The warning box has this same window title, so the steps further down tell the dialog and the
// box apart by their order and not by their caption.
const QString kFilenameCopiesTitle = "Filename Copies";

// The helpers find widgets by type or by English caption, so a dialog under test has to be built
// or opened in English for the captions to match.
class FilenameCopiesDialogTest : public DialogTest {
 protected:
  static QPushButton* button(QWidget* dialog, const QString& text) { return child_with_text<QPushButton>(dialog, text); }
  // Reads the rows from top to bottom, so a comparison checks the order too. With no list widget
  // the result is empty instead of a crash.
  static QStringList markers(QWidget* dialog) {
    QStringList out;
    auto* list = dialog->findChild<QListWidget*>();
    for (int i = 0; list != nullptr && i < list->count(); ++i) out << list->item(i)->text();
    return out;
  }
  // Goes through the same button as the operator, so trimming, the duplicate test and the clearing
  // of the field all run. setText replaces what the field held, and findChild takes the first
  // QLineEdit it meets, which has to be the marker field.
  static void type_and_add(QWidget* dialog, const QString& text) {
    dialog->findChild<QLineEdit*>()->setText(text);
    button(dialog, "Add marker")->click();
  }
  // The command opens a modal dialog and returns after it closes, so the steps that answer it are
  // handed over before the call.
  static qtui::CommandResult run(gui::runtime::RuntimeAreas& areas, std::vector<ModalStep> steps) {
    return run_with_steps(std::move(steps), [&] { return show_filename_copies_with_result(areas, {}); });
  }
};

TEST_F(FilenameCopiesDialogTest, DuplicatesIgnoreLetterCaseOfLatinAndCyrillicAndBlankTextIsKept) {
  FilenameCopiesSettings stored;
  stored.enabled = true;  // the buttons follow the enable box
  // The constructor filters the stored list: "Copies" goes as a repeat of "copies" and the empty
  // entry is dropped, so four entries show as two rows.
  stored.markers = {"copies", "Copies", "", "копий"};
  qtui::FilenameCopiesQtDialog dialog(stored, qtui::UiLanguage::english);
  EXPECT_EQ(markers(&dialog), (QStringList{"copies", "копий"}));
  auto* field = dialog.findChild<QLineEdit*>();
  // The cases run in order on one dialog and the list carries over from one to the next. "  Copies
  // " is trimmed and matches "copies", the capitals match "копий", three spaces add nothing, and "
  // pcs " becomes the third row.
  const struct {
    QString typed;
    QStringList list;
    QString field_after;
  } cases[] = {
      {"  Copies  ", {"copies", "копий"}, ""},
      {QString::fromUtf8("КОПИЙ"), {"copies", "копий"}, ""},
      {"   ", {"copies", "копий"}, "   "},
      {" pcs ", {"copies", "копий", "pcs"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    type_and_add(&dialog, c.typed);
    EXPECT_EQ(markers(&dialog), c.list);
    // A duplicate empties the field just as an accepted marker does, while blank text stays as
    // typed. That difference is how a refused blank is told from a duplicate, since the list is
    // unchanged in both cases.
    EXPECT_EQ(field->text(), c.field_after);
  }
  // The new marker becomes the current row, index 2 of three. The removal below relies on this, as
  // it selects no row itself.
  EXPECT_EQ(dialog.findChild<QListWidget*>()->currentRow(), 2);
  EXPECT_EQ(dialog.settings().markers, (std::vector<std::string>{"copies", "копий", "pcs"}));

  // Remove takes the current row; with none, nothing changes.
  button(&dialog, "Remove marker")->click();
  EXPECT_EQ(markers(&dialog), (QStringList{"copies", "копий"}));
  // Row -1 clears the current item in a QListWidget, so the next click has nothing to act on.
  dialog.findChild<QListWidget*>()->setCurrentRow(-1);
  button(&dialog, "Remove marker")->click();
  EXPECT_EQ(markers(&dialog), (QStringList{"copies", "копий"}));
}

TEST_F(FilenameCopiesDialogTest, TheEnableBoxDrivesElevenDependentsAndAStrayPositionReadsAsZero) {
  FilenameCopiesSettings stored;
  stored.enabled = true;
  // The value 2 matches neither radio button, so the dialog opens with both unchecked and
  // settings() has to fall back to marker_before_number.
  stored.position = static_cast<FilenameCopiesPosition>(2);
  qtui::FilenameCopiesQtDialog dialog(stored, qtui::UiLanguage::english);
  for (auto* radio : dialog.findChildren<QRadioButton*>()) EXPECT_FALSE(radio->isChecked()) << radio->text().toStdString();
  EXPECT_EQ(dialog.settings().position, FilenameCopiesPosition::marker_before_number);

  auto* enabled = dialog.findChild<QCheckBox*>();
  ASSERT_NE(enabled, nullptr);
  // Collects the direct children of the dialog apart from the enable box and the button box.
  // findChildren searches recursively, so the parent test is needed to leave out inner parts such
  // as the list's viewport or the OK button.
  const auto dependents = [&] {
    std::vector<QWidget*> out;
    for (auto* w : dialog.findChildren<QWidget*>()) {
      if (w == enabled || qobject_cast<QDialogButtonBox*>(w) != nullptr || w->parentWidget() != &dialog) continue;
      out.push_back(w);
    }
    return out;
  };
  const auto count_enabled = [&] {
    int on = 0;
    for (auto* w : dependents()) on += w->isEnabled() ? 1 : 0;
    return on;
  };
  EXPECT_EQ(count_enabled(), 11);
  enabled->setChecked(false);
  EXPECT_EQ(count_enabled(), 0);
  // The number of dependents is checked as well, because a count of zero enabled widgets would
  // also come out if the widgets had gone.
  EXPECT_EQ(dependents().size(), 11u);
  enabled->setChecked(true);
  EXPECT_EQ(count_enabled(), 11);
}

TEST_F(FilenameCopiesDialogTest, EnabledWithoutMarkersWarnsAndStaysOpenThenSavesTheNormalisedSection) {
  RipSettings stored;
  stored.filename_copies.enabled = true;
  stored.filename_copies.markers = {"copies"};
  stored.filename_copies.position = FilenameCopiesPosition::marker_before_number;
  // Written before the service is made, so that the dialog opens with exactly one marker for the
  // first step to remove.
  ASSERT_TRUE(save_rip_settings(stored));
  auto service = make_service();
  std::string warning;
  RgbImage shot;
  // The first step empties the list and confirms, the second reads the warning, and the third
  // works on the dialog that stayed open. Had the dialog been reopened from the file, "copies"
  // would be back and the saved list would not be just "x".
  const auto result = run(*service, {on_window(kFilenameCopiesTitle,
                                               [&](QWidget* dialog) {
                                                 // Remove acts on the current row, so a row is made
                                                 // current first; without one the click would change
                                                 // nothing and no warning would follow.
                                                 dialog->findChild<QListWidget*>()->setCurrentRow(0);
                                                 button(dialog, "Remove marker")->click();
                                                 click_ok(dialog);
                                               }),
                                     on_window(kFilenameCopiesTitle, [&](QWidget* box) { warning = read_and_close(box); }, true),
                                     on_window(kFilenameCopiesTitle, [&](QWidget* dialog) {
                                       type_and_add(dialog, " x ");
                                       // The opposite of the stored position, so the saved value
                                       // can come from the radio button and not from the old file.
                                       child_with_text<QRadioButton>(dialog, "Number before marker")->setChecked(true);
                                       shot = grab_widget(*dialog, "filename_copies_dialog");
                                       click_ok(dialog);
                                     })});
  EXPECT_EQ(warning, "Add at least one marker.");
  EXPECT_FALSE(is_single_colour(shot));
  EXPECT_EQ(result.status, 0) << result.message;
  EXPECT_EQ(result.key, "product_gui_runtime.settings_filename_copies");
  EXPECT_EQ(result.message, "Filename/copies settings saved.");
  const FilenameCopiesSettings saved = load_rip_settings().filename_copies;
  EXPECT_TRUE(saved.enabled);
  EXPECT_EQ(saved.markers, (std::vector<std::string>{"x"}));
  EXPECT_EQ(saved.position, FilenameCopiesPosition::number_before_marker);
  // The running service has to hold the same section as the file, so a save that reached just one
  // of them fails here.
  EXPECT_EQ(service->settings().rip_settings().filename_copies, saved);
}

TEST_F(FilenameCopiesDialogTest, DisabledWithNoMarkersIsSavedCancelKeepsTheFileAndAFailedSaveSaysSo) {
  // Puts a settings file on disk first, so the comparison after the cancel is between real
  // contents and not between two absent files.
  ASSERT_TRUE(save_rip_settings(RipSettings{}));
  const auto before = bytes_of(settings_path());
  auto service = make_service();
  const auto cancelled = run(*service, {on_window(kFilenameCopiesTitle, [&](QWidget* dialog) {
                               // A change is made before cancelling; otherwise an unwanted save
                               // could write the same bytes and go unnoticed.
                               dialog->findChild<QCheckBox*>()->setChecked(true);
                               click_cancel(dialog);
                             })});
  EXPECT_EQ(cancelled.status, 5);
  EXPECT_EQ(cancelled.key, "product_gui_runtime.filename_copies_cancelled");
  EXPECT_EQ(cancelled.message, "Filename/copies dialog cancelled.");
  EXPECT_EQ(bytes_of(settings_path()), before);

  // The same empty list that is refused while the box is ticked is accepted once it is unticked.
  // Both the good and the failing save use this step, so they differ just in whether the file can
  // be written.
  const auto empty_list = [&](QWidget* dialog) {
    dialog->findChild<QCheckBox*>()->setChecked(false);
    dialog->findChild<QListWidget*>()->clear();
    click_ok(dialog);
  };
  const auto saved = run(*service, {on_window(kFilenameCopiesTitle, empty_list)});
  EXPECT_EQ(saved.status, 0) << saved.message;
  EXPECT_TRUE(load_rip_settings().filename_copies.markers.empty());

  // From here the settings path cannot be written, so the dialog is confirmed normally and the
  // command ends with status 3, apart from the 5 of a cancel and the 0 of a save.
  block_file(settings_path());
  const auto failed = run(*service, {on_window(kFilenameCopiesTitle, empty_list)});
  EXPECT_EQ(failed.status, 3);
  EXPECT_EQ(failed.key, "product_gui_runtime.filename_copies_save_failed");
  EXPECT_EQ(failed.message, "Filename/copies settings could not be saved.");
}

}  // namespace
}  // namespace qor::test
