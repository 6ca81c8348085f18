#pragma once

// The UI responsiveness probe: the RIP performance dialog runs an autotune
// over a stand-in backend that only waits, while a heartbeat timer on the UI
// thread counts its ticks. The dialog must keep its event loop turning, lock
// its run and OK buttons and offer cancel during the run, and pass the
// backend's status and log messages on. A measurement only: nothing is tuned
// or saved.

#include "rip/stream/rip_autotune.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

namespace qor::qtui {
class PerformanceQtDialog;
}

namespace qor::app_gui {

// What the stand-in backend counts and flags. The dialog's worker thread
// writes it while the UI thread reads it, hence the atomics.
struct FakeAutotuneBackendState {
  std::int32_t delay_ms = 350;
  std::atomic<std::int32_t> runner_calls{0};
  std::atomic<std::int32_t> status_callbacks{0};
  std::atomic<std::int32_t> log_callbacks{0};
  std::atomic<std::int32_t> cancel_queries{0};
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  // With `hold_until_released`, the work goes on past `delay_ms` until
  // `released` is set (at most `max_hold_ms`), so an observer that must see
  // the run under way does so however slowly its own thread is scheduled.
  bool hold_until_released = false;
  std::int32_t max_hold_ms = 4000;
  std::atomic<bool> released{false};
};

// The autotune runner's work with the benchmark left out: one status and one
// log message, then `state.delay_ms` of monotonic time during which the
// cancel query is asked every 10 ms (its answer does not end the wait early),
// held on while the state asks for it, then success with the request's settings marked as the probe's.
RipPerformanceAutotuneResult fake_delayed_autotune_runner(FakeAutotuneBackendState& state,
                                                          const RipPerformanceAutotuneRequest& request,
                                                          const RipPerformanceAutotuneCallbacks& callbacks);

// The probe's clock values and limits; the mode runs with the defaults.
struct AutotuneResponsivenessTiming {
  std::int32_t fake_delay_ms = 350;
  std::int32_t heartbeat_interval_ms = 25;
  std::int32_t poll_interval_ms = 20;
  std::int32_t timeout_ms = 5000;
  std::int32_t min_heartbeat_ticks = 3;
  std::int32_t max_heartbeat_gap_ms = 500;
};

// What one run recorded; milliseconds count from the start of the measurement.
struct AutotuneResponsivenessMeasurement {
  bool accepted = false;
  bool completed = false;
  bool timed_out = false;
  std::int64_t elapsed_ms = 0;
  std::int64_t completed_ms = -1;
  std::int64_t heartbeat_count = 0;
  std::int64_t first_heartbeat_ms = -1;
  std::int64_t last_heartbeat_ms = -1;
  std::int64_t max_heartbeat_gap_ms = 0;
  std::int32_t runner_calls = 0;
  std::int32_t status_callbacks = 0;
  std::int32_t log_callbacks = 0;
  std::int32_t cancel_queries = 0;
  bool controls_sampled_during_worker = false;
  bool run_button_disabled = false;
  bool ok_button_disabled = false;
  bool cancel_button_enabled = false;
};

// The verdict over the recorded values; the cancel queries are not judged.
bool autotune_responsiveness_ok(const AutotuneResponsivenessMeasurement& measured,
                                const AutotuneResponsivenessTiming& timing = {});

// Clicks the dialog's run button when it still exists.
void autotune_probe_start_click(qtui::PerformanceQtDialog& dialog);

// The run of the mode by default; the probe's own tests shorten the guard or
// click differently to put a fault into the dialog.
struct AutotuneResponsivenessProbeSetup {
  AutotuneResponsivenessTiming timing;
  std::function<void(qtui::PerformanceQtDialog&)> start_click = autotune_probe_start_click;
};

// The sub-report (compact JSON); needs the QApplication for its checks.
std::string ProbePerformanceAutotuneResponsivenessJson(const AutotuneResponsivenessProbeSetup& setup = {});

// The mode's report around the sub-report, which `autotune_report` makes
// (empty: ProbePerformanceAutotuneResponsivenessJson with its defaults).
std::string probe_qt_ui_responsiveness(const std::function<std::string()>& autotune_report = {});

}  // namespace qor::app_gui
