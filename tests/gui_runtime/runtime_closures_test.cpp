#include "gui/runtime/hotfolder/hotfolder_callbacks.h"
#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/runtime_callbacks.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/update_runtime.h"

#include "recording_link.h"
#include "runtime_service_fixture.h"

#include "gui/runtime/hotfolder/hotfolder_state_operations.h"
#include "gui/runtime/main_window_link.h"
#include "gui/runtime/workspace/previews/nest_build_requests.h"
#include "gui/runtime/workspace/previews/preview_task_bodies.h"
#include "platform/thread_priority.h"
#include "core/logger.h"
#include "support/log_capture.h"
#include "support/pdf_fixtures.h"
#include "support/png_fixtures.h"
#include "support/text_file.h"
#include "settings/sibling_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

namespace qor::gui::runtime {
namespace {

namespace fs = std::filesystem;

// Shared helpers for the tests that need a hot folder service or look for an operator message.
class RuntimeClosuresTest : public test::RuntimeServiceTest {
 protected:
  // A watching service over an empty folder, started; stopped by the caller.
  static void start_watching(qor::gui::runtime::RuntimeAreas& areas) {
    // The service is not built here directly: the settings are stored first, and the sync call
    // then starts a service from them. The folder is freshly made, so a scan finds no files in it.
    areas.settings().update_hotfolder_settings([&](HotFolderSettings& s) {
      s.enabled = true;
      s.folder_path = test::make_temp_dir("watched").string();
      s.scan_interval_seconds = 60;
    });
    sync_hotfolder_service_runtime(areas);
    // A fatal assertion can only be used in a function returning void. The pointer is tested
    // first, so status() is not called through a null service.
    ASSERT_TRUE(areas.hotfolder().service() && areas.hotfolder().service()->status().running);
  }
  // Compares whole lines, so the expected text must include the "[INFO] " prefix. The messages are
  // held in one local, so both iterators belong to the same container.
  static bool said(const qor::gui::runtime::RuntimeAreas& areas, const std::string& line) {
    const auto messages = areas.runtime_state().messages();
    return std::find(messages.begin(), messages.end(), line) != messages.end();
  }
};

// Each dialog operation runs its own operator action, which leaves its own line.
TEST_F(RuntimeClosuresTest, DialogOperationsRunTheirActions) {
  qor::test::RuntimeUnderTest service;
  using Op = HotFolderDialogOperation;
  std::string error;
  // With no service yet, resume has to fail and say why. The null call afterwards takes the same
  // failing path and shows that the error pointer is optional.
  EXPECT_FALSE(make_hotfolder_dialog_operation(service, Op::resume)(&error));
  EXPECT_EQ(error, "Hot Folder service is not running.");
  EXPECT_FALSE(make_hotfolder_dialog_operation(service, Op::resume)(nullptr));

  start_watching(service);
  // Something for the flush and the stale-intent drop to act on.
  SourceIdentitySnapshot gone;
  // The snapshot names a file that was never created, inside a new folder. This one deferred
  // removal is what the flush reports below as files=1, archives=0.
  gone.source_backed = true;
  gone.normalized_path = (test::make_temp_dir("gone") / "a.png").string();
  service.hotfolder().defer_file_removal("file:9", gone);
  service.settings().update_hotfolder_settings([&](HotFolderSettings& s) { s.stale_intent_ttl_seconds = 60; });
  HotFolderPendingIntent stale;
  stale.id = "file:8";
  // One second after the Unix epoch is far older than the 60 second lifetime set above, so exactly
  // this intent counts as stale and the drop reports 1.
  stale.created_at_unix_seconds = 1;
  service.hotfolder().update_store([&](HotFolderRuntimeStore& store) { store.unresolved_intents.push_back(stale); });
  struct Case {
    Op op;
    const char* line;
  };
  // The order matters. Resume must come before scan, because a paused service refuses a scan. The
  // runtime diagnostics reset must come last, because it also writes the telemetry and performance
  // lines; run earlier, it would make the check that those lines are still absent fail for their
  // own cases.
  const Case cases[] = {
      {Op::pause, "[INFO] Hot Folder service paused by operator."},
      {Op::resume, "[INFO] Hot Folder service resumed by operator."},
      {Op::scan, "[INFO] Hot Folder scan requested by operator."},
      {Op::clear_journal, "[INFO] Hot Folder processed journal cleared."},
      {Op::prune, "[INFO] Managed imports prune result: removed 0 tmp dir(s), 0 archive dir(s)."},
      {Op::flush, "[INFO] Hot Folder deferred removals flushed by operator: files=1, archives=0."},
      {Op::drop_stale, "[INFO] Hot Folder stale intents dropped by operator: 1."},
      {Op::reset_counters, "[INFO] Hot Folder telemetry counters reset."},
      {Op::reset_performance, "[INFO] Hot Folder performance stats reset."},
      {Op::reset_runtime_diagnostics, "[INFO] Hot Folder runtime diagnostics reset."},
  };
  for (const Case& c : cases) {
    // Checking for absence first proves that the line comes from this operation and not from one
    // of the earlier cases in the loop.
    EXPECT_FALSE(said(service, c.line)) << c.line;
    EXPECT_TRUE(make_hotfolder_dialog_operation(service, c.op)(&error)) << c.line << ": " << error;
    EXPECT_TRUE(said(service, c.line)) << c.line;
  }
  service.hotfolder().service()->stop();
  service.hotfolder().drop_service();
}

TEST_F(RuntimeClosuresTest, OperatorHandlersForwardAndResetDiagnosticsInOrder) {
  qor::test::RuntimeUnderTest service;
  start_watching(service);
  std::string error;
  // The handler reaches the live service: its own status reports the pause, not just the returned
  // bool.
  EXPECT_TRUE(make_hotfolder_operator_handler(service, HotFolderOperatorAction::pause_service)(&error));
  EXPECT_TRUE(service.hotfolder().service()->status().paused);
  service.hotfolder().service()->stop();
  service.hotfolder().drop_service();
  // Without a service the journal is cleared in its file, which a folder stands in for.
  fs::create_directories(fs::path(hotfolder_state_path()));
  EXPECT_FALSE(make_hotfolder_operator_handler(service, HotFolderOperatorAction::clear_processed_journal)(&error));
  EXPECT_EQ(error, "Cannot save hotfolder_state.json");

  // Nonzero values and a warning text are planted so that the reset has something to change; zeros
  // would pass the checks below without any reset.
  service.hotfolder().update_store([](HotFolderRuntimeStore& store) {
    store.last_warning_or_error = "share went away";
    store.counters[0] = 3;
    store.telemetry.scan_pass_count = 4;
  });
  // Removes any runtime state saved so far, so the values loaded below cannot come from an earlier
  // save. A file that does not exist is no error for this call.
  fs::remove(hotfolder_runtime_state_path());
  EXPECT_TRUE(make_hotfolder_operator_handler(service, HotFolderOperatorAction::reset_runtime_diagnostics)(nullptr));
  const auto messages = service.runtime_state().messages();
  // Guards the iterator arithmetic below: with fewer than three messages, end() - 3 would point
  // before the beginning.
  ASSERT_GE(messages.size(), 3u);
  // One reset runs three steps, and their lines must be the newest three in exactly this order:
  // counters, performance, diagnostics.
  EXPECT_EQ(std::vector<std::string>(messages.end() - 3, messages.end()),
            (std::vector<std::string>{"[INFO] Hot Folder telemetry counters reset.",
                                      "[INFO] Hot Folder performance stats reset.",
                                      "[INFO] Hot Folder runtime diagnostics reset."}));
  EXPECT_EQ(service.hotfolder().store().last_warning_or_error, "");
  // The reset reaches the saved state.
  const HotFolderRuntimeState saved = load_hotfolder_runtime_state();
  EXPECT_EQ(saved.counters[0], 0u);
  EXPECT_EQ(saved.telemetry.scan_pass_count, 0u);
  EXPECT_EQ(saved.telemetry.last_warning_or_error, "");
}

TEST_F(RuntimeClosuresTest, ScanNowNeedsARunningUnpausedService) {
  qor::test::RuntimeUnderTest service;
  // The handler is created once, before any service exists, and reused throughout. It must
  // therefore look up the service on each call, since the same closure later finds the installed
  // one.
  const auto scan = make_hotfolder_operator_handler(service, HotFolderOperatorAction::scan_now);
  std::string error;
  EXPECT_FALSE(scan(&error));
  EXPECT_EQ(error, "Hot Folder service is not running.");

  HotFolderSettings settings;
  settings.enabled = true;
  settings.folder_path = test::make_temp_dir("watched").string();
  settings.scan_interval_seconds = 60;
  // Installs a service directly with an empty journal instead of going through the stored
  // settings, so the test controls when it starts and pauses.
  service.hotfolder().install_service(make_hotfolder_service(settings, HotFolderProcessedJournal{}, {}, {}, {}, {}));
  service.hotfolder().service()->start();
  service.hotfolder().service()->pause();
  // A known status text and the current message count are the baseline for showing that a refused
  // scan changes neither and reports only through the error string.
  service.runtime_state().set_status_text("Ready.");
  const std::size_t lines = service.runtime_state().messages().size();
  EXPECT_FALSE(scan(&error));
  EXPECT_EQ(error, "Hot Folder service is paused.");
  EXPECT_EQ(service.runtime_state().messages().size(), lines);
  EXPECT_EQ(service.runtime_state().status_text(), "Ready.");

  service.hotfolder().service()->resume();
  // After resuming, the same closure succeeds without an error pointer, and now both the message
  // list and the status text change.
  EXPECT_TRUE(scan(nullptr));
  EXPECT_EQ(service.runtime_state().messages().back(), "[INFO] Hot Folder scan requested by operator.");
  EXPECT_EQ(service.runtime_state().status_text(), "Hot Folder scan requested.");
  service.hotfolder().service()->stop();
  service.hotfolder().drop_service();
}

TEST_F(RuntimeClosuresTest, ClearHistoryEmptiesTheListEvenWhenTheFileCannotBeWritten) {
  qor::test::RuntimeUnderTest service;
  // One event is put in the list so that finding it empty afterwards shows that the clear did the
  // work.
  HotFolderEvent event;
  event.message = "detected a.png";
  service.hotfolder().replace_recent_events({event});
  // A folder where the history file belongs: no write can replace it.
  fs::create_directories(fs::path(hotfolder_history_path()));
  std::string error;
  EXPECT_FALSE(make_hotfolder_clear_history(service)(&error));
  EXPECT_EQ(error, "Failed to clear hotfolder_history.json");
  EXPECT_TRUE(service.hotfolder().store().recent_events.events.empty());

  // The blocking path is a folder, so it is removed as a tree; the history file can then be
  // written in its place.
  fs::remove_all(fs::path(hotfolder_history_path()));
  service.hotfolder().replace_recent_events({event});
  EXPECT_TRUE(make_hotfolder_clear_history(service)(nullptr));
  EXPECT_TRUE(service.hotfolder().store().recent_events.events.empty());
  EXPECT_EQ(service.runtime_state().messages().back(), "[INFO] Hot Folder history cleared.");
  // Starts with an event in it, so the final emptiness check passes only if loading really
  // replaces the contents with the cleared history.
  std::vector<HotFolderEvent> saved{event};
  EXPECT_TRUE(load_hotfolder_history(saved));
  EXPECT_TRUE(saved.empty());
}

TEST_F(RuntimeClosuresTest, ThreadCallbacksLandInTheInbox) {
  qor::test::RuntimeUnderTest service;
  const HotFolderThreadCallbacks callbacks = make_hotfolder_thread_callbacks(service.hotfolder());
  // The worker posts 50 items of each of the four kinds from its own thread, so the inbox has to
  // accept posts while another thread empties it.
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      callbacks.log_line("line " + std::to_string(i));
      callbacks.event(HotFolderEvent{});
      callbacks.ready_file(HotFolderReadyFile{});
      callbacks.missing_source(HotFolderMissingSource{});
    }
  });
  // The UI thread drains while the worker posts: whatever each take finds
  // is kept, and nothing is lost or seen twice.
  HotFolderInbox seen;
  const auto drain = [&] {
    // Each take hands over what has gathered so far. Appending the batches in turn keeps the
    // posting order, which the line check below depends on.
    HotFolderInbox taken = service.hotfolder().take_inbox();
    seen.lines.insert(seen.lines.end(), taken.lines.begin(), taken.lines.end());
    seen.events.insert(seen.events.end(), taken.events.begin(), taken.events.end());
    seen.ready_files.insert(seen.ready_files.end(), taken.ready_files.begin(), taken.ready_files.end());
    seen.missing_sources.insert(seen.missing_sources.end(), taken.missing_sources.begin(),
                                taken.missing_sources.end());
  };
  // These drains are not in step with the worker: some may find nothing and others several items.
  // No count is checked here, only the total after the join.
  for (int i = 0; i < 50; ++i) drain();
  worker.join();
  // Must follow the join. Only then has the worker posted everything, so this last drain collects
  // whatever arrived after the loop ended.
  drain();
  // Fatal because the next loop indexes all 50 entries. That loop also proves that the lines kept
  // their order across separate takes.
  ASSERT_EQ(seen.lines.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(seen.lines[static_cast<std::size_t>(i)], "line " + std::to_string(i));
  EXPECT_EQ(seen.events.size(), 50u);
  EXPECT_EQ(seen.ready_files.size(), 50u);
  EXPECT_EQ(seen.missing_sources.size(), 50u);
  // Everything was handed over by the last drain, so another take must come back without lines.
  EXPECT_TRUE(service.hotfolder().take_inbox().lines.empty());
}

TEST(CancelCheckTest, OnlyASetPointerToASetFlagCancels) {
  std::atomic<bool> atomic_flag{false};
  bool plain = true;
  // The casts give each null a definite type, since a bare nullptr would not say which kind of
  // flag is meant. For each kind, a null pointer means that nothing cancels.
  EXPECT_FALSE(make_cancel_check(static_cast<const std::atomic<bool>*>(nullptr))());
  EXPECT_FALSE(make_cancel_check(static_cast<const bool*>(nullptr))());
  EXPECT_FALSE(make_cancel_check(std::shared_ptr<std::atomic<bool>>())());
  // The flag is read at each call and not when the check is made: the same closure answers false,
  // then true once the flag is set. A flag passed by raw pointer must therefore outlive the check.
  const auto check = make_cancel_check(&atomic_flag);
  EXPECT_FALSE(check());
  atomic_flag = true;
  EXPECT_TRUE(check());
  EXPECT_TRUE(make_cancel_check(&plain)());
  auto shared = std::make_shared<std::atomic<bool>>(false);
  const auto shared_check = make_cancel_check(shared);
  shared->store(true);
  shared.reset();  // the check keeps its own reference
  EXPECT_TRUE(shared_check());
}

// Stands in for the linearization dialogs: it returns a scripted answer, notes each parent window
// handle and changes the settings in a way the test can recognise.
class RecordingLinearizationUi : public DefaultLinearizationUiSeam {
 public:
  // Applies like the real dialogs: into the settings it was handed.
  int run_linearization_dialog(std::uintptr_t parent, RipSettings& settings, qtui::UiLanguage) override {
    parents.push_back(parent);
    // Answer 0 stands for an accepted dialog, and only then is the curve changed. The wizard
    // callback turns 0 into true and the 2 used later into false.
    if (answer == 0) settings.channel_curves[1].limit = 200.0f;
    return answer;
  }
  bool show_draft_linearization_dialog(std::uintptr_t parent, RipSettings& settings, qtui::UiLanguage,
                                       std::optional<JobSettings> job) override {
    parents.push_back(parent);
    draft_had_job = job.has_value();
    // Touches another channel and another field than the final dialog does, so the test can tell
    // which of the two dialogs changed the settings.
    settings.channel_curves[0].gamma = 2.0f;
    return true;
  }
  int answer = 0;
  bool draft_had_job = false;
  std::vector<std::uintptr_t> parents;
};

TEST_F(RuntimeClosuresTest, WizardApplySavesBothAndFailsWhenEitherSaveFails) {
  qor::test::RuntimeUnderTest service;
  service.settings().update_rip_settings([&](RipSettings& s) { s.output_tcp_host = "10.1.2.3"; });
  // What only the refresh after a save passes on to the cached copies.
  service.settings().update_rip_settings([&](RipSettings& s) { s.display_units = "mm"; });
  // A precondition: the cached text must still differ from the new setting, or the later
  // comparisons could not show whether a refresh took place.
  ASSERT_NE(service.runtime_state().display_units_text, "mm");
  const auto callbacks = make_linearization_wizard_callbacks(service, 0);

  const fs::path folder = config_home_ / "ZELVO";
  fs::create_directories(folder / "job_settings.json");  // the job settings cannot be written
  LinearizationWizardSession session;
  std::string error = "stale";
  EXPECT_FALSE(callbacks.apply_to_system(session, error));
  EXPECT_EQ(error, "Linearization wizard result was calculated, but settings could not be saved.");
  EXPECT_TRUE(fs::is_regular_file(folder / "settings.json"));  // still saved
  // Half a save counts as a failure: although the main settings reached their file, the cached
  // copies are not refreshed.
  EXPECT_NE(service.runtime_state().display_units_text, "mm");

  fs::remove_all(folder / "job_settings.json");
  // The error string still holds the message of the failed attempt, so the empty string expected
  // next shows that success clears it.
  EXPECT_TRUE(callbacks.apply_to_system(session, error));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(fs::is_regular_file(folder / "job_settings.json"));
  EXPECT_EQ(service.runtime_state().display_units_text, "mm");
}

TEST_F(RuntimeClosuresTest, WizardLinesAndFinalDialog) {
  auto ui = std::make_shared<RecordingLinearizationUi>();
  RuntimeSeams seams;
  seams.linearization_ui = ui;
  install_runtime_seams(seams);
  qor::test::RuntimeUnderTest service;
  const auto callbacks = make_linearization_wizard_callbacks(service, 0x51);
  service.runtime_state().set_status_text("Before");
  const std::size_t lines = service.runtime_state().messages().size();
  // Empty texts are ignored: they neither blank the status nor add an empty line to the messages.
  callbacks.set_status("");
  callbacks.append_log("");
  EXPECT_EQ(service.runtime_state().status_text(), "Before");
  EXPECT_EQ(service.runtime_state().messages().size(), lines);
  callbacks.set_status("Measuring");
  // The wizard's line is stored as given, without the "[INFO] " prefix that the operator actions
  // put on theirs.
  callbacks.append_log("chart 1 printed");
  EXPECT_EQ(service.runtime_state().status_text(), "Measuring");
  EXPECT_EQ(service.runtime_state().messages().back(), "chart 1 printed");

  RipSettings settings;
  EXPECT_TRUE(callbacks.run_final_analysis(settings));
  EXPECT_EQ(settings.channel_curves[1].limit, 200.0f);  // the wizard's copy holds what was applied
  ui->answer = 2;
  EXPECT_FALSE(callbacks.run_final_analysis(settings));
  EXPECT_TRUE(callbacks.run_draft_analysis(settings));
  EXPECT_EQ(settings.channel_curves[0].gamma, 2.0f);
  EXPECT_TRUE(ui->draft_had_job);
  // Three dialogs ran, two final and one draft, and each received the window handle given when the
  // callbacks were made.
  EXPECT_EQ(ui->parents, (std::vector<std::uintptr_t>{0x51, 0x51, 0x51}));
}

// Scripts the outcome of the update guard and refuses every launch, so no updater is started while
// the window and version it was asked for are recorded.
class ScriptedUpdateClient : public DefaultUpdateClientSeam {
 public:
  UpdateGuardResult evaluate_update_guard(qor::gui::runtime::RuntimeAreas&) override { return guard; }
  std::string update_guard_status_text(const UpdateGuardResult& g, qtui::UiLanguage) override {
    // Puts the numeric state into the text, so the error seen by the caller shows both that this
    // function was used and which state it was given.
    return "guard text " + std::to_string(static_cast<int>(g.state));
  }
  bool launch_updater_and_close(qor::gui::runtime::RuntimeAreas&, std::uintptr_t window, const update::UpdateCheckResult& check,
                                std::string* error) override {
    launched_window = window;
    launched_version = check.latest_version;
    if (error != nullptr) *error = "launch refused";
    return false;
  }
  UpdateGuardResult guard;
  std::uintptr_t launched_window = 0;
  std::string launched_version;
};

TEST_F(RuntimeClosuresTest, UpdateDialogChecks) {
  auto client = std::make_shared<ScriptedUpdateClient>();
  RuntimeSeams seams;
  seams.update_client = client;
  install_runtime_seams(seams);
  qor::test::RuntimeUnderTest service;
  const auto callbacks = make_update_dialog_callbacks(service, 0x77);

  std::string error;
  // Without an earlier check the callback stops before it reaches the client, which is why the
  // recorded window stays 0.
  EXPECT_FALSE(callbacks.update_now(&error));
  EXPECT_EQ(error, "Run update check first.");
  EXPECT_EQ(client->launched_window, 0u);

  // The manager gets a check function that returns only a default result; the version used below
  // comes from the result applied by hand.
  service.updates().install_update_manager(std::make_unique<UpdateManager>(
      [](const update::UpdateCheckRequest&) { return update::UpdateCheckResult{}; }));
  update::UpdateCheckResult check;
  check.check_ok = true;
  check.latest_version = "2.4.0";
  ASSERT_TRUE(service.updates().with_update_manager([&](UpdateManager& manager) { manager.apply_check(check); }));
  // The applied check is enough to reach the client, and the client's refusal comes back unchanged
  // as the callback's own result and error text.
  EXPECT_FALSE(callbacks.update_now(&error));
  EXPECT_EQ(error, "launch refused");
  EXPECT_EQ(client->launched_window, 0x77u);
  EXPECT_EQ(client->launched_version, "2.4.0");

  // The check succeeds for the guard's default state and also when an update is mandatory, since
  // the check itself worked. Only check_unavailable makes it fail here, with the guard's text as
  // the error.
  EXPECT_TRUE(callbacks.check_now(&error));
  client->guard.state = UpdateGuardState::mandatory_update_required;
  EXPECT_TRUE(callbacks.check_now(&error));
  client->guard.state = UpdateGuardState::check_unavailable;
  EXPECT_FALSE(callbacks.check_now(&error));
  EXPECT_EQ(error, "guard text 3");
  EXPECT_FALSE(callbacks.check_now(nullptr));
  EXPECT_EQ(callbacks.language(), service.ui_language());
}

// Records the priority calls of a task body, from any thread, and puts each
// in the log as well, where it falls in order with the lines of the work.
struct PriorityLog {
  // Protects the list while add() runs on any thread. The tests clear and read the list directly,
  // before a task starts or after it has returned.
  static inline std::mutex mutex;
  static inline std::vector<std::string> calls;
  static void add(std::string call) {
    // Logged before the lock is taken, so the mutex is not held while the logger runs.
    Logger::log(LogLevel::info, "priority ", call);
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
};

// Where the first message starting with `prefix` lies among `lines`; npos without one.
std::size_t line_at(const std::vector<std::string>& lines, const std::string& prefix) {
  // rfind with position 0 can match only at the start of the string, so this is a prefix test that
  // does not search the rest of the line.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind(prefix, 0) == 0) return i;
  return std::string::npos;
}

// A priority interface that changes no real thread: the two calls without arguments answer 0 and
// 4, and the two setters record their value and report success. One static instance serves all
// callers, so the returned reference stays valid.
const ThreadPriorityApi& recording_priority_api() {
  static const ThreadPriorityApi api{
      [] { return 0; },
      [](int policy) {
        PriorityLog::add("policy " + std::to_string(policy));
        return true;
      },
      [] { return 4; },
      [](int value) {
        PriorityLog::add("io " + std::to_string(value));
        return true;
      },
  };
  return api;
}

TEST(RuntimeTaskBodiesTest, FilePreviewUsesTheThumbnailPresetAtLoweredPriority) {
  auto link = std::make_shared<test::RecordingLink>();
  qtui::install_main_window_link(link);
  // 1200 x 600 pixels: the thumbnail preset scales it to 512 rows, the detail preset keeps it.
  const fs::path dir = test::make_temp_dir("task_bodies");
  const std::string design = (dir / "a.png").string();
  const std::string cut = (dir / "not_an_image.png").string();
  test::PngFixture png;
  png.width = 1200;
  png.height = 600;
  // Pixels are stored row by row with four bytes each, so the alpha byte of column x in row y is
  // at (y * 1200 + x) * 4 + 3; for x = 0, y = 1 that is 4803.
  png.data = test::noise_rgba(1200, 600, 4);
  // Its first 100 columns are clear: auto crop leaves them out.
  for (std::size_t y = 0; y < 600; ++y)
    for (std::size_t x = 0; x < 100; ++x) png.data[(y * 1200 + x) * 4 + 3] = 0;
  test::write_png_fixture(design, png);
  test::write_text(cut, "not an image");

  // Page 0 of the design, with the last field asking for a thumbnail; the requests further down
  // pass false there and get probed metadata instead.
  FilePreviewRequest request{"file:1", design, 0, true};
  ImageProcessingSettings settings;
  settings.auto_crop_enabled = true;
  const RuntimeFilePreviewCompletion done =
      run_file_preview_task(request, settings, recording_priority_api());
  EXPECT_TRUE(done.is_thumbnail);
  EXPECT_EQ(done.thumbnail.label, "thumbnail");
  ASSERT_TRUE(done.thumbnail.ok) << done.thumbnail.error;
  // 600 rows become 512, so the width is 1200 * 512 / 600 = 1024. The clear columns are still
  // included: cropped to 1100 pixels, the width would be about 939, so auto crop does not affect
  // the thumbnail.
  EXPECT_EQ(done.thumbnail.image.width, 1024);
  EXPECT_EQ(done.thumbnail.image.height, 512);
  // A thumbnail task leaves one delay and no notification on the link. The first metadata probe
  // below does the reverse: one notification and no further delay.
  EXPECT_EQ(link->delays, (std::vector<int>{75}));
  EXPECT_EQ(link->notified, 0);

  // Lowered before the decode, restored after it: a file that is no image
  // puts the decode's own warning line between the priority calls.
  PriorityLog::calls.clear();
  // Capturing starts after the first task has finished, so the priority lines found below belong
  // to the failing run alone.
  test::LogCapture log;
  request.source_path = cut;
  const RuntimeFilePreviewCompletion failed =
      run_file_preview_task(request, settings, recording_priority_api());
  EXPECT_FALSE(failed.thumbnail.ok);
  const auto lines = log.messages();
  const std::size_t decode_at = line_at(lines, "ProductGuiRuntimeMain: thumbnail decode failed for " + cut);
  ASSERT_NE(decode_at, std::string::npos) << ::testing::PrintToString(lines);
  // line_at returns npos when nothing matches, and that is larger than any index, so a missing
  // priority line fails this check too.
  EXPECT_LT(line_at(lines, "priority "), decode_at);
  // Searches only from the decode line onward, so a match here must be a priority call made after
  // the decode, even though the decode failed.
  EXPECT_NE(line_at(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(decode_at), lines.end()),
                    "priority "),
            std::string::npos);
  // The failed decode adds its delay like the successful one, so the link hears about both
  // outcomes.
  EXPECT_EQ(link->delays, (std::vector<int>{75, 75}));

  // The probe gets the page and the settings copy: the third page of a PDF
  // whose pages differ in size, and the auto crop of the design.
  test::PdfBuilder pdf;
  test::PdfPageFixture inch;
  inch.media_box = "[0 0 72 72]";
  test::PdfPageFixture wide;
  wide.media_box = "[0 0 144 72]";
  pdf.end_section(test::add_pdf_pages(pdf, {inch, inch, wide}));
  // Pages count from zero, so 2 is the third. Its 144 by 72 points are 2 by 1 inches at 72 points
  // to the inch, while the other pages are 1 by 1, so probing the wrong page would show in the
  // width.
  request = FilePreviewRequest{"file:1", pdf.write(dir / "pages.pdf"), 2, false};
  const RuntimeFilePreviewCompletion probed = run_file_preview_task(request, settings, recording_priority_api());
  EXPECT_FALSE(probed.is_thumbnail);
  ASSERT_TRUE(probed.meta.valid);
  EXPECT_EQ(probed.meta.page, 2u);
  EXPECT_FLOAT_EQ(probed.meta.width_in, 2.0f);
  EXPECT_FLOAT_EQ(probed.meta.height_in, 1.0f);
  EXPECT_EQ(link->notified, 1);
  EXPECT_EQ(link->delays.size(), 2u);
  request = FilePreviewRequest{"file:1", design, 0, false};
  const RuntimeFilePreviewCompletion cropped = run_file_preview_task(request, settings, recording_priority_api());
  ASSERT_TRUE(cropped.meta.valid);
  // The rectangle is x, y, width and height: it starts after the 100 clear columns and keeps 1200
  // - 100 = 1100 columns and all 600 rows.
  EXPECT_EQ(cropped.meta.active_crop, (PixelRect{100, 0, 1100, 600}));
  settings.auto_crop_enabled = false;
  const RuntimeFilePreviewCompletion whole = run_file_preview_task(request, settings, recording_priority_api());
  // The same file with auto crop off yields an all-zero rectangle, so zeros here mean that no crop
  // is set, not an empty picture.
  EXPECT_EQ(whole.meta.active_crop, (PixelRect{0, 0, 0, 0}));

  const RuntimeThumbnailPreview detail = run_detail_preview_task(design, 0, recording_priority_api());
  EXPECT_EQ(detail.label, "detail preview");
  EXPECT_EQ(detail.image.width, 1200);
  EXPECT_EQ(detail.image.height, 600);
  // The link was installed for the whole runtime, so it is taken out again rather than left in
  // place for later tests.
  qtui::remove_main_window_link(link.get());
}

TEST(RuntimeTaskBodiesTest, NestingPreviewBuildsAtLoweredPriorityForItsGeneration) {
  auto link = std::make_shared<test::RecordingLink>();
  qtui::install_main_window_link(link);
  std::string built;
  // The hook notes the build in the same list as the priority calls, which makes their order
  // comparable. It leaves the result untouched, so the message checked below comes from the build
  // itself.
  const NestBuildHook record = [&built](const RowNestBuildRequest& build, NestBuildResult&) {
    PriorityLog::add("build");
    built = build.request.nest_id;
  };
  // The list is static and shared between tests, so calls recorded earlier have to go before this
  // run is judged.
  PriorityLog::calls.clear();
  RowNestBuildRequest build;
  build.row_id = "nest:4";
  build.row_title = "Team";
  build.request.nest_id = "4";
  // The generation passes through unchanged into the completion, together with the row's id and
  // title, although the request itself is moved into the task.
  const RuntimeNestingPreviewCompletion done =
      run_nesting_preview_task(7, std::move(build), record, recording_priority_api());
  EXPECT_EQ(done.generation, 7u);
  EXPECT_EQ(done.row_id, "nest:4");
  EXPECT_EQ(done.row_title, "Team");
  EXPECT_EQ(built, "4");
  EXPECT_EQ(done.result.message, kNoNestableSourcesMessage);  // the build's own answer, without sources
  const auto build_at = std::find(PriorityLog::calls.begin(), PriorityLog::calls.end(), "build");
  // Fatal because build_at + 1 below would step past the end if no build had been recorded. The
  // two checks after it require at least one priority call before the build and one after it.
  ASSERT_NE(build_at, PriorityLog::calls.end());
  EXPECT_NE(build_at, PriorityLog::calls.begin());
  EXPECT_NE(build_at + 1, PriorityLog::calls.end());
  EXPECT_EQ(link->delays, (std::vector<int>{75}));
  qtui::remove_main_window_link(link.get());
}

}  // namespace
}  // namespace qor::gui::runtime
