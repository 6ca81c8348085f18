// The start-up migration as an operator meets it: real folders in a private
// user tree, the boxes on the offscreen platform with a temporary application
// each, answered by clicking their buttons.
#include "apps/gui/first_run_migration.h"
#include "diagnostics/migration/migration_records.h"
#include "support/log_capture.h"
#include "support/migration_tree.h"

#include "support/qt/temporary_app_answers.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QPushButton>

namespace qor::app_gui {
namespace {

namespace fs = std::filesystem;
using test::MigrationTree;
using test::TemporaryAppAnswers;
using test::write_text;

// Runs the start-up migration against private folder trees with scripted clicks, and judges it by
// the boxes shown, the saved decision, the folders on disk and the updater's log lines. A
// MigrationTree supplies the folders and the manifest, a TemporaryAppAnswers holds the answers in
// the order the boxes come, and a LogCapture collects messages from the moment it is made. Answers
// and capture must therefore exist before run_first_run_migration is called. The saved decision
// outlives a run, so a second run on the same tree acts as the next program start.
const QString kDeleteRefused = QString::fromUtf8(
    "ZELVO did not delete the old folder because the path did not pass the archive-root safety checks.\n\n"
    "The folder was opened instead.");
const QString kTrashFailed =
    QString::fromUtf8("ZELVO could not move the old folder to the Recycle Bin.\n\nThe folder was opened instead.");
// Stops right before the copied count, so that each expectation appends its own numbers.
const char* kCompleteFirst =
    "[updater] Archive-to-installer first-run migration complete: copied=";

// Keeps the order and drops messages of other components. Comparing the result with a whole vector
// therefore also proves that the updater logged nothing else.
std::vector<std::string> updater_lines(const test::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& message : log.messages()) {
    if (message.rfind("[updater] ", 0) == 0) out.push_back(message);
  }
  return out;
}

// The cleanup choice as shown: kept as PNG, heading and the four buttons.
void look_at_cleanup_choice(QWidget* modal) {
  const QPixmap shot = modal->grab();
  const fs::path folder = test::private_temp_root() / "screenshots";
  fs::create_directories(folder);
  EXPECT_TRUE(shot.save(QString::fromStdString((folder / "old_folder_cleanup_choice.png").string()), "PNG"));
  EXPECT_GT(shot.width(), 300);
  const QImage image = shot.toImage();
  // A corner pixel against the centre pixel: a picture that came out in one flat colour fails here
  // although it has a proper size.
  EXPECT_NE(image.pixel(2, 2), image.pixel(image.width() / 2, image.height() / 2));
  EXPECT_EQ(modal->windowTitle(), "ZELVO installer migration");
  QStringList labels;
  for (auto* button : modal->findChildren<QPushButton*>()) {
    // Button texts may carry an ampersand as shortcut mark, which is not part of the label the
    // operator reads. Hidden buttons do not count as offered.
    if (button->isVisible()) labels << button->text().remove(u'&');
  }
  // findChildren promises no screen order, so both sides are compared in alphabetical order.
  labels.sort();
  EXPECT_EQ(labels, (QStringList{"Delete old folder", "Do not remind me again", "Keep old folder", "Open old folder"}));
}

// The two runs share one tree. The first copies 2 files and asks; the second finds the saved
// "keep", copies 0 and must log its completion without making an application.
TEST(FirstRunMigration, KeepIsAskedOnceThenEveryStartOnlyLogs) {
  MigrationTree tree;
  write_text(tree.archive / "job_settings.json", "jobs");
  const fs::path manifest = tree.write_manifest();
  {
    test::LogCapture log;
    TemporaryAppAnswers answers({{"Keep old folder", look_at_cleanup_choice}});
    run_first_run_migration(manifest);
    // Zero answers left proves that the box appeared and was clicked; without this check a run
    // that showed nothing could go unnoticed.
    EXPECT_EQ(answers.answers_left(), 0u);
    ASSERT_EQ(answers.shown_texts().size(), 1u);
    EXPECT_TRUE(answers.shown_texts()[0].startsWith("Migration complete.\n\nZELVO is now installed"));
    EXPECT_EQ(updater_lines(log), std::vector<std::string>{std::string(kCompleteFirst) +
                                                           "2, skipped_existing=0, marker=zelvo_migration_complete.json"});
  }
  EXPECT_EQ(read_old_folder_cleanup_decision(tree.config), "keep");
  // The application made for the box must be gone when the run returns, because Qt allows one
  // application object at a time and the program still has to make its own.
  EXPECT_EQ(QCoreApplication::instance(), nullptr);

  test::LogCapture log;
  TemporaryAppAnswers none;
  run_first_run_migration(manifest);
  EXPECT_EQ(none.applications_made(), 0);
  EXPECT_EQ(updater_lines(log), std::vector<std::string>{std::string(kCompleteFirst) +
                                                         "0, skipped_existing=0, marker=zelvo_migration_complete.json"});
}

// Three outcomes of the same click, each on a fresh tree so that no decision carries over: moved
// to the trash, refused by the path checks, and allowed but failed in the trash itself.
TEST(FirstRunMigration, DeleteTrashesOnlyAFolderThatPassesTheChecks) {
  {
    SCOPED_TRACE("accepted");
    MigrationTree tree;
    write_text(tree.archive / "qor_rip", "old program");
    TemporaryAppAnswers answers({{"Delete old folder"}});
    run_first_run_migration(tree.write_manifest());
    EXPECT_EQ(answers.answers_left(), 0u);
    EXPECT_FALSE(fs::exists(tree.archive));
    // The folder is moved, not erased: its content must turn up under the trash of the private
    // data home.
    EXPECT_TRUE(fs::exists(tree.data_home / "Trash" / "files" / "old_zelvo" / "qor_rip"));
    EXPECT_EQ(read_old_folder_cleanup_decision(tree.config), "deleted");
  }
  {
    SCOPED_TRACE("refused: the Downloads folder itself");
    MigrationTree tree;
    write_text(tree.home / "Downloads" / "qor_rip", "old program");
    test::LogCapture log;
    TemporaryAppAnswers answers({{"Delete old folder"}, {"OK"}});
    // This manifest names Downloads itself as the source archive. Deleting it would take unrelated
    // files along, so the click must lead to a refusal box, answered by the second scripted "OK".
    run_first_run_migration(tree.write_manifest(R"({"source_archive_root": ")" + (tree.home / "Downloads").string() +
                                                R"("})"));
    EXPECT_EQ(answers.answers_left(), 0u);
    ASSERT_EQ(answers.shown_texts().size(), 2u);
    EXPECT_EQ(answers.shown_texts()[1], kDeleteRefused);
    EXPECT_TRUE(fs::exists(tree.home / "Downloads" / "qor_rip"));
    // A refusal is saved as a decision of its own, unlike a failed trash move, which saves none.
    EXPECT_EQ(read_old_folder_cleanup_decision(tree.config), "unsafe_delete_blocked");
    const auto lines = updater_lines(log);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[updater] Archive cleanup could not open old folder: Qt could not open folder."),
              lines.end());
  }
  {
    SCOPED_TRACE("the trash fails");
    MigrationTree tree;
    write_text(tree.archive / "qor_rip", "old program");
    // A plain file occupies the trash's path, so no folder can be made beneath it and the move has
    // to fail.
    write_text(tree.data_home / "Trash", "a file where the trash belongs");
    const fs::path manifest = tree.write_manifest();
    test::LogCapture log;
    {
      // The inner block ends this set of answers before the next start makes its own, so the two
      // never exist together.
      TemporaryAppAnswers answers({{"Delete old folder"}, {"OK"}});
      run_first_run_migration(manifest);
      EXPECT_EQ(answers.answers_left(), 0u);
      ASSERT_EQ(answers.shown_texts().size(), 2u);
      EXPECT_EQ(answers.shown_texts()[1], kTrashFailed);
    }
    EXPECT_TRUE(fs::exists(tree.archive / "qor_rip"));
    // With no decision on disk the question stays open, which is why the same manifest brings the
    // choice up again below.
    EXPECT_FALSE(fs::exists(cleanup_decision_path(tree.config)));
    bool logged = false;
    for (const auto& line : updater_lines(log)) {
      // Only the start of the line is compared, because the reason after the colon depends on the
      // system.
      logged |= line.rfind("[updater] Archive cleanup could not move old folder to recycle bin: ", 0) == 0;
    }
    EXPECT_TRUE(logged);
    TemporaryAppAnswers next_start({{"Do not remind me again"}});
    run_first_run_migration(manifest);
    EXPECT_EQ(next_start.answers_left(), 0u);
    EXPECT_EQ(read_old_folder_cleanup_decision(tree.config), "do_not_remind");
  }
}

TEST(FirstRunMigration, OpenSavesOpenedAndADamagedDecisionAsksAgain) {
  MigrationTree tree;
  const fs::path manifest = tree.write_manifest();
  {
    TemporaryAppAnswers answers({{"Open old folder"}});
    run_first_run_migration(manifest);
    EXPECT_EQ(answers.answers_left(), 0u);
  }
  EXPECT_EQ(read_old_folder_cleanup_decision(tree.config), "opened");
  // Valid JSON whose decision is a number instead of a text. It must count as no decision: the
  // next run asks again and its answer replaces the damaged value.
  write_text(cleanup_decision_path(tree.config), R"({"decision": 5})");
  TemporaryAppAnswers again({{"Keep old folder"}});
  run_first_run_migration(manifest);
  EXPECT_EQ(again.answers_left(), 0u);
  EXPECT_EQ(read_old_folder_cleanup_decision(tree.config), "keep");
}

TEST(FirstRunMigration, WithoutAnyPlatformTheOfferKeepsTheFolder) {
  MigrationTree tree;
  // With all three variables gone Qt has no platform to start on. The offer must notice this
  // before it makes an application, and fall back to the choice that changes nothing on disk.
  tree.env.set("QT_QPA_PLATFORM", std::nullopt).set("DISPLAY", std::nullopt).set("WAYLAND_DISPLAY", std::nullopt);
  TemporaryAppAnswers answers;
  run_first_run_migration(tree.write_manifest());
  EXPECT_EQ(answers.applications_made(), 0);
  EXPECT_EQ(read_old_folder_cleanup_decision(tree.config), "keep");
  EXPECT_TRUE(fs::exists(tree.archive));
}

TEST(FirstRunMigration, AFailedRunWarnsAndTellsTheUser) {
  MigrationTree tree;
  const std::string warn_line =
      "[updater] Archive-to-installer first-run migration failed; old archive folder was left intact and migration "
      "will be retried on next startup. copied=0, failed=0";
  const QString box = QString::fromUtf8(
      "ZELVO could not finish archive-to-installer migration.\n\nYour old archive folder was not changed. Restart "
      "ZELVO after checking the installer migration package; the migration will retry.");
  // Two ways to fail with one result: a manifest that parses but is an array, not an object, and a
  // path where no file exists. The tree is shared, so the first failure must not influence the
  // second.
  for (const fs::path& manifest : {tree.write_manifest("[]"), tree.root / "absent.json"}) {
    SCOPED_TRACE(manifest.string());
    test::LogCapture log;
    TemporaryAppAnswers answers({{"OK"}});
    run_first_run_migration(manifest);
    EXPECT_EQ(answers.answers_left(), 0u);
    EXPECT_EQ(answers.shown_texts(), std::vector<QString>{box});
    EXPECT_EQ(updater_lines(log), std::vector<std::string>{warn_line});
    // The marker is what a finished migration leaves behind; its absence goes with the promised
    // retry at the next start.
    EXPECT_FALSE(fs::exists(tree.config / "archive_installer_migration" / "zelvo_migration_complete.json"));
  }
  // No manifest anywhere: nothing at all.
  test::LogCapture log;
  // An empty path means there is nothing to migrate and stays silent, whereas the named but absent
  // manifest above is a failure the user is told about.
  TemporaryAppAnswers answers;
  run_first_run_migration({});
  EXPECT_EQ(answers.applications_made(), 0);
  EXPECT_TRUE(updater_lines(log).empty());
}

}  // namespace
}  // namespace qor::app_gui
