#pragma once

// Print files checked as the printer would take them: by the validator that
// the build puts beside the test programs (the test target depends on it).

#include "support/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

namespace qor::test {

inline void expect_valid_print_file(const std::string& path) {
  const std::filesystem::path validator =
      std::filesystem::read_symlink("/proc/self/exe").parent_path() / "zelvo_validate_print_file";
  const ToolResult check = run_tool({validator.string(), path}, {}, std::chrono::seconds(30));
  EXPECT_EQ(check.exit_code, 0) << path << "\n" << check.out << check.err;
}

}  // namespace qor::test
