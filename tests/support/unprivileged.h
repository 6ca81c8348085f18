#pragma once

// Permission rules (a read-only file, a folder that cannot be listed) do not
// bind root, and CI runs as root. ZELVO_RUN_UNPRIVILEGED() at the start of a
// test runs that test again, when the process is root, in a child of this
// executable under a throw-away user (uid and gid 65534, no groups) and takes
// its verdict; in the child, or when not root, the test body runs as it is.

#include "support/child_process.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace qor::test {

struct UnprivilegedRun {
  bool passed = false;
  std::string output;
};

// Nullopt when the caller should run the test body itself.
inline std::optional<UnprivilegedRun> run_current_test_unprivileged() {
  if (::geteuid() != 0) return std::nullopt;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  // The child makes its own temporary root; the parent's is private to root.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  ChildProcess child({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self, "--gtest_filter=" + name},
                     {{"HOME", "/tmp"}, {"TMPDIR", std::nullopt}, {"ZELVO_CONFIG_HOME", std::nullopt},
                      {"ZELVO_CACHE_HOME", std::nullopt}, {"ZELVO_LOG_HOME", std::nullopt}});
  UnprivilegedRun run;
  const std::optional<int> code = child.wait_exit(std::chrono::seconds(120));
  run.output = child.out() + child.err();
  // A child that skipped (a test it cannot run as that user) proves nothing.
  run.passed = code.has_value() && *code == 0 && run.output.find("[  PASSED  ] 1 test") != std::string::npos;
  return run;
}

}  // namespace qor::test

#define ZELVO_RUN_UNPRIVILEGED()                                                               \
  do {                                                                                         \
    if (const auto zelvo_unprivileged_ = ::qor::test::run_current_test_unprivileged()) {       \
      ASSERT_TRUE(zelvo_unprivileged_->passed) << "as uid 65534:\n" << zelvo_unprivileged_->output; \
      return;                                                                                  \
    }                                                                                          \
  } while (false)
