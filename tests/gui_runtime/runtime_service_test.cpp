// The runtime service's start and teardown: what it loads and publishes, the
// order in which it reaches the subsystems it cannot do without yet, and that
// its teardown stops, saves and waits for everything, even past a failing step.

#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/rip_jobs/tcp_send/tcp_delivery_seam.h"
#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_seams.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/update_runtime.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "gui/runtime/workspace/workspace_session.h"
#include "runtime_service_fixture.h"

#include "gui/runtime/settings_dialog_door.h"
#include "gui/runtime/update_operations.h"

#include "hotfolder/hotfolder_history.h"
#include "hotfolder/hotfolder_runtime_state.h"
#include "platform/app_dirs.h"
#include "rip/screening/mask_cache.h"
#include "settings/rip_settings.h"
#include "settings/rip_settings_file.h"
#include "support/log_capture.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace qor::test {
namespace {

using gui::runtime::not_installed_operations;
using gui::runtime::RowEffect;
namespace fs = std::filesystem;
using Names = std::vector<std::string>;
using namespace std::chrono_literals;

// Waits for `flag` with a time limit; true when it was seen set.
bool wait_for(const std::atomic<bool>& flag, std::chrono::seconds limit = 20s) {
  // The steady clock keeps the limit right when the system time is changed. The flag is read
  // before the deadline on each pass, so a flag already set gives true even with a limit of zero.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST_F(RuntimeServiceTest, EmptyConfigurationGivesTheDefaultsAndReachesTheMissingSubsystemsInOrder) {
  RuntimeUnderTest service;
  EXPECT_TRUE(service.preparation().empty());
  EXPECT_TRUE(service.rip_outputs().records().empty());
  EXPECT_EQ(service.settings().preview_background(), "checkerboard");
  EXPECT_EQ(service.settings().preview_background_color(), 0x111820u);
  EXPECT_EQ(service.row_numbers().next(), 1u);
  EXPECT_EQ(service.hotfolder().service(), nullptr);
  // The update client made its manager; no check has run, and this platform
  // has no app updater of its own to report on.
  bool checked = true;
  bool latched = true;
  // Both variables start as true, so the two checks below hold only if the callback ran and wrote
  // false. The assertion ends the test when there is no manager to ask.
  ASSERT_TRUE(service.updates().with_update_manager([&](auto& manager) {
    checked = manager.has_last_check();
    latched = manager.latched();
  }));
  EXPECT_FALSE(checked);
  EXPECT_FALSE(latched);
  EXPECT_FALSE(service.updates().update_launch_in_progress());
  for (const auto& e : service.runtime_state().events()) EXPECT_NE(e.kind, gui::runtime::kRuntimeEventUpdateStatus);

  const auto& hot = service.settings().hotfolder_settings();
  EXPECT_FALSE(hot.enabled);
  EXPECT_EQ(hot.scan_interval_seconds, 2);
  EXPECT_EQ(hot.settle_seconds, 3);
  EXPECT_EQ(hot.max_files_per_scan, 256);
  EXPECT_EQ(hot.max_ready_per_scan, 64);
  EXPECT_EQ(hot.max_pending_auto_rip_intents, 1024);
  EXPECT_EQ(hot.stale_intent_ttl_seconds, 86400);
  EXPECT_TRUE(hot.pdf_auto_nest_pages);
  EXPECT_FALSE(hot.archive_auto_rip);

  const auto& state = service.runtime_state();
  // The nesting mode is checked in two places, the runtime state and the settings in force,
  // because the start has to bring both to the same value.
  EXPECT_EQ(state.default_nesting_mode_name, "box");
  EXPECT_EQ(service.settings().default_nest_mode(), "box");
  EXPECT_EQ(state.output_target_text, "file");
  EXPECT_EQ(state.display_units_text, "in");
  EXPECT_TRUE(state.tcp_auto_send);
  EXPECT_TRUE(state.hotfolder_pdf_auto_nest_pages);
  EXPECT_FALSE(state.hotfolder_archive_auto_rip);

  // SetUp emptied this list before the service was built, so an entry here would mean that the
  // start had called an operation nobody installed.
  EXPECT_TRUE(not_installed_operations().empty());
}

TEST_F(RuntimeServiceTest, MissingScreeningMasksAreReportedOnceAtStart) {
  const std::string name = MaskCache::set_file_name({});
  {
    // The masks of the build lie beside the test program.
    LogCapture log;
    // This is the control case: with the masks in place, the start logs nothing about them. The
    // inner scope ends this service and its log capture before the second run begins.
    RuntimeUnderTest service;
    for (const auto& m : log.messages()) EXPECT_EQ(m.find("Screening mask file"), std::string::npos) << m;
  }
  const fs::path program = make_temp_dir("maskless_program");
  // The override is shared by the whole process. It is set before the service is built, because
  // the check runs at start, and cleared right after so that later tests find their masks again.
  MaskCache::set_executable_dir_for_testing(program);
  LogCapture log;
  RuntimeUnderTest service;
  MaskCache::set_executable_dir_for_testing({});
  // The message names both folders searched, the program's and the configuration's. The second is
  // asked from app_config_dir, so it follows the configuration folder set for this test.
  const std::string expected = "Screening mask file \"" + name + "\" is missing or invalid in \"" +
                               (program / "bn_cache").string() + "\" and \"" +
                               (fs::path(app_config_dir("ZELVO").path) / "bn_cache").string() +
                               "\"; every RIP will fail until the bn_cache folder is installed.";
  std::vector<std::string> errors;
  for (const auto& e : log.entries()) {
    if (e.level == LogLevel::error) errors.push_back(e.message);
  }
  // Comparing the whole list requires that this is the one error logged and that it was logged
  // once; a search for the text would miss a repeat.
  EXPECT_EQ(errors, std::vector<std::string>{expected});
  const auto shown = service.runtime_state().messages();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), "[ERROR] " + expected), 1);
}

TEST_F(RuntimeServiceTest, SavedSettingsArePublishedAtStart) {
  // The values set here differ from the defaults checked in the empty-configuration test, such as
  // "solid" for "checkerboard" and "mm" for "in", so a start that ignored the file could not pass.
  RipSettings settings;
  settings.image_processing.preview_background_mode = PreviewBackgroundMode::solid;
  settings.image_processing.preview_background_color_rgb = 0x00223344;
  settings.default_nesting_mode = "vector";
  settings.output_target = "tcp";
  settings.output_tcp_auto_send = false;
  settings.display_units = "mm";
  // The file has to be written before the service is built, since the settings are read during its
  // start.
  ASSERT_TRUE(save_rip_settings(settings));

  RuntimeUnderTest service;
  EXPECT_EQ(service.settings().preview_background(), "solid");
  EXPECT_EQ(service.settings().preview_background_color(), 0x223344u);
  EXPECT_EQ(service.runtime_state().default_nesting_mode_name, "vector");
  EXPECT_EQ(service.settings().default_nest_mode(), "vector");
  EXPECT_EQ(service.runtime_state().output_target_text, "tcp");
  EXPECT_EQ(service.runtime_state().display_units_text, "mm");
  EXPECT_FALSE(service.runtime_state().tcp_auto_send);
}

TEST_F(RuntimeServiceTest, UiLanguageFollowsTheSettingAndResolvesSystem) {
  // These variables take precedence over LANG in the usual locale lookup. They are cleared so that
  // LANG alone decides what "system" means, whatever the machine running the test has set.
  env_.set("LC_ALL", std::nullopt).set("LC_MESSAGES", std::nullopt).set("LANGUAGE", std::nullopt);
  env_.set("LANG", "fr_FR.UTF-8");
  struct Case {
    const char* token;
    qtui::UiLanguage expected;
  };
  // The body is a lambda called at once, so a failed ASSERT_TRUE leaves just that case and the
  // loop goes on. The service also ends with the call, before the next case saves new settings.
  // With LANG set to French, "ru" and "en" show that an explicit token beats the locale.
  for (const Case& c : {Case{"ru", qtui::UiLanguage::russian}, Case{"system", qtui::UiLanguage::french},
                        Case{"en", qtui::UiLanguage::english}}) [&] {
    RipSettings settings;
    settings.ui_language = c.token;
    ASSERT_TRUE(save_rip_settings(settings));
    RuntimeUnderTest service;
    EXPECT_EQ(service.ui_language(), c.expected) << c.token;
  }();
}

TEST_F(RuntimeServiceTest, SavedHotFolderHistoryIsRestoredIntoTheRecentEvents) {
  std::vector<HotFolderEvent> saved(2);
  saved[0].message = "first";
  saved[1].message = "second";
  ASSERT_TRUE(save_hotfolder_history_file(saved));
  RuntimeUnderTest service;
  const auto& events = service.hotfolder().store().recent_events.events;
  // The size is asserted first because the lines below index into the list; a shorter one would be
  // read past its end.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].message, "first");
  EXPECT_EQ(events[1].message, "second");
}

TEST_F(RuntimeServiceTest, TeardownSavesInOrderAndWritesTheHistoryOfARunWithoutHotFolder) {
  // With the old file gone, finding it after the service has ended shows that this run wrote it.
  std::filesystem::remove(hotfolder_history_path());
  { RuntimeUnderTest service; }
  // The service above lives for one statement, so its start and teardown are both over here. The
  // exact comparison allows one missing operation to be reached, and reached once.
  EXPECT_EQ(not_installed_operations(), Names{"clear_ui_state_snapshot"});
  EXPECT_TRUE(std::filesystem::exists(hotfolder_history_path()));
  EXPECT_TRUE(std::filesystem::exists(hotfolder_runtime_state_path()));
  EXPECT_TRUE(std::filesystem::exists(app_config_file_path(product_display_name(), "workspace_session.json").path));
}

// Waits with a time limit for `path` to exist; true when it was seen.
bool wait_for_file(const fs::path& path, std::chrono::seconds limit = 20s) {
  // This waits for the file's existence, not for its full content, which is enough for a signal.
  // The limit keeps a missing file from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// The teardown announces itself through its save of the hot-folder runtime
// state, which comes before it waits for the guard, so a guard task can wait
// for the file instead of for a time.
TEST_F(RuntimeServiceTest, TeardownWaitsForTheGuardAndEveryRipWorkerAndQueuesNothing) {
  // A queued job that started anyway would reach one of the runners.
  auto runner_calls = std::make_shared<std::atomic<int>>(0);
  gui::runtime::RipJobRunners runners;
  // The runners hold the counter through a shared pointer, so it stays valid on whatever thread a
  // job might call them and for as long as they remain installed. They ignore their arguments and
  // return empty results.
  runners.sheet = [runner_calls](auto&&...) {
    ++*runner_calls;
    return std::vector<std::string>{};
  };
  runners.single = [runner_calls](auto&&...) {
    ++*runner_calls;
    return std::string();
  };
  gui::runtime::install_rip_job_runners(runners);
  auto service = std::make_unique<RuntimeUnderTest>();
  const fs::path state_file = hotfolder_runtime_state_path();
  fs::remove(state_file);  // the start-up restore saved too

  std::vector<std::shared_ptr<std::atomic<bool>>> saw_cancel;
  for (int i = 0; i < 3; ++i) {
    gui::runtime::ActiveRipJob job;
    job.queue_row_id = "queue:" + std::to_string(i);
    job.cancel = std::make_shared<std::atomic<bool>>(false);
    auto saw = std::make_shared<std::atomic<bool>>(false);
    // The capture copies the shared cancel flag, so the task keeps it after the job is moved into
    // the service. The task ends when the flag is set, or stores false after 20 seconds; a
    // teardown that waited without cancelling would therefore show up as false.
    job.result = std::async(std::launch::async, [cancel = job.cancel, saw] {
      saw->store(wait_for(*cancel));
      return gui::runtime::RuntimeRipJobCompletion{};
    });
    saw_cancel.push_back(saw);
    service->rip_jobs().add_running(std::move(job));
  }
  // Two requests wait in the queue and two more are held by the guard below. Cancelling jobs or
  // finishing the guard could tempt the runtime to start them, and the call counter would reveal
  // it.
  service->rip_jobs().enqueue({});
  service->rip_jobs().enqueue({});
  auto guard_ended = std::make_shared<std::atomic<bool>>(false);
  service->rip_jobs().begin_guard(std::vector<gui::runtime::RuntimeRipJobRequest>(2), 0,
                                  std::async(std::launch::async, [state_file, guard_ended] {
                                    wait_for_file(state_file);
                                    guard_ended->store(true);
                                    return gui::runtime::PreRipPolicyGuardResult{};
                                  }));

  // The reset runs the whole teardown, and the checks below come after it has returned. The guard
  // task raises its flag after waiting for the state file, so finding it raised shows that the
  // teardown waited for that task.
  service.reset();
  EXPECT_TRUE(guard_ended->load());
  for (const auto& saw : saw_cancel) EXPECT_TRUE(saw->load());
  EXPECT_EQ(runner_calls->load(), 0);
}

TEST_F(RuntimeServiceTest, TeardownReleasesARunningAiPackInstall) {
  auto service = std::make_unique<RuntimeUnderTest>();
  auto saw = std::make_shared<std::atomic<bool>>(false);
  const auto launch = [saw](const gui::runtime::AiPackInstallChannel& channel) {
    // The cancel flag is copied out of the channel because the task goes on after the launch
    // function has returned, when the reference to the channel may no longer be good.
    return std::async(std::launch::async, [cancel = channel.cancel, saw] {
      saw->store(wait_for(*cancel));
      gui::runtime::RuntimeAiPackInstallCompletion completion;
      completion.cancelled = true;
      return completion;
    });
  };
  service->updates().start_ai_pack_install("Downloading AI pack...", launch);
  service.reset();
  EXPECT_TRUE(saw->load());
}

// A save that fails (a folder stands where the hot-folder runtime state
// goes) leaves the later teardown steps to run.
TEST_F(RuntimeServiceTest, AFailingSaveStillLetsTheLaterTeardownStepsRun) {
  auto service = std::make_unique<RuntimeUnderTest>();
  // The start has already written this file, so it must go before a folder can take its place.
  // Saving over a folder then fails.
  fs::remove(hotfolder_runtime_state_path());
  fs::create_directories(hotfolder_runtime_state_path());
  gui::runtime::ActiveRipJob job;
  job.cancel = std::make_shared<std::atomic<bool>>(false);
  // A copy of the flag is kept because the job is moved away on the next line. This job has no
  // task behind it, so its cancel flag is the evidence that the teardown reached it.
  const auto cancel = job.cancel;
  service->rip_jobs().add_running(std::move(job));
  // The path is asked for now because the call needs a live service, while the check comes after
  // it has ended.
  const std::string session = workspace_session_path(*service);

  service.reset();
  EXPECT_TRUE(cancel->load());
  EXPECT_TRUE(std::filesystem::exists(session));
  const auto names = not_installed_operations();
  ASSERT_FALSE(names.empty());
  // Just the last entry is compared: it shows that the teardown got to its end, without fixing
  // what else was recorded on the way.
  EXPECT_EQ(names.back(), "clear_ui_state_snapshot");
}

TEST_F(RuntimeServiceTest, TeardownCancelsAiUpscalePreviewsBeforeWaitingForThem) {
  auto service = std::make_unique<RuntimeUnderTest>();
  // The row's run is begun before its task is attached by start below, the same order as a real
  // preview run.
  service->workspace().ai_upscales().begin("a", "");
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  gui::runtime::AiUpscalePreviewTaskSlot task;
  task.cancel = cancel;
  auto saw = std::make_shared<std::atomic<bool>>(false);
  // The order of teardown decides the result. Cancelling first lets the task see the flag and
  // store true; waiting first would block until the 20 seconds were up and leave false.
  task.result = std::async(std::launch::async, [cancel, saw] {
    saw->store(wait_for(*cancel));
    return gui::runtime::RuntimeAiUpscaleCompletion{};
  });
  service->workspace().ai_upscales().start("a", std::move(task));
  service->row_stores().set_effect(RowEffect::ai_upscale, "a", true);
  service.reset();
  EXPECT_TRUE(saw->load());
}

TEST_F(RuntimeServiceTest, TheServiceKeepsTheSeamsInstalledWhenItWasBuilt) {
  using gui::runtime::DefaultSettingsDialogDoor;
  // The fake derives from the default door, so a cast to the default type succeeds for both. That
  // is why the end of the test also checks that the door is not a fake.
  class FakeDialogs : public DefaultSettingsDialogDoor {};
  const auto install_dialogs = [](std::shared_ptr<gui::runtime::SettingsDialogDoor> dialogs) {
    // Starting from the current record and changing one field keeps the other seams, among them
    // the unreachable update client that SetUp installed.
    gui::runtime::RuntimeSeams seams = gui::runtime::runtime_seams();
    seams.settings_dialog_door = std::move(dialogs);
    gui::runtime::install_runtime_seams(std::move(seams));
  };
  auto first = std::make_shared<FakeDialogs>();
  install_dialogs(first);
  RuntimeUnderTest service;
  install_dialogs(std::make_shared<FakeDialogs>());
  // Comparing pointers shows which of two otherwise identical fakes the service holds: the one
  // installed before it was built, not the later one.
  EXPECT_EQ(service.seams().settings_dialog_door, first);

  gui::runtime::reset_runtime_seams();
  const auto defaults = gui::runtime::runtime_seams();
  EXPECT_NE(dynamic_cast<DefaultSettingsDialogDoor*>(defaults.settings_dialog_door.get()), nullptr);
  EXPECT_EQ(dynamic_cast<FakeDialogs*>(defaults.settings_dialog_door.get()), nullptr);
  EXPECT_NE(defaults.diagnostics, nullptr);
  EXPECT_NE(defaults.linearization_ui, nullptr);
}

// The printer delivery is the RIP jobs': the service's copy of the seams has
// their defaults for each operation the installed record left empty (or for
// all when it named none) and keeps the ones it named.
TEST_F(RuntimeServiceTest, TheServiceFillsTheDeliveryOperationsTheSeamsLeftEmpty) {
  namespace rt = gui::runtime;
  // The pointer is tested before the operations behind it, so a service without any delivery
  // record gives false instead of a null access.
  const auto complete = [](const rt::RuntimeAreas& areas) {
    const auto& ops = areas.seams().tcp_delivery;
    return ops && ops->send_file && ops->snapshot_capture && ops->verify_capture;
  };
  {
    RuntimeUnderTest defaults;
    EXPECT_TRUE(complete(defaults));
  }
  std::string sent;
  rt::TcpDeliveryOperations named;
  named.send_file = [&sent](const std::string& path, const auto&...) { sent = path; };
  rt::RuntimeSeams seams = rt::runtime_seams();
  // The record is shared as const, so the missing operations cannot be filled in here; the service
  // has to complete a copy of its own.
  seams.tcp_delivery = std::make_shared<const rt::TcpDeliveryOperations>(std::move(named));
  rt::install_runtime_seams(std::move(seams));
  RuntimeUnderTest service;
  ASSERT_TRUE(complete(service));
  service.seams().tcp_delivery->send_file("a.prn", {}, {}, {}, {});
  EXPECT_EQ(sent, "a.prn");
}

// The update client lives above the runtime: an empty update seam comes from
// the installed factory (the test main installs the real client), the empty
// seam without one, and a newly installed factory reaches a record that left
// the seam empty but never one that named its own.
TEST(RuntimeSeamDefaults, TheUpdateSeamComesFromTheInstalledFactory) {
  namespace rt = gui::runtime;
  // The cast gives null for a different type and for an empty pointer, so both count as not being
  // the client.
  const auto is_client = [](const rt::RuntimeSeams& seams) {
    return dynamic_cast<rt::RuntimeUpdateClient*>(seams.update_client.get()) != nullptr;
  };
  rt::reset_runtime_seams();
  EXPECT_TRUE(is_client(rt::default_runtime_seams()));
  EXPECT_TRUE(is_client(rt::runtime_seams()));

  rt::set_default_update_client_factory(nullptr);
  EXPECT_NE(dynamic_cast<rt::DefaultUpdateClientSeam*>(rt::default_runtime_seams().update_client.get()), nullptr);
  // No reset has happened since the factory was removed, yet the answer changes. An empty update
  // seam is thus filled when the seams are asked for, not when the record is installed.
  EXPECT_FALSE(is_client(rt::runtime_seams()));
  rt::install_runtime_update_client();
  EXPECT_TRUE(is_client(rt::runtime_seams()));

  rt::RuntimeSeams own;
  own.update_client = std::make_shared<rt::DefaultUpdateClientSeam>();
  // The pointer is kept before the record is moved away, so the check below can tell the very same
  // object from a new one of the same type.
  const auto named = own.update_client;
  rt::install_runtime_seams(std::move(own));
  rt::install_runtime_update_client();
  EXPECT_EQ(rt::runtime_seams().update_client, named);
  // The reset drops the named seam again, so tests that run later get the real client from the
  // factory.
  rt::reset_runtime_seams();
  EXPECT_TRUE(is_client(rt::runtime_seams()));
}

// A program that forgot the update client gets answers naming that library,
// not ones that pass for a cancelled dialog or a failed check.
TEST_F(RuntimeServiceTest, WithoutTheUpdateClientItsCommandsNameTheLibraryTheProgramDidNotInstall) {
  // One field of the fixture's record is replaced, and it must be installed before the service is
  // built, since a service keeps the seams it was built with.
  auto seams = gui::runtime::runtime_seams();
  seams.update_client = std::make_shared<gui::runtime::DefaultUpdateClientSeam>();
  gui::runtime::install_runtime_seams(std::move(seams));
  RuntimeUnderTest service;
  const auto shown = show_update_with_result(service, {});
  EXPECT_EQ(shown.status, 1);
  EXPECT_EQ(shown.key, "product_gui_runtime.library_not_installed");
  EXPECT_EQ(shown.message, "show_update_with_result: the update client library was not installed by the program.");
  std::string error;
  EXPECT_FALSE(launch_updater_and_close(service, 0, {}, &error));
  EXPECT_EQ(error, "launch_updater_and_close: the update client library was not installed by the program.");
  // The name is searched for rather than the whole list compared, because the service and the
  // second command may record operations of their own.
  const auto names = not_installed_operations();
  EXPECT_NE(std::find(names.begin(), names.end(), "show_update_with_result"), names.end());
}

TEST(RuntimeSeamDefaults, AnswerByTheKindOfResult) {
  // This test has no fixture to reset the shared list, so it does so itself at both ends.
  gui::runtime::reset_not_installed_operations();
  gui::runtime::DefaultLinearizationUiSeam linearization;
  RipSettings settings;
  // The answer follows the return type: the dialogs returning a number give 2, the one returning a
  // flag gives false, and a call without a result is merely recorded.
  EXPECT_EQ(linearization.run_linearization_dialog(0, settings, qtui::UiLanguage::english), 2);
  EXPECT_EQ(linearization.run_linearization_dialog_with_job(0, settings, JobSettings{}, qtui::UiLanguage::english), 2);
  EXPECT_FALSE(linearization.show_draft_linearization_dialog(0, settings, qtui::UiLanguage::english, {}));
  gui::runtime::DefaultDiagnosticsLink diagnostics;
  diagnostics.set_ui_state_snapshot({{"ui.status_class", "empty"}});
  EXPECT_EQ(not_installed_operations(),
            (Names{"run_linearization_dialog", "run_linearization_dialog_with_job", "show_draft_linearization_dialog",
                    "set_ui_state_snapshot"}));
  // A report has nowhere to go but the log, which names the missing library.
  LogCapture log;
  DiagnosticsReportRequest report;
  report.kind = "tcp_send";
  report.reason = "refused";
  report.details = {{"host", "127.0.0.1"}};
  diagnostics.queue_diagnostics_report(report);
  // The single line carries the whole report, with kind and reason first and then the details as
  // name=value pairs, so nothing in it is lost although it cannot be queued.
  EXPECT_EQ(log.starting_with("GUI runtime: "),
            std::vector<std::string>{"GUI runtime: queue_diagnostics_report: the diagnostics library was not installed "
                                     "by the program. Report not queued: kind=tcp_send reason=refused host=127.0.0.1"});
  gui::runtime::reset_not_installed_operations();
}

// The dialogs' door the program left empty answers as a dialog that could not
// be shown, names the settings dialogs library once per operation, and runs
// no work behind a progress box it cannot show.
TEST(RuntimeSeamDefaults, TheDialogDoorAnswersAsADialogThatCouldNotRun) {
  namespace rt = gui::runtime;
  rt::reset_not_installed_operations();
  LogCapture log;
  rt::DefaultSettingsDialogDoor door;
  const auto english = qtui::UiLanguage::english;
  EXPECT_FALSE(door.run_printer_settings_dialog(0, {}).has_value());
  EXPECT_FALSE(door.run_job_settings_dialog(0, {}).has_value());
  EXPECT_FALSE(door.run_edit_size_dialog(0x51, {}).has_value());
  EXPECT_FALSE(door.run_about_dialog(0, english));
  door.run_whats_new_dialog(0, english);
  EXPECT_FALSE(door.run_update_dialog(0, {}));
  EXPECT_FALSE(door.choose_open_file(0, {}).has_value());
  EXPECT_FALSE(door.run_channel_color_map_choice(0, english).has_value());
  // The flag turns true if the door runs the work it was given. It must stay false, because
  // without a progress box the user could neither follow nor cancel that work.
  bool worked = false;
  const rt::ProgressOutcome progress =
      door.run_channel_color_map_progress(0, {}, [&](const std::function<bool()>&) { worked = true; });
  EXPECT_FALSE(worked);
  // Not cancelled but with an error text: a caller can tell this outcome from a user pressing
  // cancel.
  EXPECT_FALSE(progress.cancelled);
  EXPECT_EQ(progress.error,
            "run_channel_color_map_progress: the settings dialogs library was not installed by the program.");
  EXPECT_FALSE(door.run_wizard_chart_print([](const auto&, const auto&) { return true; }, [](const std::string&) {}));
  // This is the second call of the size dialog, made to show that a repeat adds neither a name to
  // the list nor a line to the log.
  EXPECT_FALSE(door.run_edit_size_dialog(0, {}).has_value());

  // The names stand in the order of their first calls. Eleven calls were made, but the list has
  // ten entries because the size dialog appears once.
  EXPECT_EQ(not_installed_operations(),
            (Names{"run_printer_settings_dialog", "run_job_settings_dialog", "run_edit_size_dialog", "run_about_dialog",
                   "run_whats_new_dialog", "run_update_dialog", "choose_open_file", "run_channel_color_map_choice",
                   "run_channel_color_map_progress", "run_wizard_chart_print"}));
  const auto warned = log.starting_with("ProductGuiRuntime: run_edit_size_dialog:");
  EXPECT_EQ(warned, std::vector<std::string>{"ProductGuiRuntime: run_edit_size_dialog: the settings dialogs library "
                                             "was not installed by the program."});
  rt::reset_not_installed_operations();
}

}  // namespace
}  // namespace qor::test
