// The draft, final and wizard linearization commands over stand-in dialogs:
// what each answers and saves, the wizard's file chooser, and the wizard's
// chart print, which must leave the UI thread free while the charts rip.

#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/settings_in_force.h"
#include "gui_qtui_dialogs/dialog_fixture.h"

#include "color/linearization_wizard.h"
#include "gui/qtui/dialogs/settings_dialog_launchers.h"
#include "gui/runtime/rip_jobs/rip_worker.h"
#include "gui/runtime/settings_dialog_calls.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"

#include <QFileDialog>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
namespace rt = gui::runtime;

// Stands in for the linearization dialogs: an applied dialog writes its
// mark into the settings it was given.
class FakeLinearizationUi : public rt::LinearizationUiSeam {
 public:
  // Records no parent, so a command that came through this overload instead of the one with a job
  // would leave the expected list of parents short.
  int run_linearization_dialog(std::uintptr_t, RipSettings&, qtui::UiLanguage) override { return 1; }
  int run_linearization_dialog_with_job(std::uintptr_t parent, RipSettings& settings, const JobSettings&,
                                        qtui::UiLanguage) override {
    parents.push_back(parent);
    // An answer of 0 means applied; any other leaves the settings untouched. This mark goes on
    // channel 0 and the draft's on channel 1, so both can be found in one saved record.
    if (final_answer == 0) settings.channel_curves[0].limit = 111.0f;
    return final_answer;
  }
  bool show_draft_linearization_dialog(std::uintptr_t parent, RipSettings& settings, qtui::UiLanguage,
                                       std::optional<JobSettings> job) override {
    parents.push_back(parent);
    draft_had_job = job.has_value();
    if (draft_applies) settings.channel_curves[1].gamma = 1.7f;
    return draft_applies;
  }

  int final_answer = 1;
  bool draft_applies = false;
  bool draft_had_job = false;
  std::vector<std::uintptr_t> parents;
};

// Stands in for the wizard: runs the test's body with the callbacks it got.
class FakeWizard : public rt::LinearizationWizardSeam {
 public:
  bool run_linearization_wizard(std::uintptr_t, LinearizationWizardSession, rt::LinearizationWizardCallbacks callbacks,
                                qtui::UiLanguage) override {
    // The body runs while the wizard command is still in progress, so it can use the callbacks as
    // a real wizard would. An empty body just returns the preset answer.
    if (body) body(callbacks);
    return accepted;
  }
  bool accepted = false;
  std::function<void(rt::LinearizationWizardCallbacks&)> body;
};

class LinearizationCommandsTest : public DialogTest {
 protected:
  void install_ui() {
    // Starts from the seams in force and replaces two of them, so the others stay as they were.
    auto seams = rt::runtime_seams();
    seams.linearization_ui = ui;
    seams.linearization_wizard = wizard;
    rt::install_runtime_seams(seams);
  }
  std::shared_ptr<FakeLinearizationUi> ui = std::make_shared<FakeLinearizationUi>();
  std::shared_ptr<FakeWizard> wizard = std::make_shared<FakeWizard>();
};

TEST_F(LinearizationCommandsTest, WithoutTheLinearizationUserInterfaceEveryCommandSaysItWasNotInstalled) {
  auto service = make_service();
  // All three commands run while the list is built, before the first result is checked.
  for (const auto& result : {show_draft_linearization_with_result(*service, {}),
                             show_linearization_with_result(*service, {}),
                             show_linearization_wizard_with_result(*service, {})}) {
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.key, "product_gui_runtime.library_not_installed");
    EXPECT_NE(result.message.find(": the linearization UI library was not installed by the program."), std::string::npos);
  }
}

TEST_F(LinearizationCommandsTest, ADialogThatWasNotAppliedSavesNothingAndAnAppliedOneSavesAndRefreshes) {
  // Writes a default record first, so there are file bytes to compare after the cancelled dialogs.
  ASSERT_TRUE(save_rip_settings(RipSettings{}));
  const auto before = bytes_of(settings_path());
  install_ui();
  auto service = make_service();
  const qtui::UiWindowContext window = qtui::make_ui_window_context(0x77);

  const auto draft_cancelled = show_draft_linearization_with_result(*service, window);
  EXPECT_EQ(draft_cancelled.status, 5);
  EXPECT_EQ(draft_cancelled.key, "product_gui_runtime.draft_linearization_cancelled");
  EXPECT_EQ(draft_cancelled.message, "Draft linearization dialog cancelled.");
  EXPECT_TRUE(ui->draft_had_job);
  // Both 1 and 2 must count as cancelled, since only 0 means applied.
  for (const int answer : {1, 2}) {
    ui->final_answer = answer;
    const auto final_cancelled = show_linearization_with_result(*service, window);
    EXPECT_EQ(final_cancelled.status, 5);
    EXPECT_EQ(final_cancelled.key, "product_gui_runtime.linearization_cancelled");
    EXPECT_EQ(final_cancelled.message, "Linearization dialog cancelled.");
  }
  EXPECT_EQ(bytes_of(settings_path()), before);
  // One draft call and two final calls, each given the window's handle.
  EXPECT_EQ(ui->parents, (std::vector<std::uintptr_t>{0x77, 0x77, 0x77}));

  ui->draft_applies = true;
  const auto draft = show_draft_linearization_with_result(*service, window);
  EXPECT_EQ(draft.status, 0) << draft.message;
  EXPECT_EQ(draft.key, "product_gui_runtime.draft_linearization");
  EXPECT_EQ(draft.message, "Draft linearization applied.");
  ui->final_answer = 0;
  const auto final_applied = show_linearization_with_result(*service, window);
  EXPECT_EQ(final_applied.key, "product_gui_runtime.linearization");
  EXPECT_EQ(final_applied.message, "Linearization applied.");
  // The final command started from the runtime's settings, which the draft had updated.
  const RipSettings saved = load_rip_settings();
  EXPECT_EQ(saved.channel_curves[1].gamma, 1.7f);
  EXPECT_EQ(saved.channel_curves[0].limit, 111.0f);
  // The runtime's own copy must match the file, or the next command would start from old curves.
  EXPECT_EQ(service->settings().rip_settings().channel_curves, saved.channel_curves);

  block_file(settings_path());
  const auto unsaved = show_linearization_with_result(*service, window);
  EXPECT_EQ(unsaved.status, 3);
  EXPECT_EQ(unsaved.key, "product_gui_runtime.linearization_save_failed");
  EXPECT_EQ(unsaved.message, "Linearization settings could not be saved.");
  const auto draft_unsaved = show_draft_linearization_with_result(*service, window);
  EXPECT_EQ(draft_unsaved.key, "product_gui_runtime.draft_linearization_save_failed");
}

TEST_F(LinearizationCommandsTest, TheWizardCompletesWhenItAppliedOrWasAcceptedAndItsChooserHasATitle) {
  install_ui();
  auto service = make_service();
  QString title;
  QStringList filters;
  bool apply = false;
  wizard->body = [&](rt::LinearizationWizardCallbacks& callbacks) {
    // Queued before choose_files, which does not return until its modal dialog has closed.
    ModalSteps steps({on_window("Select files", [&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      title = dialog->windowTitle();
      filters = dialog->nameFilters();
      dialog->reject();
    })});
    // The old entry shows that a rejected chooser empties the caller's list instead of leaving
    // earlier paths in it.
    std::vector<std::string> paths{"stale"};
    EXPECT_FALSE(callbacks.choose_files(u"", paths));
    EXPECT_TRUE(steps.finished());
    EXPECT_TRUE(paths.empty());
    if (apply) {
      // Builds a session at step 3 with both the draft and the final accepted, for which
      // apply_to_system has to succeed.
      LinearizationWizardSession session = start_linearization_wizard_session(service->settings().rip_settings(), {});
      session.step = 3;
      session.draft_accepted = session.final_accepted = true;
      std::string error;
      EXPECT_TRUE(callbacks.apply_to_system(session, error)) << error;
    }
  };
  struct Case {
    bool accepted;
    bool applies;
    std::int32_t status;
    const char* key;
    const char* message;
  };
  // Either sign is enough for completion: applying and then closing without acceptance gives
  // status 0, and so does acceptance without applying. Only when both are missing is the wizard
  // cancelled.
  const Case cases[] = {
      {false, false, 5, "product_gui_runtime.linearization_wizard_cancelled",
       "Linearization wizard closed; nothing was applied."},
      {false, true, 0, "product_gui_runtime.linearization_wizard", "Linearization wizard dialog completed."},
      {true, false, 0, "product_gui_runtime.linearization_wizard", "Linearization wizard dialog completed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key + std::string(c.applies ? " applied" : ""));
    wizard->accepted = c.accepted;
    apply = c.applies;
    const auto result = show_linearization_wizard_with_result(*service, {});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.key, c.key);
    EXPECT_EQ(result.message, c.message);
  }
  EXPECT_EQ(title, "Select files");
  ASSERT_EQ(filters.size(), 2);
  EXPECT_TRUE(filters[0].startsWith("Supported files (")) << filters[0].toStdString();
  EXPECT_TRUE(filters[0].contains("*.psb")) << filters[0].toStdString();
}

TEST_F(LinearizationCommandsTest, WhileTheChartsRipAUiThreadTimerKeepsTicking) {
  install_ui();
  const fs::path dir = make_temp_dir("wizard_charts");
  PngFixture png;
  png.width = 40;
  png.height = 20;
  png.data = noise_rgba(40, 20, 3);
  const std::string chart = (dir / "chart.png").string();
  write_png_fixture(chart, png);

  // The runner waits until the UI thread has served its timer a few times:
  // with the print holding the UI thread it would wait in vain.
  std::mutex mutex;
  std::condition_variable ticked;
  int ticks = 0;
  bool served = false;
  rt::RipJobRunners runners;
  // Stands in for the rip itself. It holds the job until three ticks have been counted, or gives
  // up after ten seconds and leaves `served` false. It then writes the output, so the command has
  // a real file to record.
  runners.single = [&](const std::string&, const std::string& output, const RipSettings&, const IccSettings&, float,
                       float, const RipJobCallbacks&, const std::optional<JobSettings>&, float) {
    std::unique_lock lock(mutex);
    served = ticked.wait_for(lock, std::chrono::seconds(10), [&] { return ticks >= 3; });
    write_text(output, "PRT");
    return output;
  };
  rt::install_rip_job_runners(runners);

  auto service = make_service();
  service->settings().update_rip_settings([&](RipSettings& s) {
    s.custom_output_folder_enabled = true;
    s.custom_output_folder_path = (dir / "out").string();
  });
  QTimer timer;
  // The timeout is delivered through the UI thread's event loop, so the count grows only while
  // that loop is served. The lock is needed because the runner reads the count while it waits.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    std::lock_guard lock(mutex);
    ++ticks;
    ticked.notify_all();
  });
  std::vector<std::string> lines;
  bool lines_on_ui_thread = true;
  bool printed = false;
  std::vector<std::string> outputs;
  std::string message;
  std::string error;
  wizard->body = [&](rt::LinearizationWizardCallbacks& callbacks) {
    // The timer runs only around the print, so the ticks the runner waits for have to come while
    // rip_targets is at work.
    timer.start(5);
    printed = callbacks.rip_targets(
        {chart}, service->settings().rip_settings(), load_job_settings(service->settings().rip_settings()), "_draft",
        [&](const std::string& line) {
          // One line reported from another thread turns the flag false for good, whatever the
          // later lines do.
          lines_on_ui_thread = lines_on_ui_thread && QThread::currentThread() == qApp->thread();
          lines.push_back(line);
        },
        outputs, message, error);
    timer.stop();
  };
  show_linearization_wizard_with_result(*service, {});
  EXPECT_TRUE(served) << "the UI thread served no timer while the chart ripped";
  EXPECT_TRUE(printed) << error;
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_TRUE(fs::exists(outputs[0]));
  EXPECT_EQ(service->rip_outputs().records().size(), 1u);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "Preparing draft linearization RIP...");
  EXPECT_EQ(lines.back(), "Linearization wizard RIP complete.");
  EXPECT_TRUE(lines_on_ui_thread);
  EXPECT_NE(message.find("go to Step 2"), std::string::npos);
  // The runner refers to locals of this test, so it must not stay installed after they are gone.
  rt::reset_rip_job_runners();
}

}  // namespace
}  // namespace qor::test
