// A watched file replaced under the same name while its old version is
// ripped, with the real watching service on a real folder: the old version's
// clean-up never removes the new one, and the new one is printed in the same
// run. The service scans when asked (no settle time), and the RIP of the old
// version waits at the stand-in's gate while the file is replaced.

#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "hotfolder_runtime_fixture.h"

#include "core/file_paths.h"
#include "hotfolder/hotfolder_state.h"
#include "settings/sibling_files.h"
#include "support/hotfolder_fixtures.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

enum class Replace { move_over, copy_over, rename_away_then_new, remove_then_new };

struct ReplaceCase {
  const char* what;
  Replace how;
  HotFolderSuccessSourceHandling handling;
};

class HotFolderReplacedSource : public HotFolderRuntimeTest {
 protected:
  void SetUp() override {
    HotFolderRuntimeTest::SetUp();
    settings.enabled = true;
    settings.settle_seconds = 0;
    staging_ = make_temp_dir("staging");
  }
  void hold_rips() {
    std::lock_guard lock(script->mutex);
    script->gate_open = false;
    script->started = 0;
  }
  // Puts another version of the file under its name, the way `how` says;
  // returns its bytes.
  std::string replace(Replace how, const std::string& path, const std::string& tag) const {
    const fs::path fresh = staging_ / ("new-" + tag + ".png");
    write_design_png(fresh.string());  // other content: the pixels follow the path
    std::string bytes = read_whole_file(fresh.string());
    switch (how) {
      case Replace::move_over:
        fs::rename(fresh, path);
        break;
      case Replace::copy_over:  // the same inode, rewritten
        fs::copy_file(fresh, path, fs::copy_options::overwrite_existing);
        break;
      case Replace::rename_away_then_new:
        fs::rename(path, staging_ / ("old-" + tag + ".png"));
        fs::copy_file(fresh, path);
        break;
      case Replace::remove_then_new:
        fs::remove(path);
        fs::copy_file(fresh, path);
        break;
    }
    return bytes;
  }
  std::filesystem::path staging_;
};

TEST_F(HotFolderReplacedSource, TheNewVersionIsPrintedAndTheOldOnesCleanUpLeavesItAlone) {
  using Handling = HotFolderSuccessSourceHandling;
  const ReplaceCase cases[] = {
      {"mv over", Replace::move_over, Handling::delete_source},
      {"cp over", Replace::copy_over, Handling::delete_source},
      {"rename away, new file", Replace::rename_away_then_new, Handling::delete_source},
      {"rm, new file", Replace::remove_then_new, Handling::delete_source},
      {"mv over, keep", Replace::move_over, Handling::keep_and_mark_processed},
      {"cp over, keep", Replace::copy_over, Handling::keep_and_mark_processed},
      {"rename away, new file, keep", Replace::rename_away_then_new, Handling::keep_and_mark_processed},
      {"rm, new file, keep", Replace::remove_then_new, Handling::keep_and_mark_processed},
  };
  int n = 0;
  for (const ReplaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string tag = std::to_string(n++);
    settings.success_source_handling = c.handling;
    hold_rips();
    start_runtime();
    // The state file carries outputs and counters over from the cases before.
    const std::size_t outputs_before = outputs();
    const std::uint64_t deleted_before =
        service->hotfolder().store().counters[counter_index(HotFolderCounterKind::deleted_source)];
    const std::string path = watched("design-" + tag + ".png");
    const std::string shown = normalize_path_text(path);
    const std::string imported = "[INFO] Hot Folder imported source: " + shown;
    write_design_png(path);
    ASSERT_TRUE(scan_until([&] { return script->started == 1; })) << ::testing::PrintToString(messages());

    const std::string new_bytes = replace(c.how, path, tag);
    const HotFolderReadyFile fresh = ready_file_for(path);
    // The scan hands the new version over; the runtime takes it or skips it.
    EXPECT_TRUE(scan_until([&] {
      return count_messages(imported) == 2 || has_message("[INFO] Hot Folder skipped already loaded source: " + shown);
    })) << ::testing::PrintToString(messages());
    EXPECT_EQ(count_messages(imported), 2u);

    script->open_gate();
    EXPECT_TRUE(poll_until([&] {
      return idle() && service->preparation().empty() && service->hotfolder().store().pending_intents.empty() &&
             service->hotfolder().archive_extractions() == 0;
    })) << ::testing::PrintToString(messages());
    EXPECT_EQ(script->started, 2);
    EXPECT_EQ(outputs() - outputs_before, 2u);
    if (c.handling == Handling::delete_source) {
      EXPECT_TRUE(has_message("[INFO] Hot Folder source delete (successful RIP cleanup): " + shown +
                              " (another version is in its place; left alone)"))
          << ::testing::PrintToString(messages());
      // Removed only once it had printed.
      EXPECT_EQ(count_messages("[INFO] Hot Folder source delete (successful RIP cleanup): " + shown), 1u);
      EXPECT_FALSE(fs::exists(path));
      const auto& counters = service->hotfolder().store().counters;
      EXPECT_EQ(counters[counter_index(HotFolderCounterKind::deleted_source)] - deleted_before, 1u);
    } else {
      ASSERT_TRUE(fs::exists(path));
      EXPECT_TRUE(read_whole_file(path) == new_bytes);
      const HotFolderProcessedJournal journal = read_hotfolder_state_file(hotfolder_state_path());
      EXPECT_TRUE(journal.contains(fresh.normalized_path, fresh.size_bytes, fresh.last_write_unix_seconds,
                                   fresh.content_signature));
    }
    service.reset();
  }
}

}  // namespace
}  // namespace qor::test
