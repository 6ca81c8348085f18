// What the real watching service tells of a real watched folder: each scan
// line reaches the pane (and so the log) once, and a folder moved into the
// watched folder is named once as left alone. The service scans when asked.

#include "hotfolder_runtime_fixture.h"

#include <gtest/gtest.h>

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
  const std::uint64_t passes = service->hotfolder_service->status().scan_pass_count;
  ASSERT_TRUE(scan_until([&] { return service->hotfolder_service->status().scan_pass_count >= passes + 2; }));

  const std::string told = "[WARN] Hot Folder left a folder alone: " + watched("batch") +
                           " (folders are not taken from the hot folder; move its files in, or a ZIP archive of it)";
  EXPECT_EQ(count_messages(told), 1u) << ::testing::PrintToString(messages());
  EXPECT_EQ(rows_of_kind("file"), 1u);
  EXPECT_EQ(service->preparation_rows.front().title, "beside.png");
  EXPECT_TRUE(fs::exists(watched("batch/inside.png")));
}

}  // namespace
}  // namespace qor::test
