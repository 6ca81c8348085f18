/*
 * Checks what callers get from an operation that is not built yet, and that its use is noted. A
 * failure result, a false return and a bare note share one wording, and the list of used
 * operations keeps first uses in order. That list and the logger outlive a test, so the fixture
 * resets the list before and after each one and collects warnings through its own sink.
 */
#include "gui/runtime/not_built.h"

#include "core/logger.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace qor::gui::runtime;

class NotBuilt : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_not_built_operations();
    sink_ = qor::Logger::instance().add_sink([this](qor::LogLevel level, const std::string& line) {
      if (level != qor::LogLevel::warn) return;
      std::lock_guard lock(mutex_);
      warnings_.push_back(line);
    });
  }
  void TearDown() override {
    // The sink captures the fixture, so it must be gone before the fixture is.
    qor::Logger::instance().remove_sink(sink_);
    reset_not_built_operations();
  }
  std::vector<std::string> warnings() {
    std::lock_guard lock(mutex_);
    return warnings_;
  }

  std::uint64_t sink_ = 0;
  std::mutex mutex_;
  std::vector<std::string> warnings_;
};

TEST_F(NotBuilt, ResultSaysWhichOperationIsMissing) {
  const auto result = not_built_result("show_update_with_result");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.key, "product_gui_runtime.not_built");
  EXPECT_EQ(result.message, "show_update_with_result is not available in this build yet.");

  std::string error;
  EXPECT_FALSE(not_built_failure("pause_hotfolder_service", &error));
  EXPECT_EQ(error, "pause_hotfolder_service is not available in this build yet.");
  // The error text is optional; a null pointer still gives false.
  EXPECT_FALSE(not_built_failure("resume_hotfolder_service", nullptr));
}

TEST_F(NotBuilt, ListsFirstUseInOrderAndWarnsOncePerRun) {
  note_not_built("load_hotfolder_settings");
  note_not_built("restore_workspace_session");
  note_not_built("load_hotfolder_settings");
  (void)not_built_result("restore_workspace_session");
  note_not_built("poll_hotfolder");
  EXPECT_EQ(not_built_operations(),
            (std::vector<std::string>{"load_hotfolder_settings", "restore_workspace_session", "poll_hotfolder"}));

  const auto lines = warnings();
  // Five uses of three names give three warnings; making a result counts as a use too.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("ProductGuiRuntime: load_hotfolder_settings is not available in this build yet."),
            std::string::npos);

  reset_not_built_operations();
  EXPECT_TRUE(not_built_operations().empty());
  note_not_built("poll_hotfolder");  // a new run warns again
  EXPECT_EQ(warnings().size(), 4u);
  EXPECT_EQ(not_built_operations(), std::vector<std::string>{"poll_hotfolder"});
}

}  // namespace
