#include "support/temp_dir.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// A tree cloned under a home only its owner may enter: the user the cases
// re-run as can reach neither the program nor the library beside it.
TEST(UnprivilegedRun, RunsAProgramFromAFolderThatUserCannotEnter) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change user";
  const fs::path home = make_temp_dir("home");
  ::chmod(home.c_str(), 0700);
  const fs::path bin = home / "zelvo" / "build" / "bin";
  fs::create_directories(bin);
  const fs::path probe_dir = ZELVO_UNPRIVILEGED_PROBE_DIR;
  for (const char* name : {"unprivileged_probe", "libunprivileged_probe_greeting.so"}) {
    fs::copy_file(probe_dir / name, bin / name);
  }
  const UnprivilegedRun run = run_unprivileged({(bin / "unprivileged_probe").string()}, {}, std::chrono::seconds(30));
  ASSERT_EQ(run.exit_code, 0) << run.output;
  const std::string greeting = "uid 65534 gid 65534: greeting from the library beside the program\n";
  ASSERT_EQ(run.output.substr(0, greeting.size()), greeting) << run.output;
  // It ran from a copy of its own, which is gone again; the tree is untouched.
  const fs::path ran_as(run.output.substr(greeting.size(), run.output.size() - greeting.size() - 1));
  EXPECT_EQ(ran_as.filename(), "unprivileged_probe");
  EXPECT_FALSE(fs::exists(ran_as.parent_path())) << ran_as;
  EXPECT_TRUE(fs::exists(bin / "unprivileged_probe"));
}

}  // namespace
}  // namespace qor::test
