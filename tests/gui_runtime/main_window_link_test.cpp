/*
 * Exercises the installed link through which threads notify, refresh or close the main window.
 * That link is state shared by these tests, so each test that installs one removes it again, and
 * the first relies on none being installed.
 */
#include "gui/runtime/main_window_link.h"

#include "recording_link.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace qor::qtui;

using qor::test::RecordingLink;

TEST(MainWindowLink, WithoutAWindowNothingHappens) {
  EXPECT_NO_THROW(notify_main_window_changed());
  EXPECT_FALSE(request_main_window_refresh(75));
  EXPECT_FALSE(close_main_window());
}

TEST(MainWindowLink, CallsReachTheInstalledLinkWithTheDelayClamped) {
  auto link = std::make_shared<RecordingLink>();
  install_main_window_link(link);
  notify_main_window_changed();
  EXPECT_TRUE(request_main_window_refresh(0));
  EXPECT_TRUE(request_main_window_refresh(5000));
  EXPECT_TRUE(request_main_window_refresh(-7));
  EXPECT_TRUE(request_main_window_refresh(75));
  EXPECT_TRUE(close_main_window());
  EXPECT_EQ(link->notified, 1);
  // Delays are held to 1 through 1000: 0 and -7 become 1, 5000 becomes 1000, and 75 passes
  // unchanged.
  EXPECT_EQ(link->delays, (std::vector<int>{1, 1000, 1, 75}));
  EXPECT_EQ(link->closed, 1);

  // Only the installed link can be removed: a stale window leaves a newer one.
  auto newer = std::make_shared<RecordingLink>();
  install_main_window_link(newer);
  remove_main_window_link(link.get());
  EXPECT_TRUE(close_main_window());
  EXPECT_EQ(newer->closed, 1);
  remove_main_window_link(newer.get());
  EXPECT_FALSE(close_main_window());
  // Only the local pointer is left, so removal dropped the stored reference.
  EXPECT_EQ(newer.use_count(), 1);
}

TEST(MainWindowLink, SafeFromManyThreadsWhileTheWindowComesAndGoes) {
  auto link = std::make_shared<RecordingLink>();
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([] {
      for (int i = 0; i < 500; ++i) {
        notify_main_window_changed();
        request_main_window_refresh(i);
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    install_main_window_link(link);
    remove_main_window_link(link.get());
  }
  // The join comes before delays is read, so no caller can still be adding to it; destroying a
  // joinable std::thread would also end the program.
  for (auto& caller : callers) caller.join();
  for (int delay : link->delays) {
    EXPECT_GE(delay, 1);
    EXPECT_LE(delay, 1000);
  }
  EXPECT_FALSE(close_main_window());
}

}  // namespace
