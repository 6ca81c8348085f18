// The journal of an interrupted apply as the next start of a program of the
// installation meets it: put back, and the restored program started in the
// process's place; a committed or missing journal changes nothing.
#include "update/install_journal.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "support/text_file.h"

#include <filesystem>

namespace qor::update {
namespace {

namespace fs = std::filesystem;

// Each test gets a folder with two installed files and a replacement for the exec call that only
// notes its arguments.
class StartRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_text(dir_ / "zelvo_gui", "old gui");
    test::write_text(dir_ / "readme.txt", "old readme");
  }
  // An apply that replaced zelvo_gui and added new.txt, then died; with
  // `commit` it had finished its commit record.
  void interrupted_apply(bool commit) {
    InstallJournal journal;
    std::string error;
    // Inside this function the name fs means this object and hides the namespace alias.
    InstallFileSystem& fs = real_install_file_system();
    ASSERT_TRUE(journal.begin(fs, dir_.string(), "/tmp/stage", error)) << error;
    // The order is that of a real replacement: back up, record, then overwrite. Recovery can then
    // find the old bytes for whatever the journal names.
    ASSERT_EQ(copy_file_synced(fs, (dir_ / "zelvo_gui").string(), journal.backup_path("zelvo_gui"), 0755), 0);
    ASSERT_TRUE(journal.record({InstallJournalEntry::Kind::replace, "zelvo_gui", true, 0755}, error)) << error;
    test::write_text(dir_ / "zelvo_gui", "new gui");
    // The false says that no file of this name existed before, so undoing the entry means deleting
    // new.txt.
    ASSERT_TRUE(journal.record({InstallJournalEntry::Kind::replace, "new.txt", false, 0}, error)) << error;
    test::write_text(dir_ / "new.txt", "new");
    // A half-written temporary file that no journal entry names; recovery has to find it by the
    // marker in its name.
    test::write_text(dir_ / ("new.txt" + std::string(kReplaceTempMarker) + "1_2_1_0"), "half");
    if (commit) {
      ASSERT_TRUE(journal.record_commit(error)) << error;
    }
    // Destroyed without finish: the lock goes, the folder stays.
  }
  // Sorted because directory iteration has no fixed order. Journal folders and temporary files
  // would show up here too.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_ = test::make_temp_dir("start_recovery");
  std::vector<std::pair<std::string, std::vector<std::string>>> execs_;
  // A real exec returns only when it fails. Returning an error lets the test process go on after
  // the call.
  ExecProgram exec_ = [this](const std::string& exe, const std::vector<std::string>& argv) {
    execs_.emplace_back(exe, argv);
    return ENOEXEC;
  };
};

TEST_F(StartRecovery, AnInterruptedApplyIsUndoneAndTheRestoredProgramStartedAgain) {
  interrupted_apply(false);
  const std::string exe = (dir_ / "zelvo_gui").string();
  const InstallRecoveryResult r = recover_own_installation_at_start({exe, "--flag"}, exec_, exe);
  EXPECT_TRUE(r.ok) << r.error;
  // The removed new.txt counts as restored as well, in the order of the journal.
  EXPECT_EQ(r.restored, (std::vector<std::string>{"zelvo_gui", "new.txt"}));
  EXPECT_EQ(test::read_text(dir_ / "zelvo_gui"), "old gui");
  EXPECT_EQ(fs::status(dir_ / "zelvo_gui").permissions() & fs::perms::mask, fs::perms(0755));
  EXPECT_EQ(names(), (std::vector<std::string>{"readme.txt", "zelvo_gui"}));
  ASSERT_EQ(execs_.size(), 1u);
  EXPECT_EQ(execs_[0].first, exe);
  EXPECT_EQ(execs_[0].second, (std::vector<std::string>{exe, "--flag"}));
}

// The commit record decides: the new files stay and only the journal folder goes, so the second
// call finds nothing.
TEST_F(StartRecovery, ACommittedApplyOrNoJournalStartsNothing) {
  interrupted_apply(true);
  const std::string exe = (dir_ / "zelvo_gui").string();
  InstallRecoveryResult r = recover_own_installation_at_start({exe}, exec_, exe);
  EXPECT_TRUE(r.committed);
  EXPECT_EQ(test::read_text(dir_ / "zelvo_gui"), "new gui");
  EXPECT_FALSE(fs::exists(dir_ / kInstallJournalDirName));
  r = recover_own_installation_at_start({exe}, exec_, exe);
  EXPECT_FALSE(r.found);
  EXPECT_TRUE(execs_.empty());
}

// Both leftovers hold no journal, so there is nothing to put back and the folders are simply
// deleted.
TEST_F(StartRecovery, AFolderWithoutJournalOrAStaleDoneFolderIsRemoved) {
  fs::create_directories(dir_ / kInstallJournalDirName / kInstallBackupDirName);
  fs::create_directories(dir_ / (std::string(kInstallJournalDirName) + ".done.4242") / "backup");
  const InstallRecoveryResult r = recover_interrupted_update(dir_.string());
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.restored.empty());
  EXPECT_EQ(names(), (std::vector<std::string>{"readme.txt", "zelvo_gui"}));
}

}  // namespace
}  // namespace qor::update
