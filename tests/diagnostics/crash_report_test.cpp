/*
 * Runs the crash child once for each way of dying and checks what it left on disk. The child gets
 * the fixture's folders through its environment, so this process starts no diagnostics of its own
 * and only reads files. The exit code tells which signal ended the child; the .txt, the .dmp and
 * the pending JSON report are then checked for content and for belonging together. A normal run is
 * the control that must leave no crash files.
 */
#include "diagnostics/crash_report.h"

#include "crash_child_run.h"

#include <signal.h>

#include <regex>

namespace qor::test {
namespace {

using nlohmann::json;

class CrashReport : public DiagnosticsTest {
 protected:
  // A wrong count is recorded with EXPECT, since ASSERT cannot be used in a function that returns
  // a value; the empty name then avoids calling front() on an empty list.
  std::string only_file(const std::string& suffix) {
    const std::vector<std::string> names = crash_files(crash_dir(), suffix);
    EXPECT_EQ(names.size(), 1u) << suffix;
    return names.empty() ? std::string() : names.front();
  }
};

TEST_F(CrashReport, NullWriteLeavesTextDumpAndPendingReportAndEndsBySegv) {
  const CrashChildResult r = run_crash_child(root_, {"null"});
  ASSERT_EQ(r.exit_code, 128 + SIGSEGV) << r.out << r.err;

  const std::string txt_name = only_file(".txt");
  const std::string dmp_name = only_file(".dmp");
  const std::regex name_rule("zelvo_gui_crash_([0-9]{8}_[0-9]{6})\\.txt");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(txt_name, m, name_rule)) << txt_name;
  // The stamp from the .txt name is required in the .dmp name too, so that swapping the extension
  // leads from one file to the other.
  const std::string stamp = m[1];
  EXPECT_EQ(dmp_name, "zelvo_gui_crash_" + stamp + ".dmp");

  const std::string text = read_whole_file((crash_dir() / txt_name).string());
  EXPECT_EQ(text.find(root_.string()), std::string::npos) << "the private folder appears unredacted";
  const std::vector<std::string> lines = split_lines(text);
  const std::vector<std::string> keys = {"time_local", "app_name",     "version",      "build_id",       "channel",
                                         "platform",   "arch",         "pid",          "thread_id",      "exe_path",
                                         "install_dir", "log_path",    "dump_path",    "dump_written",   "reason",
                                         "exception_code", "exception_flags", "exception_address", "exception_module"};
  // This keeps the indexing below in range: the 19 keys reach up to lines[19], and the check asks
  // for at least 22 lines.
  ASSERT_GT(lines.size(), keys.size() + 2);
  EXPECT_EQ(lines[0], "ZELVO crash report");
  // Searching backwards from position 0 can match only at the start of the line, so this checks
  // both the key names and their order.
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(lines[i + 1].rfind(keys[i] + "=", 0), 0u) << lines[i + 1];
  // 0xB is 11, the number of SIGSEGV on Linux, which the dump states again as signal=11.
  for (const char* line : {"app_name=ZELVO GUI", "platform=linux", "dump_written=true",
                           "reason=Unhandled signal SIGSEGV", "exception_code=0xB"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
  EXPECT_NE(text.find("\n\n=== recent log tail ===\n"), std::string::npos);
  EXPECT_NE(text.find("crash child running mode null"), std::string::npos);

  const std::string dump = read_whole_file((crash_dir() / dmp_name).string());
  EXPECT_EQ(dump.rfind("ZELVO linux crash context v1\n", 0), 0u);
  EXPECT_NE(dump.find("\nsignal=11 SIGSEGV\n"), std::string::npos);
  // The child writes through a null pointer, so the address that faulted is 0.
  EXPECT_NE(dump.find("\nfault_address=0x0\n"), std::string::npos);
  EXPECT_NE(dump.find("\nexecutable_build_id="), std::string::npos);
  EXPECT_NE(dump.find("\n=== executable mappings ===\n"), std::string::npos);
  // At least one stack frame has to lie in the child program itself, given as its path plus an
  // offset.
  const std::regex frame_rule(std::string("frame\\.[0-9]+=0x[0-9a-f]+ ") + crash_child_path() + "\\+0x[0-9a-f]+");
  EXPECT_TRUE(std::regex_search(dump, frame_rule)) << dump.substr(0, 2000);
  EXPECT_LE(dump.size(), 256u * 1024u);

  // The pending report is a "crash" and was not announced as queued.
  const std::vector<std::string> pending = folder_names(pending_dir());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_TRUE(std::regex_match(pending[0], std::regex("zelvo_crash_[0-9]{8}_[0-9]{6}_0\\.json"))) << pending[0];
  const json report = read_json(pending_dir() / pending[0]);
  EXPECT_EQ(report["kind"], "crash");
  // at(0) throws when the log folder is empty, so a missing log fails the test instead of letting
  // the search below pass on nothing.
  const std::string log = read_whole_file((root_ / "logs" / folder_names(root_ / "logs").at(0)).string());
  EXPECT_EQ(log.find("Diagnostics report queued: "), std::string::npos);
}

// exception_lines is true where the report comes from the signal itself: then the text has its
// exception_ fields and the dump a signal= line. The std::terminate cases also end by SIGABRT, so
// the exit code alone could not tell them from a plain abort.
struct TerminateCase {
  const char* mode;
  int exit_code;
  const char* reason;
  bool exception_lines;
};

TEST_F(CrashReport, EachWayOfDyingGivesOneReportWithItsReason) {
  const TerminateCase cases[] = {
      {"terminate_std", 128 + SIGABRT, "reason=std::terminate: boom", false},
      {"terminate_other", 128 + SIGABRT, "reason=std::terminate: unknown non-std exception", false},
      {"abort", 128 + SIGABRT, "reason=Unhandled signal SIGABRT", true},
      {"overflow_thread", 128 + SIGSEGV, "reason=Unhandled signal SIGSEGV", true},
  };
  // Each case runs in a lambda because a failed ASSERT returns from the function around it; this
  // way it ends one case and the others still run.
  for (const TerminateCase& c : cases) [&] {
    SCOPED_TRACE(c.mode);
    std::error_code ec;
    // Files of the previous case would break the single-file checks and the pending count of 1, so
    // the per-user folder is removed before each run.
    fs::remove_all(user_root(), ec);
    const CrashChildResult r = run_crash_child(root_, {c.mode});
    ASSERT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    const std::string txt = only_file(".txt");
    const std::string dmp = only_file(".dmp");
    const std::string text = read_whole_file((crash_dir() / txt).string());
    // The newlines on both sides make this match the whole line, so text added after the reason
    // would fail.
    EXPECT_NE(text.find("\n" + std::string(c.reason) + "\n"), std::string::npos) << text.substr(0, 1500);
    EXPECT_EQ(text.find("\nexception_") != std::string::npos, c.exception_lines);
    // The terminate handler's abort() writes no second report over the first.
    const std::string dump = read_whole_file((crash_dir() / dmp).string());
    EXPECT_EQ(dump.find("\nsignal=") != std::string::npos, c.exception_lines);
    EXPECT_EQ(folder_names(pending_dir()).size(), 1u);
  }();
}

TEST_F(CrashReport, NormalRunLeavesNoCrashFiles) {
  const CrashChildResult r = run_crash_child(root_, {"normal"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_TRUE(crash_files(crash_dir(), ".txt").empty());
  EXPECT_TRUE(crash_files(crash_dir(), ".dmp").empty());
}

}  // namespace
}  // namespace qor::test
