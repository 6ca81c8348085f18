// The main window's entry in a process without a QApplication: it answers 2,
// never builds the window, and destroys the callbacks it was given.
#include "gui/qtui/main_window/main_window.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>

namespace qor::qtui {
namespace {

TEST(NoApplication, TheMainWindowRunnerAnswersTwoAndDropsItsCallbacks) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  auto witness = std::make_shared<int>(0);
  MainWindowCallbacks callbacks;
  callbacks.snapshot = [witness] { return MainWindowSnapshot{}; };
  EXPECT_EQ(run_main_window(MainWindowSnapshot{}, std::move(callbacks)), 2);
  EXPECT_EQ(witness.use_count(), 1);
  EXPECT_FALSE(refresh_main_window_now());
  EXPECT_FALSE(append_main_window_log_line("no window"));
}

}  // namespace
}  // namespace qor::qtui
