/*
 * Opens the performance dialog over a fake autotune backend and measures whether the UI thread
 * keeps running meanwhile. Inside the dialog's modal loop a zero-delay shot starts the run, a
 * heartbeat timer records tick gaps, and a poll timer samples the buttons, releases the backend
 * and finally accepts the dialog. The backend's atomics are the link between worker and UI thread;
 * the measurement itself is written on the UI thread. A guard timer rejects the dialog if the run
 * does not complete. The outer report then embeds the sub-report as parsed JSON and takes over its
 * ok value.
 */
#include "apps/gui/probes/ui_responsiveness_probe.h"

#include "core/text_encoding.h"
#include "gui/common/application_style.h"
#include "gui/qtui/dialogs/dialog_frame.h"
#include "gui/qtui/dialogs/performance_dialog.h"
#include "settings/job_settings.h"
#include "settings/rip_performance_settings.h"

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

namespace qor::app_gui {
namespace {

using json = nlohmann::json;

constexpr const char* kPolicy = "measurement_only_no_optimization";

// Exception messages can end up in a report, so invalid UTF-8 is replaced instead of making dump()
// throw.
std::string responsiveness_report_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string utc_now() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString(); }

// Numbers 0, the autotune inputs of a smoke run, normalised as the dialog's
// own settings are; the inputs are set again afterwards so that the run's
// request carries exactly these.
qtui::PerformanceSettingsDialogRequest probe_dialog_request() {
  RipPerformanceSettings record;
  record.sheet_threads = 0;
  record.channel_threads = 0;
  record.row_threads = 0;
  record.max_concurrent_jobs = 0;
  record.autotune_inputs.workload = "synthetic_mix";
  record.autotune_inputs.preset = "smoke";
  record.autotune_inputs.qty = 1;
  qtui::PerformanceSettingsDialogRequest request;
  request.performance = normalize_rip_performance_settings(record, 0);
  request.performance.autotune_inputs.workload = "synthetic_mix";
  request.performance.autotune_inputs.preset = "smoke";
  request.performance.autotune_inputs.qty = 1;
  request.job_settings = JobSettings{};
  request.language = qtui::UiLanguage::english;
  return request;
}

// Everything one run touches on the UI thread, beside the backend's own state.
struct AutotuneProbeRun {
  // Not owned: measure_autotune_run() holds the dialog, and the timer handlers use this pointer
  // only while that dialog is alive.
  qtui::PerformanceQtDialog* dialog = nullptr;
  std::shared_ptr<FakeAutotuneBackendState> backend;
  QElapsedTimer clock;
  QTimer heartbeat;
  QTimer poll;
  AutotuneResponsivenessMeasurement measured;

  void stop_timers() {
    heartbeat.stop();
    poll.stop();
  }
};

void heartbeat_tick(AutotuneProbeRun& run) {
  AutotuneResponsivenessMeasurement& m = run.measured;
  const std::int64_t now = run.clock.elapsed();
  if (m.first_heartbeat_ms == -1) m.first_heartbeat_ms = now;
  // Only the time between two ticks counts as a gap. Ticks at 25, 50 and 400 ms leave a maximum of
  // 350; the wait before the first tick shows in first_heartbeat_ms instead. A single tick leaves
  // the gap at 0, which is why the verdict also asks for a minimum number of ticks.
  if (m.last_heartbeat_ms != -1 && now - m.last_heartbeat_ms > m.max_heartbeat_gap_ms) {
    m.max_heartbeat_gap_ms = now - m.last_heartbeat_ms;
  }
  m.last_heartbeat_ms = now;
  ++m.heartbeat_count;
}

// The buttons are sampled once while the backend works; the run is complete
// when the backend has returned and the dialog has taken its result.
void autotune_probe_poll(AutotuneProbeRun& run) {
  AutotuneResponsivenessMeasurement& m = run.measured;
  const bool started = run.backend->started.load();
  const bool finished = run.backend->finished.load();
  // Sampling makes sense only between the backend's start and its return. If the backend's hold
  // runs out before a poll gets here, the sampled flag stays false and the verdict fails, whatever
  // state the buttons were in.
  if (started && !finished && !m.controls_sampled_during_worker) {
    m.controls_sampled_during_worker = true;
    const QPushButton* run_button = run.dialog->run_button_for_probe();
    const QPushButton* ok = run.dialog->ok_button_for_probe();
    const QPushButton* cancel = run.dialog->cancel_button_for_probe();
    // A missing run or OK button counts as locked, since it cannot be pressed, but a missing
    // cancel button counts as not offered.
    m.run_button_disabled = run_button == nullptr || !run_button->isEnabled();
    m.ok_button_disabled = ok == nullptr || !ok->isEnabled();
    m.cancel_button_enabled = cancel != nullptr && cancel->isEnabled();
    // Must follow the button reads: once released, the backend may return and the dialog may
    // change its buttons.
    run.backend->released.store(true);
  }
  // Both conditions are needed. The backend raises its flag on the worker thread just before
  // returning, while the dialog takes the result later; accepting in between would close it with
  // the run still open.
  if (finished && !run.dialog->autotune_running()) {
    m.completed = true;
    m.completed_ms = run.clock.elapsed();
    run.stop_timers();
    run.dialog->accept();
  }
}

// The dialog's own reject is what its cancel button does: with no run going
// it ends the dialog at once; otherwise it sets the run's cancel flag, shows
// "Cancelling autotune..." as an error, disables cancel and ends the dialog
// only when the run has come back.
void autotune_probe_timeout(AutotuneProbeRun& run) {
  if (run.measured.completed) return;
  // With the poll timer stopped, completed can no longer become true, so a run that comes back
  // after this point still counts as timed out.
  run.measured.timed_out = true;
  run.stop_timers();
  run.dialog->reject();
}

json thresholds_json(const AutotuneResponsivenessTiming& timing) {
  return {{"fake_delay_ms", timing.fake_delay_ms},
          {"heartbeat_interval_ms", timing.heartbeat_interval_ms},
          {"timeout_ms", timing.timeout_ms},
          {"min_heartbeat_ticks", timing.min_heartbeat_ticks},
          {"max_heartbeat_gap_ms", timing.max_heartbeat_gap_ms}};
}

void write_measurement(json& report, const AutotuneResponsivenessMeasurement& m,
                       const AutotuneResponsivenessTiming& timing) {
  report["accepted"] = m.accepted;
  report["completed"] = m.completed;
  report["timed_out"] = m.timed_out;
  report["elapsed_ms"] = m.elapsed_ms;
  report["completed_ms"] = m.completed ? m.completed_ms : -1;
  report["fake_delay_ms"] = timing.fake_delay_ms;
  report["heartbeat_interval_ms"] = timing.heartbeat_interval_ms;
  report["heartbeat_count"] = m.heartbeat_count;
  report["heartbeat_ticks"] = m.heartbeat_count;
  report["first_heartbeat_ms"] = m.first_heartbeat_ms;
  report["max_heartbeat_gap_ms"] = m.max_heartbeat_gap_ms;
  report["runner_calls"] = m.runner_calls;
  report["status_callbacks"] = m.status_callbacks;
  report["log_callbacks"] = m.log_callbacks;
  report["cancel_queries"] = m.cancel_queries;
  report["controls_sampled_during_worker"] = m.controls_sampled_during_worker;
  report["run_button_disabled"] = m.run_button_disabled;
  report["ok_button_disabled"] = m.ok_button_disabled;
  report["cancel_button_enabled"] = m.cancel_button_enabled;
}

AutotuneResponsivenessMeasurement measure_autotune_run(const AutotuneResponsivenessProbeSetup& setup) {
  const AutotuneResponsivenessTiming& timing = setup.timing;
  auto backend = std::make_shared<FakeAutotuneBackendState>();
  backend->delay_ms = timing.fake_delay_ms;
  // The buttons are judged while the backend works: on a slow machine the UI
  // thread may first run after the delay, so the backend waits to be seen.
  backend->hold_until_released = true;
  // Half of the guard time, 5000 / 2 = 2500 ms by default, so that a backend which is never
  // released still returns with time left for the dialog to finish before the guard fires.
  backend->max_hold_ms = timing.timeout_ms / 2;
  // The runner holds the state too: the worker thread may outlive the dialog
  // by the few instructions after its result was posted.
  qtui::AutotuneRunner runner = [backend](const RipPerformanceAutotuneRequest& request,
                                          const RipPerformanceAutotuneCallbacks& callbacks) {
    return fake_delayed_autotune_runner(*backend, request, callbacks);
  };
  auto dialog = std::make_unique<qtui::PerformanceQtDialog>(probe_dialog_request(), std::move(runner));

  AutotuneProbeRun run;
  run.dialog = dialog.get();
  run.backend = backend;
  run.clock.start();
  run.heartbeat.setInterval(timing.heartbeat_interval_ms);
  QObject::connect(&run.heartbeat, &QTimer::timeout, [&run] { heartbeat_tick(run); });
  run.poll.setInterval(timing.poll_interval_ms);
  QObject::connect(&run.poll, &QTimer::timeout, [&run] { autotune_probe_poll(run); });
  qtui::PerformanceQtDialog* target = dialog.get();
  // The dialog's exec call below blocks, so the click is queued and runs once the modal loop
  // turns. The handler keeps its own copy of the function, and an empty one means no run is
  // started.
  QTimer::singleShot(0, target, [target, click = setup.start_click] {
    if (click) click(*target);
  });
  // The dialog is the context object, so destroying it cancels this shot; without that, a late
  // firing would use run after it has gone out of scope.
  QTimer::singleShot(timing.timeout_ms, target, [&run] { autotune_probe_timeout(run); });
  run.heartbeat.start();
  run.poll.start();

  // QDialog::Accepted is 1. A dialog that ends by reject, including the one from the guard, leaves
  // accepted false.
  run.measured.accepted = qtui::exec_fixed_size_dialog(*dialog) == 1;
  run.measured.elapsed_ms = run.clock.elapsed();
  // Repeats the stop for a dialog that ended by some way other than the poll or the guard;
  // stopping a stopped timer does nothing.
  run.stop_timers();
  run.measured.runner_calls = backend->runner_calls.load();
  run.measured.status_callbacks = backend->status_callbacks.load();
  run.measured.log_callbacks = backend->log_callbacks.load();
  run.measured.cancel_queries = backend->cancel_queries.load();
  // The dialog goes first: its pending single shots go with it.
  dialog.reset();
  return run.measured;
}

}  // namespace

RipPerformanceAutotuneResult fake_delayed_autotune_runner(FakeAutotuneBackendState& state,
                                                          const RipPerformanceAutotuneRequest& request,
                                                          const RipPerformanceAutotuneCallbacks& callbacks) {
  state.runner_calls.fetch_add(1);
  state.started.store(true);
  if (callbacks.status) {
    state.status_callbacks.fetch_add(1);
    callbacks.status("Fake delayed autotune backend started.", false);
  }
  if (callbacks.log_line) {
    state.log_callbacks.fetch_add(1);
    callbacks.log_line("Fake delayed autotune backend running.");
  }
  using clock = std::chrono::steady_clock;
  const clock::time_point begin = clock::now();
  const auto delay = std::chrono::milliseconds(state.delay_ms);
  const auto max_hold = std::chrono::milliseconds(std::max(state.delay_ms, state.max_hold_ms));
  // The full delay is always served; after it the hold applies until release or max_hold. With a
  // delay of 350 and a maximum of 2500, a release at 40 ms ends the work at about 350, one at 900
  // ends it at about 900, and none ends it at about 2500. The loop notices each of these at its
  // next check, roughly 10 ms apart.
  const auto working = [&] {
    const auto elapsed = clock::now() - begin;
    if (elapsed < delay) return true;
    return state.hold_until_released && !state.released.load() && elapsed < max_hold;
  };
  while (working()) {
    if (callbacks.cancel_requested) {
      (void)callbacks.cancel_requested();
      state.cancel_queries.fetch_add(1);
    }
    std::this_thread::sleep_until(clock::now() + std::chrono::milliseconds(10));
  }
  RipPerformanceAutotuneResult result;
  result.ok = true;
  result.message = "Fake delayed autotune backend completed.";
  result.recommended = request.performance;
  result.recommended.autotune.generated_at = "probe";
  result.recommended.autotune.machine = "probe";
  result.recommended.autotune.workload = request.workload;
  result.recommended.autotune.case_name = "fake_delayed_autotune";
  result.cases.clear();
  // Set last, when the result is complete, because the poll takes this flag to mean that there is
  // no more work to observe.
  state.finished.store(true);
  return result;
}

// Every condition must hold, and the gap limit is inclusive: by default 500 ms passes and 501
// fails. The tick minimum is lenient, as a 350 ms delay has room for 14 ticks of 25 ms and only 3
// are required.
bool autotune_responsiveness_ok(const AutotuneResponsivenessMeasurement& m, const AutotuneResponsivenessTiming& timing) {
  return m.accepted && m.completed && !m.timed_out && m.runner_calls == 1 && m.status_callbacks > 0 &&
         m.log_callbacks > 0 && m.controls_sampled_during_worker && m.run_button_disabled && m.ok_button_disabled &&
         m.cancel_button_enabled && m.heartbeat_count >= timing.min_heartbeat_ticks &&
         m.max_heartbeat_gap_ms <= timing.max_heartbeat_gap_ms;
}

void autotune_probe_start_click(qtui::PerformanceQtDialog& dialog) {
  // click() has no effect on a disabled button, so in that case no run starts and the guard ends
  // the dialog.
  if (QPushButton* run = dialog.run_button_for_probe()) run->click();
}

std::string ProbePerformanceAutotuneResponsivenessJson(const AutotuneResponsivenessProbeSetup& setup) {
  json report;
  report["schema_version"] = 1;
  report["probe"] = "performance_autotune_responsiveness";
  report["generated_at_utc"] = utc_now();
  report["policy"] = kPolicy;
  // Failure is the starting value, so the early return and both catch blocks need not set it.
  report["ok"] = false;
  report["qpa_platform"] = get_environment_utf8("QT_QPA_PLATFORM");
  if (qtui::qt_application() == nullptr) {
    report["details"] = "Qt application could not be created.";
    return responsiveness_report_text(report);
  }
  // Written before the run so that a report about an exception still carries the limits; the
  // measured values are then absent.
  report["thresholds"] = thresholds_json(setup.timing);
  try {
    const AutotuneResponsivenessMeasurement measured = measure_autotune_run(setup);
    write_measurement(report, measured, setup.timing);
    report["details"] = "Performance autotune responsiveness probe used a fake delayed autotune backend.";
    report["ok"] = autotune_responsiveness_ok(measured, setup.timing);
  } catch (const std::exception& error) {
    report["details"] = std::string("Performance autotune responsiveness probe failed: ") + error.what();
  } catch (...) {
    report["details"] = "Performance autotune responsiveness probe failed.";
  }
  return responsiveness_report_text(report);
}

std::string probe_qt_ui_responsiveness(const std::function<std::string()>& autotune_report) {
  json report;
  report["schema_version"] = 1;
  report["probe"] = "qt_ui_responsiveness";
  report["generated_at_utc"] = utc_now();
  report["policy"] = kPolicy;
  report["qpa_platform"] = get_environment_utf8("QT_QPA_PLATFORM");
  json autotune;
  try {
    // A report function that throws and one that returns malformed JSON both end in the same
    // substitute object, so the outer report is still produced.
    autotune = json::parse(autotune_report ? autotune_report() : ProbePerformanceAutotuneResponsivenessJson());
  } catch (...) {
    autotune = {{"ok", false}, {"details", "Autotune responsiveness probe JSON parse failed."}};
  }
  // Looks up the member only in an object and checks its type before reading it, because
  // get<bool>() on another type would throw outside the try block. A sub-report of [1] or {"ok":
  // "true"} therefore counts as failed. The value is read before autotune is moved from, as the
  // iterator must not be used afterwards.
  const auto ok_member = autotune.is_object() ? autotune.find("ok") : autotune.end();
  const bool ok = autotune.is_object() && ok_member != autotune.end() && ok_member->is_boolean() &&
                  ok_member->get<bool>();
  report["autotune"] = std::move(autotune);
  report["ok"] = ok;
  report["details"] = ok ? "Qt UI responsiveness probes completed." : "One or more Qt UI responsiveness probes failed.";
  return responsiveness_report_text(report);
}

}  // namespace qor::app_gui
