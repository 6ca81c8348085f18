#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/text_file.h"
#include "support/unprivileged.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// The probe and its library in a tree cloned under a home only its owner
// may enter; the tree's root.
fs::path tree_under_private_home() {
  const fs::path home = make_temp_dir("home");
  ::chmod(home.c_str(), 0700);
  const fs::path bin = home / "zelvo" / "build" / "bin";
  fs::create_directories(bin);
  const fs::path probe_dir = ZELVO_UNPRIVILEGED_PROBE_DIR;
  for (const char* name : {"unprivileged_probe", "libunprivileged_probe_greeting.so"}) {
    fs::copy_file(probe_dir / name, bin / name);
  }
  return home / "zelvo";
}

// A tree cloned under a home only its owner may enter: the user the cases
// re-run as can reach neither the program nor the library beside it.
TEST(UnprivilegedRun, RunsAProgramFromAFolderThatUserCannotEnter) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change user";
  const fs::path bin = tree_under_private_home() / "build" / "bin";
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

// The sanitizer options a test run carries name suppressions files in that
// tree; a sanitized child that cannot read them ends before its main (the
// thread sanitizer: "failed to read suppressions file"). The child reads
// them, whether inherited or set for it, and its other options stay.
TEST(UnprivilegedRun, TheSanitizersSuppressionsInThatTreeReachTheChild) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to change user";
  const fs::path tree = tree_under_private_home();
  write_text(tree / "tests" / "tsan.supp", "race:probe_tsan_entry\n");
  write_text(tree / "tests" / "lsan.supp", "leak:probe_lsan_entry\n");
  const std::string tsan = "halt_on_error=1:suppressions=" + (tree / "tests" / "tsan.supp").string() + ":verbosity=0";
  const std::string lsan = "suppressions=" + (tree / "tests" / "lsan.supp").string();
  const ScopedEnv inherited("LSAN_OPTIONS", lsan.c_str());
  const UnprivilegedRun run = run_unprivileged(
      {(tree / "build" / "bin" / "unprivileged_probe").string(), "TSAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"},
      {{"TSAN_OPTIONS", tsan}, {"UBSAN_OPTIONS", "print_stacktrace=1"}}, std::chrono::seconds(30));
  ASSERT_EQ(run.exit_code, 0) << run.output;
  struct Expected {
    const char* variable;
    std::string first_line;
    std::vector<std::string> kept;
  };
  for (const Expected& e : {Expected{"TSAN_OPTIONS", "race:probe_tsan_entry", {"halt_on_error=1:", ":verbosity=0:"}},
                            Expected{"LSAN_OPTIONS", "leak:probe_lsan_entry", {}},
                            Expected{"UBSAN_OPTIONS", "unreadable", {"=print_stacktrace=1:"}}}) {
    SCOPED_TRACE(e.variable);
    const std::size_t at = run.output.find(std::string(e.variable) + "=");
    ASSERT_NE(at, std::string::npos) << run.output;
    const std::string line = run.output.substr(at, run.output.find('\n', at) - at);
    EXPECT_EQ(line.substr(line.rfind(": ") + 2), e.first_line) << line;
    EXPECT_EQ(line.find(tree.string()), std::string::npos) << "names the tree the child cannot enter: " << line;
    for (const auto& part : e.kept) EXPECT_NE(line.find(part), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace qor::test
