/*
 * Runs the wait for a main program's end, and the lookup of a process's executable path, against
 * real processes. The return value tells an end from a timeout, the error text must be set on a
 * timeout alone, and a counter shows whether the pump callback ran.
 */
#include "apps/updater/internal/updater_wait.h"

#include "support/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

namespace qor::updater {
namespace {

using namespace std::chrono_literals;

TEST(UpdaterWait, EndedRunningAndUnknownProcesses) {
  std::string error;
  EXPECT_TRUE(wait_for_main_program_exit(0, 10, &error));
  EXPECT_TRUE(wait_for_main_program_exit(0x7ffffff0u, 10, &error));  // no such process
  EXPECT_TRUE(error.empty());

  test::ChildProcess running({"/bin/sleep", "30"}, {});
  EXPECT_FALSE(wait_for_main_program_exit(static_cast<std::uint32_t>(running.pid()), 50, &error));
  EXPECT_EQ(error, "Timed out waiting for main process to exit.");

  test::ChildProcess quick({"/bin/true"}, {});
  ASSERT_TRUE(quick.wait_exit(10s).has_value());
  // The timeout above left its text in error; cleared here, it must still be empty after both
  // waits below.
  error.clear();
  EXPECT_TRUE(wait_for_main_program_exit(static_cast<std::uint32_t>(quick.pid()), 10000, &error));

  // Ended but not yet reaped: the pidfd itself reports the end.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int pumped = 0;
  const WaitPump pump{-1, [&] { ++pumped; }};
  EXPECT_TRUE(wait_for_main_program_exit(static_cast<std::uint32_t>(child), 10000, &error, &pump));
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(pumped, 0);
  // The child is reaped last, so the wait above meets a process that has ended but still holds its
  // pid.
  int status = 0;
  ::waitpid(child, &status, 0);
}

TEST(UpdaterWait, ImagePathOfARunningProcess) {
  std::string path;
  ASSERT_TRUE(query_process_image_path(static_cast<std::uint32_t>(::getpid()), path));
  EXPECT_EQ(path, std::filesystem::read_symlink("/proc/self/exe").string());
  EXPECT_FALSE(query_process_image_path(0x7ffffff0u, path));
}

}  // namespace
}  // namespace qor::updater
