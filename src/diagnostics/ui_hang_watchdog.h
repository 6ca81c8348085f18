#pragma once

// The UI hang watchdog: a thread that wakes every 5 seconds and, when the UI
// thread's heartbeat is 45000 ms old or older, writes one hang report for
// that stall ("zelvo_gui_hang_<stamp>.txt" and a queued "hang" report with
// the last published UI state). The heartbeat and the reported flag are
// atomics; the watchdog mutex is held only for the wait and the start/stop
// bookkeeping, never while a report is written.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qor {

inline constexpr std::int64_t kUiHangThresholdMs = 45000;
inline constexpr std::int64_t kUiHangWakeIntervalMs = 5000;

struct UiHangWatchdogState {
  std::mutex mutex;               // guards running, thread and the wait
  std::condition_variable wake;   // notified by stop
  std::thread thread;
  bool running = false;
  std::atomic<bool> reported{false};
  std::atomic<std::int64_t> heartbeat{0};  // steady-clock milliseconds
};

UiHangWatchdogState& ui_hang_watchdog_state();

// The watchdog's time: the steady clock and a condition-variable wait by
// default; tests install their own to step through a stall.
class UiHangWatchdogClock {
 public:
  virtual ~UiHangWatchdogClock() = default;
  virtual std::int64_t now_ms() = 0;
  // Waits until `interval_ms` have passed or `stopping()` holds. `lock` holds
  // the watchdog mutex; stop notifies `wake`.
  virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, std::int64_t interval_ms,
                    const std::function<bool()>& stopping) = 0;
};

// Installs `clock` for the next start (nullptr: the steady clock). Not while
// a watchdog runs.
void set_ui_hang_watchdog_clock(std::shared_ptr<UiHangWatchdogClock> clock);

// A second start while running changes nothing. Never throws ("hang watchdog
// start" is logged).
void start_ui_hang_watchdog();
// Ends the wait at once and joins the thread; without a start does nothing.
void stop_ui_hang_watchdog();
// The thread body.
void ui_hang_watchdog_thread();
// Stores the current time as the UI thread's heartbeat; for the event loop.
void refresh_ui_heartbeat();

// Writes the hang text and queues the "hang" report (which schedules an
// upload). Never throws.
void write_ui_hang_report(std::uint64_t stalled_ms);

}  // namespace qor
