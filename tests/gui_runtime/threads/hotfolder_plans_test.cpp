// The pure parts of the hot-folder runtime: the start-up check of restored
// intents and removals, the rows of a vanished source, and the plan of
// finishing the sources of removed rows.

#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/workspace/source_identity_records.h"

#include "support/hotfolder_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor::test {
namespace {

namespace rt = gui::runtime;

// Builds a row with the same path in both path fields. Without a fingerprint, the path is what is
// left to identify the source.
rt::HotFolderSourceBackedRow backed(std::string id, std::string path, std::int32_t kind = kHotFolderSourceImage,
                                    std::string fingerprint = {}) {
  rt::HotFolderSourceBackedRow row;
  row.row_id = std::move(id);
  row.source.kind = kind;
  row.source.path = path;
  // The move must come after the copy into path on the line before.
  row.source.normalized_path = std::move(path);
  row.source.fingerprint = std::move(fingerprint);
  return row;
}

// The plan is worked out from the removed ids and all rows as they were before the removal,
// because an archive is complete only when none of its rows is left.
TEST(HotFolderPlans, FinalizationFinishesEachSourceOnceAndAnArchiveWithItsLastRow) {
  const std::vector<rt::HotFolderSourceBackedRow> rows = {
      backed("file:1", "/in/a.png"), backed("file:2", "/in/a.png"), backed("file:3", "/in/b.png"),
      backed("nestfile:4:x", "/in/z.zip", kHotFolderSourceZip, "fpz"),
      backed("nestfile:4:y", "/in/z.zip", kHotFolderSourceZip, "fpz"),
      backed("nestfile:5:x", "/in/w.zip", kHotFolderSourceZip, "")};

  const rt::HotFolderSourceFinalizationPlan plan =
      rt::plan_source_finalization({"file:1", "file:2", "nestfile:4:x", "nestfile:5:x", "file:9"}, rows);
  // file:1 and file:2 share a.png and give one source. b.png is left out because its row was not
  // removed, and file:9 matches no row and adds nothing.
  ASSERT_EQ(plan.ordinary_sources.size(), 1u);  // two rows, one source
  EXPECT_EQ(plan.ordinary_sources[0].normalized_path, "/in/a.png");
  // The number is the count of rows still left: fpz has two, x is removed, and y keeps the archive
  // pending.
  EXPECT_EQ(plan.pending_archives, (std::map<std::string, std::int32_t>{{"fpz", 1}}));
  ASSERT_EQ(plan.completed_archives.size(), 1u);  // keyed by its path without a fingerprint
  EXPECT_EQ(plan.completed_archives[0].normalized_path, "/in/w.zip");

  std::vector<std::string> marked;
  std::set<std::string> pruned;
  rt::HotFolderSourceFinalizationHandlers handlers;
  // Fails for the archive and works for the image, so one run shows both outcomes.
  handlers.mark_processed = [&](const HotFolderReadyFile& f, std::string*) {
    marked.push_back(f.normalized_path);
    return f.normalized_path != "/in/w.zip";  // the archive fails
  };
  handlers.archive_completed = [&](const std::set<std::string>& keys, const std::string&) { pruned = keys; };
  // The flag picks the action: true marks the sources as processed, false deletes them.
  const auto kept = rt::apply_source_finalization_actions(plan, true, handlers, "r archive completed");
  // Ordinary sources come before archives. The pending z.zip is not touched, since one of its rows
  // remains.
  EXPECT_EQ(marked, (std::vector<std::string>{"/in/a.png", "/in/w.zip"}));
  EXPECT_EQ(kept.ordinary, 1);
  EXPECT_EQ(kept.archive, 0);
  EXPECT_EQ(kept.failed, 1);
  // An archive that could not be finished is not announced as completed, so its key is not passed
  // on.
  EXPECT_TRUE(pruned.empty());

  // Delete mode without a delete handler counts every source as failed.
  const auto none = rt::apply_source_finalization_actions(plan, false, handlers, "r");
  // The two failures are a.png and w.zip. The pending archive had no action due and does not
  // count.
  EXPECT_EQ(none.failed, 2);
  EXPECT_TRUE(rt::plan_source_finalization({"file:7"}, rows).ordinary_sources.empty());
}

// Path and fingerprint alone are not enough: file:4 has the path of file:1 but another kind, and
// must not be taken for the missing image.
TEST(HotFolderPlans, AMissingSourceMatchesRowsOfItsKindByPathOrFingerprint) {
  const std::vector<rt::HotFolderSourceBackedRow> rows = {
      backed("file:1", "/in/a.png"), backed("file:2", "/in/a.zip", kHotFolderSourceZip, "fp"),
      backed("nestfile:3:x", "/in/a.zip", kHotFolderSourceZip, "fp"), backed("file:4", "/in/a.png", 1)};
  EXPECT_EQ(rt::rows_for_missing_source({kHotFolderSourceImage, "/in/a.png", {}}, rows),
            (std::set<std::string>{"file:1"}));
  // With no path given, the fingerprint finds both rows of the archive, the nested one included.
  EXPECT_EQ(rt::rows_for_missing_source({kHotFolderSourceZip, {}, "fp"}, rows),
            (std::set<std::string>{"file:2", "nestfile:3:x"}));
  // Nothing identifies this source. Several rows have an empty fingerprint as well, and two empty
  // values must not count as a match.
  EXPECT_TRUE(rt::rows_for_missing_source({kHotFolderSourceImage, {}, {}}, rows).empty());
  // Under the same path, a row of another version is not the one gone.
  const std::vector<rt::HotFolderSourceBackedRow> versions = {
      backed("file:5", "/in/b.png", kHotFolderSourceImage, "old"),
      backed("file:6", "/in/b.png", kHotFolderSourceImage, "new")};
  // Both rows have the path, so the fingerprint decides, and the row with the new version stays.
  EXPECT_EQ(rt::rows_for_missing_source({kHotFolderSourceImage, "/in/b.png", "old"}, versions),
            (std::set<std::string>{"file:5"}));
}

// The same input is checked twice, first with the hot folder's root away and then with it back, so
// the differences come from that one flag.
TEST(HotFolderPlans, StartupRevalidationDefersWhenTheRootIsAwayAndCarriesOutGoneRemovals) {
  const std::string dir = make_temp_dir("reconcile").string();
  const std::string here = dir + "/here.png";
  write_text_file(here, "bytes");
  const auto snapshot_of = [](const std::string& path) { return rt::source_identity_for_path(path); };
  rt::HotFolderStartupReconcileInput input;
  input.root_available = false;
  input.rows = {backed("file:1", dir + "/gone.png"), backed("file:2", here)};
  // Copies the identity read from disk into the row, so that file:2 describes here.png as it is
  // now. The row for gone.png has no file behind it.
  input.rows[1].source.size_bytes = snapshot_of(here).size_bytes;
  input.rows[1].source.last_write_unix_seconds = snapshot_of(here).last_write_unix_seconds;
  input.rows[1].source.fingerprint = snapshot_of(here).fingerprint;
  input.rows[1].source.content_signature = snapshot_of(here).content_signature;
  HotFolderPendingIntent kept;
  kept.id = "file:2";
  kept.source_snapshot = snapshot_of(here);
  HotFolderPendingIntent loose;
  loose.id = "file:5";  // not source-backed: it cannot be checked and goes
  input.intents = {kept, loose};
  // here.png exists and file:2 has a row, while file:3 has neither a row nor a file. The check has
  // to tell the two apart.
  input.deferred_file_removals = {{"file:2", snapshot_of(here), 0}, {"file:3", snapshot_of(dir + "/x.png"), 0}};
  input.deferred_archive_removals = {{"fp", snapshot_of(dir + "/z.zip"), 0}};

  const rt::HotFolderStartupReconcileResult away = rt::revalidate_runtime_intents_at_startup(input);
  EXPECT_TRUE(away.deferred);
  // A missing root says nothing about the files below it. Even the intent that cannot be checked
  // is kept, and the row of gone.png is not removed.
  EXPECT_EQ(away.kept_intents.size(), 2u);
  EXPECT_TRUE(away.rows_to_remove.empty());

  input.root_available = true;
  const rt::HotFolderStartupReconcileResult r = rt::revalidate_runtime_intents_at_startup(input);
  EXPECT_FALSE(r.deferred);
  EXPECT_EQ(r.rows_to_remove, (std::set<std::string>{"file:1"}));  // file:3 names no row
  // Of the two intents, file:2 still matches its source and stays, while file:5 is the one
  // dropped.
  ASSERT_EQ(r.kept_intents.size(), 1u);
  EXPECT_EQ(r.dropped_intents, 1);
  // The removal for file:2 is still open, as its row and its source both exist. The one for file:3
  // has nothing left to remove.
  ASSERT_EQ(r.kept_file_removals.size(), 1u);
  EXPECT_EQ(r.kept_file_removals[0].key, "file:2");
  EXPECT_EQ(r.dropped_file_removals, 1);
  // The archive's file does not exist, so its removal leaves the waiting list and its key is
  // reported here instead.
  EXPECT_EQ(r.invalid_archive_keys, (std::set<std::string>{"fp"}));
  EXPECT_EQ(r.dropped_archive_removals, 1);
}

}  // namespace
}  // namespace qor::test
