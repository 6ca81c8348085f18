// The hot-folder service's start, reconfiguration and stop, the restore of
// the runtime store from "hotfolder_runtime_state.json", the start-up
// reconcile with the restored rows and the disk, and the two file saves.

#include "core/file_paths.h"
#include "core/unix_time.h"
#include "gui/runtime/hotfolder/hotfolder_callbacks.h"
#include "gui/runtime/hotfolder/hotfolder_held_sources.h"
#include "gui/runtime/hotfolder/hotfolder_operations.h"
#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/hotfolder/hotfolder_save_scope.h"
#include "gui/runtime/hotfolder/hotfolder_state_operations.h"
#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/rip_jobs/rip_output_preparation.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/row_operations.h"
#include "hotfolder/hotfolder_policy.h"
#include "hotfolder/hotfolder_runtime_state.h"
#include "hotfolder/hotfolder_state.h"

#include <algorithm>
#include <utility>

namespace qor::gui::runtime {

namespace {

// Carries the hot-folder queue over a restart and keeps the folder service in step with the
// settings. The restore puts the saved intents and removals back into the store and leaves its
// counts there. The step for printed sources then takes out rows a finished output already covers,
// and the reconcile checks what is left against the rows and the disk and fills the queue again.
// The reconcile reports the counts of the restore, so the restore has to come first. State and
// history are written through two save functions, which an open HotFolderSaveScope can hold back
// until it closes.
constexpr const char* kStatePersistWarning = "[WARN] Cannot persist hotfolder_runtime_state.json.";

// Sets kind, level and message and leaves the other fields at their defaults; a caller that needs
// a path adds source_path itself, as the deferred reconcile does.
HotFolderEvent make_event(HotFolderEventKind kind, HotFolderEventLevel level, std::string message) {
  HotFolderEvent event;
  event.kind = kind;
  event.level = level;
  event.message = std::move(message);
  return event;
}

// A restored or reconciled intent may go back into the queue only when its
// row is still there as the same kind.
bool intent_row_matches(const PreparationList& preparation, const HotFolderPendingIntent& intent) {
  const qtui::PreparationRow* row = preparation.find(intent.id);
  if (row == nullptr) return false;
  return row->row_kind() == intent_row_kind(intent.kind);
}

// The journal holds this very version.
bool source_processed(const HotFolderProcessedJournal& journal, const SourceIdentitySnapshot& source) {
  // Path, size, write time and signature are asked for together, so a file rewritten under the
  // same path is looked up as another version.
  return journal.contains(source.normalized_path, source.size_bytes, source.last_write_unix_seconds,
                          source.content_signature);
}

}  // namespace

// The file save and the start-up reconcile both take their picture of the queue from here, so they
// see it in the same form.
HotFolderRuntimeState current_hotfolder_runtime_state(const HotFolderRuntime& hotfolder) {
  return hotfolder.state_snapshot(current_unix_seconds());
}

// While a save scope is open the hold ends the call here, and the scope calls this function again
// from close() to do the writing. A failed write becomes a message for the operator; the caller
// gets no result.
void save_hotfolder_runtime_state(RuntimeAreas& areas) {
  if (areas.hotfolder().hold_state_save()) return;
  // Noted before the write is tried, so a write that fails is noted too, while a held one is not.
  areas.hotfolder().note_state_write();
  if (!save_hotfolder_runtime_state_file(current_hotfolder_runtime_state(areas.hotfolder()))) {
    areas.runtime_state().push_message(kStatePersistWarning);
  }
}

// Works like the state save, with its own hold, so a scope can owe one file without the other.
void save_hotfolder_history(RuntimeAreas& areas) {
  if (areas.hotfolder().hold_history_save()) return;
  areas.hotfolder().note_history_write();
  const auto& log = areas.hotfolder().store().recent_events;
  if (!save_hotfolder_history_file(log.events, log.capacity)) {
    areas.runtime_state().push_message("[WARN] Cannot persist hotfolder_history.json.");
  }
}

// May be called again after any change of settings: it stops the service when the hot folder is
// off or has no path, hands new settings to one that exists, and otherwise builds one.
void sync_hotfolder_service_runtime(RuntimeAreas& areas) {
  const HotFolderSettings& settings = areas.settings().hotfolder_settings();
  if (!settings.enabled || settings.folder_path.empty()) {
    stop_hotfolder_service(areas);
    return;
  }
  if (areas.hotfolder().service()) {
    // The settings go in before the start, so a service that was not running comes up with the new
    // ones.
    areas.hotfolder().service()->update_settings(settings);
    if (!areas.hotfolder().service()->status().running) areas.hotfolder().service()->start();
    return;
  }
  const HotFolderThreadCallbacks callbacks = make_hotfolder_thread_callbacks(areas.hotfolder());
  // The service is given a journal object of its own, built from the runtime's, and reports back
  // through the callbacks made for this runtime.
  auto created =
      make_hotfolder_service(settings, HotFolderProcessedJournal(areas.hotfolder().journal()), callbacks.log_line,
                             callbacks.event, callbacks.ready_file, callbacks.missing_source);
  areas.hotfolder().install_service(std::move(created));
  areas.hotfolder().service()->start();
  // Success is read from the status. After a failed start the service stays installed, so the next
  // sync takes the branch above and tries to start it again.
  if (areas.hotfolder().service()->status().running) {
    const std::string path = normalize_path_text(settings.folder_path);
    areas.runtime_state().push_message("[INFO] Hot Folder service started: " + path);
    areas.runtime_state().set_status_text("Hot Folder running: " + path);
  } else {
    areas.runtime_state().push_message("[WARN] Hot Folder service failed to start.");
    areas.runtime_state().set_status_text("Hot Folder failed to start.");
  }
}

// Does nothing, not even a save, when there is no service. Otherwise the order is stop, save,
// drop: the state is asked for once the service has been stopped but while the runtime still has
// it.
void stop_hotfolder_service(RuntimeAreas& areas) {
  if (!areas.hotfolder().service()) return;
  areas.hotfolder().stop_service();
  save_hotfolder_runtime_state(areas);
  areas.hotfolder().drop_service();
}

// Fills the store in two passes. The first empties the queue and takes over what needs no check,
// such as counters and held sources; the second adds the intents and removals that passed
// revalidation.
void restore_runtime_hotfolder_state(RuntimeAreas& areas) {
  const HotFolderRuntimeState loaded = load_hotfolder_runtime_state();
  areas.hotfolder().update_store([&](HotFolderRuntimeStore& store) {
    store.pending_intents.clear();
    store.intent_keys.clear();
    store.deferred_file_removals.clear();
    store.deferred_archive_removals.clear();
    store.unresolved_intents.clear();
    store.counters = loaded.counters;
    store.telemetry = loaded.telemetry;
    store.last_warning_or_error = loaded.telemetry.last_warning_or_error;
    store.dropped_by_limits_total = loaded.telemetry.dropped_by_limits_total;
    store.set_recent_resolved_outputs(loaded.recent_resolved_outputs);
    store.held_sources.clear();
    store.held_ready_files.clear();
    // Keyed by normalised path, so of two entries with the same path the later one stays.
    for (const auto& held : loaded.held_sources) store.held_sources[held.normalized_path] = held;
    // Without a held source the name is left empty, even if the file still carries one.
    store.held_journal_copy = store.held_sources.empty() ? std::string() : loaded.held_journal_copy;
  });
  // Unreadable files are told of now, before this restore saves over one.
  check_hotfolder_files_at_startup(areas);

  const bool root_available = classify_hotfolder_path(areas.settings().hotfolder_settings());
  // The folder is away: its sources cannot be judged now, so none is dropped for it.
  HotFolderSourceValidator deferred_check;
  if (!root_available) deferred_check = make_hotfolder_restore_source_validator(true);
  // A negative setting counts as zero: -5 gives 0, while 3600 stays 3600.
  const std::int64_t ttl = std::max<std::int64_t>(0, areas.settings().hotfolder_settings().stale_intent_ttl_seconds);
  const HotFolderRuntimeRevalidation kept =
      revalidate_hotfolder_runtime_state(loaded, current_unix_seconds(), ttl, deferred_check);
  // The rows are looked up before the store is opened for change. Each flag belongs to the intent
  // at the same index, so both lists must keep their order.
  std::vector<bool> row_matches;
  row_matches.reserve(kept.pending_intents.size());
  for (const auto& intent : kept.pending_intents) {
    row_matches.push_back(intent_row_matches(areas.preparation(), intent));
  }

  areas.hotfolder().update_store([&](HotFolderRuntimeStore& store) {
    store.root_available_at_restore = root_available;
    store.telemetry.path_available = root_available;
    std::int32_t restored = 0;
    for (std::size_t i = 0; i < kept.pending_intents.size(); ++i) {
      const HotFolderPendingIntent& intent = kept.pending_intents[i];
      // An intent has three possible ends here. Of five kept ones, three with a matching row, one
      // without a row but source-backed and one with neither, three are queued, one becomes
      // unresolved and the last is let go; restored_intents is then 3 and restore_unresolved 1.
      if (row_matches[i]) {
        store.pending_intents.push_back(intent);
        store.intent_keys.insert(make_hotfolder_intent_key(intent));
        ++restored;
      } else if (intent.source_snapshot.source_backed) {
        store.unresolved_intents.push_back(intent);
      }
    }
    for (const auto& removal : kept.deferred_file_removals) {
      // A removal without a key cannot be filed in the map and is passed over.
      if (!removal.key.empty()) store.deferred_file_removals[removal.key] = removal.source_snapshot;
    }
    for (const auto& removal : kept.deferred_archive_removals) {
      if (!removal.key.empty()) store.deferred_archive_removals[removal.key] = removal.source_snapshot;
    }
    // The intents were pushed straight into the list above, so the index has to be rebuilt once
    // they are all in.
    store.rebuild_intent_index();
    store.restored_intents = restored;
    // These counts stay in the store because the reconcile reports them later.
    store.restore_dropped_stale = kept.dropped_stale;
    store.restore_dropped_invalid = kept.dropped_invalid;
    store.restore_unresolved = static_cast<std::int32_t>(store.unresolved_intents.size());
  });
  // Writes the pruned queue back, so intents dropped here do not return from the file at the next
  // start.
  save_hotfolder_runtime_state(areas);
}

// Uses the RIP output records as proof of printing. Rows showing a printed version leave the list
// first; then each printed version the journal lacks is deleted or recorded, as the success
// setting says.
void take_printed_sources_from_outputs(RuntimeAreas& areas) {
  std::vector<HotFolderProcessedSource> printed;
  for (const auto& [id, record] : areas.rip_outputs().records()) {
    printed.insert(printed.end(), record.sources.begin(), record.sources.end());
  }
  if (printed.empty()) return;
  // All four fields must agree. A file printed at 1000 bytes and since saved at 1200 under the
  // same path is a new version, and its row stays.
  const auto is_printed = [&](const HotFolderReadyFile& source) {
    return std::any_of(printed.begin(), printed.end(), [&](const HotFolderProcessedSource& p) {
      return p.source_path_norm == source.normalized_path && p.size_bytes == source.size_bytes &&
             p.last_write_unix_seconds == source.last_write_unix_seconds &&
             p.content_signature == source.content_signature;
    });
  };
  HotFolderSaveScope saves(areas);
  // The session was saved before the output was listed: its rows of a
  // printed version would be ripped again by their restored intents.
  std::set<std::string> rows;
  for (const auto& backed : collect_source_backed_rows(areas)) {
    if (is_printed(backed.source)) rows.insert(backed.row_id);
  }
  for (const auto& row_id : rows) {
    if (find_preparation_row(areas, row_id) == nullptr) continue;  // a nest's file went with its nest
    // The title is read now because the row is gone after the removal below.
    areas.runtime_state().push_message("[INFO] Hot Folder: " + row_title_by_id(areas, row_id) +
                                         " was printed before the restart (RIP output list); it leaves the list.");
    remove_preparation_row(areas, row_id, "printed before the restart", false);
  }

  const bool keep = areas.settings().hotfolder_settings().success_source_handling ==
                    HotFolderSuccessSourceHandling::keep_and_mark_processed;
  // A working copy, updated along with the real journal below. If two outputs name the same
  // version and the first pass records it, the second finds it here and skips it, so it counts
  // once.
  HotFolderProcessedJournal journal(areas.hotfolder().journal());
  std::size_t recorded = 0;
  for (const auto& source : printed) {
    const HotFolderReadyFile file = ready_file_of_recorded_version(source);
    if (journal.contains(file.normalized_path, file.size_bytes, file.last_write_unix_seconds,
                         file.content_signature)) {
      continue;
    }
    if (keep) {
      // A file that is gone or is another version now needs no entry.
      if (validate_source_identity(source_identity_from_ready_file(file)).status !=
          static_cast<std::int32_t>(SourceValidityStatus::valid)) {
        continue;
      }
    } else {
      // The delete the kill stopped; a file that is gone or is another
      // version now needs nothing.
      std::string error;
      const HotFolderSourceDeleteOutcome outcome = areas.hotfolder().delete_source(file, &error);
      if (outcome == HotFolderSourceDeleteOutcome::deleted) {
        areas.runtime_state().push_message("[INFO] Hot Folder source delete (printed before the restart): " +
                                             normalize_path_text(file.path));
      }
      // A failed delete alone goes on to be recorded. The file may still lie in the folder, and
      // the journal entry is what marks this version as done.
      if (outcome != HotFolderSourceDeleteOutcome::failed) continue;
      areas.runtime_state().push_message("[WARN] Hot Folder source delete (printed before the restart): " +
                                           normalize_path_text(file.path) + " (" + error +
                                           "); it is recorded as processed instead.");
    }
    areas.hotfolder().mark_processed_in_journal(file);
    journal.upsert(file.normalized_path, file.size_bytes, file.last_write_unix_seconds, file.content_signature);
    ++recorded;
  }
  // The journal is written here once for all new entries and not through the scope, which holds
  // back just the history and the runtime state.
  if (recorded > 0) {
    std::string error;
    const bool saved = save_hotfolder_state(areas.hotfolder(), &error);
    areas.runtime_state().push_message(
        std::string(saved ? "[INFO] " : "[WARN] ") + "Hot Folder journal repaired from the RIP output list: " +
        std::to_string(recorded) + " printed source(s) recorded as processed" + (saved ? "." : " (" + error + ")."));
  }
  saves.close();
}

// Ends in one of three ways: hot folder off, root away, or a full reconcile. In each, the held
// sources are announced last, after any open save scope has closed.
void reconcile_hotfolder_at_startup(RuntimeAreas& areas) {
  // Read here; changed below only through the runtime's doors.
  const HotFolderRuntimeStore& store = areas.hotfolder().store();
  const HotFolderSettings& settings = areas.settings().hotfolder_settings();
  if (!settings.enabled || settings.folder_path.empty()) {
    if (store.restored_intents > 0 || store.restore_dropped_stale > 0 || store.restore_dropped_invalid > 0) {
      record_hotfolder_event(areas, make_event(
          HotFolderEventKind::other, HotFolderEventLevel::info,
          "Hot Folder runtime restore: queued=" + std::to_string(store.restored_intents) +
              ", unresolved=" + std::to_string(store.restore_unresolved) +
              ", dropped_stale=" + std::to_string(store.restore_dropped_stale) +
              ", dropped_invalid=" + std::to_string(store.restore_dropped_invalid) + "."));
    }
    announce_held_hotfolder_sources(areas);
    return;
  }

  HotFolderSaveScope saves(areas);
  const HotFolderRuntimeState current = current_hotfolder_runtime_state(areas.hotfolder());
  HotFolderStartupReconcileInput input;
  input.root_available = classify_hotfolder_path(settings);
  input.rows = collect_source_backed_rows(areas);
  input.intents = current.pending_intents;
  input.deferred_file_removals = current.deferred_file_removals;
  input.deferred_archive_removals = current.deferred_archive_removals;
  const HotFolderStartupReconcileResult result = revalidate_runtime_intents_at_startup(input);

  // This exit comes before the queue is cleared, so the restored intents and removals stay as they
  // are while the folder is away.
  if (result.deferred) {
    HotFolderEvent event = make_event(HotFolderEventKind::path_unavailable, HotFolderEventLevel::warning,
                                      "Hot Folder startup root unavailable, reconcile deferred: " +
                                          settings.folder_path);
    event.source_path = settings.folder_path;
    record_hotfolder_event(areas, std::move(event));
    areas.runtime_state().set_status_text("Hot Folder startup reconcile deferred: path unavailable.");
    save_hotfolder_runtime_state(areas);
    saves.close();
    announce_held_hotfolder_sources(areas);
    return;
  }

  // The queue is emptied and built anew from the kept intents. The keys go with the intents, since
  // a key left behind would stand for an intent no longer queued.
  areas.hotfolder().update_store([](HotFolderRuntimeStore& queue) {
    queue.pending_intents.clear();
    queue.intent_keys.clear();
    queue.unresolved_intents.clear();
  });
  std::int32_t requeued = 0;
  const HotFolderProcessedJournal journal(areas.hotfolder().journal());
  for (const auto& intent : result.kept_intents) {
    if (intent_row_matches(areas.preparation(), intent)) {
      // Counts just the intents the queue accepted, so requeued can be lower than the number with
      // a matching row.
      if (enqueue_hotfolder_intent(areas, intent, "startup reconcile")) ++requeued;
    } else if (intent.source_snapshot.source_backed && !source_processed(journal, intent.source_snapshot)) {
      // A source processed meanwhile needs no RIP: its intent goes.
      areas.hotfolder().update_store(
          [&](HotFolderRuntimeStore& queue) { queue.unresolved_intents.push_back(intent); });
    }
  }
  // Runs after the loop so that the index covers the final queue. Both removal maps are replaced
  // whole by what the reconcile kept.
  areas.hotfolder().update_store([&](HotFolderRuntimeStore& kept) {
    kept.rebuild_intent_index();
    kept.deferred_file_removals.clear();
    for (const auto& removal : result.kept_file_removals) {
      if (!removal.key.empty()) kept.deferred_file_removals[removal.key] = removal.source_snapshot;
    }
    kept.deferred_archive_removals.clear();
    for (const auto& removal : result.kept_archive_removals) {
      if (!removal.key.empty()) kept.deferred_archive_removals[removal.key] = removal.source_snapshot;
    }
  });

  if (!result.rows_to_remove.empty()) {
    record_hotfolder_event(areas, make_event(HotFolderEventKind::source_removed_externally, HotFolderEventLevel::info,
                                               "Hot Folder startup reconcile removed invalid source-backed items: " +
                                                   std::to_string(result.rows_to_remove.size()) + "."));
    for (const auto& row_id : result.rows_to_remove) {
      remove_preparation_row(areas, row_id, "startup reconcile source removed", false);
    }
  }
  if (!result.invalid_archive_keys.empty()) {
    // The rows are collected afresh after the removals above, so import folders still in use by
    // remaining rows go into the keep set handed to the prune.
    const std::set<std::string> keep =
        collect_managed_import_dirs(collect_source_backed_rows(areas), result.rows_to_remove);
    report_archive_completed_prune(areas.runtime_state(), keep, result.invalid_archive_keys,
                                   "startup reconcile source removed");
  }
  if (store.restore_dropped_stale > 0) {
    record_hotfolder_event(areas, make_event(HotFolderEventKind::dropped_invalid, HotFolderEventLevel::info,
                                               "Hot Folder startup reconcile dropped stale intent(s): " +
                                                   std::to_string(store.restore_dropped_stale) + "."));
  }
  // Adds the drops of both steps: two at the restore and one here are reported as 3. The stale
  // count above comes from the restore alone.
  if (const std::int32_t invalid = store.restore_dropped_invalid + result.dropped_intents; invalid > 0) {
    record_hotfolder_event(areas, make_event(HotFolderEventKind::dropped_invalid, HotFolderEventLevel::info,
                                               "Hot Folder startup reconcile dropped invalid intent(s): " +
                                                   std::to_string(invalid) + "."));
  }
  // The unresolved figure is the count taken at the restore, not the present length of the list,
  // which the loop above has rebuilt.
  if (store.restored_intents > 0 || store.restore_unresolved > 0 || requeued > 0) {
    record_hotfolder_event(areas, make_event(
        HotFolderEventKind::other, HotFolderEventLevel::info,
        "Hot Folder runtime restore: queued=" + std::to_string(store.restored_intents) +
            ", unresolved=" + std::to_string(store.restore_unresolved) +
            ", startup requeued=" + std::to_string(requeued) + "."));
  }
  // With the scope open this just marks the state as owed; close() then writes it. Auto RIP is
  // queued after that, so the reconciled queue has gone to the save before new jobs can change it.
  save_hotfolder_runtime_state(areas);
  saves.close();
  queue_hotfolder_auto_rip(areas);
  announce_held_hotfolder_sources(areas);
}

// The argument is moved away in the first step, so both flags are read back from the stored
// settings. A running service is not told from here; sync_hotfolder_service_runtime passes the
// settings on.
void apply_hotfolder_settings(RuntimeAreas& areas, HotFolderSettings settings) {
  areas.settings().replace_hotfolder_settings(std::move(settings));
  areas.runtime_state().hotfolder_pdf_auto_nest_pages = areas.settings().hotfolder_settings().pdf_auto_nest_pages;
  areas.runtime_state().hotfolder_archive_auto_rip = areas.settings().hotfolder_settings().archive_auto_rip;
}

}  // namespace qor::gui::runtime
