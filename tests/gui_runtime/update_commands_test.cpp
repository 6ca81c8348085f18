// The runtime's update commands over the real update client and manager,
// with a scripted check, platform hooks and a recording update dialog.

#include "gui/runtime/runtime_seams.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/update/runtime_update_client.h"
#include "gui/runtime/update_operations.h"
#include "gui/runtime/update_runtime.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/workspace_session.h"
#include "runtime_service_fixture.h"
#include "support/hotfolder_fixtures.h"
#include "support/log_capture.h"
#include "update/update_trace.h"
#include "update_client_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <future>

namespace qor::test {
namespace {

namespace rt = gui::runtime;

constexpr const char* kMandatoryText = "A mandatory update is required before RIP.";

// Puts the real update client between a scripted check, a fake platform and a recording dialog. A
// test sets the check's answer, drives the commands on a RuntimeUnderTest and reads the outcome
// from the runtime state, the dialog's records and the platform's list of launches. The seams are
// installed in SetUp, before a test builds its service, because the service's constructor can
// already call the client.
class UpdateCommandsTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    rt::RuntimeUpdateClientOptions options;
    // The function holds a pointer to check, and options.platform below is a raw pointer too, so
    // both fakes are fixture members and outlive the test body.
    options.check_function = check.function();
    // The latch file lies in the test's own config folder: services built in one test share it.
    options.latch_path = (config_home_ / "latch.json").string();
    options.platform = &platform;
    rt::RuntimeSeams seams;
    seams.update_client = std::make_shared<rt::RuntimeUpdateClient>(options);
    seams.settings_dialog_door = dialog;
    rt::install_runtime_seams(std::move(seams));
  }

  static bool has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // What the manager holds, read under its lock.
  static std::string manager_status(gui::runtime::RuntimeAreas& areas) {
    std::string text;
    // The callback runs only if there is a manager; the expectation keeps a missing one from
    // passing as an empty text.
    EXPECT_TRUE(areas.updates().with_update_manager([&](UpdateManager& manager) { text = manager.status_text(); }));
    return text;
  }
  static bool manager_latched(gui::runtime::RuntimeAreas& areas) {
    bool latched = false;
    EXPECT_TRUE(areas.updates().with_update_manager([&](UpdateManager& manager) { latched = manager.latched(); }));
    return latched;
  }
  // The state word and text of the update-status events, in order.
  static std::vector<std::pair<std::string, std::string>> update_statuses(const gui::runtime::RuntimeAreas& areas) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : areas.runtime_state().events()) {
      if (e.kind == rt::kRuntimeEventUpdateStatus) out.emplace_back(e.detail, e.text);
    }
    return out;
  }
  // Waits for the background check to end but does not apply its answer; that takes a later
  // poll_startup_update_check.
  static bool wait_for_check(gui::runtime::RuntimeAreas& areas) {
    return wait_until([&] { return areas.updates().startup_update_check_finished(); }, std::chrono::seconds(30));
  }

  ScriptedUpdateCheck check;
  FakeUpdatePlatform platform;
  std::shared_ptr<RecordingUpdateDialog> dialog = std::make_shared<RecordingUpdateDialog>();
};

// Follows one startup check from start to refusal. The check is held open so that the test can
// look at the runtime while it runs, then released, and the poll turns the mandatory answer into
// events, a notice and the dialog.
TEST_F(UpdateCommandsTest, StartupCheckRunsOnceAndAMandatoryAnswerBlocksAndOpensTheDialog) {
  RuntimeUnderTest service;
  ASSERT_TRUE(service.updates().has_update_manager());
  check.set(offered_update(true));
  // Held before the start; otherwise the check could end before the second start request and the
  // gate are tried.
  check.hold();

  const auto first = start_startup_update_check_task(service, qtui::make_ui_window_context(0x55));
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(first.key, "product_gui_runtime.startup_update_check_started");
  EXPECT_EQ(first.message, "Startup update check started.");
  // Waits until the check function has really been entered, so the second request meets a check in
  // flight.
  ASSERT_TRUE(check.wait_started(1));
  const auto second = start_startup_update_check_task(service, qtui::make_ui_window_context(0x56));
  EXPECT_EQ(second.key, "product_gui_runtime.startup_update_check_inflight");
  EXPECT_EQ(second.message, "Startup update check is already running.");
  ASSERT_FALSE(update_statuses(service).empty());
  EXPECT_EQ(update_statuses(service).front(), std::make_pair(std::string("checking"), std::string("Checking for updates...")));
  EXPECT_TRUE(service.runtime_state().update_in_progress);

  // The check is still talking to the service: a gated action must not wait
  // for it (the manager's lock is not held across the exchange).
  auto gate = std::async(std::launch::async, [&] { return mandatory_update_guard(service, {}, "Save PNG"); });
  ASSERT_EQ(gate.wait_for(std::chrono::seconds(20)), std::future_status::ready)
      << "the gate waited for the network exchange";
  // The mandatory answer has not arrived yet, so the gate lets the action pass. It also ran no
  // check of its own, which would have been held as well.
  EXPECT_EQ(gate.get().status, 0);
  poll_startup_update_check(service);  // not finished: nothing happens
  EXPECT_TRUE(dialog->windows.empty());

  check.release();
  ASSERT_TRUE(wait_for_check(service));
  // The finished check changes nothing visible until this poll, which takes the answer, reports
  // it, runs the dialog and ends the pending state.
  poll_startup_update_check(service);
  EXPECT_FALSE(service.updates().startup_update_check_pending());
  // The script counts a call when it is let go, so 1 here shows that the second start request made
  // no check.
  EXPECT_EQ(check.calls(), 1);
  // The whole list is searched for the mandatory state because it is not the last event: a further
  // status follows once the dialog has closed.
  const auto statuses = update_statuses(service);
  EXPECT_TRUE(std::find(statuses.begin(), statuses.end(),
                        std::make_pair(std::string("mandatory_update_required"), std::string(kMandatoryText))) !=
              statuses.end());
  EXPECT_TRUE(has(service.runtime_state().messages(),
                  std::string("[WARN] Startup blocked by mandatory update: ") + kMandatoryText));
  EXPECT_EQ(service.runtime_state().notice.code, "product_gui_runtime.mandatory_update_required");
  EXPECT_EQ(service.runtime_state().notice.title, "Update required");
  EXPECT_EQ(service.runtime_state().notice.message, std::string(kMandatoryText) + " Install the update before continuing.");
  EXPECT_TRUE(service.runtime_state().notice.flag_a && service.runtime_state().notice.flag_b);
  // The dialog belongs to the window of the first request; 0x56 from the refused second one never
  // reaches it.
  ASSERT_EQ(dialog->windows, std::vector<std::uintptr_t>{0x55});
  EXPECT_EQ(dialog->views.at(0).policy, "Mandatory update (RIP blocked)");
  EXPECT_TRUE(dialog->views.at(0).can_update_now);
  // After the dialog the status is the manager's.
  EXPECT_EQ(update_statuses(service).back().first, "ready");
  EXPECT_EQ(update_statuses(service).back().second, manager_status(service));

  // Every gated action is refused now, each with the dialog.
  for (const char* action : {"Save PNG", "Save RIP output", "AI upscale", ""}) {
    // The empty action name is refused just like the named ones, so the gate does not depend on
    // knowing the action.
    const auto refused = mandatory_update_guard(service, qtui::make_ui_window_context(0x57), action);
    EXPECT_EQ(refused.status, 3);
    EXPECT_EQ(refused.key, "product_gui_runtime.mandatory_update_required");
    EXPECT_EQ(refused.message, kMandatoryText);
  }
  EXPECT_TRUE(has(service.runtime_state().messages(),
                  std::string("[WARN] Action blocked by mandatory update: ") + kMandatoryText));
  // One dialog from the startup poll and four from the loop make 5.
  EXPECT_EQ(dialog->windows.size(), 5u);
  EXPECT_EQ(dialog->windows.back(), 0x57u);

  // The PNG export asks the gate before anything else of the row.
  service.preparation().assign({preparation_row("file:1", "file")});
  // The key shows that the export stopped at the gate and returned the gate's own answer.
  const auto png = export_processed_preview_png(service, "file:1", qtui::make_ui_window_context(0x58));
  EXPECT_EQ(png.key, "product_gui_runtime.mandatory_update_required");
}

// Tries an optional offer, a check that failed with an error and a result with nothing set. In
// each round the client first takes in the answer through evaluate_update_guard, then the gate is
// asked and has to pass with an empty key and message.
TEST_F(UpdateCommandsTest, OptionalOrUnavailableUpdatesBlockNothing) {
  RuntimeUnderTest service;
  update::UpdateCheckResult unreachable;
  unreachable.error = "Cannot connect";
  for (const update::UpdateCheckResult& answer : {offered_update(false), unreachable, update::UpdateCheckResult{}}) {
    check.set(answer);
    (void)service.seams().update_client->evaluate_update_guard(service);
    const auto result = mandatory_update_guard(service, {}, "RIP");
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(result.key.empty());
    EXPECT_TRUE(result.message.empty());
  }
  EXPECT_TRUE(dialog->windows.empty());
}

// Walks the dialog's update button through its refusals, two failed launches and one that starts.
// The launches end in the fake platform, which records the options and returns launch_answer, so
// no updater runs.
TEST_F(UpdateCommandsTest, UpdateNowRefusesUntilACompleteOfferAndClaimsTheLaunchOnce) {
  RuntimeUnderTest service;
  const auto callbacks = rt::make_update_dialog_callbacks(service, 0x77);
  std::string error;
  // No check has been made yet, which has its own text, different from that of a failed check.
  EXPECT_FALSE(callbacks.update_now(&error));
  EXPECT_EQ(error, "Run update check first.");

  update::UpdateCheckResult failed;
  failed.error = "timeout";
  update::UpdateCheckResult current;
  // The check succeeded but offers nothing, so update_available keeps its default.
  current.check_ok = true;
  update::UpdateCheckResult incomplete = offered_update(false);
  // A complete offer but for the hash: without it the package counts as incomplete and is not
  // launched.
  incomplete.sha256.clear();
  const struct {
    update::UpdateCheckResult answer;
    const char* error;
  } refusals[] = {
      {failed, "Update metadata is not ready. Run update check first."},
      {current, "No update is currently available."},
      {incomplete, "Update payload is incomplete."},
  };
  for (const auto& r : refusals) {
    check.set(r.answer);
    (void)callbacks.check_now(&error);  // a failed first check is kept as the last check too
    EXPECT_FALSE(callbacks.update_now(&error));
    EXPECT_EQ(error, r.error);
  }
  // The refusals above all came before the platform was asked.
  EXPECT_TRUE(platform.launches.empty());

  // A failed launch: the session was saved first, the claim is given back.
  check.set(offered_update(false));
  ASSERT_TRUE(callbacks.check_now(&error));
  // The second flag says whether the launch started. Here it did not, and the last field is the
  // text the button hands back.
  platform.launch_answer = {true, false, "launch_failed", "Updater helper must be named zelvo_updater or qor_updater."};
  // Removing the session file first makes its presence below proof that update_now saved the
  // session even though the launch failed.
  std::filesystem::remove(workspace_session_path(service));
  EXPECT_FALSE(callbacks.update_now(&error));
  EXPECT_EQ(error, "Updater helper must be named zelvo_updater or qor_updater.");
  EXPECT_TRUE(std::filesystem::exists(workspace_session_path(service)));
  // The claim marks a launch under way. Were it kept after a failure, the next press would be
  // refused instead of trying again.
  EXPECT_FALSE(service.updates().update_launch_in_progress());
  EXPECT_TRUE(has(service.runtime_state().messages(),
                  "[INFO] Update helper diagnostics log: " + update::update_trace_log_path()));
  // The same failure without a text of its own, so the button falls back to a general one.
  platform.launch_answer = {true, false, "launch_failed", ""};
  EXPECT_FALSE(callbacks.update_now(&error));
  EXPECT_EQ(error, "Cannot launch updater helper.");

  // A launch that starts: the claim stays, a second press is refused.
  platform.launch_answer = {true, true, "updater_started_closing", ""};
  EXPECT_TRUE(callbacks.update_now(&error));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(service.updates().update_launch_in_progress());
  EXPECT_TRUE(has(service.runtime_state().messages(),
                  "[INFO] Updater helper launched. Closing application for update."));
  EXPECT_EQ(service.runtime_state().status_text(), "Updater started. Closing...");
  // Two failed launches and the one that started reached the platform.
  ASSERT_EQ(platform.launches.size(), 3u);
  const auto& sent = platform.launches.back();
  const update::UpdateCheckResult offer = offered_update(false);
  // The window is the one given to make_update_dialog_callbacks; the fields that follow come
  // unchanged from the last offer.
  EXPECT_EQ(sent.window, 0x77u);
  EXPECT_EQ(sent.download_url, offer.download_url);
  EXPECT_EQ(sent.fallback_download_url, offer.fallback_download_url);
  EXPECT_EQ(sent.sha256, offer.sha256);
  EXPECT_EQ(sent.required_payload_files, offer.required_files);
  EXPECT_FALSE(callbacks.update_now(&error));
  EXPECT_EQ(error, "Update launch is already in progress. ZELVO is closing for the updater.");
  // Still 3: the second press was stopped by the claim and never got to the platform.
  EXPECT_EQ(platform.launches.size(), 3u);
  EXPECT_TRUE(service.updates().update_launch_in_progress());
}

// Covers the two outcomes of a failed check. With the mandatory latch set it still blocks and
// answers true; without the latch it blocks nothing and answers false with a text.
TEST_F(UpdateCommandsTest, CheckNowAnswersFalseOnlyForAnUnavailableCheck) {
  RuntimeUnderTest service;
  const auto callbacks = rt::make_update_dialog_callbacks(service, 0);
  std::string error;
  check.set(offered_update(true));
  // This mandatory answer sets the latch and leaves it on disk for the services built later in
  // this test.
  EXPECT_TRUE(callbacks.check_now(&error));
  update::UpdateCheckResult down;
  down.error = "Cannot connect";
  check.set(down);
  // Latched by the mandatory answer: the failed check still blocks and answers true.
  EXPECT_TRUE(callbacks.check_now(&error));
  EXPECT_EQ(mandatory_update_guard(service, {}, "RIP").status, 3);

  RuntimeUnderTest fresh_service;  // same latch file: still latched
  EXPECT_TRUE(manager_latched(fresh_service));
  // The file has to go before the next service is built, as a new service starts out latched when
  // it finds one.
  std::filesystem::remove(config_home_ / "latch.json");
  RuntimeUnderTest unlatched;
  const auto fresh = rt::make_update_dialog_callbacks(unlatched, 0);
  // The script still answers "Cannot connect", so the missing latch is what turns the answer from
  // true to false.
  EXPECT_FALSE(fresh.check_now(&error));
  EXPECT_EQ(error, "Update check unavailable (non-blocking).");
  EXPECT_EQ(make_update_dialog_view_model(unlatched).policy, "Check unavailable (using current version)");
}

// No platform layer of this build hands the checks to a platform updater (the
// POSIX layer answers false); the client's answers for a platform that does
// are part of its contract all the same.
TEST_F(UpdateCommandsTest, APlatformUpdaterTakesOverChecksAndTheDialog) {
  // Set before the service is built, since its constructor already asks the platform.
  platform.owns_updates = true;
  platform.app_update = {true, false, "", ""};
  // The capture has to exist before the service too, or the constructor's warning would be missed.
  LogCapture log;
  RuntimeUnderTest service;  // its constructor asks the platform's app updater once
  EXPECT_EQ(update_statuses(service).back(),
            std::make_pair(std::string("check_unavailable"), std::string("Platform app updater failed to start.")));
  EXPECT_TRUE(service.runtime_state().update_in_progress);
  const auto lines = log.entries();
  // The general failure text appears twice in the line: once as the log's prefix and once in place
  // of the text the platform left empty.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const LogCapture::Entry& e) {
    return e.level == LogLevel::warn &&
           e.message.find("Platform app updater failed to start: Platform app updater failed to start.") !=
               std::string::npos;
  }));

  const auto startup = start_startup_update_check_task(service, {});
  EXPECT_EQ(startup.key, "product_gui_runtime.startup_update_check_platform_owned");
  EXPECT_EQ(startup.message, "Platform updater owns startup update checks.");
  // No background task was started, so there is nothing to poll for.
  EXPECT_FALSE(service.updates().startup_update_check_pending());

  // update_check is still as constructed, with no flag set: the platform does not take the
  // request, and the command reports a failure instead of opening the runtime's own dialog.
  const auto unhandled = show_update_with_result(service, {});
  EXPECT_EQ(unhandled.status, 3);
  EXPECT_EQ(unhandled.key, "product_gui_runtime.platform_update_check_failed");
  EXPECT_EQ(unhandled.message, "Platform app updater is not available.");
  EXPECT_EQ(update_statuses(service).back().first, "check_unavailable");

  // Now the platform takes the request and succeeds, so the same command ends with status 0 and
  // clears the progress flag.
  platform.update_check = {true, true, "", ""};
  const auto opened = show_update_with_result(service, {});
  EXPECT_EQ(opened.status, 0);
  EXPECT_EQ(opened.key, "product_gui_runtime.platform_update_check");
  EXPECT_EQ(opened.message, "Platform update check opened.");
  EXPECT_EQ(update_statuses(service).back(),
            std::make_pair(std::string("ready"), std::string("Platform update check opened.")));
  EXPECT_FALSE(service.runtime_state().update_in_progress);
  EXPECT_TRUE(dialog->windows.empty());

  // The gate leaves blocking to the platform.
  check.set(offered_update(true));
  (void)service.seams().update_client->evaluate_update_guard(service);
  EXPECT_EQ(mandatory_update_guard(service, {}, "RIP").status, 0);
}

// The real client end to end: the manager's check goes to the update service
// on the loopback server, whose signed answer is verified against the
// injected trust record.
TEST_F(RuntimeServiceTest, TheStartupCheckReachesTheServiceAndItsMandatoryAnswerOpensTheDialog) {
  // A proxy set in the environment could draw the request away from the loopback server, so the
  // proxy variables are unset before the client is made.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) env_.set(name, std::nullopt);
  LoopbackUpdateService update_service;
  rt::RuntimeUpdateClientOptions options;
  // The trust record names the loopback origin, its certificate authority and the test signer's
  // public key. No check function is set here, so the client makes its real exchange and has to
  // accept the signed answer by this record.
  options.trust = update_service.trust();
  options.latch_path = (config_home_ / "latch.json").string();
  FakeUpdatePlatform platform;
  options.platform = &platform;
  auto dialog = std::make_shared<RecordingUpdateDialog>();
  rt::RuntimeSeams seams;
  seams.update_client = std::make_shared<rt::RuntimeUpdateClient>(options);
  seams.settings_dialog_door = dialog;
  rt::install_runtime_seams(std::move(seams));

  RuntimeUnderTest service;
  // Goes in as a main window command, so the path from the command to the startup check is covered
  // as well.
  const auto started = service.execute({qtui::MainWindowCommand::startup_update_check, {}}, {});
  EXPECT_EQ(started.key, "product_gui_runtime.startup_update_check_started");
  // The exchange runs in the background over real TLS, hence the longer limit of 60 s.
  ASSERT_TRUE(wait_until([&] {
    return service.updates().startup_update_check_finished();
  }, std::chrono::seconds(60)));
  poll_startup_update_check(service);
  ASSERT_EQ(dialog->views.size(), 1u);
  const rt::UpdateDialogViewModel& shown = dialog->views[0];
  EXPECT_EQ(shown.server, update_service.origin());
  EXPECT_EQ(shown.latest_version, "2.0.0");
  EXPECT_EQ(shown.policy, "Mandatory update (RIP blocked)");
  // The notes travel as JSON with a title and a body; the dialog shows them as title, blank line
  // and body with CRLF line ends.
  EXPECT_EQ(shown.release_notes, "Faster RIP\r\n\r\nSheets print sooner.");
  EXPECT_TRUE(shown.can_update_now);
  // One start, one poll and one dialog cost a single request to the service.
  EXPECT_EQ(update_service.checks(), 1u);
  EXPECT_EQ(mandatory_update_guard(service, {}, "RIP").status, 3);
  // The latch keeps the next start blocked while the service is away.
  EXPECT_TRUE(std::filesystem::exists(config_home_ / "latch.json"));
}

}  // namespace
}  // namespace qor::test
