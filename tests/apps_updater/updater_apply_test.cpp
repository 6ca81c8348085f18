// The staged apply on a real temporary installation: what it installs, the
// order of its durable steps, every refusal of the fault table, and the
// restore and recovery that leave the old tree.
#include "updater_apply_fixture.h"

#include "support/update_trace_lines.h"

#include <cerrno>

namespace qor::updater::apply_test {
namespace {

// Proves the order from the indexes of lines in fs_.log. The order matters for a crash: until
// backups and journal are on disk no file may be replaced, or there would be nothing to restore
// from.
TEST_F(StagedApply, InstallsEveryFileWithItsModeAndLeavesNoTrace) {
  std::string error;
  ASSERT_TRUE(apply(error)) << error;
  EXPECT_EQ(snapshot(target_), expected_new()) << describe(snapshot(target_));
  EXPECT_TRUE(sleeps_.empty());

  // Per replaced file: backup made < backups synced < journal records
  // synced < its temporary copy < temporary copies synced < rename; every
  // touched folder synced after the renames.
  const std::vector<std::string> order = walk_order();
  const int backups_synced = fs_.first("syncfs " + (target_ / update::kInstallJournalDirName).string());
  const int temps_synced = fs_.first("syncfs " + target_.string());
  // The journal file may be synced at other moments as well, so only the stretch between the two
  // syncfs lines is searched. If no sync is found there, the index stays -1 and the ASSERT_GT
  // below fails.
  int journal_synced = -1;
  for (int i = backups_synced + 1; i < temps_synced && journal_synced < 0; ++i) {
    if (fs_.log[i] == "sync_file " + journal()) journal_synced = i;
  }
  ASSERT_GE(backups_synced, 0);
  ASSERT_GT(journal_synced, backups_synced);
  ASSERT_GT(temps_synced, journal_synced);
  int last_rename = -1;
  for (const std::string& rel : order) {
    const int backup_made = fs_.first("link " + backup(rel));
    const int temp_written = fs_.first_prefix("write " + t(rel) + update::kReplaceTempMarker);
    const int rename = fs_.first_prefix("rename " + t(rel) + update::kReplaceTempMarker);
    // A line that was not found has index -1, which would pass the "less than" check below. The
    // other two indexes need no such guard, because each must exceed an index already known to be
    // zero or more.
    ASSERT_GE(backup_made, 0) << rel;
    EXPECT_LT(backup_made, backups_synced) << rel;
    EXPECT_GT(temp_written, journal_synced) << rel;
    EXPECT_LT(temp_written, temps_synced) << rel;
    EXPECT_GT(rename, temps_synced) << rel;
    last_rename = std::max(last_rename, rename);
  }
  for (const fs::path& folder : {target_, target_ / "lib", target_ / "data"}) {
    // A folder may also have been synced earlier, so the last sync is the one that has to follow
    // the last rename.
    EXPECT_GT(fs_.last("sync_dir " + folder.string()), last_rename) << folder;
  }
  // The backups were links of the old files: no copy of their bytes.
  EXPECT_EQ(fs_.first_prefix("open_read " + t("")), -1);
}

TEST_F(StagedApply, AnEmptyPayloadSucceedsWithoutCopying) {
  fs::remove_all(payload_);
  fs::create_directories(payload_);
  std::string error;
  ASSERT_TRUE(apply(error)) << error;
  EXPECT_EQ(snapshot(target_), old_);
  // The first rename of anything below the target is a rename of the journal folder, or there is
  // none and both sides are -1. Either way no payload file was moved into place.
  EXPECT_EQ(fs_.first_prefix("rename " + t("")), fs_.first_prefix("rename " + t(update::kInstallJournalDirName)));
}

TEST_F(StagedApply, TheRunningUpdatersOwnFileIsLeftForTheSelfReplacement) {
  // The path is made canonical so that a symbolic link in the temporary folder's own path does not
  // make the same file look like another one.
  seam_.running_updater_path = fs::weakly_canonical(t("zelvo_updater")).string();
  std::string error;
  ASSERT_TRUE(apply(error)) << error;
  Tree expected = expected_new();
  // Only this entry keeps its old content and mode; the other payload files are still expected to
  // be new.
  expected["zelvo_updater"] = old_["zelvo_updater"];
  EXPECT_EQ(snapshot(target_), expected);
  EXPECT_EQ(fs_.first("open_read " + t("zelvo_updater")), -1) << "not even backed up";
}

TEST_F(StagedApply, TheThirdOfFiveFilesRefusedPutsTheFirstTwoBackInReverse) {
  const std::vector<std::string> order = walk_order();
  ASSERT_EQ(order.size(), 5u);
  // Eight refusals use up all eight attempts that the error text reports. One refusal fewer would
  // let the file through, as the first case of the fault table shows.
  fs_.faults.push_back({"rename", t(order[2]), EACCES, 8});
  std::string error;
  EXPECT_FALSE(apply(error));
  EXPECT_EQ(error.rfind("apply update copy failed: source='" + s(order[2]) + "', target='" + t(order[2]) +
                            "', reason=permission_or_lock, code=13, message='Permission denied', attempts=8",
                        0),
            0u)
      << error;
  // Waits lie between attempts, so eight attempts give seven waits, 1.4 seconds in all, and none
  // follows the last refusal.
  EXPECT_EQ(sleeps_, std::vector<std::chrono::milliseconds>(7, 200ms));
  EXPECT_EQ(snapshot(target_), old_) << describe(snapshot(target_));
  // Restores after the last refusal: file 2 first, then file 1.
  int refused = -1;
  // There is no early exit, so `refused` ends as the index of the last refusal.
  for (std::size_t i = 0; i < fs_.log.size(); ++i) {
    if (fs_.log[i].rfind("refused rename ", 0) == 0) refused = static_cast<int>(i);
  }
  int restore_of_2 = -1;
  int restore_of_1 = -1;
  // Each file was renamed into place once before the refusal, and a later match overwrites an
  // earlier one, so the index ends at the restore. Without a restore it would stay at the first
  // rename, which lies before `refused`, and the check below would fail.
  for (std::size_t i = 0; i < fs_.log.size(); ++i) {
    const std::string& line = fs_.log[i];
    if (line.rfind("rename ", 0) != 0) continue;
    if (line.find(" -> " + t(order[1])) != std::string::npos) restore_of_2 = static_cast<int>(i);
    if (line.find(" -> " + t(order[0])) != std::string::npos) restore_of_1 = static_cast<int>(i);
  }
  EXPECT_LT(refused, restore_of_2);
  EXPECT_LT(restore_of_2, restore_of_1);
}

TEST_F(StagedApply, FaultTable) {
  const std::vector<std::string> order = walk_order();
  ASSERT_EQ(order.size(), 5u);
  // One row of the table: the faults to inject, whether the apply should still succeed, and how
  // its error should begin.
  struct Case {
    std::string name;
    std::vector<Fault> faults;
    bool ok;
    std::string error_start;  // "" : no error text expected
  };
  // Seven busy renames are survived because the eighth attempt gets through. Refusing links with
  // EPERM or EXDEV makes the backups fall back to copies, which is how the ENOSPC on a write is
  // reached. In the temporary name case the status call is made to succeed with error 0, so each
  // candidate name looks taken and the result is code 17, EEXIST.
  const std::vector<Case> cases = {
      {"busy seven times, then free", {{"rename", t(order[1]), EBUSY, 7}}, true, ""},
      {"no room for a backup",
       {{"link", backup(order[1]), ENOSPC}},
       false,
       "rollback backup copy failed: source='" + t(order[1]) + "', target='" + backup(order[1]) +
           "', reason=filesystem_error, code=28, message='No space left on device'"},
      {"no links on this file system: backups are copies", {{"link", backup("") + "*", EPERM}}, true, ""},
      {"disk full writing a copied backup",
       {{"link", backup("") + "*", EXDEV}, {"write", backup(order[1]), ENOSPC}},
       false,
       "rollback backup copy failed: source='" + t(order[1]) + "', target='" + backup(order[1]) +
           "', reason=filesystem_error, code=28, message='No space left on device'"},
      {"status of a target unreadable",
       {{"status", t(order[2]), EIO}},
       false,
       "Cannot read update target status: '" + t(order[2]) + "' (code=5, message='Input/output error')."},
      {"every temporary name taken",
       {{"status", t(order[3]) + update::kReplaceTempMarker + "*", 0, 32}},
       false,
       "apply update copy failed: source='" + s(order[3]) + "', target='" + t(order[3]) +
           "', reason=filesystem_error, code=17, message='File exists'"},
      {"the journal cannot be written",
       {{"write", journal(), EIO, -1, 2}},
       false,
       "Cannot write update journal: '" + journal() + "' (code=5"},
  };
  // The body is a lambda called on the spot, because a failed ASSERT returns from the enclosing
  // function: here it ends one case and the loop goes on with the next.
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.name);
    reset_target();
    ASSERT_EQ(snapshot(target_), old_);
    // Assignment, not push_back, so faults that an earlier case did not use up cannot leak into
    // this one.
    fs_.faults = c.faults;
    fs_.log.clear();
    sleeps_.clear();
    std::string error;
    EXPECT_EQ(apply(error), c.ok) << error;
    if (!c.error_start.empty()) {
      EXPECT_EQ(error.rfind(c.error_start, 0), 0u) << error;
    }
    // There are only two permitted outcomes, the complete new tree or the complete old one,
    // whichever step failed.
    EXPECT_EQ(snapshot(target_), c.ok ? expected_new() : old_) << describe(snapshot(target_));
  }();
}

TEST_F(StagedApply, AFailedRestoreStepKeepsTheJournalAndTheNextStartFinishesIt) {
  const std::vector<std::string> order = walk_order();
  // The apply gives up on the third file after its eight attempts, which starts the rollback of
  // the first two.
  fs_.faults.push_back({"rename", t(order[2]), EACCES, 8});
  // The second rename onto file 1 is its restore.
  fs_.faults.push_back({"rename", t(order[0]), EIO, -1, 1});
  std::string error;
  EXPECT_FALSE(apply(error));
  const std::string tail = "; rollback incomplete: '" + t(order[0]) + "'";
  // The sizes are unsigned: with a shorter error the subtraction below would wrap around and
  // substr would throw instead of the test failing cleanly.
  ASSERT_GE(error.size(), tail.size());
  EXPECT_EQ(error.substr(error.size() - tail.size()), tail) << error;
  EXPECT_TRUE(fs::exists(journal())) << "kept for the next start";
  EXPECT_NE(snapshot(target_), old_);

  // Clearing the trace makes the single event counted below one that the recovery wrote.
  fs::remove(update::update_trace_log_path());
  // Recovery is not given fs_, so the injected rename fault does not apply to it and the restore
  // can now succeed.
  const update::InstallRecoveryResult recovered = update::recover_interrupted_update(target_.string());
  EXPECT_TRUE(recovered.ok) << recovered.error;
  EXPECT_FALSE(recovered.committed);
  // Files 1 and 2 had been replaced; file 2 was put back before the
  // refusal, so the next start puts back file 1 (again: its earlier try
  // failed) and what it finds changed.
  EXPECT_EQ(recovered.restored.size(), 2u);
  EXPECT_EQ(snapshot(target_), old_) << describe(snapshot(target_));
  const auto events = test::update_trace_events("apply_recovery_rollback");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value("files", ""), "2");
  EXPECT_EQ(events[0].value("target_dir", ""), target_.string());
}

// None of these files existed before, so undoing them means deleting them, not restoring a backup.
// The fault is on the last file of the walk, so the other two are already in place when it
// strikes.
TEST_F(StagedApply, APayloadOfNewFilesIsRemovedAgainWhenItsLastFails) {
  fs::remove_all(payload_);
  put(payload_ / "plugins" / "one.so", "one", 0755);
  put(payload_ / "plugins" / "two.so", "two", 0755);
  put(payload_ / "extra.txt", "extra", 0644);
  const std::vector<std::string> order = walk_order();
  fs_.faults.push_back({"rename", t(order.back()), EIO});
  std::string error;
  EXPECT_FALSE(apply(error));
  EXPECT_EQ(error.rfind("apply update copy failed: source='" + s(order.back()) + "'", 0), 0u) << error;
  EXPECT_EQ(snapshot(target_), old_) << describe(snapshot(target_));
  EXPECT_EQ(fs_.first_prefix("open_read " + t("")), -1) << "no backups of files that did not exist";
}

TEST_F(StagedApply, UnsafeStagedNamesTouchNothing) {
  // The last name is joined from two strings because in a single literal the b would be read as
  // part of the hexadecimal escape.
  for (const std::string& name : std::vector<std::string>{"a:b", "a?b", "a*b", "a|b", std::string("a\x01") + "b"}) {
    SCOPED_TRACE(name);
    put(payload_ / name, "x", 0644);
    fs_.log.clear();
    std::string error;
    EXPECT_FALSE(apply(error));
    EXPECT_EQ(error, "Staged update contains an unsafe payload path: '" + name + "'.");
    EXPECT_EQ(snapshot(target_), old_);
    // No logged operation may even mention the target, so the names are checked before the
    // installation is looked at through fs_.
    for (const std::string& line : fs_.log) EXPECT_EQ(line.find(target_.string()), std::string::npos) << line;
    // Removing the file leaves the next name as the only bad one, so the error text can be
    // compared exactly.
    fs::remove(payload_ / name);
  }
  // Such a file would land in the folder the updater uses for its own journal in the target, so
  // the payload may not bring one.
  put(payload_ / update::kInstallJournalDirName / "journal.jsonl", "{}", 0644);
  std::string error;
  EXPECT_FALSE(apply(error));
  EXPECT_EQ(error, "Staged update contains an unsafe payload path: '.zelvo_update/journal.jsonl'.");
  EXPECT_EQ(snapshot(target_), old_);
}

TEST_F(StagedApply, AFolderWhereThePayloadHasAFileFailsAndRestores) {
  fs::remove(target_ / "readme.txt");
  fs::create_directories(target_ / "readme.txt");
  put(target_ / "readme.txt" / "inner", "inner", 0644);
  // The target was changed after the fixture took its snapshot, so the tree to be restored has to
  // be recorded again.
  old_ = snapshot(target_);
  std::string error;
  EXPECT_FALSE(apply(error));
  EXPECT_EQ(error.rfind("rollback backup copy failed: source='" + t("readme.txt") + "'", 0), 0u) << error;
  // Code 21 is EISDIR. The failure comes from the backup step, before any payload file is renamed
  // into place.
  EXPECT_NE(error.find("code=21"), std::string::npos) << error;
  EXPECT_EQ(snapshot(target_), old_) << describe(snapshot(target_));
}

TEST_F(StagedApply, APayloadThatIsMissingOrEscapesIsRefused) {
  std::string error;
  EXPECT_FALSE(apply_staged_update((root_ / "nope").string(), target_.string(), 0, nullptr, false, &error, seam_));
  EXPECT_EQ(error, "Staged update directory is missing: '" + (root_ / "nope").string() + "'.");
  // The path may name something that does not exist yet, as long as it lies inside the target.
  EXPECT_TRUE(normalize_update_paths(target_.string(), t("lib/x"), &error));
  EXPECT_FALSE(normalize_update_paths(target_.string(), (root_ / "elsewhere").string(), &error));
  EXPECT_EQ(error, "Update payload target escapes the update directory: '" + (root_ / "elsewhere").string() + "'.");
  // A link inside the installation that leads out of it.
  fs::create_directory_symlink(root_, target_ / "out");
  EXPECT_FALSE(normalize_update_paths(target_.string(), t("out/x"), &error));
}

TEST_F(StagedApply, RecoveryLeavesAJournalAloneWhileItsLockIsHeld) {
  update::InstallJournal journal;
  std::string error;
  // A begun journal holds its lock until finish(). The holder lives in the same process as the
  // calls below, so the lock has to conflict within one process, which classic POSIX record locks
  // do not.
  ASSERT_TRUE(journal.begin(fs_, target_.string(), payload_.string(), error)) << error;
  const update::InstallRecoveryResult busy = update::recover_interrupted_update(target_.string());
  EXPECT_TRUE(busy.busy);
  EXPECT_TRUE(fs::exists(journal.folder()));
  // A second apply does not start over a running one.
  EXPECT_FALSE(apply(error));
  // Code 11 is EAGAIN on Linux, the answer to a lock that is already held.
  EXPECT_EQ(error.rfind("Cannot create rollback backup directory: '" + journal.folder() + "' (code=11", 0), 0u)
      << error;
  journal.finish();
  EXPECT_FALSE(fs::exists(journal.folder()));
  EXPECT_EQ(snapshot(target_), old_);
}

}  // namespace
}  // namespace qor::updater::apply_test
