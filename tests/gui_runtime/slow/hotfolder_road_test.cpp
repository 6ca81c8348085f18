// The hot folder's whole road with the real watching service on a real
// folder (scan every second, one second to settle): a file written slowly
// into the folder is imported once it has settled, ripped automatically
// exactly once, and its source finished; a restart over the same
// configuration does nothing more. Real seconds pass, hence "slow".

#include "../hotfolder_runtime_fixture.h"
#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/workspace/preparation_list.h"

#include "core/file_paths.h"
#include "hotfolder/hotfolder_state.h"
#include "settings/sibling_files.h"
#include "support/hotfolder_fixtures.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <thread>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Writes the bytes in four chunks 1.5 s apart through one descriptor held
// open all the while, as a slow copy over a network share does.
void write_slowly(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  const std::size_t chunk = (bytes.size() + 3) / 4;
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    if (at != 0) std::this_thread::sleep_for(1500ms);  // the writer's own pace, not a wait for a result
    const std::size_t n = std::min(chunk, bytes.size() - at);
    if (::write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) {
      ::close(fd);
      throw std::runtime_error("short write");
    }
    ::fsync(fd);
  }
  ::close(fd);
}

class HotFolderRoad : public HotFolderRuntimeTest {
 protected:
  void SetUp() override {
    HotFolderRuntimeTest::SetUp();
    settings.enabled = true;
  }
  std::uint64_t scan_passes() const { return service->hotfolder().service()->status().scan_pass_count; }
};

TEST_F(HotFolderRoad, ASlowlyWrittenImageIsRippedOnceAndARestartLeavesItAlone) {
  start_runtime();
  const std::string staged = (make_temp_dir("staged") / "design.png").string();
  write_design_png(staged, 200);
  const std::string path = watched("design.png");
  write_slowly(path, read_whole_file(staged));
  const std::string shown = normalize_path_text(path);

  ASSERT_TRUE(poll_until([&] { return outputs() == 1 && idle(); })) << messages().back();
  EXPECT_EQ(count_messages("[INFO] Hot Folder imported source: " + shown), 1u);
  EXPECT_LT(index_of("[INFO] Hot Folder imported source: " + shown),
            index_of("[INFO] Hot Folder auto RIP queued (1 job(s))."));
  EXPECT_EQ(script->started_count(), 1);
  EXPECT_TRUE(fs::exists(path));
  ASSERT_EQ(read_hotfolder_state_file(hotfolder_state_path()).size(), 1u);

  // Two more passes find nothing new.
  const std::uint64_t passes = scan_passes();
  ASSERT_TRUE(poll_until([&] { return scan_passes() >= passes + 2; }));
  EXPECT_EQ(count_messages("[INFO] Hot Folder imported source: " + shown), 1u);
  EXPECT_EQ(script->started_count(), 1);

  service.reset();
  start_runtime();
  ASSERT_TRUE(poll_until([&] { return scan_passes() >= 2; }));
  EXPECT_TRUE(service->preparation().empty());
  EXPECT_EQ(count_messages("[INFO] Hot Folder imported source: " + shown), 0u);
  EXPECT_EQ(script->started_count(), 1);
}

TEST_F(HotFolderRoad, DeleteSourceAfterTheRealSheetRipOfASmallImage) {
  settings.success_source_handling = HotFolderSuccessSourceHandling::delete_source;
  rt::reset_rip_job_runners();  // the engine's own RIP
  start_runtime();
  const std::string path = watched("real.png");
  write_design_png(path, 150);
  const std::string shown = normalize_path_text(path);
  ASSERT_TRUE(poll_until([&] { return outputs() == 1 && idle(); }, 60s)) << messages().back();
  EXPECT_TRUE(has_message("[INFO] Hot Folder source delete (successful RIP cleanup): " + shown));
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::exists(service->hotfolder().store().recent_resolved_outputs.front().output_path));
}

}  // namespace
}  // namespace qor::test
