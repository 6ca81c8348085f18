/*
 * Checks how report_failed and report_succeeded turn a command's outcome into runtime state and a
 * returned result. A failure posts a notice and sets the status text but leaves the message list
 * alone; a success adds its message there and posts no notice. A recording link, installed around
 * each test, counts the notifications.
 */
#include "gui/runtime/runtime_results.h"

#include "recording_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qor::gui::runtime;

class RuntimeResults : public ::testing::Test {
 protected:
  void SetUp() override { qor::qtui::install_main_window_link(link); }
  void TearDown() override { qor::qtui::remove_main_window_link(link.get()); }

  std::shared_ptr<qor::test::RecordingLink> link = std::make_shared<qor::test::RecordingLink>();
  ProductGuiRuntimeState state;
};

TEST_F(RuntimeResults, FailedPostsTheNoticeAndLeavesTheRing) {
  state.push_message("before");
  const auto result = report_failed(state, "m", "k");
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.key, "k");
  EXPECT_EQ(result.message, "m");
  EXPECT_TRUE(state.notice_pending);
  EXPECT_EQ(state.notice.code, "k");
  EXPECT_EQ(state.notice.title, "Runtime command unavailable");
  EXPECT_EQ(state.notice.message, "m");
  EXPECT_TRUE(state.notice.detail.empty());
  EXPECT_FALSE(state.notice.flag_a);
  EXPECT_TRUE(state.notice.flag_b);
  EXPECT_EQ(state.messages(), std::vector<std::string>{"before"});
  EXPECT_EQ(state.status_text(), "m");
  EXPECT_EQ(link->notified, 1);
}

TEST_F(RuntimeResults, SucceededWithAnEmptyMessageStillLogsALine) {
  // The old text is there to show that an empty message clears the status instead of being
  // skipped.
  state.set_status_text("old");
  const auto result = report_succeeded(state, "", "k");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.key, "k");
  EXPECT_TRUE(result.message.empty());
  EXPECT_TRUE(state.status_text().empty());
  EXPECT_EQ(state.messages(), std::vector<std::string>{""});
  EXPECT_FALSE(state.notice_pending);
  EXPECT_EQ(link->notified, 1);

  report_succeeded(state, "Done.", "k2");
  // The second report is appended, so the empty line from the first one stays ahead of "Done.".
  EXPECT_EQ(state.messages(), (std::vector<std::string>{"", "Done."}));
  EXPECT_EQ(state.status_text(), "Done.");
}

}  // namespace
