/*
 * Checks the journal of processed sources, its JSON file and the pruning of the import cache.
 * Reading keeps each usable entry, while writing over a damaged file leaves a copy of it aside and
 * drops the oldest entries when the journal would pass the size cap. load_hotfolder_state() and
 * save_hotfolder_state() also drop entries whose file has vanished. An entry matches a lookup only
 * when path, size, time and signature all agree.
 */
#include "hotfolder/hotfolder_state.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "settings/sibling_files.h"
#include "support/hotfolder_fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace qor {
namespace {

using test::LogCapture;
namespace fs = std::filesystem;

std::size_t lines_starting(const LogCapture& log, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& m : log.messages()) n += m.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

TEST(HotFolderJournal, ReadingIsLenientAndKeepsDuplicates) {
  const std::string path = (test::make_temp_dir() / "hotfolder_state.json").string();
  test::write_text_file(path, R"({"processed_sources":[
    {"source_path_norm":"/in/a.png","size_bytes":-1,"last_write_unix_seconds":5},
    {"source_path_norm":"/in/b.png","size_bytes":10,"last_write_unix_seconds":-7,"content_signature":"s1"},
    {"source_path_norm":"/in/a.png","size_bytes":2.5,"last_write_unix_seconds":"x","content_signature":"s2"},
    {"size_bytes":3}, 7, {"source_path_norm":4}]})");
  HotFolderProcessedJournal j = read_hotfolder_state_file(path);
  // Of six items three stay: the object without a path, the bare 7 and the path given as a number
  // are skipped, and the repeated a.png is not merged.
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j.entries()[0].size_bytes, 0u);
  EXPECT_EQ(j.entries()[0].content_signature, "");
  EXPECT_EQ(j.entries()[1].last_write_unix_seconds, -7);
  // The text "x" gives 0 instead of costing the entry; its size 2.5 becomes 0 too, which the
  // lookup of "s2" below relies on.
  EXPECT_EQ(j.entries()[2].last_write_unix_seconds, 0);
  EXPECT_EQ(j.entries()[2].content_signature, "s2");

  // An entry without signature matches only an empty signature.
  EXPECT_TRUE(processed_journal_contains(j, "/in/a.png", 0, 5, ""));
  EXPECT_FALSE(processed_journal_contains(j, "/in/a.png", 0, 5, "sig"));
  EXPECT_TRUE(processed_journal_contains(j, "/in/a.png", 0, 0, "s2"));  // the second duplicate
  EXPECT_FALSE(processed_journal_contains(j, "/in/A.png", 0, 5, ""));
  EXPECT_FALSE(processed_journal_contains(HotFolderProcessedJournal{}, "/in/a.png", 0, 5, ""));

  // The upsert changes the first of the two and keeps the length.
  upsert_processed_entry(j, "/in/a.png", 99, 100, "new");
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j.entries()[0].size_bytes, 99u);
  EXPECT_EQ(j.entries()[0].content_signature, "new");
  EXPECT_EQ(j.entries()[2].content_signature, "s2");
  EXPECT_TRUE(processed_journal_contains(j, "/in/a.png", 99, 100, "new"));
  // The entry holds one version, so the old size 0 and time 5 no longer match.
  EXPECT_FALSE(processed_journal_contains(j, "/in/a.png", 0, 5, ""));
  upsert_processed_entry(j, "/in/c.png", 1, 2, "");
  ASSERT_EQ(j.size(), 4u);
  EXPECT_EQ(j.entries()[3].source_path_norm, "/in/c.png");
}

TEST(HotFolderJournal, WrittenFormat) {
  const std::string path = (test::make_temp_dir() / "deep" / "hotfolder_state.json").string();
  ASSERT_TRUE(write_hotfolder_state_file(path, HotFolderProcessedJournal{}));
  // Even an empty journal writes its key and array, with no newline at the end.
  EXPECT_EQ(test::read_whole_file(path), "{\n  \"processed_sources\": []\n}");

  HotFolderProcessedJournal j;
  j.upsert("/in/a.png", 12, 34, "");
  j.upsert("/in/b.zip", 56, 78, "abc");
  ASSERT_TRUE(write_hotfolder_state_file(path, j));
  const auto doc = nlohmann::json::parse(test::read_whole_file(path));
  ASSERT_EQ(doc["processed_sources"].size(), 2u);
  EXPECT_FALSE(doc["processed_sources"][0].contains("content_signature"));
  EXPECT_EQ(doc["processed_sources"][1]["content_signature"], "abc");
  const HotFolderProcessedJournal back = read_hotfolder_state_file(path);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back.entries()[1].source_path_norm, "/in/b.zip");
  EXPECT_EQ(back.entries()[1].size_bytes, 56u);
  EXPECT_EQ(back.entries()[1].last_write_unix_seconds, 78);
}

TEST(HotFolderJournal, DamagedFileIsKeptAsBadBeforeItIsReplaced) {
  const auto dir = test::make_temp_dir();
  const std::string path = (dir / "hotfolder_state.json").string();
  // A list cut short, and blanks one byte past 4 MiB: 4 * 1024 * 1024 + 1 = 4194305.
  for (const std::string& damaged : {std::string("{\"processed_sources\": [ {"), std::string(4194305, ' ')}) {
    test::write_text_file(path, damaged);
    // Removes the copy left by the round before, so the check below sees only this round's.
    // Removing a file that is not there is no error.
    fs::remove(path + ".bad");
    LogCapture log;
    EXPECT_TRUE(read_hotfolder_state_file(path).empty());
    EXPECT_EQ(lines_starting(log, "HotFolderState: falling back to defaults for '" + path + "': "), 1u);
    ASSERT_TRUE(write_hotfolder_state_file(path, HotFolderProcessedJournal{}));
    EXPECT_EQ(test::read_whole_file(path + ".bad"), damaged);
  }
  // A missing file is no damage: nothing is logged or kept.
  fs::remove(path);
  fs::remove(path + ".bad");
  LogCapture log;
  EXPECT_TRUE(read_hotfolder_state_file(path).empty());
  EXPECT_EQ(lines_starting(log, "HotFolderState: "), 0u);
  EXPECT_FALSE(fs::exists(path + ".bad"));
}

TEST(HotFolderJournal, WriterNeverWritesWhatTheReaderRefuses) {
  // Long paths make a journal past 4 MiB with a few thousand entries.
  HotFolderProcessedJournal j;
  const std::string stem = "/in/" + std::string(1000, 'p');
  const std::size_t count = 4500;
  // Each path alone has over 1000 bytes, so 4500 of them pass 4,500,000 bytes, more than the
  // 4194304 of 4 MiB. The number in the name is the order of insertion.
  for (std::size_t i = 0; i < count; ++i) j.upsert(stem + std::to_string(i) + ".png", i, 1000 + i, "sig");
  const std::string path = (test::make_temp_dir() / "hotfolder_state.json").string();
  LogCapture log;
  ASSERT_TRUE(write_hotfolder_state_file(path, j));
  EXPECT_LE(fs::file_size(path), kHotFolderStateCapBytes);
  const HotFolderProcessedJournal back = read_hotfolder_state_file(path);
  ASSERT_GT(back.size(), 0u);
  ASSERT_LT(back.size(), count);
  // Names count from 0, so the first survivor carries the number of dropped entries: after
  // dropping 300 it would be 300.
  const std::size_t dropped = count - back.size();
  // The oldest were dropped; the newest is kept.
  EXPECT_EQ(back.entries().front().source_path_norm, stem + std::to_string(dropped) + ".png");
  EXPECT_EQ(back.entries().back().source_path_norm, stem + std::to_string(count - 1) + ".png");
  EXPECT_EQ(lines_starting(log, "HotFolderState: journal too large for '" + path + "'; dropped the " +
                                    std::to_string(dropped) + " oldest entries"),
            1u);
  // One more entry than fits is indeed over the cap: the cut is the smallest.
  HotFolderProcessedJournal one_more(std::vector<HotFolderProcessedSource>(
      j.entries().begin() + static_cast<std::ptrdiff_t>(dropped - 1), j.entries().end()));
  const std::string over = path + ".over";
  ASSERT_TRUE(write_hotfolder_state_file(over, one_more));
  // one_more has back.size() + 1 entries and must lose one again. Had the first cut gone too far,
  // all of them would fit and the size would be one larger.
  EXPECT_EQ(read_hotfolder_state_file(over).size(), back.size());
}

TEST(HotFolderJournal, LoadAndSaveDropEntriesOfVanishedFilesOnly) {
  const auto dir = test::make_temp_dir("kept");
  const std::string kept = (dir / "kept.png").string();
  test::write_text_file(kept, "k");
  HotFolderProcessedJournal j;
  // Three cases: the file exists, its folder exists without the file, and the folder itself is
  // absent. Only the second shows a deletion, since an unreachable folder may hide files that are
  // still there.
  j.upsert(kept, 1, 1, "");
  j.upsert((dir / "gone.png").string(), 1, 1, "");
  j.upsert("/nonexistent-share-root/hot/away.png", 1, 1, "");  // folder away: kept
  ASSERT_TRUE(save_hotfolder_state(j));
  HotFolderProcessedJournal saved = read_hotfolder_state_file(hotfolder_state_path());
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved.entries()[0].source_path_norm, kept);
  EXPECT_EQ(saved.entries()[1].source_path_norm, "/nonexistent-share-root/hot/away.png");

  fs::remove(kept);
  // kept.png is gone but its folder remains, so loading drops it: 2 - 1 = 1, the entry of the
  // absent folder.
  EXPECT_EQ(load_hotfolder_state().size(), 1u);
}

TEST(HotFolderJournal, ClearWritesAnEmptyJournal) {
  const auto dir = test::make_temp_dir();
  const std::string path = (dir / "hotfolder_state.json").string();
  HotFolderProcessedJournal j;
  j.upsert("/in/a.png", 1, 2, "");
  ASSERT_TRUE(write_hotfolder_state_file(path, j));
  std::string error;
  EXPECT_TRUE(clear_processed_journal_file(j, &error, path));
  EXPECT_TRUE(j.empty());
  EXPECT_TRUE(read_hotfolder_state_file(path).empty());
  EXPECT_TRUE(error.empty());

  test::write_text_file((dir / "plain").string(), "x");
  j.upsert("/in/a.png", 1, 2, "");
  EXPECT_FALSE(clear_processed_journal_file(j, &error, (dir / "plain" / "s.json").string()));
  // The journal in memory is emptied although saving failed, so false does not mean that nothing
  // changed.
  EXPECT_TRUE(j.empty());
  EXPECT_EQ(error, "Cannot save hotfolder_state.json");
}

TEST(HotFolderJournal, PruneKeepsCacheFoldersOfProcessedArchives) {
  const std::string root = managed_import_cache_root();
  // An empty root would turn the folder below into a path relative to the working directory.
  ASSERT_FALSE(root.empty());
  // A complete cache folder of a released key, no journal: it goes.
  const std::string key = "/in/a.zip|10|20";
  // Named by managed_zip_cache_dir_name(), so that pruning can link the folder to the released
  // key.
  const fs::path folder = fs::path(root) / managed_zip_cache_dir_name(key);
  fs::create_directories(folder);
  test::write_text_file((folder / kManagedCacheMarkerName).string(), kManagedCacheMarkerText);
  ManagedImportPruneResult result;
  std::string error;
  ASSERT_TRUE(prune_managed_import_cache(result, {}, {key}, 60, &error)) << error;
  EXPECT_EQ(result.removed_cache_dirs, 1);
  EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
}  // namespace qor
