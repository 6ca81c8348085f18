// The RIP Performance command and its autotune with a runner held on a latch:
// what runs where, the cancel that waits for the runner, stale messages of an
// older run, failures, and what OK or Cancel leave in "settings.json".

#include "gui/runtime/settings_in_force.h"
#include "gui_qtui_dialogs/dialog_fixture.h"

#include "gui/qtui/dialogs/performance_dialog.h"
#include "gui/runtime/settings_dialog_calls.h"
#include "platform/usable_cores.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace qor::test {
namespace {

// Runs the performance dialog against a fake autotune runner that reports once and then blocks
// until it is released or sees a cancel, so each test can look at the dialog in the middle of a
// run. The runner works on its own thread and its messages reach the dialog through the event
// loop, which is why tests wait first for the runner and then for the widget. Some tests go
// through the whole command and check the settings file; others build the dialog directly to reach
// its run counter, its fields and its destruction.
const QString kPerformanceTitle = "RIP Performance";

// A runner that reports, then waits until released or cancelled; what it
// returns or throws is set beforehand. Shared, since its thread may outlive a dialog.
struct LatchedRunner {
  // Guards released. The atomics are read by the test while the runner's thread writes them;
  // result and throw_kind must be set before the run starts.
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  std::atomic<int> entered{0};
  std::atomic<bool> saw_cancel{false};
  std::atomic<bool> returned{false};
  std::atomic<bool> ran_on_ui_thread{false};
  RipPerformanceAutotuneResult result;
  int throw_kind = 0;  // 1 std::runtime_error, 2 a plain int
  // A copy of the run's callbacks, which lets a test call them after that run has ended or its
  // dialog is gone.
  RipPerformanceAutotuneCallbacks kept;
  RipPerformanceAutotuneRequest request;

  // The returned function holds its own reference to the runner, so the runner lives as long as
  // any copy of the function does. The destruction test counts on this when it watches use_count.
  static qtui::AutotuneRunner of(const std::shared_ptr<LatchedRunner>& self) {
    return [self](const RipPerformanceAutotuneRequest& request, const RipPerformanceAutotuneCallbacks& callbacks) {
      self->ran_on_ui_thread = QThread::currentThread() == qApp->thread();
      self->request = request;
      self->kept = callbacks;
      callbacks.status("Measuring case 1 of 3", false);
      callbacks.log_line("case auto started");
      // Raised after request and kept are filled and both messages are sent, so a test that sees 1
      // may read them. The messages themselves may still be on their way to the dialog.
      ++self->entered;
      {
        std::unique_lock<std::mutex> lock(self->mutex);
        // A release made before the run lets this pass at once. A cancel does not notify this
        // condition variable, so a test that cancels must call wake for the flag to be noticed.
        self->changed.wait(lock, [&] { return self->released || callbacks.cancel_requested(); });
        self->saw_cancel = callbacks.cancel_requested();
      }
      // Set before the throws, so it also turns true for failing runs. It comes before the dialog
      // hears of the completion, so tests wait for the dialog as well.
      self->returned = true;
      if (self->throw_kind == 1) throw std::runtime_error("Benchmark program vanished.");
      // An int is not a std::exception, so only a catch-all handler can turn it into a failure
      // message.
      if (self->throw_kind == 2) throw 42;
      return self->result;
    };
  }
  // Stays in force: any later wait on this runner passes straight through.
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  // Makes the runner look at its condition again without releasing it. Taking the mutex keeps the
  // notification from falling between the runner's check and its sleep.
  void wake() {
    std::lock_guard<std::mutex> lock(mutex);
    changed.notify_all();
  }
};

// A result that visibly changes the fields: manual mode with rows on and 6 row threads. Tests can
// tell from the mode alone whether it was applied.
RipPerformanceAutotuneResult recommendation() {
  RipPerformanceAutotuneResult r;
  r.ok = true;
  r.message = "Recommended: rows=on threads=6.";
  r.recommended.mode = ParallelMode::manual;
  r.recommended.parallel_rows = TriState::enabled;
  r.recommended.row_threads = 6;
  r.recommended.autotune = {"2026-12-16 08:00", "test machine", "synthetic_small", "rows6"};
  r.recommended.autotune_inputs.workload = "synthetic_small";
  return r;
}

QPushButton* named(QWidget* dialog, const char* name) { return dialog->findChild<QPushButton*>(name); }
QLabel* autotune_status_label(QWidget* dialog) { return dialog->findChild<QLabel*>("performance_autotune_status"); }
// The Active colour group is named outright, so the answer does not depend on whether the dialog
// has the focus.
QColor status_colour(QWidget* dialog) { return autotune_status_label(dialog)->palette().color(QPalette::Active, QPalette::WindowText); }

class PerformanceTest : public DialogTest {
 protected:
  void use_runner(qtui::AutotuneRunner runner) {
    auto dialogs = std::make_shared<qtui::QtSettingsDialogs>();
    dialogs->autotune_runner = std::move(runner);
    // Starts from the seams already installed and replaces only the dialog door, so what the
    // fixture set up elsewhere stays in place.
    gui::runtime::RuntimeSeams seams = gui::runtime::runtime_seams();
    seams.settings_dialog_door = dialogs;
    gui::runtime::install_runtime_seams(std::move(seams));
  }
  static qtui::PerformanceSettingsDialogRequest request() {
    qtui::PerformanceSettingsDialogRequest r;
    // The tests compare English texts, so the language is fixed here.
    r.language = qtui::UiLanguage::english;
    return r;
  }
};

TEST_F(PerformanceTest, CancelDuringARunWaitsForTheRunnerThenClosesAndSavesNothingEvenAfterSuccess) {
  ASSERT_TRUE(save_rip_settings(RipSettings{}));
  const auto before = bytes_of(settings_path());
  auto runner = std::make_shared<LatchedRunner>();
  // A full success is prepared on purpose: the runner hands it back even though it was cancelled,
  // and it must still not be saved.
  runner->result = recommendation();
  use_runner(LatchedRunner::of(runner));
  auto service = make_service();

  int ticks = 0;
  // The timer ticks only while the UI thread's event loop runs, so its count shows that the held
  // runner does not block the dialog.
  QTimer ui_timer;
  QObject::connect(&ui_timer, &QTimer::timeout, [&] { ++ticks; });
  ui_timer.start(5);
  // The starting values are the opposite of what is expected, so a step that is skipped or leaves
  // early fails the checks below.
  struct Seen {
    bool run = true, ok = true, cancel = false;
    QString status, log, cancelling, cancelling_colour;
    bool cancel_after = true, visible_after_cancel = false;
    int ticks_while_held = 0;
  } seen;
  const auto result = run_with_steps(
      {on_window(kPerformanceTitle,
                 [&](QWidget* dialog) {
                   named(dialog, "performance_run_autotune")->click();
                   ASSERT_TRUE(wait_for([&] { return runner->entered.load() == 1; }));
                   // The runner has sent its log line by now, but it shows only once the UI thread
                   // has handled it.
                   ASSERT_TRUE(wait_for([&] { return !dialog->findChild<QPlainTextEdit*>()->toPlainText().isEmpty(); }));
                   seen.run = named(dialog, "performance_run_autotune")->isEnabled();
                   seen.ok = named(dialog, "performance_ok")->isEnabled();
                   seen.cancel = named(dialog, "performance_cancel")->isEnabled();
                   seen.status = autotune_status_label(dialog)->text();
                   seen.log = dialog->findChild<QPlainTextEdit*>()->toPlainText();
                   const int start = ticks;
                   ASSERT_TRUE(wait_for([&] { return ticks > start + 3; }));
                   seen.ticks_while_held = ticks - start;
                   grab_widget(*dialog, "performance_running");
                   // What follows is read straight after the click, while the runner still sleeps:
                   // the dialog must already say it is cancelling, refuse a second cancel and
                   // remain open.
                   named(dialog, "performance_cancel")->click();
                   seen.cancelling = autotune_status_label(dialog)->text();
                   seen.cancelling_colour = status_colour(dialog).name();
                   seen.cancel_after = named(dialog, "performance_cancel")->isEnabled();
                   seen.visible_after_cancel = dialog->isVisible();
                   // Comes last so that the readings above are all taken with the runner held;
                   // from here it can see the cancel and return.
                   runner->wake();
                 })},
      [&] { return show_rip_performance_with_result(*service, {}); });
  EXPECT_FALSE(runner->ran_on_ui_thread.load());
  EXPECT_FALSE(seen.run);
  EXPECT_FALSE(seen.ok);
  EXPECT_TRUE(seen.cancel);
  EXPECT_EQ(seen.status, "Measuring case 1 of 3");
  EXPECT_EQ(seen.log, "case auto started");
  EXPECT_GT(seen.ticks_while_held, 3);
  EXPECT_EQ(seen.cancelling, "Cancelling autotune...");
  EXPECT_EQ(seen.cancelling_colour, QColor(220, 80, 80).name());
  EXPECT_FALSE(seen.cancel_after);
  EXPECT_TRUE(seen.visible_after_cancel);
  EXPECT_TRUE(runner->saw_cancel.load());
  // Checked once the command has returned, so it shows that the dialog did not close ahead of its
  // runner.
  EXPECT_TRUE(runner->returned.load());
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.key, "product_gui_runtime.performance_cancelled");
  EXPECT_EQ(result.message, "RIP performance dialog cancelled.");
  EXPECT_EQ(bytes_of(settings_path()), before);
}

TEST_F(PerformanceTest, ASuccessfulRunFillsTheFieldsAndOkSavesTheRecommendationWithItsRecord) {
  RipSettings stored;
  stored.rip_performance.autotune_inputs.preset = "quick";
  stored.rip_performance.autotune_inputs.qty = 3;
  ASSERT_TRUE(save_rip_settings(stored));
  auto runner = std::make_shared<LatchedRunner>();
  runner->result = recommendation();
  // Released in advance, so this run goes through without being held.
  runner->release();
  use_runner(LatchedRunner::of(runner));
  auto service = make_service();
  QString status;
  QString colour;
  bool manual_enabled = false;
  const auto result = run_with_steps({on_window(kPerformanceTitle,
                                                [&](QWidget* dialog) {
                                                  named(dialog, "performance_run_autotune")->click();
                                                  ASSERT_TRUE(wait_for([&] {
                                                    return named(dialog, "performance_ok")->isEnabled() &&
                                                           runner->returned.load();
                                                  }));
                                                  // The runner sets returned slightly before its
                                                  // result is delivered; waiting for the text makes
                                                  // sure the fields are filled before OK is pressed.
                                                  ASSERT_TRUE(wait_for([&] {
                                                    return autotune_status_label(dialog)->text().startsWith("Recommended");
                                                  }));
                                                  status = autotune_status_label(dialog)->text();
                                                  colour = status_colour(dialog).name();
                                                  // The second group box holds the manual settings; it
                                                  // is enabled because the recommendation switched the
                                                  // mode to manual.
                                                  manual_enabled = dialog->findChildren<QGroupBox*>()[1]->isEnabled();
                                                  click_ok(dialog);
                                                })},
                                     [&] { return show_rip_performance_with_result(*service, {}); });
  // The run must start from the inputs that were saved, here "quick" and 3, and not from defaults.
  EXPECT_EQ(runner->request.preset, "quick");
  EXPECT_EQ(runner->request.qty, 3u);
  EXPECT_EQ(status, "Recommended: rows=on threads=6.");
  EXPECT_EQ(colour, QColor(155, 166, 180).name());
  EXPECT_TRUE(manual_enabled);
  EXPECT_EQ(result.status, 0) << result.message;
  EXPECT_EQ(result.key, "product_gui_runtime.settings_performance");
  EXPECT_EQ(result.message, "RIP performance settings saved.");
  const RipPerformanceSettings saved = load_rip_settings().rip_performance;
  // The expected value goes through the same normalisation as a save would, so the check covers
  // the whole recommendation with its autotune record, not just the thread count.
  EXPECT_EQ(saved, normalize_rip_performance_settings(recommendation().recommended, 0));
  EXPECT_EQ(service->settings().rip_settings().rip_performance, saved);
}

TEST_F(PerformanceTest, FailuresShowInRedAndMessagesOfAnOlderRunAreDropped) {
  // Columns are what the runner throws, the message in its result, and the text shown. An int and
  // an empty message both give the general text; a std::runtime_error shows its what(), and a
  // message of the result's own is shown unchanged.
  const struct {
    int throw_kind;
    const char* message;
    const char* shown;
  } cases[] = {{2, "", "Autotune failed."},
               {1, "", "Benchmark program vanished."},
               {0, "", "Autotune failed."},
               {0, "Autotune failed: all benchmark cases failed.", "Autotune failed: all benchmark cases failed."}};
  // Each case runs in a lambda called on the spot, so a failed ASSERT ends that case only and the
  // next ones still run.
  for (const auto& c : cases) [&] {
    SCOPED_TRACE(c.shown);
    auto runner = std::make_shared<LatchedRunner>();
    runner->throw_kind = c.throw_kind;
    runner->result.message = c.message;
    runner->release();
    qtui::PerformanceQtDialog dialog(request(), LatchedRunner::of(runner));
    // Taken before the run, to show that a failure leaves the fields alone.
    const RipPerformanceSettings fields = dialog.read_settings_from_fields();
    dialog.run_autotune();
    ASSERT_TRUE(wait_for([&] { return !dialog.autotune_running(); }));
    EXPECT_EQ(autotune_status_label(&dialog)->text(), c.shown);
    EXPECT_EQ(status_colour(&dialog).name(), QColor(220, 80, 80).name());
    EXPECT_TRUE(named(&dialog, "performance_run_autotune")->isEnabled());
    EXPECT_EQ(dialog.read_settings_from_fields(), fields);
  }();

  // Run 1's callbacks and completion arrive while run 2 runs: ignored.
  auto first = std::make_shared<LatchedRunner>();
  first->release();
  auto second = std::make_shared<LatchedRunner>();
  const std::vector<std::shared_ptr<LatchedRunner>> runners = {first, second};
  // The first run gets index 0 and the second index 1. It is atomic because the increment happens
  // on the runners' threads.
  std::atomic<int> next{0};
  qtui::PerformanceQtDialog dialog(request(), [&](const auto& r, const auto& cb) {
    return LatchedRunner::of(runners.at(next++))(r, cb);
  });
  dialog.run_autotune();
  ASSERT_TRUE(wait_for([&] { return !dialog.autotune_running(); }));
  dialog.run_autotune();
  ASSERT_TRUE(wait_for([&] { return second->entered.load() == 1; }));
  // Run 2's own status must be showing first; otherwise its late arrival could cover up a stale
  // text that had got through.
  ASSERT_TRUE(wait_for([&] { return autotune_status_label(&dialog)->text() == "Measuring case 1 of 3"; }));
  first->kept.status("stale status", true);
  first->kept.log_line("stale line");
  // 1 is the number of the finished run while the dialog is on 2, so even a successful result has
  // to be ignored.
  dialog.apply_autotune_result(1, recommendation());
  QCoreApplication::sendPostedEvents();  // the stale posts are delivered
  EXPECT_EQ(autotune_status_label(&dialog)->text(), "Measuring case 1 of 3");
  // Both runs log the same line, so finding it once shows that the second run started with an
  // empty log and that the stale line was dropped.
  EXPECT_EQ(dialog.findChild<QPlainTextEdit*>()->toPlainText(), "case auto started");
  EXPECT_TRUE(dialog.autotune_running());
  // Had the old recommendation been applied, the mode would read manual.
  EXPECT_EQ(dialog.read_settings_from_fields().mode, ParallelMode::auto_select);
  second->release();
  ASSERT_TRUE(wait_for([&] { return !dialog.autotune_running(); }));
  EXPECT_EQ(dialog.autotune_generation(), 2u);
}

TEST_F(PerformanceTest, ADialogDestroyedDuringARunGetsNothingFromItsThread) {
  auto runner = std::make_shared<LatchedRunner>();
  auto dialog = std::make_unique<qtui::PerformanceQtDialog>(request(), LatchedRunner::of(runner));
  dialog->run_autotune();
  ASSERT_TRUE(wait_for([&] { return runner->entered.load() == 1; }));
  // The runner is still held here, so the dialog goes away in the middle of a run; the callback
  // used next has no dialog left to reach.
  dialog.reset();
  runner->kept.status("after the dialog", false);
  runner->release();
  EXPECT_TRUE(wait_for([&] { return runner->returned.load(); }));
  // The thread holds its copy of the runner until it has ended and been
  // deleted, after its completion post: once that copy is gone, every post
  // it made has been delivered or dropped.
  EXPECT_TRUE(wait_for([&] { return runner.use_count() == 1; }));
}

TEST_F(PerformanceTest, FieldsShowTheNormalisedSettingsAndTheirEnablingFollowsModeAndWorkload) {
  qtui::PerformanceSettingsDialogRequest r = request();
  // Each count is set beyond its limit, and the quantity below it, so the values read back are the
  // limits: 99 becomes 8 sheet and 5 channel threads, 500 becomes 64 row threads, and a quantity
  // of 0 becomes 1.
  r.performance.sheet_threads = 99;
  r.performance.channel_threads = 99;
  r.performance.row_threads = 500;
  r.performance.max_concurrent_jobs = 99;
  r.performance.autotune_inputs.qty = 0;
  r.performance.autotune_inputs.folder_path = "/srv/bench";
  qtui::PerformanceQtDialog dialog(r, {});
  const RipPerformanceSettings read = dialog.read_settings_from_fields();
  EXPECT_EQ(read.sheet_threads, 8u);
  EXPECT_EQ(read.channel_threads, 5u);
  EXPECT_EQ(read.row_threads, 64u);
  const unsigned threads = std::max(2u, usable_core_count());
  // The job limit depends on the machine: half the usable cores, between 1 and 8. With 6 cores 99
  // becomes 3, with 32 cores it becomes 8, and a single core counts as two and gives 1.
  EXPECT_EQ(read.max_concurrent_jobs, std::clamp(threads / 2, 1u, 8u));
  EXPECT_EQ(read.autotune_inputs.qty, 1u);
  EXPECT_EQ(read.autotune_inputs.folder_path, "/srv/bench");
  EXPECT_EQ(autotune_status_label(&dialog)->text(), "No autotune result saved yet.");
  auto* manual = dialog.findChildren<QGroupBox*>()[1];
  EXPECT_FALSE(manual->isEnabled());
  field_after_label<QComboBox>(&dialog, "Mode:")->setCurrentIndex(1);
  EXPECT_TRUE(manual->isEnabled());
  auto* folder = dialog.findChild<QLineEdit*>("performance_folder");
  ASSERT_NE(folder, nullptr);
  // Disabled although it holds a path: the workload decides, not the content. Choosing the custom
  // folder below enables it.
  EXPECT_FALSE(folder->isEnabled());
  auto* workload = field_after_label<QComboBox>(&dialog, "Workload:");
  workload->setCurrentIndex(workload->findText("Custom folder"));
  EXPECT_TRUE(folder->isEnabled());

  // The last two parts are shown in the opposite order to the record: the record has
  // "synthetic_mix" before "rows4", the label puts "rows4" first.
  r.performance.autotune = {"2026-12-01", "box", "synthetic_mix", "rows4"};
  // A second dialog is built because the record reaches the status label through the request
  // passed at construction.
  qtui::PerformanceQtDialog saved(r, {});
  EXPECT_EQ(autotune_status_label(&saved)->text(), "Autotune: 2026-12-01 | box | rows4 | synthetic_mix");
}

}  // namespace
}  // namespace qor::test
