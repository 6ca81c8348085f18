/*
 * Drives program updates for the GUI: the startup check, the gate that stops work while a
 * mandatory update is due, the update dialog and the hand-over to the updater. Where the
 * platform's updater owns startup checks, the check and the gate step aside and the dialog request
 * goes to the platform. Otherwise a background task produces a guard, a later poll collects and
 * shows it, and the gate asks the update manager for its current guard before an operation. The
 * manager, the pending check and the launch claim are reached through the UpdateRuntime in
 * RuntimeAreas, so these steps share them. Outcomes are written to the runtime state before the
 * main window is told to refresh.
 */
#include "core/logger.h"
#include "gui/runtime/main_window_link.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_callbacks.h"
#include "gui/runtime/runtime_results.h"
#include "gui/runtime/runtime_seams.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/runtime_task_bodies.h"
#include "gui/runtime/settings_dialog_door.h"
#include "gui/runtime/update/update_texts.h"
#include "gui/runtime/update_runtime.h"
#include "gui/runtime/workspace/workspace_session.h"
#include "gui/text/ui_text.h"
#include "update/file_checks.h"
#include "update/update_check.h"
#include "update/update_trace.h"

#include "gui/runtime/update/runtime_update_client.h"

#include "gui/platform/platform_services.h"

#include <chrono>
#include <exception>
#include <future>
#include <utility>

namespace qor::gui::runtime {
namespace {

using qtui::CommandResult;
using qtui::UiTextId;

// The notice and the failed command result of a blocked operation carry this same key.
constexpr const char* kMandatoryKey = "product_gui_runtime.mandatory_update_required";

// The poll uses these names as status codes; a state without a case reads as "allowed".
const char* guard_state_name(UpdateGuardState state) {
  switch (state) {
    case UpdateGuardState::optional_update_available: return "optional_update_available";
    case UpdateGuardState::mandatory_update_required: return "mandatory_update_required";
    case UpdateGuardState::check_unavailable: return "check_unavailable";
    default: return "allowed";
  }
}

// Both conditions are needed: a mandatory update that may still proceed does not block, and
// neither does an unavailable check, so a failed check alone stops no work.
bool blocks_work(const UpdateGuardResult& guard) {
  return guard.state == UpdateGuardState::mandatory_update_required && !guard.may_proceed;
}

void set_launch_error(std::string* error, std::string text) {
  if (error != nullptr) *error = std::move(text);
}

// A guard for a check that could not run at all (no manager, or a check
// that threw): unavailable, never blocking.
UpdateGuardResult unavailable_guard(std::string why) {
  UpdateGuardResult guard;
  guard.state = UpdateGuardState::check_unavailable;
  guard.check.error = std::move(why);
  guard.message = "Update check unavailable.";
  return guard;
}

// The code and text of a platform answer that was handled.
struct PlatformStatus {
  std::string code;
  std::string text;
};
// Code and text fall back separately, and the platform's own values win. An ok answer with no code
// and the message "Started" gives "ready" and "Started".
PlatformStatus platform_status(const PlatformActionResult& result, const char* ok_text, const char* failed_text) {
  PlatformStatus status;
  status.code = !result.code.empty() ? result.code : (result.ok ? "ready" : "check_unavailable");
  status.text = !result.message.empty() ? result.message : (result.ok ? ok_text : failed_text);
  return status;
}

}  // namespace

RuntimeUpdateClient::RuntimeUpdateClient(RuntimeUpdateClientOptions options) : options_(std::move(options)) {}

// A trust given in the options wins over the process-wide one. The reference may lead into this
// client's options, so do not keep it longer than the client.
const net::UpdateTrust& RuntimeUpdateClient::trust() const {
  return options_.trust ? *options_.trust : net::process_update_trust();
}

ProductGuiPlatformServices& RuntimeUpdateClient::platform() const {
  return options_.platform != nullptr ? *options_.platform : product_gui_platform_services();
}

// A check function from the options wins over a trust from the options. With neither, the manager
// receives an empty function.
std::unique_ptr<UpdateManager> RuntimeUpdateClient::make_update_manager() {
  UpdateCheckFunction check = options_.check_function;
  if (!check && options_.trust) {
    // The trust is captured by value, so the check stays usable after this client is gone. Each
    // request builds its own API client.
    check = [trust = *options_.trust](const update::UpdateCheckRequest& request) {
      return update::UpdateApiClient({}, trust).check_for_update(request);
    };
  }
  return std::make_unique<UpdateManager>(std::move(check), options_.latch_path);
}

UpdateGuardResult RuntimeUpdateClient::evaluate_update_guard(RuntimeAreas& areas) {
  if (platform().platform_updater_owns_startup_checks()) {
    // Updates come from the platform's updater: nothing to ask before a RIP.
    UpdateGuardResult guard;
    guard.state = UpdateGuardState::allowed;
    guard.message = platform().platform_update_policy_text();
    return guard;
  }
  UpdateRuntime& updates = areas.updates();
  std::optional<update::UpdateCheckResult> check;
  try {
    check = updates.run_update_check();
  } catch (const std::exception& e) {
    Logger::error("UpdateManager: update check failed: ", e.what());
    // Giving `check` a value sends the failure through the manager like any other answer; left
    // empty, it would be reported as a missing update client.
    check.emplace().error = e.what();
  }
  // This guard is returned unchanged when there is no check result or no manager to apply it to.
  UpdateGuardResult guard = unavailable_guard("Update client is not available.");
  if (check) updates.with_update_manager([&](UpdateManager& manager) { guard = manager.apply_check(*check); });
  return guard;
}

std::string RuntimeUpdateClient::update_guard_status_text(const UpdateGuardResult& guard, qtui::UiLanguage language) {
  // The namespace is needed: inside the class the bare name finds this member first, and the call
  // would recurse.
  return runtime::update_guard_status_text(guard, language);
}

bool RuntimeUpdateClient::verify_file_sha256(const std::string& path, const std::string& expected_sha256,
                                             std::string* error) {
  // Qualified for the same reason as above, to reach the free function and not this member.
  return update::verify_file_sha256(path, expected_sha256, error);
}

UpdateDialogViewModel RuntimeUpdateClient::make_update_dialog_view_model(RuntimeAreas& areas) {
  UpdateDialogViewModel view;
  // Without a manager the callback does not run and the caller gets a default view.
  areas.updates().with_update_manager([&](UpdateManager& manager) {
    view = runtime::make_update_dialog_view_model(manager, trust(), areas.ui_language());
  });
  return view;
}

// ---- the startup check -----------------------------------------------------

CommandResult RuntimeUpdateClient::start_startup_update_check_task(RuntimeAreas& areas,
                                                                   const qtui::UiWindowContext& context) {
  if (platform().platform_updater_owns_startup_checks()) {
    areas.runtime_state().set_update_status("ready", platform().platform_update_policy_text(), false);
    return succeeded(areas, "Platform updater owns startup update checks.",
                     "product_gui_runtime.startup_update_check_platform_owned");
  }
  UpdateRuntime& updates = areas.updates();
  // A second request while a check runs counts as success and starts nothing, so the pending check
  // is not replaced.
  if (updates.startup_update_check_running()) {
    return succeeded(areas, "Startup update check is already running.",
                     "product_gui_runtime.startup_update_check_inflight");
  }
  // A finished check that no poll collected is dropped unseen.
  if (auto unseen = updates.take_finished_startup_update_check()) {
    // get() rethrows whatever ended the old task; a stale failure must not keep the new check from
    // starting.
    try {
      (void)unseen->result.get();
    } catch (const std::exception&) {
    }
  }
  // The task shares ownership of the client, so the client lives as long as the task needs it.
  // `areas` is captured by reference only and must outlive the task.
  std::shared_ptr<UpdateClientSeam> client = areas.seams().update_client;
  // The async policy forces a separate thread; a deferred task would run only when get() is
  // called. The window handle is stored with the future so the poll can use it as the dialog's
  // parent.
  updates.start_startup_update_check(
      std::async(std::launch::async, [client, &areas] { return run_startup_update_check_task(*client, areas); }),
      context.native_window);
  areas.runtime_state().set_update_status("checking", "Checking for updates...", true);
  return succeeded(areas, "Startup update check started.", "product_gui_runtime.startup_update_check_started");
}

// Shows the outcome of a finished startup check and, if it blocks work, opens the mandatory update
// path. With no finished check it returns without changing anything.
void RuntimeUpdateClient::poll_startup_update_check(RuntimeAreas& areas) {
  std::optional<UpdateRuntime::FinishedStartupUpdateCheck> finished =
      areas.updates().take_finished_startup_update_check();
  if (!finished) return;
  const std::uintptr_t window = finished->window;
  UpdateGuardResult guard;
  try {
    // An exception from the task comes out here and becomes a check_unavailable guard, which does
    // not block, so a check that broke down leaves the user free to work.
    guard = finished->result.get();
  } catch (const std::exception& e) {
    guard = unavailable_guard(e.what());
  }

  std::string text = runtime::update_guard_status_text(guard, areas.ui_language());
  // The guard's own message stands in for an empty localized text; after a check that threw, that
  // is "Update check unavailable."
  if (text.empty()) text = guard.message;
  areas.runtime_state().set_update_status(guard_state_name(guard.state), text, false);
  if (blocks_work(guard)) {
    // No command is waiting for an answer here, so the failed result is dropped. The call
    // refreshes the main window itself, which is why only the other branch does so.
    CommandResult ignored;
    show_mandatory_update_required(areas, ignored, window, guard, "Startup");
  } else {
    qtui::notify_main_window_changed();
  }
}

// ---- the mandatory gate ------------------------------------------------------

CommandResult RuntimeUpdateClient::mandatory_update_guard(RuntimeAreas& areas,
                                                          const qtui::UiWindowContext& context,
                                                          const std::string& operation) {
  // A default result means that the operation may go on. That is also the answer when the platform
  // owns the checks or there is no manager; only a blocking guard yields a failure.
  if (platform().platform_updater_owns_startup_checks()) return {};
  UpdateGuardResult guard;
  // Asks for the guard the manager has now and starts no check, so the gate adds no request before
  // each operation.
  const bool has_manager =
      areas.updates().with_update_manager([&](UpdateManager& manager) { guard = manager.current_guard(); });
  if (!has_manager) return {};
  if (!blocks_work(guard)) return {};
  CommandResult result;
  show_mandatory_update_required(areas, result, context.native_window, guard, operation);
  return result;
}

void RuntimeUpdateClient::show_mandatory_update_required(RuntimeAreas& areas, CommandResult& result,
                                                         std::uintptr_t parent, const UpdateGuardResult& guard,
                                                         const std::string& action) {
  // Three sources are tried in turn, localized text, guard message, fixed sentence, so the status,
  // notice and command result built from it are not blank.
  std::string text = runtime::update_guard_status_text(guard, areas.ui_language());
  if (text.empty()) text = guard.message;
  if (text.empty()) text = "A mandatory ZELVO update is required.";
  // With no action name the message still reads as a sentence: "[WARN] Action blocked by mandatory
  // update: ...".
  const std::string name = action.empty() ? std::string("Action") : action;

  ProductGuiRuntimeState& state = areas.runtime_state();
  state.set_update_status("mandatory_update_required", text, false);
  state.push_message("[WARN] " + name + " blocked by mandatory update: " + text);
  RuntimeNotice notice = make_runtime_notice(kMandatoryKey, "Update required",
                                             text + " Install the update before continuing.");
  notice.flag_a = true;
  notice.flag_b = true;
  state.post_notice(std::move(notice));
  state.set_status_text(text);
  // The state is complete by now, so the window can show the reason before the update dialog is
  // opened.
  qtui::notify_main_window_changed();
  (void)show_update_with_result(areas, qtui::UiWindowContext{parent, {}});
  // Set whatever the dialog returned: even if the user went through it, the blocked operation
  // itself did not run.
  result = qtui::make_failed_command_result(text, kMandatoryKey);
}

// ---- the update dialog and the hand-over -----------------------------------

CommandResult RuntimeUpdateClient::show_update_with_result(RuntimeAreas& areas,
                                                           const qtui::UiWindowContext& context) {
  if (platform().platform_updater_owns_startup_checks()) {
    std::string error;
    // `error` starts empty and is filled only on failure, so an empty text below means that the
    // platform gave no reason.
    if (open_platform_update_check(areas, &error)) {
      return succeeded(areas, "Platform update check opened.", "product_gui_runtime.platform_update_check");
    }
    return failed(areas, error.empty() ? std::string("Platform update check failed.") : error,
                  "product_gui_runtime.platform_update_check_failed");
  }
  const UpdateDialogCallbacks callbacks = make_update_dialog_callbacks(areas, context.native_window);
  (void)areas.seams().settings_dialog_door->run_update_dialog(context.native_window, callbacks);
  // Read after the dialog call so that the status includes what was done there. The initial text
  // stays when there is no manager. The command succeeds whatever the dialog returned.
  std::string status = "Update check not started.";
  areas.updates().with_update_manager([&](UpdateManager& manager) { status = manager.status_text(); });
  areas.runtime_state().set_update_status("ready", status, false);
  return succeeded(areas, "Update dialog completed.", "product_gui_runtime.updates_dialog");
}

// Returns true only when the platform handled the launch and reported success. The tests on the
// check run first and change nothing but `error`; the claim, the session save and the launch
// follow in that order.
bool RuntimeUpdateClient::launch_updater_and_close(RuntimeAreas& areas, std::uintptr_t window,
                                                   const update::UpdateCheckResult& check, std::string* error) {
  set_launch_error(error, "");
  const qtui::UiLanguage language = areas.ui_language();
  if (!check.check_ok) {
    set_launch_error(error, qtui::ui_text(UiTextId::UpdateErrorMetadataNotReady, language));
    return false;
  }
  if (!check.update_available) {
    set_launch_error(error, qtui::ui_text(UiTextId::UpdateErrorNoUpdateAvailable, language));
    return false;
  }
  // The address and the hash are both required. The fallback address is not tested and is passed
  // on as it is, even when empty.
  if (check.download_url.empty() || check.sha256.empty()) {
    set_launch_error(error, qtui::ui_text(UiTextId::UpdateErrorPayloadIncomplete, language));
    return false;
  }
  // Lets one launch run at a time. It comes after the tests above so that their early returns
  // leave no claim behind. A refused claim must not be released here, since it belongs to the
  // launch already under way.
  if (!areas.updates().claim_update_launch()) {
    set_launch_error(error, "Update launch is already in progress. ZELVO is closing for the updater.");
    return false;
  }
  // Saved before the launch, because a successful launch leads to the program closing. If the
  // launch fails, the only effect is one extra save.
  save_workspace_session(areas);

  UpdaterLaunchOptions options;
  options.window = window;
  options.download_url = check.download_url;
  options.fallback_download_url = check.fallback_download_url;
  options.sha256 = check.sha256;
  options.required_payload_files = check.required_files;
  // Posted before the launch so the log's path is in the messages even when the launch fails.
  areas.runtime_state().push_message("[INFO] Update helper diagnostics log: " + update::update_trace_log_path());

  const PlatformActionResult launched = platform().launch_updater_and_close(options);
  // An answer that nobody handled counts as a failure, even if its ok flag is set.
  if (launched.handled && launched.ok) {
    areas.runtime_state().push_message(
        "[INFO] " + (launched.message.empty() ? std::string("Updater helper launched. Closing application for update.")
                                              : launched.message));
    areas.runtime_state().set_status_text(qtui::ui_text(UiTextId::UpdateStatusUpdaterStartedClosing, language));
    qtui::notify_main_window_changed();
    return true;  // the claim stays while the program closes
  }
  set_launch_error(error, launched.message.empty() ? qtui::ui_text(UiTextId::UpdateErrorLaunchUpdater, language)
                                                   : launched.message);
  // Gives the claim back so the user can try again; otherwise later attempts would stop at
  // "already in progress".
  areas.updates().release_update_launch();
  return false;
}

// ---- platform updaters ---------------------------------------------------------

bool RuntimeUpdateClient::open_platform_update_check(RuntimeAreas& areas, std::string* error) {
  const PlatformActionResult result = platform().request_platform_update_check();
  // Not handled means that no platform updater took the request. It has its own fixed text,
  // because the answer's code and message are read only for handled requests.
  if (!result.handled) {
    const std::string text = "Platform app updater is not available.";
    set_launch_error(error, text);
    areas.runtime_state().set_update_status("check_unavailable", text, false);
    return false;
  }
  const PlatformStatus status =
      platform_status(result, "Platform update check opened.", "Platform update check failed.");
  // On success `error` is left untouched, so callers should pass in an empty string.
  if (!result.ok) set_launch_error(error, status.text);
  areas.runtime_state().set_update_status(status.code, status.text, !result.ok);
  return result.ok;
}

void RuntimeUpdateClient::start_platform_app_updater(RuntimeAreas& areas) {
  const PlatformActionResult result = platform().request_platform_app_update();
  // An unhandled request leaves the status alone and logs nothing, unlike
  // open_platform_update_check, which reports it.
  if (!result.handled) return;
  const PlatformStatus status =
      platform_status(result, "Platform app updater is ready.", "Platform app updater failed to start.");
  areas.runtime_state().set_update_status(status.code, status.text, !result.ok);
  if (result.ok) {
    Logger::log_category(LogCategory::updater, LogLevel::info, "Platform app updater started: ", status.text);
  } else {
    Logger::log_category(LogCategory::updater, LogLevel::warn, "Platform app updater failed to start: ",
                         status.text);
  }
}

// Registers a factory and not a client: each call of it makes a separate client with default
// options. It has to run before the default client is first asked for.
void install_runtime_update_client() {
  set_default_update_client_factory(
      []() -> std::shared_ptr<UpdateClientSeam> { return std::make_shared<RuntimeUpdateClient>(); });
}

}  // namespace qor::gui::runtime
