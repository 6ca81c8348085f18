/*
 * Checks the decisions taken around the Hot Folder: whether its folder is usable, when the backlog
 * is full or an intent stale, which source file may be deleted, which actions are offered and how
 * a chosen action reaches its handler. Several tests keep one settings or diagnostics object,
 * change a field and ask again, so an expectation can rest on fields set many lines earlier. Only
 * the folder and deletion tests touch the disk, in temporary folders.
 */
#include "hotfolder/hotfolder_operator_actions.h"
#include "hotfolder/hotfolder_policy.h"
#include "imaging/source_identity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/hotfolder_fixtures.h"
#include "support/temp_dir.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

TEST(HotFolderPolicy, UsableFolderAtStartUp) {
  const auto dir = test::make_temp_dir("policy");
  const fs::path real = dir / "real";
  fs::create_directories(real);
  // The link leads to a folder that is accepted under its own name, so its refusal below comes
  // from being a link.
  fs::create_directory_symlink(real, dir / "link");
  test::write_text_file((dir / "file").string(), "x");

  HotFolderSettings s;
  s.folder_path = (dir / "missing").string();
  EXPECT_TRUE(classify_hotfolder_path(s));  // off: nothing to check
  s.enabled = true;
  EXPECT_FALSE(classify_hotfolder_path(s));
  s.folder_path = real.string();
  EXPECT_TRUE(classify_hotfolder_path(s));
  s.folder_path = (dir / "link").string();
  EXPECT_FALSE(classify_hotfolder_path(s));
  s.folder_path = (dir / "file").string();
  EXPECT_FALSE(classify_hotfolder_path(s));
  // An empty path passes even while the service is enabled, unlike a path that leads nowhere.
  s.folder_path.clear();
  EXPECT_TRUE(classify_hotfolder_path(s));
}

TEST(HotFolderPolicy, BacklogStaleIntentsAndDeferral) {
  HotFolderSettings s;
  // A limit of 0 is raised to 1; otherwise an empty backlog would already count as full.
  s.max_pending_auto_rip_intents = 0;
  EXPECT_EQ(hotfolder_backlog_limit(s), 1);
  EXPECT_TRUE(hotfolder_backlog_limit_reached(s, 1));
  EXPECT_FALSE(hotfolder_backlog_limit_reached(s, 0));
  s.max_pending_auto_rip_intents = 1024;
  // The limit is reached when the count equals it: 1023 leaves room for one more, 1024 does not.
  EXPECT_FALSE(hotfolder_backlog_limit_reached(s, 1023));
  EXPECT_TRUE(hotfolder_backlog_limit_reached(s, 1024));

  const std::int64_t now = 1'700'000'000;
  // The age must exceed the lifetime: 60 seconds against 60 is still fresh, 61 is stale.
  EXPECT_FALSE(is_hotfolder_intent_stale(now - 60, now, 60));
  EXPECT_TRUE(is_hotfolder_intent_stale(now - 61, now, 60));
  // A zero in any of the three places rules staleness out: no lifetime, no creation time or no
  // current time.
  EXPECT_FALSE(is_hotfolder_intent_stale(now - 1000, now, 0));
  EXPECT_FALSE(is_hotfolder_intent_stale(0, now, 60));
  EXPECT_FALSE(is_hotfolder_intent_stale(now - 1000, 0, 60));

  EXPECT_TRUE(should_defer_hotfolder_source_removal(true, true));
  // Either condition alone is not enough to put a removal off.
  EXPECT_FALSE(should_defer_hotfolder_source_removal(true, false));
  EXPECT_FALSE(should_defer_hotfolder_source_removal(false, true));
}

TEST(HotFolderPolicy, DeletingASourceReportsRealFailures) {
  const auto dir = test::make_temp_dir("policy");
  // Only the path is filled in. With no size, time or signature recorded the file is still
  // removed, unlike in the version test below.
  HotFolderReadyFile f;
  f.path = (dir / "a.png").string();
  test::write_text_file(f.path, "x");
  std::string error;
  EXPECT_TRUE(delete_hotfolder_source_file(f, &error));
  EXPECT_FALSE(fs::exists(f.path));
  EXPECT_TRUE(delete_hotfolder_source_file(f, &error));  // already gone
  EXPECT_TRUE(error.empty());

  // A status that cannot be read is no success: the file stays.
  const std::string long_name(300, 'n');
  // 300 characters exceed the 255-byte name limit of the usual Linux file systems, so no file can
  // exist there and nothing is left to delete.
  f.path = (dir / long_name).string();
  EXPECT_TRUE(delete_hotfolder_source_file(f, &error));  // ENAMETOOLONG counts as missing
  f.path = (dir / "sub").string();
  fs::create_directories(f.path);
  // The inner file matters: std::filesystem::remove would delete an empty folder, but not one with
  // content.
  test::write_text_file((dir / "sub" / "inner").string(), "x");
  EXPECT_FALSE(delete_hotfolder_source_file(f, &error));  // a folder is no file to unlink
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::exists(f.path));
}

// The version a ready file describes is the only one removed: a file put
// under the same name since, with the same size or not, stays.
TEST(HotFolderPolicy, DeletingASourceLeavesAnotherVersionAlone) {
  const auto dir = test::make_temp_dir("policy_version");
  HotFolderReadyFile ripped;
  ripped.path = (dir / "a.png").string();
  ripped.normalized_path = ripped.path;
  test::write_text_file(ripped.path, "first version");
  // The probe records size, time and signature of the first text; together they tell which version
  // the ready file stands for.
  const SourceIdentityProbe probe = probe_source_identity(ripped.path);
  ripped.size_bytes = probe.size_bytes;
  ripped.last_write_unix_seconds = probe.last_write_unix_seconds;
  ripped.content_signature = probe.content_signature;

  // Both texts are 13 bytes long and may be written within the same second, so the content
  // signature is what surely tells them apart.
  test::write_text_file(ripped.path, "other version");  // same size, other bytes
  std::string error;
  EXPECT_EQ(delete_hotfolder_source_version(ripped, &error), HotFolderSourceDeleteOutcome::another_version);
  // The two functions answer differently for the same state: one names the other version, the
  // other reports success because the wanted version no longer exists. Neither touches the new
  // file.
  EXPECT_TRUE(delete_hotfolder_source_file(ripped, &error));  // the ripped version is gone: done
  EXPECT_TRUE(fs::exists(ripped.path));
  EXPECT_TRUE(error.empty());

  test::write_text_file(ripped.path, "first version");
  // The bytes are the first ones again, but the time is three hours back; a different time alone
  // makes it another version.
  fs::last_write_time(ripped.path, fs::file_time_type::clock::now() - std::chrono::hours(3));
  EXPECT_EQ(delete_hotfolder_source_version(ripped, &error), HotFolderSourceDeleteOutcome::another_version);

  HotFolderReadyFile now = ripped;
  const SourceIdentityProbe again = probe_source_identity(ripped.path);
  // Only the time needs refreshing, as size and signature from the first probe fit the restored
  // text. With all three in agreement the file is deleted.
  now.last_write_unix_seconds = again.last_write_unix_seconds;
  EXPECT_EQ(delete_hotfolder_source_version(now, &error), HotFolderSourceDeleteOutcome::deleted);
  EXPECT_FALSE(fs::exists(ripped.path));
  EXPECT_EQ(delete_hotfolder_source_version(now, &error), HotFolderSourceDeleteOutcome::already_gone);
}

TEST(HotFolderPolicy, ActionsOffered) {
  HotFolderSettings s;
  HotFolderDialogDiagnostics d;
  // With no folder set and nothing running or counted, only the two managed-folder actions are
  // offered.
  auto a = hotfolder_actions_available(s, d);
  EXPECT_FALSE(a.pause || a.resume || a.scan_now || a.open_watched_folder || a.clear_processed_journal ||
               a.flush_deferred_removals || a.drop_stale_intents || a.reset_counters || a.reset_perf ||
               a.reset_runtime_diagnostics || a.release_held_sources);
  EXPECT_TRUE(a.open_managed_folder && a.prune_managed_cache);

  s.folder_path = "/in";
  d.running = true;
  a = hotfolder_actions_available(s, d);
  EXPECT_TRUE(a.pause && a.scan_now && a.open_watched_folder);
  EXPECT_FALSE(a.resume);
  // The running flag stays set while paused, so the paused flag alone swaps pause and scan_now for
  // resume.
  d.paused = true;
  a = hotfolder_actions_available(s, d);
  EXPECT_TRUE(a.resume);
  EXPECT_FALSE(a.pause || a.scan_now);

  d.pending_intent_count = 2;
  // Waiting intents are not enough: with a lifetime of 0 none can become stale, so there is
  // nothing to drop.
  d.stale_intent_ttl_seconds = 0;
  EXPECT_FALSE(hotfolder_actions_available(s, d).drop_stale_intents);
  d.stale_intent_ttl_seconds = 10;
  EXPECT_TRUE(hotfolder_actions_available(s, d).drop_stale_intents);
  d.deferred_archive_removal_count = 1;
  d.processed_entry_count = 3;
  a = hotfolder_actions_available(s, d);
  EXPECT_TRUE(a.flush_deferred_removals && a.clear_processed_journal);
  // Deferred removals and journal entries do not count as runtime diagnostics; the two figures set
  // next do.
  EXPECT_FALSE(a.reset_runtime_diagnostics);
  d.zip_not_ready_yet = 1;
  a = hotfolder_actions_available(s, d);
  EXPECT_TRUE(a.reset_counters && a.reset_runtime_diagnostics);
  EXPECT_FALSE(a.reset_perf);
  // Set back to 0 so that the next figure is seen alone: it belongs to the perf group, while the
  // one before belonged to the counters. Either group makes reset_runtime_diagnostics available.
  d.zip_not_ready_yet = 0;
  d.dropped_by_limits_total = 4;
  a = hotfolder_actions_available(s, d);
  EXPECT_TRUE(a.reset_perf && a.reset_runtime_diagnostics);
  EXPECT_FALSE(a.reset_counters);
}

TEST(HotFolderOperatorActions, NamesAndDispatch) {
  // The index is cast to the enum, so this order has to follow the enum values.
  const char* names[] = {"pause_service", "resume_service", "flush_deferred_removals", "drop_stale_intents",
                         "scan_now", "reset_counters", "reset_perf", "reset_runtime_diagnostics",
                         "prune_managed_cache", "clear_processed_journal", "release_held_sources"};
  for (int i = 0; i < 11; ++i) {
    EXPECT_STREQ(hotfolder_operator_action_name(static_cast<HotFolderOperatorAction>(i)), names[i]);
  }
  // Values outside the enum get a fallback name, so no caller receives a null pointer.
  EXPECT_STREQ(hotfolder_operator_action_name(static_cast<HotFolderOperatorAction>(12)), "scan_now");
  EXPECT_STREQ(hotfolder_operator_action_name(static_cast<HotFolderOperatorAction>(-1)), "scan_now");

  int calls = 0;
  // Three handlers are set and the rest stay empty; the counter shows which dispatches really ran
  // one.
  HotFolderOperatorBridgeHandlers h;
  h.scan_now = [&](std::string*) { ++calls; return true; };
  h.flush_deferred_removals = [&](std::string* e) {
    ++calls;
    *e = "Cannot flush deferred removals while RIP is active.";
    return false;
  };
  h.clear_processed_journal = [&](std::string*) { ++calls; return false; };

  auto r = dispatch_hotfolder_operator_action({HotFolderOperatorAction::scan_now, "hotfolder_dialog"}, &h);
  EXPECT_EQ(r.status, HotFolderOperatorActionStatus::executed);
  EXPECT_TRUE(r.executed);
  EXPECT_EQ(r.message, "Hot Folder action executed: scan_now");

  // An unknown value borrows the name scan_now for its message only. The scan_now handler is set,
  // yet it does not run, and the count stays at 1.
  r = dispatch_hotfolder_operator_action({static_cast<HotFolderOperatorAction>(12), ""}, &h);
  EXPECT_EQ(r.status, HotFolderOperatorActionStatus::handler_unavailable);
  EXPECT_EQ(r.message, "Hot Folder action handler unavailable: scan_now");
  EXPECT_EQ(calls, 1);

  r = dispatch_hotfolder_operator_action({HotFolderOperatorAction::reset_perf, ""}, &h);
  EXPECT_EQ(r.message, "Hot Folder action handler unavailable: reset_perf");
  // A null handler table gives the same answer as a table without the wanted handler.
  r = dispatch_hotfolder_operator_action({HotFolderOperatorAction::scan_now, ""}, nullptr);
  EXPECT_EQ(r.status, HotFolderOperatorActionStatus::handler_unavailable);

  r = dispatch_hotfolder_operator_action({HotFolderOperatorAction::flush_deferred_removals, ""}, &h);
  EXPECT_EQ(r.status, HotFolderOperatorActionStatus::failed);
  EXPECT_FALSE(r.executed);
  // Text left by the failing handler becomes the message as it is; the next handler leaves none,
  // so a general message naming the action is used.
  EXPECT_EQ(r.message, "Cannot flush deferred removals while RIP is active.");
  r = dispatch_hotfolder_operator_action({HotFolderOperatorAction::clear_processed_journal, ""}, &h);
  EXPECT_EQ(r.message, "Hot Folder action failed: clear_processed_journal");
  EXPECT_EQ(r.action, HotFolderOperatorAction::clear_processed_journal);
  // Scan, flush and clear ran once each; the three unavailable dispatches added nothing.
  EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace qor
