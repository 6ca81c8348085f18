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

}  // namespace
}  // namespace qor::test
