/*
 * Checks the answers and the record kept when an operation belongs to a library the program did
 * not install. One test compares the texts built from a library and an operation name; the other
 * follows the list of operations used so far and the log warnings that go with it. List and logger
 * outlive a single test, so the fixture resets the list and adds its own sink before a test, then
 * removes the sink and resets the list again afterwards.
 */
#include "gui/runtime/uninstalled_seam.h"

#include "core/logger.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace qor::gui::runtime;

class UninstalledSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_not_installed_operations();
    sink_ = qor::Logger::instance().add_sink([this](qor::LogLevel level, const std::string& line) {
      // Lines of other levels are dropped, so the counts in the tests are counts of warnings.
      if (level != qor::LogLevel::warn) return;
      std::lock_guard lock(mutex_);
      warnings_.push_back(line);
    });
  }
  void TearDown() override {
    // The sink captures this fixture, so it has to leave the logger before the fixture is
    // destroyed.
    qor::Logger::instance().remove_sink(sink_);
    reset_not_installed_operations();
  }
  std::vector<std::string> warnings() {
    std::lock_guard lock(mutex_);
    return warnings_;
  }

  std::uint64_t sink_ = 0;
  std::mutex mutex_;
  std::vector<std::string> warnings_;
};

TEST_F(UninstalledSeam, AnswerNamesTheOperationAndTheMissingLibrary) {
  const auto result = not_installed_result(SeamLibrary::update_client, "show_update_with_result");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.key, "product_gui_runtime.library_not_installed");
  EXPECT_EQ(result.message, "show_update_with_result: the update client library was not installed by the program.");

  std::string error;
  EXPECT_FALSE(not_installed_failure(SeamLibrary::update_client, "launch_updater_and_close", &error));
  EXPECT_EQ(error, "launch_updater_and_close: the update client library was not installed by the program.");
  // A null error pointer is accepted: the answer is still false, the text just goes nowhere.
  EXPECT_FALSE(not_installed_failure(SeamLibrary::update_client, "evaluate_update_guard", nullptr));

  struct Case {
    SeamLibrary library;
    const char* message;
  };
  for (const Case& c : {Case{SeamLibrary::settings_dialogs,
                             "op: the settings dialogs library was not installed by the program."},
                        Case{SeamLibrary::linearization_ui,
                             "op: the linearization UI library was not installed by the program."},
                        Case{SeamLibrary::diagnostics, "op: the diagnostics library was not installed by the program."}}) {
    EXPECT_EQ(not_installed_message(c.library, "op"), c.message);
  }
}

TEST_F(UninstalledSeam, ListsFirstUseInOrderAndWarnsOncePerRun) {
  note_not_installed(SeamLibrary::diagnostics, "set_ui_state_snapshot");
  note_not_installed(SeamLibrary::linearization_ui, "run_linearization_wizard");
  // A repeat of the first call, which adds neither a list entry nor a warning.
  note_not_installed(SeamLibrary::diagnostics, "set_ui_state_snapshot");
  (void)not_installed_result(SeamLibrary::linearization_ui, "run_linearization_wizard");
  note_not_installed(SeamLibrary::update_client, "poll_startup_update_check");
  EXPECT_EQ(not_installed_operations(), (std::vector<std::string>{"set_ui_state_snapshot", "run_linearization_wizard",
                                                                  "poll_startup_update_check"}));

  const auto lines = warnings();
  // Five calls name three operations, the fourth through not_installed_result, so three warnings
  // are due.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find(
                "ProductGuiRuntime: set_ui_state_snapshot: the diagnostics library was not installed by the program."),
            std::string::npos);

  reset_not_installed_operations();
  EXPECT_TRUE(not_installed_operations().empty());
  note_not_installed(SeamLibrary::update_client, "poll_startup_update_check");  // a new run warns again
  // The reset empties the list of operations, not the lines this fixture caught: 3 from before
  // plus 1 new.
  EXPECT_EQ(warnings().size(), 4u);
  EXPECT_EQ(not_installed_operations(), std::vector<std::string>{"poll_startup_update_check"});
}

}  // namespace
