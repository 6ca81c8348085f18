// The Nesting Settings command: the canonical mode pushed onto the rows, the
// import options with the other hot-folder fields passed through, and both
// files written before anything is applied.

#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui_qtui_dialogs/hotfolder_dialog_fixture.h"

#include "gui/qtui/dialogs/nesting_settings_dialog.h"
#include "gui/runtime/settings_dialog_calls.h"
#include "settings/sibling_files.h"

#include <QCheckBox>
#include <QComboBox>

namespace qor::test {
namespace {

// Drives the nesting command through scripted window steps and compares four outcomes: the two
// settings files, the settings the runtime holds, the preparation rows and the hot-folder service.
// Before the run under test, the tests mark the preview stale or park the service, so a later
// rebuilt or synced state can only come from the command itself. One test covers a successful save
// followed by an unchanged OK, one a cancel, and one a blocked write to either file.
const QString kNestingSettingsTitle = "Nesting Settings";

class NestingSettingsTest : public DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    install();
    qtui::install_settings_dialogs();
  }
  // Every row starts on "box", a mode no test picks in the dialog, so a row the command has
  // touched can be told from one it left alone. The spacer is the control: it must still read
  // "box" after a successful save.
  static void add_rows(gui::runtime::RuntimeAreas& areas) {
    for (const auto& [id, kind] : {std::pair<const char*, const char*>{"f1", "file"}, {"n1", "nest"},
                                   {"n1f", "nest_file"}, {"x1", "spacer"}}) {
      auto row = preparation_row(id, kind, std::string(kind) == "nest_file" ? "n1" : "");
      row.nest_mode = "box";
      areas.preparation().push(row);
    }
  }
  // The modes come out in row order, so an expected list reads by position as f1, n1, n1f, x1.
  static std::vector<std::string> modes(gui::runtime::RuntimeAreas& areas) {
    std::vector<std::string> out;
    for (const auto& row : areas.preparation().rows()) out.push_back(row.nest_mode);
    return out;
  }
  // The step acts while the command is still inside its modal dialog, so the action passed in must
  // end by closing it, with OK or with Cancel.
  static qtui::CommandResult run(gui::runtime::RuntimeAreas& areas, std::function<void(QWidget*)> act) {
    return run_with_steps({on_window(kNestingSettingsTitle, std::move(act))},
                          [&] { return show_nesting_settings_with_result(areas, {}); });
  }
  static void choose(QWidget* dialog, const QString& label, const QString& text) {
    auto* combo = field_after_label<QComboBox>(dialog, label);
    ASSERT_NE(combo, nullptr);
    // findText gives -1 for an unknown text, which clears the selection instead of failing here;
    // the expectations after the run then have to catch a wrong label.
    combo->setCurrentIndex(combo->findText(text));
  }
};

TEST_F(NestingSettingsTest, GroupNestIsStoredCanonicallyPushedOntoTheRowsAndTheOtherHotFolderFieldsPassThrough) {
  HotFolderSettings stored;
  stored.enabled = true;
  stored.folder_path = "/srv/hot";
  stored.scan_interval_seconds = 9;
  stored.max_files_per_scan = 77;
  // The number is cast instead of using a named mode. The test never touches the Archives combo,
  // so both the text it shows and the import_to_list saved at the end come from how this value is
  // handled.
  stored.archive_import_mode = static_cast<HotFolderImportMode>(7);
  ASSERT_TRUE(save_hotfolder_settings(stored));
  auto service = make_service();
  mark_preview_stale(*service);
  add_rows(*service);
  ASSERT_NE(service->hotfolder().service(), nullptr);  // the service's own start
  // Parking follows the service's own start; otherwise the synced check after OK could pass
  // without the command doing anything.
  park_hotfolder_service(*service);
  QString archives_shown;
  RgbImage shot;
  const auto result = run(*service, [&](QWidget* dialog) {
    // Read before the choices below, so it shows what the dialog made of the stored value.
    archives_shown = field_after_label<QComboBox>(dialog, "Archives:")->currentText();
    choose(dialog, "New nests:", "Group nest");
    choose(dialog, "Folders:", "Import files to list");
    child_with_text<QCheckBox>(dialog, "Auto RIP imported archive nests")->setChecked(true);
    shot = grab_widget(*dialog, "nesting_settings_dialog");
    click_ok(dialog);
  });
  EXPECT_EQ(archives_shown, "Import files to list");
  EXPECT_FALSE(is_single_colour(shot));
  EXPECT_EQ(result.status, 0) << result.message;
  EXPECT_EQ(result.key, "product_gui_runtime.settings_nesting");
  EXPECT_EQ(result.message, "Nesting settings saved.");
  EXPECT_EQ(load_rip_settings().default_nesting_mode, "vector_grouped");
  EXPECT_EQ(modes(*service), (std::vector<std::string>{"vector_grouped", "vector_grouped", "vector_grouped", "box"}));
  EXPECT_TRUE(preview_rebuilt(*service));
  // The snapshot is a second view of the same rows and must agree with the list checked above.
  for (const auto& row : service->snapshot().preparation_rows) {
    if (row.kind == "spacer") continue;
    EXPECT_EQ(row.nest_mode, "vector_grouped") << row.id;
  }

  // Starting from a copy of what was stored makes the comparison cover the fields the dialog must
  // carry through: enabled, the folder path, the interval of 9 and the limit of 77. Only the three
  // import options differ.
  HotFolderSettings expected = stored;
  expected.archive_import_mode = HotFolderImportMode::import_to_list;
  expected.folder_import_mode = HotFolderImportMode::import_to_list;
  expected.archive_auto_rip = true;
  EXPECT_EQ(load_hotfolder_settings(), expected);
  EXPECT_EQ(service->settings().hotfolder_settings(), expected);
  EXPECT_TRUE(service->snapshot().hotfolder_archive_auto_rip);
  EXPECT_TRUE(hotfolder_service_synced(*service));

  // OK without a change refreshes the rows but rebuilds no preview.
  park_hotfolder_service(*service);
  // The first run used up the stale mark, so it is set again; this time the mode already is
  // "vector_grouped" and the mark must survive OK.
  mark_preview_stale(*service);
  const auto again = run(*service, [](QWidget* dialog) { click_ok(dialog); });
  EXPECT_EQ(again.status, 0);
  EXPECT_FALSE(preview_rebuilt(*service));
  EXPECT_TRUE(hotfolder_service_synced(*service));
}

TEST_F(NestingSettingsTest, CancelWritesNeitherFileAndLeavesTheServiceAsItWas) {
  auto service = make_service();
  park_hotfolder_service(*service);
  const auto cancelled = run(*service, [](QWidget* dialog) {
    choose(dialog, "New nests:", "Vector");
    click_cancel(dialog);
  });
  EXPECT_EQ(cancelled.status, 5);
  EXPECT_EQ(cancelled.key, "product_gui_runtime.nesting_cancelled");
  EXPECT_EQ(cancelled.message, "Nesting settings dialog cancelled.");
  // Nothing in this test saves settings beforehand, so a file at either path could only have been
  // written by the cancelled dialog.
  EXPECT_FALSE(bytes_of(settings_path()).has_value());
  EXPECT_FALSE(bytes_of(hotfolder_settings_path()).has_value());
  EXPECT_FALSE(hotfolder_service_synced(*service));
}

// A failed save of either file applies nothing; when the second fails the
// first is put back, so the next start reads the old mode with the old options.
TEST_F(NestingSettingsTest, AFailedSaveOfEitherFileLeavesBothFilesAndTheRuntimeAsBefore) {
  RipSettings settings;
  settings.default_nesting_mode = "vector";
  ASSERT_TRUE(save_rip_settings(settings));
  // The hot-folder pass goes first because it needs the settings file saved above to be intact.
  // Blocking that file comes last, so it never has to be undone.
  for (const bool second : {true, false}) {
    SCOPED_TRACE(second ? "hot-folder file blocked" : "settings file blocked");
    // Clears whatever the first pass left at the hot-folder path, so that only the settings file
    // is blocked now.
    if (!second) std::filesystem::remove_all(hotfolder_settings_path());
    auto service = make_service();
    mark_preview_stale(*service);
    add_rows(*service);
    park_hotfolder_service(*service);
    block_file(second ? hotfolder_settings_path() : settings_path());
    // Taken after the block: in the first pass it holds the real file's bytes, in the second
    // whatever the blocked path yields. Either must be the same after the failed save.
    const auto settings_before = bytes_of(settings_path());
    const std::string mode_before = service->settings().default_nest_mode();
    const HotFolderSettings hot_before = service->settings().hotfolder_settings();
    const auto failed = run(*service, [](QWidget* dialog) {
      choose(dialog, "New nests:", "Group nest");
      child_with_text<QCheckBox>(dialog, "Auto-nest pages of multi-page PDFs")->setChecked(false);
      click_ok(dialog);
    });
    EXPECT_EQ(failed.status, 3);
    EXPECT_EQ(failed.key, "product_gui_runtime.nesting_save_failed");
    EXPECT_EQ(notices_titled(*service, "Runtime command unavailable"), 1);
    EXPECT_EQ(bytes_of(settings_path()), settings_before);
    EXPECT_EQ(service->settings().default_nest_mode(), mode_before);
    EXPECT_EQ(service->settings().hotfolder_settings(), hot_before);
    EXPECT_EQ(modes(*service), (std::vector<std::string>{"box", "box", "box", "box"}));
    EXPECT_FALSE(hotfolder_service_synced(*service));
    EXPECT_FALSE(preview_rebuilt(*service));
    if (!second) {
      // With the settings file blocked, the hot-folder options must not reach the disk on their
      // own, although the dialog changed one of them.
      EXPECT_FALSE(bytes_of(hotfolder_settings_path()).has_value());
    }
    if (second) {
      // The first pass can still load the settings file; going through parse_nesting_mode_name
      // compares the mode it means, not its spelling.
      EXPECT_EQ(parse_nesting_mode_name(load_rip_settings().default_nesting_mode), "vector");
    }
  }
}

}  // namespace
}  // namespace qor::test
