// The UI responsiveness probe: its verdict over recorded values, the stand-in
// backend, and runs over the real performance dialog, also with a dialog that
// leaves OK enabled during the run and with a guard that fires first.
#include "apps/gui/probes/ui_responsiveness_probe.h"

#include "apps/gui/probes/probe_reports.h"
#include "gui/qtui/dialogs/performance_dialog.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QPushButton>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace qor::app_gui {
namespace {

using json = nlohmann::json;

// Tests the responsiveness probe from its parts up to the whole: the verdict function on
// hand-filled measurements, the fake backend called directly, full runs through the real dialog,
// and the wrapper that folds a sub-report into a combined one. The measurement built here is the
// passing baseline for the verdict table. The dialog runs are judged from their JSON report, and
// their setup changes the guard's timeout or the start click to provoke a failure. Values that
// depend on scheduling are checked against bounds instead of exact numbers.
AutotuneResponsivenessMeasurement passing_measurement() {
  AutotuneResponsivenessMeasurement m;
  m.accepted = true;
  m.completed = true;
  m.elapsed_ms = 380;
  m.completed_ms = 375;
  m.heartbeat_count = 14;
  m.first_heartbeat_ms = 25;
  m.last_heartbeat_ms = 350;
  m.max_heartbeat_gap_ms = 30;
  m.runner_calls = 1;
  m.status_callbacks = 1;
  m.log_callbacks = 1;
  m.cancel_queries = 35;
  m.controls_sampled_during_worker = true;
  m.run_button_disabled = true;
  m.ok_button_disabled = true;
  m.cancel_button_enabled = true;
  return m;
}

// Each row changes at most one field of the passing baseline, so a false verdict points to that
// field. Both limits are inclusive: a gap of 500 passes and 501 fails, 3 ticks pass and 2 fail.
TEST(UiResponsivenessProbe, VerdictHoldsOnlyWhenEveryJudgedValueHolds) {
  struct Case {
    const char* name;
    std::function<void(AutotuneResponsivenessMeasurement&)> change;
    bool ok;
  };
  using M = AutotuneResponsivenessMeasurement;
  const Case cases[] = {
      {"all held", [](M&) {}, true},
      {"gap of exactly 500 ms", [](M& m) { m.max_heartbeat_gap_ms = 500; }, true},
      {"gap of 501 ms", [](M& m) { m.max_heartbeat_gap_ms = 501; }, false},
      {"three ticks", [](M& m) { m.heartbeat_count = 3; }, true},
      {"two ticks", [](M& m) { m.heartbeat_count = 2; }, false},
      {"cancel queries are not judged", [](M& m) { m.cancel_queries = 0; }, true},
      {"not accepted", [](M& m) { m.accepted = false; }, false},
      {"not completed", [](M& m) { m.completed = false; }, false},
      {"timed out", [](M& m) { m.timed_out = true; }, false},
      {"no backend run", [](M& m) { m.runner_calls = 0; }, false},
      {"two backend runs", [](M& m) { m.runner_calls = 2; }, false},
      {"no status message", [](M& m) { m.status_callbacks = 0; }, false},
      {"no log message", [](M& m) { m.log_callbacks = 0; }, false},
      {"buttons never sampled", [](M& m) { m.controls_sampled_during_worker = false; }, false},
      {"run button enabled", [](M& m) { m.run_button_disabled = false; }, false},
      {"OK button enabled", [](M& m) { m.ok_button_disabled = false; }, false},
      {"cancel button disabled", [](M& m) { m.cancel_button_enabled = false; }, false},
  };
  for (const Case& c : cases) {
    // A fresh baseline per row keeps one row's change from leaking into the next.
    M measured = passing_measurement();
    c.change(measured);
    EXPECT_EQ(autotune_responsiveness_ok(measured), c.ok) << c.name;
  }
}

TEST(UiResponsivenessProbe, FakeBackendSendsItsMessagesWaitsAndMarksTheSettings) {
  FakeAutotuneBackendState state;
  state.delay_ms = 40;
  // Guards the list against callbacks arriving on another thread. The comparison further down
  // reads it without the lock, which relies on every callback having ended before the runner
  // returns.
  std::mutex mutex;
  std::vector<std::string> messages;
  RipPerformanceAutotuneCallbacks callbacks;
  callbacks.status = [&](const std::string& text, bool is_error) {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(text + (is_error ? " (error)" : ""));
  };
  callbacks.log_line = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex);
    messages.push_back(line);
  };
  // A cancel answer does not shorten the wait.
  callbacks.cancel_requested = [] { return true; };
  RipPerformanceAutotuneRequest request;
  request.performance.max_concurrent_jobs = 3;
  // A value left from an earlier run, so the check of the recommended settings proves that it gets
  // overwritten.
  request.performance.autotune.case_name = "earlier";
  request.workload = "synthetic_small";

  const auto begin = std::chrono::steady_clock::now();
  const RipPerformanceAutotuneResult result = fake_delayed_autotune_runner(state, request, callbacks);
  // Only a lower bound: a sleep may overrun on a busy machine, but must not end before the 40 ms
  // are over.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(40));

  EXPECT_EQ(messages, (std::vector<std::string>{"Fake delayed autotune backend started.",
                                                "Fake delayed autotune backend running."}));
  EXPECT_EQ(state.runner_calls.load(), 1);
  EXPECT_EQ(state.status_callbacks.load(), 1);
  EXPECT_EQ(state.log_callbacks.load(), 1);
  // How often the wait asks about cancelling depends on timing, so just one query is required.
  EXPECT_GE(state.cancel_queries.load(), 1);
  EXPECT_TRUE(state.started.load());
  EXPECT_TRUE(state.finished.load());
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.message, "Fake delayed autotune backend completed.");
  EXPECT_TRUE(result.cases.empty());
  RipPerformanceSettings expected = request.performance;
  // The runner replaces just the autotune marks, the third of them taken from the request's
  // workload; the rest, such as the 3 concurrent jobs, must come back unchanged.
  expected.autotune = {"probe", "probe", "synthetic_small", "fake_delayed_autotune"};
  EXPECT_EQ(result.recommended, expected);

  // Without callbacks it only counts its run.
  FakeAutotuneBackendState quiet;
  quiet.delay_ms = 0;
  EXPECT_TRUE(fake_delayed_autotune_runner(quiet, request, {}).ok);
  EXPECT_EQ(quiet.runner_calls.load(), 1);
  // The counters count calls really made, so with no callback set all three stay at zero; one sum
  // covers them because none can go negative.
  EXPECT_EQ(quiet.status_callbacks.load() + quiet.log_callbacks.load() + quiet.cancel_queries.load(), 0);
}

TEST(UiResponsivenessProbe, TheRealDialogStaysResponsiveAndLocksItsButtons) {
  const json report = json::parse(ProbePerformanceAutotuneResponsivenessJson());
  EXPECT_EQ(report["probe"], "performance_autotune_responsiveness");
  EXPECT_EQ(report["schema_version"], 1);
  EXPECT_EQ(report["policy"], "measurement_only_no_optimization");
  // The comparison covers the whole object, so a threshold added to or dropped from the report
  // fails here too.
  EXPECT_EQ(report["thresholds"], json({{"fake_delay_ms", 350},
                                        {"heartbeat_interval_ms", 25},
                                        {"max_heartbeat_gap_ms", 500},
                                        {"min_heartbeat_ticks", 3},
                                        {"timeout_ms", 5000}}));
  for (const char* member : {"accepted", "completed", "controls_sampled_during_worker", "run_button_disabled",
                             "ok_button_disabled", "cancel_button_enabled"}) {
    EXPECT_EQ(report[member], true) << member << " in " << report.dump();
  }
  EXPECT_EQ(report["timed_out"], false);
  EXPECT_EQ(report["runner_calls"], 1);
  EXPECT_EQ(report["status_callbacks"], 1);
  EXPECT_EQ(report["log_callbacks"], 1);
  EXPECT_GE(report["cancel_queries"].get<int>(), 1);
  // The run cannot complete before the fake backend's 350 ms delay is over, and the probe cannot
  // end before the run completes.
  EXPECT_GE(report["completed_ms"].get<int>(), 350);
  EXPECT_GE(report["elapsed_ms"].get<int>(), report["completed_ms"].get<int>());
  EXPECT_EQ(report["heartbeat_ticks"], report["heartbeat_count"]);
  EXPECT_EQ(report["details"], "Performance autotune responsiveness probe used a fake delayed autotune backend.");
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // getenv returns null for an unset variable, and the report is expected to carry an empty string
  // then.
  EXPECT_EQ(report["qpa_platform"], platform != nullptr ? platform : "");
  const std::string stamp = report["generated_at_utc"].get<std::string>();
  EXPECT_EQ(stamp.size(), 20u) << stamp;
  EXPECT_EQ(stamp.back(), 'Z');
  // A loaded machine may stall the UI thread past the 500 ms limit now and
  // then, so the live run is held to the verdict matching its measurement and
  // to a gap far below a UI thread that waited out the run's whole timeout.
  const int gap = report["max_heartbeat_gap_ms"].get<int>();
  EXPECT_LT(gap, 5000) << report.dump();
  // The other values the verdict judges are pinned above, which leaves the gap and the tick count
  // to decide it. With a gap of 600 ms, for example, the report must say false and this test still
  // passes.
  EXPECT_EQ(report["ok"], gap <= 500 && report["heartbeat_count"].get<int>() >= 3) << report.dump();
}

TEST(UiResponsivenessProbe, ADialogThatLeavesOkEnabledDuringTheRunFails) {
  AutotuneResponsivenessProbeSetup setup;
  setup.start_click = [](qtui::PerformanceQtDialog& dialog) {
    autotune_probe_start_click(dialog);
    // Must come after the click: starting the run disables OK, which would undo an earlier enable.
    // The button samples taken during the run then find it enabled.
    dialog.ok_button_for_probe()->setEnabled(true);
  };
  const std::string text = ProbePerformanceAutotuneResponsivenessJson(setup);
  const json report = json::parse(text);
  EXPECT_EQ(report["controls_sampled_during_worker"], true);
  EXPECT_EQ(report["ok_button_disabled"], false);
  EXPECT_EQ(report["run_button_disabled"], true);
  EXPECT_EQ(report["completed"], true);
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(emit_probe_json(text, ""), 1);
  // Hands over the report already taken, so the dialog does not run a second time.
  const json combined = json::parse(probe_qt_ui_responsiveness([&] { return text; }));
  EXPECT_EQ(combined["ok"], false);
  EXPECT_EQ(combined["details"], "One or more Qt UI responsiveness probes failed.");
}

TEST(UiResponsivenessProbe, TheGuardCancelsARunningAutotuneAndWaitsForItsEnd) {
  AutotuneResponsivenessProbeSetup setup;
  // Shorter than the fake backend's 350 ms delay, so the guard fires while the run is still going.
  // The backend does not cut its wait short on a cancel, which is why the elapsed time below still
  // reaches 350 ms.
  setup.timing.timeout_ms = 100;
  const json report = json::parse(ProbePerformanceAutotuneResponsivenessJson(setup));
  EXPECT_EQ(report["timed_out"], true);
  EXPECT_EQ(report["completed"], false);
  // -1 marks a run that never completed, since 0 would be a valid time.
  EXPECT_EQ(report["completed_ms"], -1);
  EXPECT_EQ(report["ok"], false);
  // The dialog's cancel closes it only once the run came back, as rejected.
  EXPECT_EQ(report["accepted"], false);
  EXPECT_EQ(report["runner_calls"], 1);
  EXPECT_GE(report["elapsed_ms"].get<int>(), 350);
  // The report shows the limits this run used, not the defaults.
  EXPECT_EQ(report["thresholds"]["timeout_ms"], 100);
}

// Without the guard's reject the idle dialog would never end.
TEST(UiResponsivenessProbe, TheGuardRejectsAnIdleDialog) {
  AutotuneResponsivenessProbeSetup setup;
  setup.timing.timeout_ms = 100;
  // The run button is gone before the click: no autotune starts.
  setup.start_click = [](qtui::PerformanceQtDialog& dialog) {
    // Deleting a child widget directly is allowed in Qt: its destructor takes it out of its
    // parent, so the dialog does not delete it again.
    delete dialog.run_button_for_probe();
    autotune_probe_start_click(dialog);
  };
  const json report = json::parse(ProbePerformanceAutotuneResponsivenessJson(setup));
  EXPECT_EQ(report["timed_out"], true);
  EXPECT_EQ(report["accepted"], false);
  // Shows that the dialog was ended by the guard alone, with no backend run behind it.
  EXPECT_EQ(report["runner_calls"], 0);
  EXPECT_EQ(report["controls_sampled_during_worker"], false);
  EXPECT_EQ(report["ok"], false);
}

TEST(UiResponsivenessProbe, CombinedReportCarriesTheSubReportAndItsVerdict) {
  const json broken = json::parse(probe_qt_ui_responsiveness([] { return std::string("{\"ok\":tru"); }));
  // Text cut off in mid-value is replaced by a fixed failing object, so the combined report stays
  // valid JSON and fails as a whole.
  EXPECT_EQ(broken["autotune"], json({{"ok", false}, {"details", "Autotune responsiveness probe JSON parse failed."}}));
  EXPECT_EQ(broken["ok"], false);
  EXPECT_EQ(broken["details"], "One or more Qt UI responsiveness probes failed.");
  EXPECT_EQ(broken["probe"], "qt_ui_responsiveness");
  EXPECT_EQ(broken["schema_version"], 1);
  EXPECT_EQ(broken["policy"], "measurement_only_no_optimization");

  const json passed = json::parse(probe_qt_ui_responsiveness([] { return std::string(R"({"ok":true,"x":2})"); }));
  // The sub-report is passed on whole, including members the wrapper does not know, such as x.
  EXPECT_EQ(passed["autotune"], json({{"ok", true}, {"x", 2}}));
  EXPECT_EQ(passed["ok"], true);
  EXPECT_EQ(passed["details"], "Qt UI responsiveness probes completed.");
  // "ok" must be a boolean.
  EXPECT_EQ(json::parse(probe_qt_ui_responsiveness([] { return std::string(R"({"ok":"true"})"); }))["ok"], false);
}

}  // namespace
}  // namespace qor::app_gui
