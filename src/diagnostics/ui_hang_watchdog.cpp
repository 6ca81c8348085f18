/*
 * Watches the age of a heartbeat from a background thread and writes a report when it grows too
 * old. Start, stop and the thread share one state object: the mutex covers the running flag and
 * the thread handle, while the heartbeat and the reported flag are atomics, so a refresh does not
 * wait for the watchdog mutex. Time comes from a replaceable clock, which the thread picks up once
 * when it begins.
 */
#include "diagnostics/ui_hang_watchdog.h"

#include "core/logger.h"
#include "core/signal_stack.h"
#include "core/support_redaction.h"
#include "diagnostics/diagnostics_queue.h"
#include "diagnostics/diagnostics_report.h"
#include "diagnostics/diagnostics_startup.h"

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

namespace qor {
namespace {

namespace fs = std::filesystem;

class SteadyWatchdogClock : public UiHangWatchdogClock {
 public:
  std::int64_t now_ms() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, std::int64_t interval_ms,
            const std::function<bool()>& stopping) override {
    wake.wait_for(lock, std::chrono::milliseconds(interval_ms), stopping);
  }
};

// Allocated once and never freed, so a thread still running during process exit does not meet a
// destroyed mutex; the clock pointer and the watchdog state are kept the same way.
std::mutex& clock_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::shared_ptr<UiHangWatchdogClock>& installed_clock() {
  static auto* c = new std::shared_ptr<UiHangWatchdogClock>(std::make_shared<SteadyWatchdogClock>());
  return *c;
}
// Returns a shared copy, so a caller's clock stays alive even if another one is installed
// meanwhile.
std::shared_ptr<UiHangWatchdogClock> current_clock() {
  std::lock_guard lock(clock_mutex());
  return installed_clock();
}

}  // namespace

UiHangWatchdogState& ui_hang_watchdog_state() {
  static auto* s = new UiHangWatchdogState;
  return *s;
}

void set_ui_hang_watchdog_clock(std::shared_ptr<UiHangWatchdogClock> clock) {
  std::lock_guard lock(clock_mutex());
  installed_clock() = clock ? std::move(clock) : std::make_shared<SteadyWatchdogClock>();
}

void refresh_ui_heartbeat() { ui_hang_watchdog_state().heartbeat.store(current_clock()->now_ms()); }

void start_ui_hang_watchdog() {
  UiHangWatchdogState& s = ui_hang_watchdog_state();
  try {
    std::lock_guard lock(s.mutex);
    if (s.running) return;
    // Starting counts as a heartbeat. With the initial 0 and a clock at 100000 ms, the first check
    // would otherwise see a stall of 100000 ms.
    s.heartbeat.store(current_clock()->now_ms());
    s.reported.store(false);
    s.running = true;
    try {
      s.thread = std::thread(&ui_hang_watchdog_thread);
    } catch (...) {
      // Without this reset a failed thread creation would leave running set, and later starts
      // would return at once.
      s.running = false;
      throw;
    }
  } catch (const std::exception& e) {
    log_diagnostics_exception("hang watchdog start", e);
  } catch (...) {
    log_diagnostics_nonstandard_exception("hang watchdog start");
  }
}

void stop_ui_hang_watchdog() {
  UiHangWatchdogState& s = ui_hang_watchdog_state();
  try {
    std::thread thread;
    {
      std::lock_guard lock(s.mutex);
      s.running = false;
      s.wake.notify_all();
      // The handle is taken under the lock but joined after it is released: the thread needs this
      // mutex to see that running is false, so joining with it held would deadlock.
      thread = std::move(s.thread);
    }
    if (thread.joinable()) {
      // A thread cannot join itself, so a stop called from the watchdog thread detaches it and
      // lets the loop end on its next check of running.
      if (thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
  } catch (const std::exception& e) {
    log_diagnostics_exception("hang watchdog stop", e);
  } catch (...) {
    log_diagnostics_nonstandard_exception("hang watchdog stop");
  }
}

void ui_hang_watchdog_thread() {
  ensure_alternate_signal_stack();
  UiHangWatchdogState& s = ui_hang_watchdog_state();
  const std::shared_ptr<UiHangWatchdogClock> clock = current_clock();
  while (true) {
    {
      std::unique_lock lock(s.mutex);
      if (!s.running) return;
      clock->wait(lock, s.wake, kUiHangWakeIntervalMs, [&s] { return !s.running; });
      if (!s.running) return;
    }
    const std::int64_t now = clock->now_ms();
    const std::int64_t beat = s.heartbeat.load();
    // A heartbeat stored after now was read can be the newer one: now 60000 and beat 60003 give 0,
    // not a negative age that would become huge as an unsigned number.
    const std::int64_t stalled = now > beat ? now - beat : 0;
    if (stalled < kUiHangThresholdMs) {
      s.reported.store(false);  // a fresh heartbeat re-arms the watchdog
    } else if (!s.reported.exchange(true)) {
      // With the last beat at 10000 ms, a check at 55000 finds 45000 and reports; at 60000 the
      // exchange returns true, so the same stall is not reported again.
      write_ui_hang_report(static_cast<std::uint64_t>(stalled));
    }
  }
}

void write_ui_hang_report(std::uint64_t stalled_ms) {
  const DiagnosticsState state = diagnostics_state();
  if (state.crash_dir.empty()) return;
  if (!create_and_check_directory(state.crash_dir)) return;
  try {
    const fs::path path = fs::path(state.crash_dir) / ("zelvo_gui_hang_" + local_timestamp_compact() + ".txt");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
      log_diagnostics_failure("hang report open", "stream open failed");
      return;
    }
    const std::string log_path = Logger::instance().current_log_path();
    out << "ZELVO hang report\n";
    out << "time_local=" << local_time_text() << '\n';
    out << "reason=UI heartbeat stalled\n";
    out << "stalled_ms=" << stalled_ms << '\n';
    out << "exe_path=" << redact_support_text(state.exe_path) << '\n';
    out << "install_dir=" << redact_support_text(state.install_dir) << '\n';
    out << "log_path=" << redact_support_text(log_path) << '\n';
    out << "\n=== recent log tail ===\n";
    for (const std::string& line : Logger::instance().recent_log_tail(4000)) out << redact_support_text(line) << '\n';
    out.flush();
    if (!out.good()) {
      log_diagnostics_failure("hang report write", "stream write failed");
      return;
    }
    // The text file is closed before the request naming its path is queued.
    out.close();

    DiagnosticsReportRequest request;
    request.kind = "hang";
    request.reason = "UI heartbeat stalled for " + std::to_string(stalled_ms) + " ms";
    request.report_path = path.string();
    request.log_path = log_path;
    request.details.emplace_back("stalled_ms", std::to_string(stalled_ms));
    append_ui_state_snapshot_to_details(request);
    queue_diagnostics_report(request);
  } catch (const std::exception& e) {
    log_diagnostics_exception("hang report write", e);
  } catch (...) {
    log_diagnostics_nonstandard_exception("hang report write");
  }
}

}  // namespace qor
