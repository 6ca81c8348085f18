#include "diagnostics/diagnostics_uploader.h"

#include "diagnostics_fixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qor::test {
namespace {

using nlohmann::json;

bool idle() {
  DiagnosticsUploaderState& s = diagnostics_uploader_state();
  std::lock_guard lock(s.mutex);
  return !s.running;
}

bool worker_owned() {
  DiagnosticsUploaderState& s = diagnostics_uploader_state();
  std::lock_guard lock(s.mutex);
  return s.worker.joinable();
}

// A job that runs until the test opens its gate.
class GatedJob {
 public:
  DiagnosticsUploadJob job() {
    return [this] {
      std::unique_lock lock(mutex_);
      ++started_;
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
    };
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  int started() {
    std::lock_guard lock(mutex_);
    return started_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int started_ = 0;
};

class DiagnosticsUploader : public DiagnosticsTest {};

TEST_F(DiagnosticsUploader, OneJobAtATimeAndAFinishedWorkerIsJoinedBeforeTheNext) {
  GatedJob first;
  std::atomic<int> others{0};
  schedule_diagnostics_upload(first.job());
  ASSERT_TRUE(wait_until([&] { return first.started() == 1; }));
  schedule_diagnostics_upload([&] { ++others; });  // dropped: a job runs
  schedule_diagnostics_upload({});                // empty: ignored
  first.open();
  ASSERT_TRUE(wait_until(idle));
  EXPECT_EQ(others.load(), 0);
  EXPECT_TRUE(worker_owned());  // finished but not yet joined

  schedule_diagnostics_upload([&] { ++others; });
  ASSERT_TRUE(wait_until([&] { return others.load() == 1; }));

  // A throwing job is logged and leaves the uploader idle.
  ASSERT_TRUE(wait_until(idle));
  LogCapture log;
  schedule_diagnostics_upload([] { throw std::runtime_error("boom"); });
  ASSERT_TRUE(wait_until(idle));
  EXPECT_TRUE(drain_diagnostics_uploader(0));
  EXPECT_TRUE(has_message(log, "Diagnostics upload worker callback failed: boom"));
}

TEST_F(DiagnosticsUploader, DrainOfAFinishedOrAbsentWorkerReturnsAtOnceWithoutALine) {
  EXPECT_TRUE(drain_diagnostics_uploader(15000));
  schedule_diagnostics_upload([] {});
  ASSERT_TRUE(wait_until(idle));
  LogCapture log;
  EXPECT_TRUE(drain_diagnostics_uploader(15000));
  EXPECT_FALSE(worker_owned());
  EXPECT_TRUE(log.messages().empty());
  stop_diagnostics_uploader();
}

ServedReply never_answer(const ServedRequest&) {
  ServedReply r;
  r.hang_before_headers = true;
  return r;
}

// The upload clock runs ten times faster than real time, so the 15000 ms of
// the stop, its 2000 ms of grace and the posts' own time-outs all shrink.
// Three files at two silent origins take longer than the stop waits.
TEST_F(DiagnosticsUploader, StopWithPostsThatNeverAnswerCancelsAndJoins) {
  start();
  LoopbackHttpsServer primary(loopback_pki().server, never_answer);
  LoopbackHttpsServer mirror(loopback_pki().server, never_answer);
  const net::UpdateTrust trust = trust_for({primary.origin(), mirror.origin("localhost")});
  const auto base = std::chrono::steady_clock::now();
  const net::MillisecondClock fast = [base] {
    return 10 * std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - base).count();
  };
  ScopedDiagnosticsUploadSeam seam({&trust, fast});
  DiagnosticsReportRequest request;
  request.kind = "hang";
  for (int i = 0; i < 3; ++i) {
    fs::path file;
    ASSERT_TRUE(write_diagnostics_report_file(build_diagnostics_report(request), file));
  }

  start_diagnostics_uploader();
  ASSERT_TRUE(wait_until([&] { return !primary.requests().empty(); }));
  LogCapture log;
  const std::int64_t before = fast();
  stop_diagnostics_uploader();
  const std::int64_t took = fast() - before;

  const std::string warn =
      "[diagnostics] Diagnostics uploader drain timed out after 15000 ms; requesting cancellation and joining the "
      "owned upload worker.";
  const std::string done = "[diagnostics] Diagnostics uploader cancellation completed; owned upload worker joined.";
  std::vector<LogCapture::Entry> lines;
  bool stopped_between = false;
  for (const auto& e : log.entries()) {
    if (e.message == warn || e.message == done) lines.push_back(e);
    stopped_between = stopped_between || e.message.find("Diagnostics upload cancelled before next origin: ") !=
                                             std::string::npos ||
                      e.message.find("Diagnostics uploader cancelled before next queued report.") != std::string::npos;
  }
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, LogLevel::warn);
  EXPECT_EQ(lines[0].message, warn);
  EXPECT_EQ(lines[1].level, LogLevel::info);
  EXPECT_EQ(lines[1].message, done);
  EXPECT_TRUE(stopped_between);
  EXPECT_FALSE(diagnostics_uploader_state().cancel_requested.load());
  EXPECT_FALSE(worker_owned());
  // The run stopped at a boundary: not every post was made, no file was lost.
  EXPECT_LT(primary.requests().size() + mirror.requests().size(), 6u);
  EXPECT_EQ(folder_names(pending_dir()).size(), 3u);
  // Stop's bound: its wait, the grace and one post's time-outs (4000 + 6000 +
  // 6000), plus one idle tick of the transport (a second of real time).
  EXPECT_GE(took, 15000);
  EXPECT_LE(took, 15000 + 2000 + 16000 + 10000);
}

}  // namespace
}  // namespace qor::test
