/*
 * Wraps the hot-folder operations into closures that the dialog, the operator dispatcher and the
 * service thread can call without knowing the runtime. A dialog operation is first turned into an
 * action number, which goes through execute_hotfolder_operator_action and the dispatcher's handler
 * table and comes back to the function chosen by make_hotfolder_operator_handler. The thread
 * callbacks take the opposite direction and only post reports to the hot-folder runtime. The
 * closures that need the areas, the runtime or its state hold them by reference, while reasons,
 * action numbers and folder sets are held by value.
 */
#include "gui/runtime/hotfolder/hotfolder_callbacks.h"

#include "gui/runtime/hotfolder/hotfolder_held_sources.h"
#include "gui/runtime/hotfolder/hotfolder_operations.h"
#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/hotfolder/hotfolder_state_operations.h"
#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"
#include "hotfolder/hotfolder_history.h"
#include "imaging/import/managed_import_cache.h"

#include <utility>

namespace qor::gui::runtime {

// The two enumerations have different orders, so a plain cast would run the wrong action: scan is
// 2 among the dialog's operations but 4 among the actions, where 2 is the flush.
std::int32_t hotfolder_dialog_operation_action(HotFolderDialogOperation operation) {
  using Op = HotFolderDialogOperation;
  using Action = HotFolderOperatorAction;
  // Stands for a value outside the enumeration, which matches no case below.
  Action action = Action::scan_now;
  switch (operation) {
    case Op::pause: action = Action::pause_service; break;
    case Op::resume: action = Action::resume_service; break;
    case Op::scan: action = Action::scan_now; break;
    case Op::clear_journal: action = Action::clear_processed_journal; break;
    case Op::prune: action = Action::prune_managed_cache; break;
    case Op::flush: action = Action::flush_deferred_removals; break;
    case Op::drop_stale: action = Action::drop_stale_intents; break;
    case Op::reset_counters: action = Action::reset_counters; break;
    case Op::reset_performance: action = Action::reset_perf; break;
    case Op::reset_runtime_diagnostics: action = Action::reset_runtime_diagnostics; break;
    case Op::release_held: action = Action::release_held_sources; break;
  }
  return static_cast<std::int32_t>(action);
}

ErrorTextOperation make_hotfolder_dialog_operation(RuntimeAreas& areas,
                                                   HotFolderDialogOperation operation) {
  // The number is worked out once, when the closure is made; the handler table is built anew at
  // each run.
  const std::int32_t action = hotfolder_dialog_operation_action(operation);
  return [&areas, action](std::string* error) {
    return execute_hotfolder_operator_action(areas, action, error);
  };
}

ErrorTextOperation make_hotfolder_clear_history(RuntimeAreas& areas) {
  return [&areas](std::string* error) {
    // The list goes first, so a failed write still leaves the dialog empty.
    areas.hotfolder().clear_recent_events();
    if (!clear_hotfolder_history_file()) {
      if (error != nullptr) *error = "Failed to clear hotfolder_history.json";
      return false;
    }
    areas.runtime_state().push_message("[INFO] Hot Folder history cleared.");
    return true;
  };
}

std::function<std::string()> make_hotfolder_managed_imports_folder() {
  // Asks for the root at each call, so the dialog gets the folder in force when it opens it.
  return [] { return managed_import_cache_root(); };
}

namespace {

bool scan_hotfolder_now(RuntimeAreas& areas, std::string* error) {
  HotFolderService* hot = areas.hotfolder().service();
  // A missing service gets a default status, so that it and a stopped one share the same refusal
  // below.
  const HotFolderServiceStatus status = hot != nullptr ? hot->status() : HotFolderServiceStatus{};
  if (hot == nullptr || !status.running) {
    if (error != nullptr) *error = "Hot Folder service is not running.";
    return false;
  }
  // A paused service is not scanned behind the operator's back; resume_hotfolder_service requests
  // a scan itself.
  if (status.paused) {
    if (error != nullptr) *error = "Hot Folder service is paused.";
    return false;
  }
  // This is only a request: true means that it was made, and nothing here waits for the scan or
  // its result.
  hot->request_scan_now();
  areas.runtime_state().push_message("[INFO] Hot Folder scan requested by operator.");
  areas.runtime_state().set_status_text("Hot Folder scan requested.");
  return true;
}

bool reset_hotfolder_runtime_diagnostics(RuntimeAreas& areas) {
  (void)reset_hotfolder_counters(areas);
  (void)reset_hotfolder_perf_stats(areas);
  // The two resets above have already saved the state and pushed their own messages, but the
  // warning was still set then. Hence the further save below, after the warning and the service's
  // numbers are cleared.
  areas.hotfolder().clear_last_warning();
  // The service has numbers of its own, which make_hotfolder_dialog_diagnostics adopts into the
  // runtime; left alone, they could bring the old values back.
  if (areas.hotfolder().service()) areas.hotfolder().service()->reset_runtime_diagnostics();
  save_hotfolder_runtime_state(areas);
  areas.runtime_state().push_message("[INFO] Hot Folder runtime diagnostics reset.");
  return true;
}

}  // namespace

HotFolderOperatorHandler make_hotfolder_operator_handler(RuntimeAreas& areas,
                                                         HotFolderOperatorAction action) {
  using Action = HotFolderOperatorAction;
  using Operation = bool (*)(RuntimeAreas&, std::string*);
  // The returned handler copies the function pointer and refers to the areas themselves, not to
  // this local helper, so it stays usable after the function returns.
  const auto forward = [&areas](Operation operation) -> HotFolderOperatorHandler {
    return [&areas, operation](std::string* error) { return operation(areas, error); };
  };
  switch (action) {
    case Action::pause_service: return forward(&pause_hotfolder_service);
    case Action::resume_service: return forward(&resume_hotfolder_service);
    case Action::flush_deferred_removals: return forward(&flush_deferred_hotfolder_removals);
    case Action::drop_stale_intents: return forward(&drop_stale_hotfolder_intents);
    case Action::reset_counters: return forward(&reset_hotfolder_counters);
    case Action::reset_perf: return forward(&reset_hotfolder_perf_stats);
    case Action::reset_runtime_diagnostics:
      return [&areas](std::string*) { return reset_hotfolder_runtime_diagnostics(areas); };
    case Action::prune_managed_cache: return forward(&prune_hotfolder_managed_imports);
    case Action::clear_processed_journal: return forward(&clear_hotfolder_processed_journal);
    case Action::release_held_sources:
      return [&areas](std::string* error) { return release_held_hotfolder_sources(areas, error); };
    // Leaves the switch for the shared return below, which also serves a number with no case, such
    // as 11 cast to the enumeration.
    case Action::scan_now:
      break;
  }
  return [&areas](std::string* error) { return scan_hotfolder_now(areas, error); };
}

HotFolderThreadCallbacks make_hotfolder_thread_callbacks(HotFolderRuntime& hotfolder) {
  // Runs on the hot-folder thread: the inbox under its mutex is all it touches.
  HotFolderThreadCallbacks callbacks;
  // Each report is passed on as it comes. A closure that read or changed the store here would do
  // so on the service thread, while the operator operations use the store without taking a lock.
  callbacks.log_line = [&hotfolder](const std::string& line) { hotfolder.post_line(line); };
  callbacks.event = [&hotfolder](const HotFolderEvent& event) { hotfolder.post_event(event); };
  callbacks.ready_file = [&hotfolder](const HotFolderReadyFile& file) { hotfolder.post_ready_file(file); };
  callbacks.missing_source = [&hotfolder](const HotFolderMissingSource& missing) {
    hotfolder.post_missing_source(missing);
  };
  return callbacks;
}

namespace {

HotFolderReadyFileFinish make_hotfolder_source_finish(RuntimeAreas& areas, HotFolderSourceAction action,
                                                      std::string reason) {
  // The finaliser reports a failure with its error text in the message ring
  // itself, so the error pointer is left as it is.
  return [&areas, action, reason = std::move(reason)](const HotFolderReadyFile& file, std::string*) {
    return finalize_hotfolder_ready_file(areas, file, action, reason);
  };
}

}  // namespace

HotFolderReadyFileFinish make_hotfolder_delete_source(RuntimeAreas& areas, std::string reason) {
  return make_hotfolder_source_finish(areas, HotFolderSourceAction::delete_source, std::move(reason));
}

HotFolderReadyFileFinish make_hotfolder_mark_processed(RuntimeAreas& areas, std::string reason) {
  return make_hotfolder_source_finish(areas, HotFolderSourceAction::mark_processed, std::move(reason));
}

ManagedImportsPruneHook make_report_archive_completed_prune(ProductGuiRuntimeState& state,
                                                            std::set<std::string> keep) {
  // The folders to keep are fixed when the hook is made, and later changes to the rows do not
  // reach them; the completed folders and the reason arrive with each call.
  return [&state, keep = std::move(keep)](const std::set<std::string>& completed, const std::string& reason) {
    report_archive_completed_prune(state, keep, completed, reason);
  };
}

}  // namespace qor::gui::runtime
