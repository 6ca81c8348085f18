// A crash at any step of the apply, or of the recovery itself, followed by
// the recovery of the next start, leaves exactly the old installation, or
// the new one once the commit record is on disk, and no temporary file.
#include "updater_apply_fixture.h"

#include "apps/updater/internal/updater_self_replace.h"
#include "support/child_process.h"
#include "support/update_trace_lines.h"

#include <cerrno>
#include <fstream>

#include <sys/wait.h>

namespace qor::updater::apply_test {
namespace {

// Each crash happens in a forked child that works on the real folders under root_. The parent then
// runs the recovery and compares the trees, so only what reached the file system carries over, as
// after a real crash.
class ApplyCrash : public StagedApply {
 protected:
  // The apply in a forked child that ends itself at `point`; its exit code.
  int apply_in_child(const std::string& point) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      // Set in the child's copy of the fixture only. The parent's fs_ keeps an empty crash_point,
      // and the child's log is lost with it.
      fs_.crash_point = point;
      std::string error;
      ::_exit(apply(error) ? 0 : 1);
    }
    return wait_child(pid);
  }
  // Here the recovery itself runs through fs_, so that its checkpoints can end the child. Exit
  // code 86 means the point was reached; 0 or 1 means the recovery ran to its end.
  int recover_in_child(const std::string& point) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      fs_.crash_point = point;
      ::_exit(update::recover_interrupted_update(target_.string(), &fs_).ok ? 0 : 1);
    }
    return wait_child(pid);
  }
  static int wait_child(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal gives -1, which cannot be mistaken for the 86 of a reached
    // checkpoint.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Whatever the crash left behind that is neither old nor new.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> found;
    // Searches the whole private tree, the staged payload included, not just the installation.
    for (const auto& [path, e] : snapshot(root_)) {
      if (path.find(update::kReplaceTempMarker) != std::string::npos || path.find(".zelvo_update") != std::string::npos) {
        found.push_back(path);
      }
    }
    return found;
  }
};

TEST_F(ApplyCrash, EveryStepForTheFirstAMiddleAndTheLastFile) {
  // The indexes below are written for five files: 0, 2 and 4 are the first, the middle and the
  // last. Another file in the fixture's payload has to stop the test here.
  ASSERT_EQ(walk_order().size(), 5u);
  std::vector<std::pair<std::string, bool>> points;  // point, new tree expected
  // Four steps at three files give twelve points, all before the commit, so each has to roll back
  // to the old tree.
  for (const char* step : {"after_backup", "after_replace_record", "after_temp_copy", "after_rename"}) {
    for (int index : {0, 2, 4}) points.emplace_back(std::string(step) + ":" + std::to_string(index), false);
  }
  // The commit checkpoints carry 5, one past the last file index. Between these two points the
  // expected outcome flips from the old tree to the new one.
  points.emplace_back("before_commit:5", false);
  points.emplace_back("after_commit:5", true);
  for (const auto& [point, committed] : points) {
    SCOPED_TRACE(point);
    // The round before may have left the new tree behind, and old_ is only comparable with a fresh
    // start.
    reset_target();
    ASSERT_EQ(apply_in_child(point), 86) << "the child did not reach the point";
    const update::InstallRecoveryResult r = update::recover_interrupted_update(target_.string());
    EXPECT_TRUE(r.ok) << r.error;
    // Also holds after the commit: the crash left a journal to clear away even though the new
    // files stay.
    EXPECT_TRUE(r.found);
    EXPECT_EQ(r.committed, committed);
    // The comparison covers modes as well as contents, so a file restored with the wrong
    // permissions fails too.
    EXPECT_EQ(snapshot(target_), committed ? expected_new() : old_) << describe(snapshot(target_));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    // A second recovery finds nothing left to do.
    EXPECT_FALSE(update::recover_interrupted_update(target_.string()).found);
  }
}

TEST_F(ApplyCrash, ACrashDuringTheRecoveryIsRepairedByTheNextOne) {
  // Two crashes in a row: the apply stops after renaming its third file, then the recovery stops
  // at one of its own checkpoints. The last recovery has to finish from whatever the two left.
  for (const char* point : {"recovery_step:1", "recovery_step:0", "recovery_before_remove:5"}) {
    SCOPED_TRACE(point);
    reset_target();
    ASSERT_EQ(apply_in_child("after_rename:2"), 86);
    ASSERT_EQ(recover_in_child(point), 86);
    const update::InstallRecoveryResult r = update::recover_interrupted_update(target_.string());
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_EQ(snapshot(target_), old_) << describe(snapshot(target_));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
  }
}

TEST_F(ApplyCrash, NewFilesAndTheirFoldersGoAgain) {
  // The old installation has neither this file nor its folders, so there is no backup to put back
  // and the rollback has to delete them.
  put(payload_ / "plugins" / "deep" / "one.so", "one", 0755);
  std::size_t index = 0;
  // Directory iteration has no fixed order, so the file's index is looked up instead of written
  // down. A file that is not found leaves index at the size and fails the assertion.
  const std::vector<std::string> order = walk_order();
  for (; index < order.size() && order[index] != "plugins/deep/one.so"; ++index) {
  }
  ASSERT_LT(index, order.size());
  ASSERT_EQ(apply_in_child("after_rename:" + std::to_string(index)), 86);
  // Shows that the crash really left the new file in place; otherwise the comparison below would
  // pass without any removal.
  EXPECT_TRUE(fs::exists(target_ / "plugins" / "deep" / "one.so"));
  const update::InstallRecoveryResult r = update::recover_interrupted_update(target_.string());
  EXPECT_TRUE(r.ok) << r.error;
  // Snapshots list folders too, so an empty plugins or plugins/deep left behind would show up as a
  // difference.
  EXPECT_EQ(snapshot(target_), old_) << describe(snapshot(target_));
}

TEST_F(ApplyCrash, ARecoveryIsLoggedAndTraced) {
  // Starts from an empty trace, so that the count of exactly one rollback event below is this
  // recovery's own.
  fs::remove(update::update_trace_log_path());
  ASSERT_EQ(apply_in_child("after_rename:1"), 86);
  const update::InstallRecoveryResult r = update::recover_interrupted_update(target_.string());
  // A crash after the rename with index 1 leaves files 0 and 1 replaced, hence two restored. The
  // trace carries the same count as text.
  EXPECT_EQ(r.restored.size(), 2u);
  const auto events = test::update_trace_events("apply_recovery_rollback");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value("files", ""), "2");
  // A torn last record (the crash came while it was written) counts as not written.
  reset_target();
  ASSERT_EQ(apply_in_child("after_replace_record:3"), 86);
  {
    // Appends the start of a record with no closing quote, brace or newline, as a write cut short
    // would leave it.
    std::ofstream torn(journal(), std::ios::app);
    torn << R"({"event":"replace","path":"zel)";
  }
  EXPECT_TRUE(update::recover_interrupted_update(target_.string()).ok);
  EXPECT_EQ(snapshot(target_), old_);
}

// --- replacing the running updater -------------------------------------------

class SelfReplace : public StagedApply {};

TEST_F(SelfReplace, TheNextCopyReplacesTheRunningFileAtOnce) {
  fs::remove(update::update_trace_log_path());
  // A running program's file can be renamed over.
  fs::copy_file("/bin/sleep", target_ / "zelvo_updater", fs::copy_options::overwrite_existing);
  // The target is now a program in execution. Linux refuses to write into such a file but lets a
  // rename put another in its place, since the running process keeps the old inode.
  test::ChildProcess running({(target_ / "zelvo_updater").string(), "60"}, {});
  put(target_ / "zelvo_updater.next", "new updater", 0755);
  std::string error;
  // No file system is passed here, so this call does the real rename.
  EXPECT_TRUE(schedule_deferred_self_replace(t("zelvo_updater.next"), t("zelvo_updater"), &error)) << error;
  EXPECT_EQ(test::read_text(target_ / "zelvo_updater"), "new updater");
  EXPECT_FALSE(fs::exists(target_ / "zelvo_updater.next"));
  EXPECT_TRUE(test::update_trace_events("deferred_self_replace_warning").empty());
}

TEST_F(SelfReplace, ABusyTargetHasNoRebootTimeFallback) {
  fs::remove(update::update_trace_log_path());
  put(target_ / "zelvo_updater.next", "new updater", 0755);
  const std::string source = t("zelvo_updater.next");
  const std::string target = t("zelvo_updater");
  // With times left at -1 the refusal never wears off, so retrying the rename cannot succeed.
  fs_.faults.push_back({"rename", target, EBUSY});
  std::string error;
  EXPECT_FALSE(schedule_deferred_self_replace(source, target, &error, &fs_));
  // The message reports the failed fallback, 95 (EOPNOTSUPP), while the rename's own error, 16
  // (EBUSY), is kept in the trace event below.
  EXPECT_EQ(error, "Cannot schedule updater replacement on reboot: source='" + source + "', target='" + target +
                       "', code=95, message='Operation not supported'.");
  const auto warnings = test::update_trace_events("deferred_self_replace_warning");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].value("fallback", ""), "delay_until_reboot_not_supported");
  EXPECT_EQ(warnings[0].value("immediate_error_code", ""), "16");

  // Assigning the list drops the EBUSY rule. EIO is not treated as a busy target: the immediate
  // failure is reported and no reboot is mentioned.
  fs_.faults = {{"rename", target, EIO}};
  EXPECT_FALSE(schedule_deferred_self_replace(source, target, &error, &fs_));
  EXPECT_EQ(error, "Cannot replace updater file immediately: source='" + source + "', target='" + target +
                       "', code=5, message='Input/output error'.");
  // Across file systems: a copy beside the target, then the rename.
  fs_.faults = {{"rename", target, EXDEV, 1}};
  // The fault's times is 1, so only the first rename meets EXDEV and the second one, from the
  // copy, goes through.
  EXPECT_TRUE(schedule_deferred_self_replace(source, target, &error, &fs_)) << error;
  EXPECT_EQ(test::read_text(target_ / "zelvo_updater"), "new updater");
  EXPECT_FALSE(fs::exists(source));

  // The successful replacement above used up the source, which makes this call the missing-file
  // case.
  EXPECT_FALSE(schedule_deferred_self_replace(source, target, &error, &fs_));
  EXPECT_EQ(error, "Deferred updater source file is missing.");
  // The source is put back so that the empty target is the only thing wrong with the next call.
  put(target_ / "zelvo_updater.next", "again", 0755);
  EXPECT_FALSE(schedule_deferred_self_replace(source, "", &error, &fs_));
  EXPECT_EQ(error, "Deferred updater target path is empty.");
}

}  // namespace
}  // namespace qor::updater::apply_test
