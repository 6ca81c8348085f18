#include "diagnostics/ui_hang_watchdog.h"
#include "diagnostics/ui_state_snapshot.h"

#include "diagnostics_fixture.h"

#include <chrono>
#include <regex>

namespace qor::test {
namespace {

using nlohmann::json;

// Waits for `done` for at most `limit`, re-checking every millisecond.
template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock lock(m);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    cv.wait_for(lock, std::chrono::milliseconds(1));
  }
  return true;
}

// A clock the test steps: each granted step ends one wait and moves time on
// by the wait's interval.
class SteppedClock : public UiHangWatchdogClock {
 public:
  std::int64_t now_ms() override { return now_.load(); }
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, std::int64_t interval_ms,
            const std::function<bool()>& stopping) override {
    ++waits_;
    while (!stopping()) {
      int granted = steps_.load();
      if (granted > 0 && steps_.compare_exchange_strong(granted, granted - 1)) {
        now_ += interval_ms;
        return;
      }
      wake.wait_for(lock, std::chrono::milliseconds(2));
    }
  }
  // Grants `n` wake-ups and waits until the watchdog is back in its wait
  // after the last of them (its report, if any, written).
  void step(int n) {
    // Until the thread has reached its first wait, a count taken now would
    // be one short and the step would return before its last wake-up ran.
    ASSERT_TRUE(wait_until([&] { return waits_.load() >= 1; }));
    const int target = waits_.load() + n;
    steps_ += n;
    ASSERT_TRUE(wait_until([&] { return waits_.load() >= target; }));
  }

 private:
  std::atomic<std::int64_t> now_{1000000};
  std::atomic<int> steps_{0};
  std::atomic<int> waits_{0};
};

class UiHangWatchdog : public DiagnosticsTest {
 protected:
  void SetUp() override {
    DiagnosticsTest::SetUp();
    clock_ = std::make_shared<SteppedClock>();
    set_ui_hang_watchdog_clock(clock_);
    clear_ui_state_snapshot();
  }
  void TearDown() override {
    stop_ui_hang_watchdog();
    set_ui_hang_watchdog_clock(nullptr);
    clear_ui_state_snapshot();
    DiagnosticsTest::TearDown();
  }
  std::vector<std::string> hang_files() const {
    std::vector<std::string> out;
    for (const std::string& n : folder_names(crash_dir())) {
      if (n.rfind("zelvo_gui_hang_", 0) == 0) out.push_back(n);
    }
    return out;
  }
  // The queued hang reports: the ".json" files only. The upload worker
  // rewrites a report through a temporary file beside it whose name starts
  // the same, and it may be there at the moment the folder is read.
  std::vector<std::string> hang_reports() const {
    std::vector<std::string> out;
    for (const std::string& n : folder_names(pending_dir())) {
      if (n.rfind("zelvo_hang_", 0) == 0 && n.ends_with(".json")) out.push_back(n);
    }
    return out;
  }
  std::shared_ptr<SteppedClock> clock_;
};

TEST_F(UiHangWatchdog, FrozenHeartbeatGivesOneReportAndAResumedThenFrozenOneASecond) {
  start();
  const net::UpdateTrust trust = trust_for({"https://127.0.0.1:1"});
  ScopedDiagnosticsUploadSeam seam({&trust, nullptr});
  UiStatePairs published;
  for (int i = 0; i < 100; ++i) published.emplace_back("key" + std::to_string(i), "value" + std::to_string(i));
  set_ui_state_snapshot(published);
  LogCapture log;
  start_ui_hang_watchdog();
  start_ui_hang_watchdog();  // no second thread

  // A heartbeat refreshed within the threshold never reports.
  for (int i = 0; i < 20; ++i) {
    clock_->step(1);
    refresh_ui_heartbeat();
  }
  EXPECT_TRUE(hang_files().empty());

  clock_->step(9);  // 45000 ms without a heartbeat
  ASSERT_EQ(hang_files().size(), 1u);
  clock_->step(10);  // the stall goes on: no second report
  EXPECT_EQ(hang_files().size(), 1u);

  const std::string text = read_whole_file((crash_dir() / hang_files()[0]).string());
  EXPECT_TRUE(std::regex_search(text, std::regex("^ZELVO hang report\ntime_local=[^\n]+\nreason=UI heartbeat stalled\n"
                                                 "stalled_ms=(4[5-9][0-9]{3}|50000)\nexe_path=")))
      << text.substr(0, 500);
  EXPECT_NE(text.find("\n\n=== recent log tail ===\n"), std::string::npos);

  ASSERT_EQ(hang_reports().size(), 1u);
  const json details = read_json(pending_dir() / hang_reports()[0])["details"];
  // The document keeps the details as a sorted object: the stall and the
  // first 80 published pairs, nothing beyond.
  ASSERT_TRUE(details.is_object()) << details.dump();
  EXPECT_EQ(details.size(), 81u);
  EXPECT_TRUE(details.contains("stalled_ms"));
  EXPECT_EQ(details.value("key79", ""), "value79");
  EXPECT_FALSE(details.contains("key80"));

  // Resume, then freeze again: a second report (its text may share the first
  // one's stamp and replace it, so count the queued reports).
  refresh_ui_heartbeat();
  clock_->step(1);
  clock_->step(9);
  int queued = 0;
  for (const std::string& m : log.messages()) {
    if (m.find("Diagnostics report queued: ") != std::string::npos && m.find("zelvo_hang_") != std::string::npos) ++queued;
  }
  EXPECT_EQ(queued, 2);

  stop_ui_hang_watchdog();
  stop_ui_hang_watchdog();  // without a running watchdog: nothing
  // The queued reports start an upload worker that reads `trust` through the
  // seam: it must end before both leave this scope.
  EXPECT_TRUE(drain_diagnostics_uploader(60000));
}

TEST_F(UiHangWatchdog, HangDetailsStartWithTheStallThenThePublishedPairs) {
  start();
  UiStatePairs published;
  for (int i = 0; i < 100; ++i) published.emplace_back("key" + std::to_string(i), "value" + std::to_string(i));
  set_ui_state_snapshot(published);
  DiagnosticsReportRequest request;
  request.details.emplace_back("stalled_ms", "45000");
  append_ui_state_snapshot_to_details(request);
  ASSERT_EQ(request.details.size(), 81u);
  EXPECT_EQ(request.details[0].first, "stalled_ms");
  for (int i = 0; i < 80; ++i) EXPECT_EQ(request.details[i + 1], published[i]) << i;
}

TEST_F(UiHangWatchdog, PublishedPairsAreSanitisedCutAndClearedByTeardown) {
  struct Case {
    std::string key;
    std::string value;
    std::string stored_key;
    std::string stored_value;
  };
  const std::string long_value(300, 'v');
  const Case cases[] = {
      {"", "x", "diagnostics", "x"},
      {"main window/tab name", "y", "main_window_tab_name", "y"},
      {"ok.key-1", long_value, "ok.key-1", std::string(256, 'v') + "..."},
      {"exact", std::string(256, 'w'), "exact", std::string(256, 'w')},
  };
  UiStatePairs pairs;
  for (const Case& c : cases) pairs.emplace_back(c.key, c.value);
  set_ui_state_snapshot(pairs);
  const UiStatePairs stored = ui_state_snapshot_pairs();
  ASSERT_EQ(stored.size(), std::size(cases));
  for (std::size_t i = 0; i < stored.size(); ++i) {
    EXPECT_EQ(stored[i].first, cases[i].stored_key);
    EXPECT_EQ(stored[i].second, cases[i].stored_value) << cases[i].stored_key;
  }
  clear_ui_state_snapshot();
  EXPECT_TRUE(ui_state_snapshot_pairs().empty());
}

TEST_F(UiHangWatchdog, StopEndsTheWaitAtOnceOnTheSteadyClock) {
  set_ui_hang_watchdog_clock(nullptr);
  start();
  start_ui_hang_watchdog();
  // Nothing steps time here: stop must end the wait through its notification
  // (a wait that ran out would still end, so the run's time limit guards this).
  stop_ui_hang_watchdog();
  EXPECT_TRUE(hang_files().empty());
}

}  // namespace
}  // namespace qor::test
