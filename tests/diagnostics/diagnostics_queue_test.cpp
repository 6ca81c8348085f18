/*
 * Queues reports over a private folder and checks the files that appear, the log lines about them
 * and whether an upload worker was started. The fixture starts diagnostics before each test and
 * trusts no origin, so an upload run has nowhere to send and the files stay to be counted. What
 * needs a process that has queued nothing yet is checked by running this same program again with a
 * single test selected. The later tests cover failures: the wording of their log lines, a folder
 * that cannot be created and a write that fails.
 */
#include "diagnostics/diagnostics_queue.h"

#include "diagnostics_fixture.h"
#include "platform/file_ops.h"
#include "support/child_process.h"

#include <cerrno>
#include <cstdlib>
#include <regex>

namespace qor::test {
namespace {

class DiagnosticsQueue : public DiagnosticsTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because it points the environment at the private folders that
    // start() is to use.
    DiagnosticsTest::SetUp();
    start();
  }
  static DiagnosticsReportRequest request(const std::string& kind) {
    DiagnosticsReportRequest r;
    r.kind = kind;
    r.reason = "test incident";
    return r;
  }
  static bool worker_owned() {
    DiagnosticsUploaderState& s = diagnostics_uploader_state();
    // A worker may be changing the state at this moment, so it is read under the uploader's mutex.
    // A thread that has finished but was not joined is still joinable, so the answer stays true
    // even when the run ended at once.
    std::lock_guard lock(s.mutex);
    return s.worker.joinable() || s.running;
  }
  // Uploads go nowhere: no trusted origin, so a run ends at once.
  net::UpdateTrust no_origins_ = [] {
    net::UpdateTrust t = net::builtin_update_trust();
    t.trusted_origins.clear();
    return t;
  }();
  // The seam holds the address of no_origins_, so it is declared after it and destroyed before it;
  // TearDown drains the worker before either goes away.
  ScopedDiagnosticsUploadSeam seam_{{&no_origins_, {}}};
};

// Sequence numbers start at 0 in each process and nothing is queued before
// start-up; both need a fresh process, so the test runs itself as a child.
TEST(DiagnosticsQueueFreshProcess, ChildQueuesBeforeAndAfterStartUp) {
  const char* config = std::getenv("ZELVO_DIAGNOSTICS_FRESH_CHILD");
  // The variable is set only by the parent test below, so in an ordinary run this test is skipped.
  if (config == nullptr) GTEST_SKIP() << "runs as the child of FirstFileOfAProcess";
  // The test main gave this process a configuration root of its own; the
  // parent names the one to use.
  ScopedEnv env;
  env.set("ZELVO_CONFIG_HOME", std::string(config));
  net::UpdateTrust empty = net::builtin_update_trust();
  empty.trusted_origins.clear();
  ScopedDiagnosticsUploadSeam seam({&empty, {}});
  LogCapture log;
  DiagnosticsReportRequest r;
  r.kind = "hang";
  queue_diagnostics_report(r);  // before start-up: a silent no-op
  EXPECT_TRUE(log.messages().empty());
  init_diagnostics({"ZELVO GUI", "zelvo_gui"});
  queue_diagnostics_report(r);
  // No fixture does this here: the worker has to end before the seam and the trust record go out
  // of scope.
  drain_diagnostics_uploader(60000);
}

TEST_F(DiagnosticsQueue, FirstFileOfAProcess) {
  const fs::path config = root_ / "child_config";
  // /proc/self/exe is the running test program, and the filter selects only the child test in it.
  ChildProcess child({"/proc/self/exe", "--gtest_filter=DiagnosticsQueueFreshProcess.*"},
                     {{"ZELVO_DIAGNOSTICS_FRESH_CHILD", config.string()}});
  // A skipped child would exit with 0 as well, so it is the file count below that proves the child
  // did its work.
  ASSERT_EQ(child.wait_exit(std::chrono::seconds(60)), 0) << child.out() << child.err();
  const fs::path pending = config / "ZELVO" / "crashes" / "pending_reports";
  const std::vector<std::string> names = folder_names(pending);
  ASSERT_EQ(names.size(), 1u);
  // A single file numbered 0 shows that the call before start-up neither wrote a report nor used
  // up a sequence number.
  EXPECT_TRUE(std::regex_match(names[0], std::regex("^zelvo_hang_[0-9]{8}_[0-9]{6}_0\\.json$"))) << names[0];
  const std::string text = read_whole_file((pending / names[0]).string());
  EXPECT_EQ(text.substr(0, 5), "{\n  \"");
  EXPECT_EQ(text.back(), '}');
  EXPECT_EQ(read_json(pending / names[0])["upload_contract"]["result"], "queued");
}

TEST_F(DiagnosticsQueue, KindTokenNamesTheFileAndTheDocumentKeepsTheKind) {
  queue_diagnostics_report(request("a/b \xC3\xA9"));
  queue_diagnostics_report(request("a/b \xC3\xA9"));
  queue_diagnostics_report(request(""));
  const std::vector<std::string> names = folder_names(pending_dir());
  ASSERT_EQ(names.size(), 3u);
  // The slash, the space and the two bytes of the last letter each become an underscore, giving
  // a_b___; the fourth underscore separates the kind from the date.
  const std::regex pattern("^zelvo_a_b____[0-9]{8}_[0-9]{6}_([0-9]+)\\.json$");
  std::smatch first, second;
  ASSERT_TRUE(std::regex_match(names[0], first, pattern)) << names[0];
  ASSERT_TRUE(std::regex_match(names[1], second, pattern)) << names[1];
  // Names sort as text ("10" before "9"), so compare the two numbers as such.
  const unsigned long long a = std::stoull(first[1]);
  const unsigned long long b = std::stoull(second[1]);
  // Earlier tests in the same process may have used up numbers, so only the step of one between
  // the two is checked.
  EXPECT_EQ(std::max(a, b), std::min(a, b) + 1);
  EXPECT_EQ(read_json(pending_dir() / names[0])["kind"], "a/b \xC3\xA9");
  // An empty kind is named unknown before the token is made, since the token function alone turns
  // an empty string into diagnostics, as the table below shows.
  EXPECT_EQ(names[2].rfind("zelvo_unknown_", 0), 0u);

  const struct {
    std::string in, out;
  } tokens[] = {{"", "diagnostics"}, {"a/b \xC3\xA9", "a_b___"}, {"tcp_print.diag-1", "tcp_print.diag-1"}};
  for (const auto& t : tokens) EXPECT_EQ(sanitize_diagnostics_token(t.in), t.out);
}

TEST_F(DiagnosticsQueue, OnlyExactlyCrashSkipsTheUploadRun) {
  LogCapture log;
  queue_diagnostics_report(request("crash"));
  EXPECT_EQ(folder_names(pending_dir()).size(), 1u);
  EXPECT_FALSE(has_message(log, "Diagnostics report queued: "));
  EXPECT_FALSE(worker_owned());

  // The capital letter makes this an ordinary kind, so it is announced and starts a worker. The
  // count of 2 includes the crash report queued above.
  queue_diagnostics_report(request("Crash"));
  EXPECT_EQ(folder_names(pending_dir()).size(), 2u);
  EXPECT_TRUE(has_message(log, "[diagnostics] Diagnostics report queued: " + pending_dir().string() + "/zelvo_Crash_"));
  EXPECT_TRUE(worker_owned());
}

TEST_F(DiagnosticsQueue, FailureLinesAreRedactedAndCut) {
  LogCapture log;
  log_diagnostics_failure("enqueue report", std::string(600, 'x'));
  log_diagnostics_failure("enqueue report", "");
  log_diagnostics_failure("read text prefix", "cannot read op@example.com");
  log_diagnostics_nonstandard_exception("upload worker start");
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].level, LogLevel::warn);
  // The detail is cut to 512 of its 600 characters and the dots are added after that, which makes
  // 515.
  EXPECT_EQ(entries[0].message, "[diagnostics] Diagnostics enqueue report failed: " + std::string(512, 'x') + "...");
  // With no detail to show, the colon is left out as well.
  EXPECT_EQ(entries[1].message, "[diagnostics] Diagnostics enqueue report failed");
  EXPECT_EQ(entries[2].message.find("op@example.com"), std::string::npos);
  EXPECT_EQ(entries[3].message, "[diagnostics] Diagnostics upload worker start failed: non-standard exception");
}

TEST_F(DiagnosticsQueue, UncreatablePendingFolderIsLoggedPerReport) {
  fs::create_directories(crash_dir());
  // A regular file in the folder's place makes its creation fail even for root, which permissions
  // would not stop.
  write_text_file(pending_dir().string(), "a file where the folder belongs");
  LogCapture log;
  queue_diagnostics_report(request("hang"));
  queue_diagnostics_report(request("hang"));
  int failures = 0;
  // Each matching line adds 1; a total of 2 shows that the second failure is logged again and not
  // held back as a repeat.
  for (const auto& m : log.messages()) failures += m.find("Diagnostics manifest queue directory create failed: ") != std::string::npos;
  EXPECT_EQ(failures, 2);
  EXPECT_FALSE(has_message(log, "Diagnostics report queued: "));
}

// A failed write must not leave a partial report that is never sent and
// never pruned: the report goes through a temporary file and one rename.
TEST_F(DiagnosticsQueue, FailedWriteLeavesNoPartialFile) {
  fs::path written;
  {
    // The injected operation returns EIO only inside this block; the same request succeeds after
    // it, so a failed write does not hinder the next one.
    ScopedFileOpsSeam fail({[](const std::string&, const std::string&) { return EIO; }, {}});
    LogCapture log;
    EXPECT_FALSE(write_diagnostics_report_file(build_diagnostics_report(request("hang")), written));
    EXPECT_TRUE(has_message(log, "Diagnostics manifest file write failed: stream write failed"));
  }
  // The path is filled in only on success, so after a failure it names no file.
  EXPECT_TRUE(written.empty());
  EXPECT_TRUE(folder_names(pending_dir()).empty());
  EXPECT_TRUE(write_diagnostics_report_file(build_diagnostics_report(request("hang")), written));
  EXPECT_EQ(folder_names(pending_dir()), (std::vector<std::string>{written.filename().string()}));
}

}  // namespace
}  // namespace qor::test
