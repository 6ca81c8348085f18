#include "diagnostics/crash_recovery.h"

#include "crash_child_run.h"

#include <signal.h>

namespace qor::test {
namespace {

class CrashUnderHeldLogger : public DiagnosticsTest {};

// The child crashes while another of its threads is blocked inside the
// logger with its file lock held: the text phase cannot finish, the alarm
// ends the process, and the .dmp written first is left as an orphan that the
// next start of the uploader reports.
TEST_F(CrashUnderHeldLogger, AlarmEndsTheChildAndTheNextStartRecoversItsDump) {
  const fs::path held = root_ / "held";
  fs::create_directories(held);
  // The child crashes only once its logging thread is seen blocked in the
  // log file's write (exit code 5 when it never got there); the crash
  // report's alarm then ends it after 10 s.
  const CrashChildResult r = run_crash_child(root_, {"logger_held", held.string()}, std::chrono::seconds(90));
  ASSERT_TRUE(r.exit_code.has_value()) << "the child did not end within 90 s";
  ASSERT_NE(*r.exit_code, 5) << "the logging thread never blocked inside the logger";
  EXPECT_EQ(*r.exit_code, 128 + SIGALRM) << r.err;

  const std::vector<std::string> dumps = crash_files(crash_dir(), ".dmp");
  ASSERT_EQ(dumps.size(), 1u);
  EXPECT_TRUE(crash_files(crash_dir(), ".txt").empty());

  start();
  const net::UpdateTrust trust = trust_for({"https://127.0.0.1:1"});
  ScopedDiagnosticsUploadSeam seam({&trust, nullptr});
  LogCapture log;
  start_diagnostics_uploader();
  fs::path txt = crash_dir() / dumps[0];
  txt.replace_extension(".txt");
  const std::string text = read_whole_file(txt.string());
  EXPECT_EQ(text.rfind("ZELVO recovered crash report\n", 0), 0u);
  EXPECT_TRUE(has_message(log, "Diagnostics recovered orphan crash dump: "));
  bool recovered = false;
  for (const std::string& name : folder_names(pending_dir())) {
    recovered = recovered || read_whole_file((pending_dir() / name).string()).find("\"recovered_orphan_dump\": \"true\"") !=
                                 std::string::npos;
  }
  EXPECT_TRUE(recovered);
}

}  // namespace
}  // namespace qor::test
