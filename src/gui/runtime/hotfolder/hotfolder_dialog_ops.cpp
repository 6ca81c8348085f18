// The hot-folder dialog's operations: the operator actions behind the
// dispatcher, the two diagnostics records and the reports made from them.

#include "core/unix_time.h"
#include "gui/runtime/hotfolder/hotfolder_callbacks.h"
#include "gui/runtime/hotfolder/hotfolder_operations.h"
#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/hotfolder/hotfolder_state_operations.h"
#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "hotfolder/hotfolder_history.h"
#include "hotfolder/hotfolder_state.h"
#include "hotfolder/hotfolder_status_report.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace qor::gui::runtime {

namespace {

HotFolderEvent operator_event(std::string message) {
  HotFolderEvent event;
  event.kind = HotFolderEventKind::other;
  event.level = HotFolderEventLevel::info;
  event.message = std::move(message);
  return event;
}

// The guard for pause and resume. Both use service() directly after it without a null test, so
// true must also mean that a service exists.
bool running_service(const HotFolderRuntime& hotfolder, std::string* error) {
  if (hotfolder.service_running()) return true;
  if (error != nullptr) *error = "Hot Folder service is not running.";
  return false;
}

// Texts for the dialog must not throw: a failure becomes its message.
template <typename Build>
std::string text_or_error(Build build) {
  try {
    return build();
  } catch (const std::exception& error) {
    return std::string("Hot Folder report failed: ") + error.what();
  } catch (...) {
    return "Hot Folder report failed.";
  }
}

}  // namespace

bool pause_hotfolder_service(RuntimeAreas& areas, std::string* error) {
  if (!running_service(areas.hotfolder(), error)) return false;
  // Pausing twice counts as success but leaves no second event, message or save.
  if (areas.hotfolder().service()->status().paused) return true;
  areas.hotfolder().service()->pause();
  HotFolderEvent event = operator_event("Hot Folder service paused by operator.");
  // The line is built before the event is moved away, since its message can no longer be relied on
  // afterwards. Resume, flush and the dropping of stale intents keep the same order.
  const std::string line = "[INFO] " + event.message;
  record_hotfolder_event(areas, std::move(event));
  areas.runtime_state().push_message(line);
  areas.runtime_state().set_status_text("Hot Folder paused.");
  save_hotfolder_runtime_state(areas);
  return true;
}

bool resume_hotfolder_service(RuntimeAreas& areas, std::string* error) {
  if (!running_service(areas.hotfolder(), error)) return false;
  if (!areas.hotfolder().service()->status().paused) return true;
  areas.hotfolder().service()->resume();
  // Files that arrived during the pause are looked for at once instead of waiting for the
  // service's next scan.
  areas.hotfolder().service()->request_scan_now();
  HotFolderEvent event = operator_event("Hot Folder service resumed by operator.");
  const std::string line = "[INFO] " + event.message;
  record_hotfolder_event(areas, std::move(event));
  areas.runtime_state().push_message(line);
  areas.runtime_state().set_status_text("Hot Folder resumed.");
  save_hotfolder_runtime_state(areas);
  // Reached only when the service really was paused; the early return above skips it, so a
  // repeated resume queues nothing.
  queue_hotfolder_auto_rip(areas);
  return true;
}

// The unused error parameter is there so that the function fits the pointer type in
// make_hotfolder_operator_handler, as with the performance reset below. Neither needs a running
// service, and neither reports a failure.
bool reset_hotfolder_counters(RuntimeAreas& areas, std::string*) {
  areas.hotfolder().reset_counters();
  save_hotfolder_runtime_state(areas);
  areas.runtime_state().push_message("[INFO] Hot Folder telemetry counters reset.");
  return true;
}

bool reset_hotfolder_perf_stats(RuntimeAreas& areas, std::string*) {
  areas.hotfolder().reset_perf();
  save_hotfolder_runtime_state(areas);
  areas.runtime_state().push_message("[INFO] Hot Folder performance stats reset.");
  return true;
}

// Works without a running service. The caller's error pointer is handed straight on, so the text
// of a failure is the one clear_journal gives, and the message is pushed only after success.
bool clear_hotfolder_processed_journal(RuntimeAreas& areas, std::string* error) {
  if (!areas.hotfolder().clear_journal(error)) return false;
  areas.runtime_state().push_message("[INFO] Hot Folder processed journal cleared.");
  return true;
}

bool flush_deferred_hotfolder_removals(RuntimeAreas& areas, std::string* error) {
  // Refused while even one job runs, because a removal could take away a source that the job still
  // needs.
  if (!areas.rip_jobs().running().empty()) {
    if (error != nullptr) *error = "Cannot flush deferred removals while RIP is active.";
    return false;
  }
  // Both sizes are taken before the removals are applied, as the lists may have changed
  // afterwards. They tell what was waiting, not what was removed successfully: three files and one
  // archive give "files=3, archives=1".
  const std::size_t files = areas.hotfolder().store().deferred_file_removals.size();
  const std::size_t archives = areas.hotfolder().store().deferred_archive_removals.size();
  // Nothing waiting is a success without an event, a message or a save.
  if (files == 0 && archives == 0) return true;
  apply_deferred_hotfolder_source_removals(areas);
  HotFolderEvent event;
  event.kind = HotFolderEventKind::other;
  event.message = "Hot Folder deferred removals flushed by operator: files=" + std::to_string(files) +
                  ", archives=" + std::to_string(archives) + ".";
  const std::string line = "[INFO] " + event.message;
  record_hotfolder_event(areas, std::move(event));
  areas.runtime_state().push_message(line);
  areas.runtime_state().set_status_text("Hot Folder deferred removals flushed.");
  save_hotfolder_runtime_state(areas);
  return true;
}

bool drop_stale_hotfolder_intents(RuntimeAreas& areas, std::string* error) {
  const std::int64_t ttl = areas.settings().hotfolder_settings().stale_intent_ttl_seconds;
  // A limit below one second switches the ageing off. That is reported as a failure, so the
  // operator learns why nothing was dropped.
  if (ttl < 1) {
    if (error != nullptr) *error = "Stale intent TTL is disabled (0 seconds).";
    return false;
  }
  // Read once, so the intents of both lists are judged against the same moment.
  const std::int64_t now = current_unix_seconds();
  // Both lists are changed within one store update, and the count of dropped intents comes back
  // through it.
  const std::size_t removed = areas.hotfolder().update_store([&](HotFolderRuntimeStore& store) {
    std::size_t stale = 0;
    // The iterator moves on by itself only past an intent that is kept; after a removal, erase
    // already returns the next one, and a further step would skip it.
    for (auto it = store.pending_intents.begin(); it != store.pending_intents.end();) {
      if (!is_hotfolder_intent_stale(it->created_at_unix_seconds, now, ttl)) {
        ++it;
        continue;
      }
      // Must come before the list's own erase, because it reads the intent that the erase
      // destroys.
      store.erase_intent(*it);
      it = store.pending_intents.erase(it);
      ++stale;
    }
    // Unresolved intents need no call of erase_intent here, only removal from their list. Two
    // stale pending intents and one stale unresolved intent give 3, which is the number in the
    // counter, the event and the status text.
    stale += std::erase_if(store.unresolved_intents, [&](const HotFolderPendingIntent& intent) {
      return is_hotfolder_intent_stale(intent.created_at_unix_seconds, now, ttl);
    });
    return stale;
  });
  // With nothing stale the counter, the history and the saved state stay as they are, and the
  // operation still succeeds.
  if (removed == 0) return true;
  areas.hotfolder().add_counter(counter_index(HotFolderCounterKind::dropped_invalid), removed);
  HotFolderEvent event;
  event.kind = HotFolderEventKind::dropped_invalid;
  event.message = "Hot Folder stale intents dropped by operator: " + std::to_string(removed) + ".";
  const std::string line = "[INFO] " + event.message;
  record_hotfolder_event(areas, std::move(event));
  areas.runtime_state().push_message(line);
  areas.runtime_state().set_status_text("Dropped stale Hot Folder intents: " + std::to_string(removed));
  save_hotfolder_runtime_state(areas);
  return true;
}

bool prune_hotfolder_managed_imports(RuntimeAreas& areas, std::string* error) {
  try {
    ManagedImportPruneResult result;
    std::string ignored;
    // The folders that the current source-backed rows use are collected first and passed as the
    // ones to keep, so the prune leaves the imports that rows still depend on.
    const std::set<std::string> keep = collect_managed_import_dirs(collect_source_backed_rows(areas), {});
    if (!prune_managed_import_cache(result, keep, {}, 60, &ignored)) {
      // Thrown only to reach the handler below, so that a reported failure and an exception both
      // end in the same fixed text. The detailed reason is not passed on.
      throw std::runtime_error(ignored);
    }
    areas.runtime_state().push_message("[INFO] Managed imports prune result: removed " +
                               std::to_string(result.removed_stale_staging) + " tmp dir(s), " +
                               std::to_string(result.removed_cache_dirs) + " archive dir(s).");
    return true;
  } catch (...) {
    if (error != nullptr) *error = "Failed to prune managed imports cache.";
    return false;
  }
}

bool execute_hotfolder_operator_action(RuntimeAreas& areas, std::int32_t action, std::string* error) {
  // The table is a local whose address goes to the dispatcher, so it serves this one call only.
  // For the dialog's scan the path is number 4, Action::scan_now, the scan_now handler and then
  // scan_hotfolder_now.
  const HotFolderOperatorBridgeHandlers handlers = make_runtime_hotfolder_operator_bridge_handlers(areas);
  HotFolderOperatorActionRequest request;
  // The number is cast without a range check, so a value outside the enumeration reaches the
  // dispatcher as it is.
  request.action = static_cast<HotFolderOperatorAction>(action);
  request.source = "hotfolder_dialog";
  const HotFolderOperatorActionResult result = dispatch_hotfolder_operator_action(request, &handlers);
  // The error text is set only when the action was not executed; after a success the caller's
  // string is left untouched.
  if (!result.executed && error != nullptr) *error = result.message;
  return result.executed;
}

// Binds one handler for each operator action to the areas. A new action needs a field here and a
// case in make_hotfolder_operator_handler, and also an entry in hotfolder_dialog_operation_action
// if the dialog is to offer it.
HotFolderOperatorBridgeHandlers make_runtime_hotfolder_operator_bridge_handlers(RuntimeAreas& areas) {
  using Action = HotFolderOperatorAction;
  HotFolderOperatorBridgeHandlers h;
  h.pause_service = make_hotfolder_operator_handler(areas, Action::pause_service);
  h.resume_service = make_hotfolder_operator_handler(areas, Action::resume_service);
  h.flush_deferred_removals = make_hotfolder_operator_handler(areas, Action::flush_deferred_removals);
  h.drop_stale_intents = make_hotfolder_operator_handler(areas, Action::drop_stale_intents);
  h.scan_now = make_hotfolder_operator_handler(areas, Action::scan_now);
  h.reset_counters = make_hotfolder_operator_handler(areas, Action::reset_counters);
  h.reset_perf = make_hotfolder_operator_handler(areas, Action::reset_perf);
  h.reset_runtime_diagnostics = make_hotfolder_operator_handler(areas, Action::reset_runtime_diagnostics);
  h.prune_managed_cache = make_hotfolder_operator_handler(areas, Action::prune_managed_cache);
  h.clear_processed_journal = make_hotfolder_operator_handler(areas, Action::clear_processed_journal);
  h.release_held_sources = make_hotfolder_operator_handler(areas, Action::release_held_sources);
  return h;
}

HotFolderDialogOps make_runtime_hotfolder_dialog_ops(RuntimeAreas& areas) {
  using Op = HotFolderDialogOperation;
  HotFolderDialogOps ops;
  // The settings are read when the dialog asks, not when the operations are made, so a changed
  // limit or folder shows at the next refresh.
  ops.diagnostics = [&areas] {
    return make_hotfolder_dialog_diagnostics(areas.hotfolder(), areas.settings().hotfolder_settings());
  };
  ops.pause_service = make_hotfolder_dialog_operation(areas, Op::pause);
  ops.resume_service = make_hotfolder_dialog_operation(areas, Op::resume);
  ops.scan_now = make_hotfolder_dialog_operation(areas, Op::scan);
  ops.clear_processed_journal = make_hotfolder_dialog_operation(areas, Op::clear_journal);
  ops.prune_managed_cache = make_hotfolder_dialog_operation(areas, Op::prune);
  ops.flush_deferred_removals = make_hotfolder_dialog_operation(areas, Op::flush);
  ops.drop_stale_intents = make_hotfolder_dialog_operation(areas, Op::drop_stale);
  ops.reset_counters = make_hotfolder_dialog_operation(areas, Op::reset_counters);
  ops.reset_perf = make_hotfolder_dialog_operation(areas, Op::reset_performance);
  ops.reset_runtime_diagnostics = make_hotfolder_dialog_operation(areas, Op::reset_runtime_diagnostics);
  ops.release_held_sources = make_hotfolder_dialog_operation(areas, Op::release_held);
  // This and the folder lookup below bypass the dispatcher, as neither has an operator action.
  ops.clear_history = make_hotfolder_clear_history(areas);
  ops.managed_imports_root = make_hotfolder_managed_imports_folder();
  // The two report closures copy this helper, because it is a local that no longer exists when the
  // dialog calls them.
  const auto diagnostics = [&areas] {
    return collect_hotfolder_runtime_diagnostics(areas.hotfolder(), areas.settings().hotfolder_settings(),
                                                 areas.settings().rip_settings());
  };
  ops.status_report_text = [diagnostics] {
    // The diagnostics are collected inside the guarded call, so a failure while collecting also
    // becomes text, not just one while formatting.
    return text_or_error([&diagnostics] { return format_hotfolder_status_report(diagnostics()); });
  };
  ops.operational_snapshot_json = [diagnostics] {
    return text_or_error([&diagnostics] { return build_hotfolder_operational_snapshot(diagnostics()); });
  };
  return ops;
}

// Fills the record from the stored state first and then, if there is a service, replaces what the
// service knows better. It is not a pure read: adopting the service's status changes the runtime,
// which is why the parameter is not const.
HotFolderDialogDiagnostics make_hotfolder_dialog_diagnostics(HotFolderRuntime& hotfolder,
                                                             const HotFolderSettings& settings) {
  HotFolderDialogDiagnostics d;
  const HotFolderRuntimeStore& store = hotfolder.store();
  // The counters are read by literal position, so a change in their order must be followed here.
  // Position 7, for one, is read as dropped_invalid, the counter that drop_stale_hotfolder_intents
  // raises through counter_index.
  const auto fill = [&d](const HotFolderCounters& c, const HotFolderTelemetry& t, const std::string& text) {
    const auto n = [](std::uint64_t v) { return static_cast<std::int64_t>(v); };
    d.detected = n(c[0]);
    d.imported = n(c[1]);
    d.queued_for_rip = n(c[2]);
    d.processed = n(c[3]);
    d.deleted_source = n(c[4]);
    d.marked_processed = n(c[5]);
    d.deferred = n(c[6]);
    d.dropped_invalid = n(c[7]);
    d.dropped_duplicate = n(c[8]);
    d.zip_not_ready_yet = n(c[9]);
    d.path_unavailable_events = n(c[10]);
    d.last_scan_unix_seconds = t.last_scan_unix_seconds;
    d.last_scan_duration_ms = t.last_scan_duration_ms;
    d.avg_scan_duration_ms = t.avg_scan_duration_ms;
    d.scan_pass_count = n(t.scan_pass_count);
    d.files_enumerated_last_scan = n(t.files_enumerated_last_scan);
    d.files_processed_last_scan = n(t.files_processed_last_scan);
    d.ready_emitted_last_scan = n(t.ready_emitted_last_scan);
    d.deferred_by_limits_last_scan = n(t.deferred_by_limits_last_scan);
    d.deferred_by_limits_total = n(t.deferred_by_limits_total);
    d.path_available = t.path_available;
    d.last_warning_or_error = text;
  };
  d.watched_path = settings.folder_path;
  d.processed_entry_count = static_cast<std::int64_t>(hotfolder.journal().size());
  // Without a service these stored numbers are what the dialog shows.
  fill(store.counters, store.telemetry, store.last_warning_or_error);
  d.pending_intent_count = static_cast<std::int64_t>(store.pending_intent_total());
  d.deferred_file_removal_count = static_cast<std::int64_t>(store.deferred_file_removals.size());
  d.deferred_archive_removal_count = static_cast<std::int64_t>(store.deferred_archive_removals.size());
  d.dropped_by_limits_total = static_cast<std::int64_t>(store.dropped_by_limits_total);
  d.max_files_per_scan = settings.max_files_per_scan;
  d.max_ready_per_scan = settings.max_ready_per_scan;
  d.max_pending_auto_rip_intents = settings.max_pending_auto_rip_intents;
  d.stale_intent_ttl_seconds = settings.stale_intent_ttl_seconds;
  d.recent_events_text = format_hotfolder_event_list(store.recent_events.events, 80);
  if (d.recent_events_text.empty()) d.recent_events_text = "No Hot Folder events yet.";
  // The larger size is used instead of the sum, so a source that stands in both lists is not
  // counted twice: three held sources and two held ready files give 3, not 5.
  d.held_source_count = static_cast<std::int64_t>(std::max(store.held_sources.size(), store.held_ready_files.size()));
  // The paths come from the held sources alone, so there can be fewer paths than the count above
  // says.
  for (const auto& [path, held] : store.held_sources) d.held_source_paths.push_back(path);
  d.held_journal_copy = store.held_journal_copy;

  if (hotfolder.service()) {
    // One status is taken and used throughout, so the running and paused flags and the counts
    // belong to the same moment.
    const HotFolderServiceStatus status = hotfolder.service()->status();
    d.running = status.running;
    d.paused = status.paused;
    // A service that names no folder leaves the one from the settings in place.
    if (!status.watched_path.empty()) d.watched_path = status.watched_path;
    // The next state save carries the service's numbers.
    hotfolder.adopt_service_status(status);
    // Has to follow the adoption, so that the service's numbers take the place of those filled in
    // above.
    fill(store.counters, store.telemetry, store.last_warning_or_error);
    // The service's own count replaces the journal's size. Pending candidates are known to the
    // service only, so without one that field keeps its default.
    d.processed_entry_count = static_cast<std::int64_t>(status.processed_entries_count);
    d.pending_candidate_count = static_cast<std::int64_t>(status.pending_candidates_count);
  }
  return d;
}

// Gathers the data for the text report and the JSON snapshot. Unlike the dialog's record it leaves
// the runtime unchanged: the service's status is copied into the result and not adopted.
HotFolderRuntimeDiagnostics collect_hotfolder_runtime_diagnostics(const HotFolderRuntime& hotfolder,
                                                                  const HotFolderSettings& settings,
                                                                  const RipSettings& rip_settings) {
  HotFolderRuntimeDiagnostics d;
  const HotFolderRuntimeStore& store = hotfolder.store();
  d.settings = settings;
  HotFolderOutputPolicy& policy = d.output_policy;
  policy.custom_output_folder_enabled = rip_settings.custom_output_folder_enabled;
  // The switch decides before the path does: when it is off, a path still stored in the settings
  // is ignored. When it is on, "out" is reported as "out", and an empty path as the invalid text.
  if (!policy.custom_output_folder_enabled) {
    policy.effective_output_folder = "(source-adjacent)";
  } else if (rip_settings.custom_output_folder_path.empty()) {
    policy.effective_output_folder = "(invalid: empty custom folder)";
  } else {
    policy.effective_output_folder = rip_settings.custom_output_folder_path;
  }
  policy.latest_resolved_output_entries.assign(store.recent_resolved_outputs.begin(),
                                               store.recent_resolved_outputs.end());
  // The entries above keep every recent output, while this list takes only those with a path.
  // Three outputs, one of them without a path, give three entries and two paths.
  for (const auto& output : store.recent_resolved_outputs) {
    if (!output.output_path.empty()) policy.latest_resolved_outputs.push_back(output.output_path);
  }
  d.pending_intent_count = store.pending_intent_total();
  d.deferred_file_removal_count = store.deferred_file_removals.size();
  d.deferred_archive_removal_count = store.deferred_archive_removals.size();
  d.dropped_by_limits_total = store.dropped_by_limits_total;
  d.recent_events = store.recent_events.events;
  d.history_text = format_hotfolder_event_list(d.recent_events, 120);
  // Keeps the history section from being blank when there are no events.
  if (d.history_text.empty()) d.history_text = "(no events)";
  d.held_source_count = std::max(store.held_sources.size(), store.held_ready_files.size());
  d.held_journal_copy = store.held_journal_copy;

  const auto intent_line = [](const HotFolderPendingIntent& intent) {
    // Any kind other than nest is written as "loose_file", so a new intent kind would need its own
    // name here.
    return HotFolderRuntimeDiagnosticsLine{intent.kind == HotFolderIntentKind::nest ? "nest" : "loose_file", intent.id,
                                           intent.created_at_unix_seconds, intent.source_snapshot};
  };
  for (const auto& intent : store.pending_intents) d.pending_intent_lines.push_back(intent_line(intent));
  // Unresolved intents follow the pending ones in the same list, and their lines carry no mark
  // that tells the two apart.
  for (const auto& intent : store.unresolved_intents) d.pending_intent_lines.push_back(intent_line(intent));
  // A removal keeps no time of its own; the lines carry none either.
  for (const auto& [id, source] : store.deferred_file_removals) d.deferred_removal_lines.push_back({"file", id, 0, source});
  for (const auto& [fp, source] : store.deferred_archive_removals) {
    d.deferred_removal_lines.push_back({"archive", fp, 0, source});
  }

  if (hotfolder.service()) {
    // A live service's status is taken whole, including its counters and its last warning.
    d.status = hotfolder.service()->status();
  } else {
    // With no service the status is rebuilt from the settings, the journal and the store, so the
    // reports still show the last known numbers. Fields not set here, such as running and paused,
    // keep their defaults.
    HotFolderServiceStatus& s = d.status;
    const HotFolderTelemetry& t = store.telemetry;
    s.watched_path = settings.folder_path;
    s.last_scan_unix_seconds = t.last_scan_unix_seconds;
    s.last_scan_duration_ms = t.last_scan_duration_ms;
    s.avg_scan_duration_ms = t.avg_scan_duration_ms;
    s.scan_pass_count = t.scan_pass_count;
    s.files_enumerated_last_scan = t.files_enumerated_last_scan;
    s.files_processed_last_scan = t.files_processed_last_scan;
    s.ready_emitted_last_scan = t.ready_emitted_last_scan;
    s.deferred_by_limits_last_scan = t.deferred_by_limits_last_scan;
    s.deferred_by_limits_total = t.deferred_by_limits_total;
    s.processed_entries_count = hotfolder.journal().size();
    s.counters = store.counters;
    s.path_available = t.path_available;
    s.last_warning_or_error = store.last_warning_or_error;
  }
  return d;
}

}  // namespace qor::gui::runtime
