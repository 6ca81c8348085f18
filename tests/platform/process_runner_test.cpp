/*
 * Checks the platform feature registry and, at length, the runner that starts a child process,
 * waits for it and reports how it ended. The tests start real programs such as sh, sleep and head.
 * A run can end by exit, time limit, cancel or a failed wait, and each has its own mix of ok,
 * error, exit_code and flags in ProcessRunResult. The wait function can be passed to the
 * constructor, which is how the failed wait is produced.
 */
#include "platform/platform_features.h"
#include "platform/process_runner.h"

#include "support/scoped_current_path.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace qor {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

TEST(PlatformFeatures, RegistryLookup) {
  const auto rows = platform_feature_registry();
  ASSERT_EQ(rows.size(), 14u);
  EXPECT_EQ(rows.front().key, 2);
  EXPECT_EQ(rows.back().id, "windows_public_payload_signing_not_current_gate");
  EXPECT_TRUE(platform_feature_available(11));
  EXPECT_FALSE(platform_feature_available(9));
  EXPECT_FALSE(platform_feature_available(14));
  // Written out by hand because the message is checked as well as the type; ADD_FAILURE catches
  // the case where the call simply returns.
  try {
    platform_feature_available(99);
    ADD_FAILURE() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Platform feature is missing from registry");
  }
}

TEST(ProcessRunner, QuotingForTheDisplayedCommandLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"C:\\dir with space\\", "\"C:\\dir with space\\\\\""},
      {"C:\\no\\spaces\\", "C:\\no\\spaces\\"},
      {"line\nbreak", "line\nbreak"},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b c", "\"a\\\\\\\"b c\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quote_argument(in), out) << in;
  ProcessRunRequest req;
  req.executable = "/usr/bin/my tool";
  req.arguments = {"-x", "two words", ""};
  EXPECT_EQ(build_command_line(req), "\"/usr/bin/my tool\" -x \"two words\" \"\"");
}

TEST(ProcessRunner, RefusesBeforeStarting) {
  ProcessRunRequest req;
  req.arguments = {"a b"};
  ProcessRunResult r = ProcessRunner().run(req);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "Process executable path is empty.");
  // The command line is filled in even though nothing was started, so a refusal can still be
  // logged with what was asked.
  EXPECT_EQ(r.command_line, "\"\" \"a b\"");

  req.executable = "true";
  req.cancel_requested = [] { return true; };
  r = ProcessRunner().run(req);
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.error, "Process cancelled.");
  // Cancelled before the start, so there was no process to end and the exit code stays 0; a cancel
  // during the run gives 1223.
  EXPECT_EQ(r.exit_code, 0u);

  req.cancel_requested = nullptr;
  req.executable = "/no/such/program";
  r = ProcessRunner().run(req);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "CreateProcessW failed.");
}

TEST(ProcessRunner, ExitCodesAndCapturedOutput) {
  ProcessRunRequest req;
  req.executable = "sh";
  req.arguments = {"-c", "echo out; echo err >&2; exit 3"};
  req.capture_output = true;
  req.max_output_bytes = 1 << 20;
  ProcessRunResult r = ProcessRunner().run(req);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.exit_code, 3u);
  // A nonzero exit makes ok false but leaves error empty. The error text is for failures of the
  // runner itself, so callers must check both.
  EXPECT_TRUE(r.error.empty());
  EXPECT_FALSE(r.timed_out);
  // Both output streams of the child are collected in one text, in the order they were written.
  EXPECT_EQ(r.output, "out\nerr\n");

  req.arguments = {"-c", "pwd"};
  req.working_directory = test::make_temp_dir("run").string();
  r = ProcessRunner().run(req);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.output, fs::canonical(req.working_directory).string() + "\n");

  // Without capture and without cancel, one plain wait.
  ProcessRunRequest plain;
  plain.executable = "sh";
  plain.arguments = {"-c", "exit 0"};
  r = ProcessRunner().run(plain);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.output.empty());
}

// A program named relative to our folder is found there, also when it is to
// start in a folder of its own.
TEST(ProcessRunner, ARelativeProgramStartsInItsOwnFolder) {
  const fs::path dir = test::make_temp_dir("relative");
  fs::create_directories(dir / "tool");
  {
    // The inner scope closes the script before it is run; Linux refuses to execute a file that is
    // still open for writing.
    std::ofstream script(dir / "tool" / "where.sh");
    script << "#!/bin/sh\npwd\n";
  }
  fs::permissions(dir / "tool" / "where.sh", fs::perms::owner_all);
  const test::ScopedCurrentPath here(dir);
  ProcessRunRequest req;
  req.executable = "tool/where.sh";
  // If the program were looked up after the change of folder, it would be sought at
  // tool/tool/where.sh and not found.
  req.working_directory = "tool";
  req.capture_output = true;
  req.max_output_bytes = 4096;
  const ProcessRunResult r = ProcessRunner().run(req);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.output, fs::canonical(dir / "tool").string() + "\n");
}

TEST(ProcessRunner, ChildGetsOnlyTheStandardDescriptors) {
  // Suppose this is descriptor 3: if the child inherited it, the listing would open its own as 4
  // and print one line more.
  const int fd = ::open("/dev/null", O_RDONLY);  // not close-on-exec on purpose
  ASSERT_GE(fd, 3);
  ProcessRunRequest req;
  req.executable = "sh";
  req.arguments = {"-c", "ls /proc/self/fd"};
  req.capture_output = true;
  req.max_output_bytes = 4096;
  const ProcessRunResult r = ProcessRunner().run(req);
  ::close(fd);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.output, "0\n1\n2\n3\n");  // 3 is the listing's own descriptor
}

TEST(ProcessRunner, ArgumentsArriveLiterally) {
  const fs::path dir = test::make_temp_dir("run");
  // In a shell the semicolon and the $(...) below would each create a file. printf must print them
  // unchanged, and neither file may appear.
  const std::string evil = "; touch " + (dir / "x").string();
  ProcessRunRequest req;
  req.executable = "printf";
  req.arguments = {"%s|%s", evil, "$(touch " + (dir / "y").string() + ")"};
  req.capture_output = true;
  req.max_output_bytes = 4096;
  const ProcessRunResult r = ProcessRunner().run(req);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.output, evil + "|$(touch " + (dir / "y").string() + ")");
  EXPECT_FALSE(fs::exists(dir / "x"));
  EXPECT_FALSE(fs::exists(dir / "y"));
}

TEST(ProcessRunner, OutputCapAndAFloodDoesNotStall) {
  ProcessRunRequest req;
  req.executable = "head";
  // 100 million bytes against a cap of 1000. The runner has to keep draining the pipe after the
  // cap is reached, or head would block on a full pipe until the 60 seconds run out.
  req.arguments = {"-c", "100000000", "/dev/zero"};
  req.capture_output = true;
  req.max_output_bytes = 1000;
  req.timeout_seconds = 60;
  ProcessRunResult r = ProcessRunner().run(req);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.output.size(), 1000u);
  EXPECT_TRUE(r.output_truncated);

  // A cap of 0 keeps nothing at all, and that is not reported as truncation.
  req.max_output_bytes = 0;
  req.arguments = {"-c", "100000", "/dev/zero"};
  r = ProcessRunner().run(req);
  EXPECT_TRUE(r.ok);
  EXPECT_TRUE(r.output.empty());
  EXPECT_FALSE(r.output_truncated);
}

TEST(ProcessRunner, TimeLimitEndsTheProgram) {
  // Run with and without capture, so that the limit is shown to hold whether or not there is
  // output to read.
  for (const bool capture : {true, false}) {
    ProcessRunRequest req;
    req.executable = "sleep";
    req.arguments = {"5"};
    req.timeout_seconds = 1;
    req.capture_output = capture;
    req.max_output_bytes = 100;
    const ProcessRunResult r = ProcessRunner().run(req);
    EXPECT_TRUE(r.timed_out) << capture;
    EXPECT_EQ(r.exit_code, 124u);
    EXPECT_FALSE(r.ok);
    // Running out of time shows in timed_out and exit code 124, not in the error text; a cancel
    // does set a text.
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_GE(r.elapsed_ms, 1000u);
    EXPECT_LT(r.elapsed_ms, 4000u);  // far from the five seconds of the program
  }
}

TEST(ProcessRunner, TimeLimitsThatMeanNone) {
  // In milliseconds 4294967 seconds is 4294967000, the last whole second that fits in 32 bits, and
  // 4294967295 seconds no longer fits. Neither these nor 0 may cut a program short.
  for (const std::uint32_t t : {0u, 4294967u, 4294967295u}) {
    ProcessRunRequest req;
    req.executable = "sh";
    req.arguments = {"-c", "exit 0"};
    req.timeout_seconds = t;
    EXPECT_TRUE(ProcessRunner().run(req).ok) << t;
  }
}

TEST(ProcessRunner, CancelEndsTheProgram) {
  ProcessRunRequest req;
  req.executable = "sleep";
  req.arguments = {"5"};
  const auto start = Clock::now();
  // Turns true 200 ms after the start, so the runner must ask again while the program runs and not
  // just once before it.
  req.cancel_requested = [&] { return Clock::now() - start >= std::chrono::milliseconds(200); };
  const ProcessRunResult r = ProcessRunner().run(req);
  const auto took = Clock::now() - start;
  EXPECT_TRUE(r.cancelled);
  EXPECT_EQ(r.exit_code, 1223u);
  EXPECT_EQ(r.error, "Process cancelled.");
  EXPECT_FALSE(r.ok);
  EXPECT_LT(took, std::chrono::milliseconds(2000));  // not the program's five seconds
}

TEST(ProcessRunner, FailedWaitKillsTheChildBeforeReturning) {
  const fs::path dir = test::make_temp_dir("run");
  const fs::path pid_file = dir / "pid";
  ProcessRunner runner([&](pollfd* fds, nfds_t n, int ms) {
    // Waits normally until the child has written its pid, then fails. The size is checked too,
    // because the shell creates the file before it writes to it.
    if (!fs::exists(pid_file) || fs::file_size(pid_file) == 0) return ::poll(fds, n, ms);
    errno = ENOMEM;
    return -1;
  });
  ProcessRunRequest req;
  req.executable = "sh";
  // exec replaces the shell with sleep under the same pid, so the number in the file is that of
  // the runner's own child.
  req.arguments = {"-c", "echo $$ > '" + pid_file.string() + "'; exec sleep 30"};
  req.capture_output = true;
  const auto start = Clock::now();
  const ProcessRunResult r = runner.run(req);
  // Well short of the 30 seconds of sleep: the runner must end the child, not wait for it to
  // finish.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "WaitForSingleObject failed.");
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  // Signal 0 sends nothing and only asks whether the pid exists. A zombie would still answer, so
  // ESRCH shows that the child was reaped as well as killed.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace qor
