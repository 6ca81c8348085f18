// What the real watching service tells of a real watched folder: each scan
// line reaches the pane (and so the log) once, and a folder moved into the
// watched folder is named once as left alone. The service scans when asked.

#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "hotfolder_runtime_fixture.h"

#include "core/file_paths.h"
#include "core/unix_time.h"
#include "gui/runtime/workspace/source_identity_records.h"
#include "hotfolder/hotfolder_runtime_state.h"
#include "hotfolder/hotfolder_state.h"
#include "settings/sibling_files.h"
#include "support/hotfolder_fixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

class HotFolderWatchedFolder : public HotFolderRuntimeTest {
 protected:
  void SetUp() override {
    HotFolderRuntimeTest::SetUp();
    settings.enabled = true;
    settings.settle_seconds = 0;
    settings.incoming_file_mode = HotFolderIncomingFileMode::add_to_rip;
  }
  // Lines of the pane that hold `text`.
  std::size_t lines_with(const std::string& text) const {
    std::size_t n = 0;
    for (const auto& line : messages()) n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

TEST_F(HotFolderWatchedFolder, EachScanLineIsToldOnce) {
  start_runtime();
  const std::string path = watched("once.png");
  write_design_png(path);
  const std::string shown = normalize_path_text(path);
  ASSERT_TRUE(scan_until([&] { return rows_of_kind("file") == 1; })) << ::testing::PrintToString(messages());
  EXPECT_EQ(lines_with("Hot Folder detected new file: " + path), 1u) << ::testing::PrintToString(messages());
  EXPECT_TRUE(has_message("[INFO] Hot Folder detected new file: " + path));
  EXPECT_EQ(lines_with("Hot Folder imported source: " + shown), 1u);
}

// Files and archives are taken from the hot folder, folders are not: a folder
// moved in is named once as left alone, its files stay where they are.
TEST_F(HotFolderWatchedFolder, AFolderMovedInIsToldOnceAndLeftAlone) {
  start_runtime();
  const fs::path staged = make_temp_dir("staged") / "batch";
  fs::create_directories(staged);
  write_design_png((staged / "inside.png").string());
  fs::rename(staged, watched("batch"));
  write_design_png(watched("beside.png"));
  ASSERT_TRUE(scan_until([&] { return rows_of_kind("file") == 1; })) << ::testing::PrintToString(messages());
  const std::uint64_t passes = service->hotfolder().service()->status().scan_pass_count;
  ASSERT_TRUE(scan_until([&] { return service->hotfolder().service()->status().scan_pass_count >= passes + 2; }));

  const std::string told = "[WARN] Hot Folder left a folder alone: " + watched("batch") +
                           " (folders are not taken from the hot folder; move its files in, or a ZIP archive of it)";
  EXPECT_EQ(count_messages(told), 1u) << ::testing::PrintToString(messages());
  EXPECT_EQ(rows_of_kind("file"), 1u);
  EXPECT_EQ(service->preparation().rows().front().title, "beside.png");
  EXPECT_TRUE(fs::exists(watched("batch/inside.png")));
}

// Intents an earlier run left without their rows (a kill before the list was
// saved) go once their source is processed, gone, or stood for by a new
// intent, instead of piling up one per restart.
TEST_F(HotFolderWatchedFolder, IntentsLeftByAnEarlierRunGoWhenTheirSourceIsProcessedGoneOrTakenAgain) {
  settings.incoming_file_mode = HotFolderIncomingFileMode::auto_rip;
  const std::string processed = watched("processed.png");
  const std::string fresh = watched("fresh.png");
  write_design_png(processed);
  write_design_png(fresh);
  const auto left_intent = [](const std::string& row_id, const std::string& path) {
    HotFolderPendingIntent intent;
    intent.id = row_id;
    intent.source_snapshot = rt::source_identity_for_path(path);
    intent.source_snapshot.source_backed = true;
    intent.created_at_unix_seconds = current_unix_seconds();
    return intent;
  };
  const SourceIdentitySnapshot done = rt::source_identity_for_path(processed);
  HotFolderProcessedJournal journal;
  journal.upsert(done.normalized_path, done.size_bytes, done.last_write_unix_seconds, done.content_signature);
  ASSERT_TRUE(save_hotfolder_state(journal));
  HotFolderRuntimeState left;
  left.pending_intents = {left_intent("file:901", processed), left_intent("file:902", watched("gone.png")),
                          left_intent("file:903", fresh)};
  ASSERT_TRUE(save_hotfolder_runtime_state_file(left));

  start_runtime();
  // The processed and the gone one went at start; the third waits for its file.
  ASSERT_EQ(service->hotfolder().store().unresolved_intents.size(), 1u);
  EXPECT_EQ(service->hotfolder().store().unresolved_intents[0].id, "file:903");
  ASSERT_TRUE(scan_until([&] { return outputs() == 1 && idle() && service->preparation().empty(); }))
      << ::testing::PrintToString(messages());
  EXPECT_TRUE(service->hotfolder().store().unresolved_intents.empty());
  EXPECT_TRUE(service->hotfolder().store().pending_intents.empty());
  EXPECT_EQ(script->started, 1);  // the processed file is not printed again
  service.reset();
  const nlohmann::json doc = nlohmann::json::parse(read_whole_file(hotfolder_runtime_state_path()));
  EXPECT_TRUE(doc["pending_intents"].empty()) << doc.dump();
}

}  // namespace
}  // namespace qor::test
