/*
 * Runs the hot folder service on temporary folders and checks what its worker reports through
 * status() and the callbacks. watching() makes settings for quick scans, make_service() wires the
 * callbacks to an Inbox, and old_file() puts a source in place. The worker runs beside the test,
 * so the tests lock the Inbox and poll with wait_until. Each Inbox is declared before its service,
 * because the callbacks hold references to it.
 */
#include "hotfolder/hotfolder_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "support/hotfolder_fixtures.h"
#include "support/temp_dir.h"

namespace qor {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// What the four callbacks received, in the order they were called.
struct Inbox {
  // Guards the vectors while the worker runs. It is not recursive, so count_events() and
  // ready_count() must not be called with it held.
  std::mutex mutex;
  std::vector<std::string> order;  // "log", "event", "ready", "missing"
  std::vector<HotFolderEvent> events;
  std::vector<HotFolderReadyFile> ready;
  std::vector<HotFolderMissingSource> missing;

  // Counts messages that start with prefix: rfind(prefix, 0) tries position 0 only.
  std::size_t count_events(const std::string& prefix) {
    std::lock_guard<std::mutex> lock(mutex);
    std::size_t n = 0;
    for (const auto& e : events) n += e.message.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  std::size_t ready_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return ready.size();
  }
};

// A settle time of 0 lets a file become ready on the pass after the one that finds it.
HotFolderSettings watching(const fs::path& folder, int interval = 1) {
  HotFolderSettings s;
  s.enabled = true;
  s.folder_path = folder.string();
  s.scan_interval_seconds = interval;
  s.settle_seconds = 0;
  return s;
}

std::unique_ptr<HotFolderService> make_service(const HotFolderSettings& s, Inbox& inbox,
                                               std::optional<HotFolderScanProbes> probes = std::nullopt,
                                               HotFolderEventCallback on_event = {}) {
  // Takes and releases the lock itself, so a callback must call it before locking; locking first
  // would deadlock. The name therefore lands in order before the record lands in its vector, and a
  // test that waits for the record can rely on the name being there.
  auto push = [&inbox](const char* what) {
    std::lock_guard<std::mutex> lock(inbox.mutex);
    inbox.order.push_back(what);
  };
  if (!on_event) {
    on_event = [&inbox, push](const HotFolderEvent& e) {
      push("event");
      std::lock_guard<std::mutex> lock(inbox.mutex);
      inbox.events.push_back(e);
    };
  }
  // Starts from an empty journal, so no source counts as processed until a test marks it.
  return make_hotfolder_service(
      s, HotFolderProcessedJournal{}, [push](const std::string&) { push("log"); }, std::move(on_event),
      [&inbox, push](const HotFolderReadyFile& f) {
        push("ready");
        std::lock_guard<std::mutex> lock(inbox.mutex);
        inbox.ready.push_back(f);
      },
      [&inbox, push](const HotFolderMissingSource& m) {
        push("missing");
        std::lock_guard<std::mutex> lock(inbox.mutex);
        inbox.missing.push_back(m);
      },
      std::move(probes));
}

std::string old_file(const fs::path& folder, const std::string& name, const std::string& bytes) {
  const std::string path = (folder / name).string();
  test::write_text_file(path, bytes);
  test::set_file_mtime(path, 1'600'000'000);
  return path;
}

TEST(HotFolderService, ScanNowStartsAPassAndTwoRequestsGiveOneExtraPass) {
  const auto folder = test::make_temp_dir("svc");
  // The clock probe is asked once per pass: the second pass waits on a gate
  // so the test can send two requests while it runs.
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool open = false;
  std::atomic<int> clock_calls{0};
  HotFolderScanProbes probes;
  probes.clock = [&] {
    // Only call 2 blocks: pass 1 goes through at once, and pass 3 makes the count 3 and does not
    // wait.
    if (++clock_calls == 2) {
      std::unique_lock<std::mutex> lock(gate_mutex);
      gate.wait(lock, [&] { return open; });
    }
    return std::int64_t{1'700'000'000};
  };
  Inbox inbox;
  // The 60 second interval keeps timed passes out of the way, so passes 2 and 3 come from the
  // requests.
  auto service = make_service(watching(folder, 60), inbox, probes);
  service->start();
  ASSERT_TRUE(test::wait_until([&] { return service->status().scan_pass_count == 1; }));
  EXPECT_TRUE(service->status().running);

  service->request_scan_now();
  // Waits until pass 2 is inside the probe; requests sent earlier could merge with the one that
  // started it.
  ASSERT_TRUE(test::wait_until([&] { return clock_calls.load() == 2; }));
  // Both arrive during pass 2 and leave one pending pass: 1 + 1 + 1 = 3, not 4.
  service->request_scan_now();
  service->request_scan_now();
  {
    std::lock_guard<std::mutex> lock(gate_mutex);
    open = true;
  }
  gate.notify_all();
  ASSERT_TRUE(test::wait_until([&] { return service->status().scan_pass_count == 3; }));
  // A pending request would start a pass within one 100 ms step.
  EXPECT_FALSE(test::wait_until([&] { return service->status().scan_pass_count > 3; }, milliseconds(600)));
  service->stop();
  EXPECT_FALSE(service->status().running);
}

TEST(HotFolderService, CallbacksRunInOrderOutsideTheLockAndStopStartForgets) {
  const auto folder = test::make_temp_dir("svc");
  const std::string path = old_file(folder, "a.png", "png");
  Inbox inbox;
  // Filled in after make_service returns and before start(), because the event callback follows it
  // as soon as a pass finds a file.
  HotFolderService* self = nullptr;
  std::atomic<int> status_calls{0};
  auto service = make_service(watching(folder), inbox, std::nullopt, [&](const HotFolderEvent& e) {
    (void)self->status();  // would deadlock if the lock were held
    ++status_calls;
    std::lock_guard<std::mutex> lock(inbox.mutex);
    inbox.order.push_back("event");
    inbox.events.push_back(e);
  });
  self = service.get();
  service->start();
  ASSERT_TRUE(test::wait_until([&] { return inbox.ready_count() == 1; }));
  EXPECT_GE(status_calls.load(), 1);

  fs::remove(path);
  ASSERT_TRUE(test::wait_until([&] {
    std::lock_guard<std::mutex> lock(inbox.mutex);
    return inbox.missing.size() == 1;
  }));
  {
    std::lock_guard<std::mutex> lock(inbox.mutex);
    EXPECT_EQ(inbox.missing[0].path, path);
    // Pass 1: detected (log, event); pass 2: the ready file; pass 3: the missing source.
    const std::vector<std::string> want = {"log", "event", "ready", "missing"};
    EXPECT_EQ(inbox.order, want);
  }

  // The count includes a.png from above, so b.png makes it 2. After the restart only b.png is
  // still on disk, and it brings the count to 3.
  old_file(folder, "b.png", "png");
  ASSERT_TRUE(test::wait_until([&] { return inbox.count_events("Hot Folder detected new file: ") == 2; }));
  service->stop();
  service->start();  // a new worker: the scan memory is gone
  ASSERT_TRUE(test::wait_until([&] { return inbox.count_events("Hot Folder detected new file: ") == 3; }));
  service->start();  // running: nothing happens
  service->stop();
}

TEST(HotFolderService, MissingFolderIsReportedUntilItReturns) {
  const auto parent = test::make_temp_dir("svc");
  // The folder is not created yet, so the first pass must find it absent.
  const fs::path folder = parent / "later";
  Inbox inbox;
  auto service = make_service(watching(folder), inbox);
  EXPECT_TRUE(service->status().path_available);  // before the first pass
  service->start();
  ASSERT_TRUE(test::wait_until([&] { return !service->status().path_available; }));
  EXPECT_EQ(service->status().last_warning_or_error, "[WARN] Hot Folder path is not available: " + folder.string());
  EXPECT_EQ(service->status().counters[counter_index(HotFolderCounterKind::path_unavailable_events)], 1u);
  // No request or restart follows: a timed pass has to notice the folder by itself and clear the
  // warning.
  fs::create_directories(folder);
  ASSERT_TRUE(test::wait_until([&] { return service->status().path_available; }));
  EXPECT_EQ(service->status().last_warning_or_error, "");
  EXPECT_EQ(inbox.count_events("Hot Folder path is available again: "), 1u);
  service->stop();
}

TEST(HotFolderService, PauseResumeAndSettingsChanges) {
  const auto folder = test::make_temp_dir("svc");
  Inbox inbox;
  auto service = make_service(watching(folder), inbox);
  service->pause();  // not running: nothing
  EXPECT_FALSE(service->status().paused);
  service->start();
  // Paused right after a pass, while the worker waits out its interval.
  ASSERT_TRUE(test::wait_until([&] { return service->status().scan_pass_count == 1; }));
  service->pause();
  EXPECT_TRUE(service->status().paused);
  const auto passes = service->status().scan_pass_count;
  old_file(folder, "a.png", "x");
  service->request_scan_now();  // kept for later, not consumed by the pause
  EXPECT_FALSE(test::wait_until([&] { return inbox.count_events("Hot Folder detected") > 0; }, milliseconds(400)));
  EXPECT_LE(service->status().scan_pass_count, passes + 1);  // at most the pass under way
  service->resume();
  EXPECT_FALSE(service->status().paused);
  ASSERT_TRUE(test::wait_until([&] { return inbox.count_events("Hot Folder detected") == 1; }));

  const auto other = test::make_temp_dir("svc2");
  HotFolderSettings moved = watching(other);
  service->update_settings(moved);
  EXPECT_EQ(service->status().watched_path, other.string());
  old_file(other, "z.png", "x");
  service->request_scan_now();
  // The folder is part of the prefix, so the earlier a.png event from the first folder is not
  // counted.
  ASSERT_TRUE(test::wait_until([&] { return inbox.count_events("Hot Folder detected new file: " + other.string()) == 1; }));
  service->stop();
  service->resume();  // stopped: nothing
  EXPECT_FALSE(service->status().running);
}

TEST(HotFolderService, CountersAndResets) {
  Inbox inbox;
  auto service = make_service(watching(test::make_temp_dir("svc")), inbox);
  // Indexes 0 to 10 exist; 11 and -1 must be ignored. The sum proves it: 5 + 2 = 7, while a stray
  // write of either 7 would raise it.
  service->add_counter(1, 5);
  service->add_counter(10, 2);
  service->add_counter(11, 7);
  service->add_counter(-1, 7);
  service->add_counter(3, 0);
  auto st = service->status();
  EXPECT_EQ(st.counters[1], 5u);
  EXPECT_EQ(st.counters[10], 2u);
  std::uint64_t sum = 0;
  for (auto c : st.counters) sum += c;
  EXPECT_EQ(sum, 7u);
  service->reset_counters();
  for (auto c : service->status().counters) EXPECT_EQ(c, 0u);

  service->start();
  ASSERT_TRUE(test::wait_until([&] { return service->status().scan_pass_count >= 1; }));
  service->stop();
  // Added after stop(), when no pass can change the numbers any more. reset_perf_stats() clears
  // the pass figures but keeps this 1; reset_runtime_diagnostics() clears it too.
  service->add_counter(0, 1);
  service->reset_perf_stats();
  st = service->status();
  EXPECT_EQ(st.scan_pass_count, 0u);
  EXPECT_EQ(st.last_scan_unix_seconds, 0);
  EXPECT_EQ(st.avg_scan_duration_ms, 0.0);
  EXPECT_EQ(st.counters[0], 1u);
  service->reset_runtime_diagnostics();
  EXPECT_EQ(service->status().counters[0], 0u);
}

TEST(HotFolderService, MarkedSourcesAreSkippedAndSaved) {
  const auto folder = test::make_temp_dir("svc");
  old_file(folder, "a.png", "png");
  Inbox inbox;
  auto service = make_service(watching(folder), inbox);
  service->start();
  ASSERT_TRUE(test::wait_until([&] { return inbox.ready_count() == 1; }));
  service->stop();
  std::string error;
  // The worker is stopped, so ready[0] is read without the lock. Marking also writes the state
  // file, which load_hotfolder_state() reads back below.
  ASSERT_TRUE(service->mark_processed(inbox.ready[0], &error)) << error;
  EXPECT_EQ(service->status().processed_entries_count, 1u);
  EXPECT_EQ(load_hotfolder_state().size(), 1u);
  ASSERT_EQ(service->processed_entries().size(), 1u);

  service->start();  // memory forgotten, but the journal knows the version
  // Waiting for two more passes leaves at least one that began after this read, even if a pass was
  // under way.
  const auto passes = service->status().scan_pass_count;
  ASSERT_TRUE(test::wait_until([&] { return service->status().scan_pass_count >= passes + 2; }));
  // Still the 1 from the first run; without the journal entry the restart would report the file
  // again, making 2.
  EXPECT_EQ(inbox.count_events("Hot Folder detected new file: "), 1u);
  service->stop();

  ASSERT_TRUE(service->clear_processed_journal(&error)) << error;
  EXPECT_EQ(service->status().processed_entries_count, 0u);
  EXPECT_TRUE(load_hotfolder_state().empty());
}

}  // namespace
}  // namespace qor
