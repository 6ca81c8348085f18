// The Hot Folder command: validation, what is saved (trimmed, clamped), the
// enable list, the restart on every confirm and the maintenance view's values
// coming back into the hidden timing group.

#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui_qtui_dialogs/hotfolder_dialog_fixture.h"

#include "gui/qtui/dialogs/hot_folder_dialog.h"
#include "gui/qtui/dialogs/hot_folder_maintenance_dialog.h"
#include "gui/runtime/settings_dialog_calls.h"
#include "gui/text/ui_catalogue.h"
#include "gui/text/ui_text.h"
#include "support/qt/shown_texts.h"
#include "support/scoped_env.h"
#include "settings/sibling_files.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace qor::test {
namespace {

// The dialog and its warning box share this title, so a list of steps depends on the order in
// which the windows appear.
const QString kHotFolderTitle = "Hot Folder Settings";

// Calls the fixture's static runner by its class name, as this is a free function outside the
// fixture. The dialog blocks inside the command, so the steps are passed in ahead of it.
qtui::CommandResult run_hot_folder_dialog(gui::runtime::RuntimeAreas& areas, std::vector<ModalStep> steps) {
  return DialogTest::run_with_steps(std::move(steps), [&] { return show_hot_folder_with_result(areas, {}); });
}

QCheckBox* check_box(QWidget* dialog, const QString& text) { return child_with_text<QCheckBox>(dialog, text); }

// Follows one confirm from the refused folder to the running service: the values have to agree in
// the file, in the service's settings and in its runtime state, and the folder has to be watched
// afterwards.
TEST_F(HotFolderDialogTest, AFolderOfSpacesIsRefusedThenTheTrimmedFolderIsSavedClampedAndTheServiceRestarted) {
  HotFolderSettings stored;
  stored.stale_intent_ttl_seconds = 0;  // the maintenance view allows it, this dialog's box does not
  stored.settle_seconds = 0;
  // These two are not touched in the dialog. They are set apart from each other, false and true,
  // so the runtime state checks at the end show that each one reached its own field.
  stored.pdf_auto_nest_pages = false;
  stored.archive_auto_rip = true;
  ASSERT_TRUE(save_hotfolder_settings(stored));
  auto service = make_service();
  EXPECT_EQ(service->hotfolder().service(), nullptr);  // off until the dialog turns it on
  std::string warning;
  RgbImage shot;
  const auto result = run_hot_folder_dialog(*service, {on_window(kHotFolderTitle,
                                               [&](QWidget* dialog) {
                                                 check_box(dialog, "Enable Hot Folder")->setChecked(true);
                                                 // The folder is trimmed before it is checked, so
                                                 // three spaces count as no folder and the enabled
                                                 // dialog refuses to close.
                                                 field_after_label<QLineEdit>(dialog, "Folder:")->setText("   ");
                                                 click_ok(dialog);
                                               }),
                                     on_window(kHotFolderTitle, [&](QWidget* box) { warning = read_and_close(box); }, true),
                                     on_window(kHotFolderTitle, [&](QWidget* dialog) {
                                       // Only the outer spaces go: "  /srv/hot in  " is saved as
                                       // "/srv/hot in", with the space inside the name kept.
                                       field_after_label<QLineEdit>(dialog, "Folder:")->setText("  /srv/hot in  ");
                                       shot = grab_widget(*dialog, "hot_folder_dialog");
                                       click_ok(dialog);
                                     })});
  EXPECT_EQ(warning, "Select a Hot Folder path first.");
  EXPECT_FALSE(is_single_colour(shot));
  EXPECT_EQ(result.status, 0) << result.message;
  EXPECT_EQ(result.key, "product_gui_runtime.settings_hotfolder");
  EXPECT_EQ(result.message, "Hot Folder settings saved.");
  const HotFolderSettings saved = load_hotfolder_settings();
  EXPECT_TRUE(saved.enabled);
  EXPECT_EQ(saved.folder_path, "/srv/hot in");
  // The stored 0 is below the smallest value this dialog's box accepts, so it comes back as 60. A
  // settle time of 0 is within its own range and stays 0.
  EXPECT_EQ(saved.stale_intent_ttl_seconds, 60);
  EXPECT_EQ(saved.settle_seconds, 0);
  EXPECT_EQ(service->settings().hotfolder_settings(), saved);
  EXPECT_FALSE(service->runtime_state().hotfolder_pdf_auto_nest_pages);
  EXPECT_TRUE(service->runtime_state().hotfolder_archive_auto_rip);
  // The runtime started watching the saved folder.
  ASSERT_NE(service->hotfolder().service(), nullptr);
  // The message names the saved folder, which shows that the service was started with the new
  // settings and not with those from before the dialog.
  const auto messages = service->runtime_state().messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "[INFO] Hot Folder service started: /srv/hot in"),
            messages.end());
}

TEST_F(HotFolderDialogTest, OkWithoutChangesRewritesAndRestartsCancelDoesNeitherAndAFailedSaveChangesNothing) {
  auto service = make_service();
  // A parked service counts as not synced until it is restarted, so the synced check after the
  // confirm shows whether a restart took place.
  park_hotfolder_service(*service);
  // There is no settings file yet, so its existence after OK shows that a confirm writes even when
  // nothing was changed.
  ASSERT_FALSE(bytes_of(hotfolder_settings_path()).has_value());
  const auto ok = run_hot_folder_dialog(*service, {on_window(kHotFolderTitle, [](QWidget* dialog) { click_ok(dialog); })});
  EXPECT_EQ(ok.status, 0) << ok.message;
  EXPECT_TRUE(bytes_of(hotfolder_settings_path()).has_value());
  EXPECT_TRUE(hotfolder_service_synced(*service));

  // Parked again, because the confirm above restarted it. The cancel and the failed save that
  // follow must both leave it in this state.
  park_hotfolder_service(*service);
  const auto before = bytes_of(hotfolder_settings_path());
  const auto cancelled = run_hot_folder_dialog(*service, {on_window(kHotFolderTitle, [](QWidget* dialog) {
                               // The box is ticked before cancelling, so that a save made by
                               // mistake would change the bytes compared below.
                               check_box(dialog, "Enable Hot Folder")->setChecked(true);
                               click_cancel(dialog);
                             })});
  EXPECT_EQ(cancelled.status, 5);
  EXPECT_EQ(cancelled.key, "product_gui_runtime.hotfolder_cancelled");
  EXPECT_EQ(cancelled.message, "Hot Folder dialog cancelled.");
  EXPECT_EQ(bytes_of(hotfolder_settings_path()), before);
  EXPECT_FALSE(hotfolder_service_synced(*service));

  // Kept from before the failing save: a new value must not reach the running settings when it
  // could not be written to the file.
  const HotFolderSettings runtime_before = service->settings().hotfolder_settings();
  block_file(hotfolder_settings_path());
  const auto failed = run_hot_folder_dialog(*service, {on_window(kHotFolderTitle, [](QWidget* dialog) {
                            check_box(dialog, "Auto RIP imported nests")->setChecked(true);
                            click_ok(dialog);
                          })});
  EXPECT_EQ(failed.status, 3);
  EXPECT_EQ(failed.key, "product_gui_runtime.hotfolder_save_failed");
  EXPECT_EQ(failed.message, "Hot Folder settings could not be saved.");
  EXPECT_EQ(service->settings().hotfolder_settings(), runtime_before);
  // The service is still parked from before the cancel, so a restart after the failed save would
  // show here.
  EXPECT_FALSE(hotfolder_service_synced(*service));
}

// Covers what apply() returns for stored values that the widgets cannot represent. The dialog is
// neither shown nor changed, so each difference comes from loading the values into the widgets and
// reading them back.
TEST_F(HotFolderDialogTest, StrayModesAndOutOfRangeTimingsAreReadBackAsTheDialogShowsThem) {
  HotFolderSettings stored;
  // None of these three numbers has an entry in its list, so each mode falls back: adding to the
  // RIP list, importing to the list, and deleting the source.
  stored.incoming_file_mode = static_cast<HotFolderIncomingFileMode>(7);
  stored.archive_import_mode = static_cast<HotFolderImportMode>(7);
  stored.success_source_handling = static_cast<HotFolderSuccessSourceHandling>(-1);
  // Each number passes through its box's range: a scan interval of 0 becomes 1, a settle time of 0
  // stays, a stale time of 0 becomes 60, and 500000 files are cut to 100000.
  stored.scan_interval_seconds = 0;
  stored.settle_seconds = 0;
  stored.stale_intent_ttl_seconds = 0;
  stored.max_files_per_scan = 500000;
  stored.folder_path = "/srv/hot";
  qtui::HotFolderQtDialog dialog(stored, qtui::UiLanguage::english, nullptr);
  EXPECT_EQ(field_after_label<QComboBox>(&dialog, "Incoming files:")->currentText(), "Add to RIP list");
  const HotFolderSettings read = dialog.apply();
  EXPECT_EQ(read.incoming_file_mode, HotFolderIncomingFileMode::add_to_rip);
  EXPECT_EQ(read.archive_import_mode, HotFolderImportMode::import_to_list);
  EXPECT_EQ(read.success_source_handling, HotFolderSuccessSourceHandling::delete_source);
  EXPECT_EQ(read.scan_interval_seconds, 1);
  EXPECT_EQ(read.settle_seconds, 0);
  EXPECT_EQ(read.stale_intent_ttl_seconds, 60);
  EXPECT_EQ(read.max_files_per_scan, 100000);
  EXPECT_EQ(read.folder_path, "/srv/hot");
}

TEST_F(HotFolderDialogTest, TheEnableBoxDrivesItsListButNotThePdfBoxAndTheMaintenanceButtonIsReachable) {
  HotFolderSettings stored;
  stored.enabled = true;
  // The dialog has no widget for this mode, so it is set here to check that apply() carries it
  // over from the stored settings.
  stored.folder_import_mode = HotFolderImportMode::import_to_list;
  qtui::HotFolderQtDialog dialog(stored, qtui::UiLanguage::english, nullptr);
  const auto& list = dialog.enable_list();
  // The list holds more than the thirteen input widgets gathered below. Those are checked by name,
  // and the whole list is checked again by walking it.
  EXPECT_EQ(list.size(), 23u);
  std::vector<QWidget*> expected = {field_after_label<QLineEdit>(&dialog, "Folder:"),
                                    child_with_text<QPushButton>(&dialog, "Browse..."),
                                    field_after_label<QComboBox>(&dialog, "Incoming files:"),
                                    field_after_label<QComboBox>(&dialog, "Archives:"),
                                    field_after_label<QComboBox>(&dialog, "After success:"),
                                    check_box(&dialog, "Auto RIP imported nests"),
                                    check_box(&dialog, "Check that files are ready before import")};
  // findChildren also returns hidden widgets, so the timing boxes that the operator does not see
  // are included. Seven widgets are named above and six boxes are added here, which gives 13.
  for (auto* spin : dialog.findChildren<QSpinBox*>()) expected.push_back(spin);
  EXPECT_EQ(expected.size(), 13u);
  QCheckBox* pdf = check_box(&dialog, "Auto-nest pages of multi-page PDFs");
  for (QWidget* w : expected) EXPECT_TRUE(w->isEnabled());
  check_box(&dialog, "Enable Hot Folder")->setChecked(false);
  for (QWidget* w : expected) EXPECT_FALSE(w->isEnabled()) << w->metaObject()->className();
  for (const auto& w : list) EXPECT_FALSE(w->isEnabled());
  // The PDF option stays usable with the hot folder turned off, so it must not be put in the
  // enable list.
  EXPECT_TRUE(pdf->isEnabled());
  // Unticked, an empty folder is fine; the folders' mode, not offered, passes through.
  EXPECT_FALSE(dialog.apply().enabled);
  EXPECT_EQ(dialog.apply().folder_import_mode, HotFolderImportMode::import_to_list);

  // Without the runtime's operations the maintenance view has nothing to act on.
  QPushButton* bare = child_with_text<QPushButton>(&dialog, "Maintenance / Diagnostics...");
  ASSERT_NE(bare, nullptr);
  // isHidden is used because the dialog is not shown in this test: isVisible would be false for
  // the button in either dialog and could not tell them apart.
  EXPECT_TRUE(bare->isHidden());
  FakeHotFolderService fake;
  // The dialog is given a pointer to these operations. They are declared before it and so are
  // destroyed after it.
  const HotFolderDialogOps ops = fake.ops();
  qtui::HotFolderQtDialog with_ops(stored, qtui::UiLanguage::english, &ops);
  QPushButton* maintenance = child_with_text<QPushButton>(&with_ops, "Maintenance / Diagnostics...");
  ASSERT_NE(maintenance, nullptr);
  EXPECT_TRUE(maintenance->isEnabled());
  EXPECT_FALSE(maintenance->isHidden());
}

// The dialog says what the hot folder takes, in every language: files and
// archives; folders put into it are left alone, so no choice is offered for
// them and no text invites them.
TEST_F(HotFolderDialogTest, EachLanguageSaysWhatTheFolderTakesAndOffersNoChoiceForFolders) {
  // One row for each language, with short fragments that have to appear in the hint. The fragments
  // are written out here, so a translation that drops one of the two statements fails even though
  // it matches the catalogue.
  struct Case {
    qtui::UiLanguage language;
    const char* takes;      // a word of what is taken
    const char* left_alone; // the words that say folders are not
  };
  const Case cases[] = {
      {qtui::UiLanguage::english, "ZIP archives", "A folder put into it is left alone"},
      {qtui::UiLanguage::russian, "ZIP-архивы", "не берётся"},
      {qtui::UiLanguage::french, "archives ZIP", "n'est pas pris"},
      {qtui::UiLanguage::spanish, "archivos ZIP", "no se toma"},
      {qtui::UiLanguage::chinese, "ZIP 压缩包", "不会被读取"},
  };
  ScopedEnv lang("QOR_UI_LANG_DIR", committed_lang_dir().string().c_str());
  // Resets after the folder variable is set, so that the texts come from the committed language
  // files and not from an earlier load.
  qtui::ui_catalogue_reset_for_tests();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.language));
    qtui::HotFolderQtDialog dialog(HotFolderSettings{}, c.language, nullptr);
    QLabel* hint = nullptr;
    for (auto* label : dialog.findChildren<QLabel*>()) {
      // The hint has no name to look it up by and is recognised as the label that wraps its words.
      // If there were several, the last one found would be used.
      if (label->wordWrap()) hint = label;
    }
    ASSERT_NE(hint, nullptr);
    const QString text = hint->text();
    EXPECT_TRUE(text.contains(QString::fromUtf8(c.takes))) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromUtf8(c.left_alone))) << text.toStdString();
    EXPECT_EQ(text.toStdString(), qtui::ui_text(qtui::UiTextId::HotFolderStatusDefault, c.language));
    // Three choices of what arrives becomes: incoming files, archives, after success.
    EXPECT_EQ(dialog.findChildren<QComboBox*>().size(), 3u);
    // The caption the folder choice would have in this language. findText returns -1 when no entry
    // matches, so each of the three lists has to be without it.
    const QString folder_files =
        QString::fromStdString(qtui::ui_translate_source_text("Import folder files as new nest", c.language));
    for (auto* combo : dialog.findChildren<QComboBox*>()) EXPECT_EQ(combo->findText(folder_files), -1);
  }
  // Drops the texts loaded here, so that later tests do not start with them.
  qtui::ui_catalogue_reset_for_tests();
}

// The view is opened twice on one dialog: Close has to drop what was entered, while OK brings the
// values back for apply() to read. Nothing is written to a file in this test.
TEST_F(HotFolderDialogTest, TheMaintenanceViewsValuesReplaceTheStoredCopyClampedByTheHiddenBoxes) {
  HotFolderSettings stored;
  stored.folder_path = "/srv/hot";
  FakeHotFolderService fake;
  const HotFolderDialogOps ops = fake.ops();
  qtui::HotFolderQtDialog dialog(stored, qtui::UiLanguage::english, &ops);
  // Set up before open_maintenance, which returns after the view has closed, so the step has to be
  // ready to answer it.
  ModalSteps cancel_first({on_window("Hot Folder Maintenance / Diagnostics", [](QWidget* view) {
    field_after_label<QSpinBox>(view, "Max files/scan:")->setValue(999);
    click_button(view, "Close");
  })});
  dialog.open_maintenance();
  EXPECT_TRUE(cancel_first.finished());
  // 256 is the value the default settings started with, so the 999 entered before Close has been
  // dropped.
  EXPECT_EQ(dialog.apply().max_files_per_scan, 256);

  ModalSteps steps({on_window("Hot Folder Maintenance / Diagnostics", [](QWidget* view) {
    field_after_label<QSpinBox>(view, "Max files/scan:")->setValue(500);
    // The maintenance view accepts 0, but the value then passes through this dialog's hidden box,
    // which starts at 60. The 500 above lies within its range and comes through unchanged.
    field_after_label<QSpinBox>(view, "Stale TTL (sec):")->setValue(0);
    child_with_text<QCheckBox>(view, "Ready checks enabled")->setChecked(false);
    click_button(view, "OK");
  })});
  dialog.open_maintenance();
  EXPECT_TRUE(steps.finished());
  const HotFolderSettings read = dialog.apply();
  EXPECT_EQ(read.max_files_per_scan, 500);
  EXPECT_EQ(read.stale_intent_ttl_seconds, 60);
  EXPECT_FALSE(read.ready_checks_enabled);
  // The folder is not among the values entered in the view, so it has to survive the replacement
  // of the stored copy.
  EXPECT_EQ(read.folder_path, "/srv/hot");
}

}  // namespace
}  // namespace qor::test
