#pragma once

// Permission rules (a read-only file, a folder that cannot be listed) do not
// bind root, and CI runs as root. ZELVO_RUN_UNPRIVILEGED() at the start of a
// test runs that test again, when the process is root, in a child of this
// executable under a throw-away user (uid and gid 65534, no groups) and takes
// its verdict; in the child, or when not root, the test body runs as it is.

#include "support/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qor::test {

struct UnprivilegedRun {
  std::optional<int> exit_code;  // nullopt: still running at the time limit, then killed
  std::string output;            // standard output, then standard error
};

// Runs the program argv[0] (a path) with the rest of argv as uid and gid 65534
// without groups. Root only. The program, the libraries the loader finds for
// it outside the system's folders, and the suppressions files the sanitizers'
// options (inherited or in `env`) name are copied to a folder that user can
// reach, so the child depends on nothing in the tree it was built in.
UnprivilegedRun run_unprivileged(const std::vector<std::string>& argv, const EnvChanges& env,
                                 std::chrono::milliseconds limit);

struct UnprivilegedVerdict {
  bool passed = false;
  std::string output;
};

// Nullopt when the caller should run the test body itself.
std::optional<UnprivilegedVerdict> run_current_test_unprivileged();

}  // namespace qor::test

#define ZELVO_RUN_UNPRIVILEGED()                                                               \
  do {                                                                                         \
    if (const auto zelvo_unprivileged_ = ::qor::test::run_current_test_unprivileged()) {       \
      ASSERT_TRUE(zelvo_unprivileged_->passed) << "as uid 65534:\n" << zelvo_unprivileged_->output; \
      return;                                                                                  \
    }                                                                                          \
  } while (false)
