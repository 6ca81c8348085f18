// The runtime's side of the hot-folder source lifecycle: the rows RIP jobs
// still use, the removals deferred until they are free, finishing a source
// (delete, or keep it and record it as processed) and recording events.
// Status lines go into the runtime message ring, not into the log files.

#include "core/file_paths.h"
#include "core/unix_time.h"
#include "gui/runtime/hotfolder/hotfolder_callbacks.h"
#include "gui/runtime/hotfolder/hotfolder_operations.h"
#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/hotfolder/hotfolder_state_operations.h"
#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/row_operations.h"
#include "hotfolder/hotfolder_state.h"
#include "imaging/source_identity.h"

#include <ctime>
#include <map>
#include <utility>

namespace qor::gui::runtime {

namespace {

// A removal that was put off is dropped when the source validates against its snapshot by the time
// the removal falls due, so a file that came back keeps its rows.
bool source_is_valid_again(const SourceIdentitySnapshot& snapshot) {
  return validate_source_identity(snapshot).status == static_cast<std::int32_t>(SourceValidityStatus::valid);
}

}  // namespace

// Waiting jobs count as well as running ones, since a queued job has yet to read its files. A nest
// is answered with the ids of its files and not its own: a job on a nest with files a and b yields
// {a, b}. Callers can therefore test the id of a file row directly.
std::set<std::string> active_rip_row_ids(const RuntimeAreas& areas) {
  std::set<std::string> ids;
  const auto add_row = [&](const std::string& row_id) {
    const qtui::PreparationRow* row = nullptr;
    for (const auto& r : areas.preparation().rows()) {
      if (r.id == row_id) {
        row = &r;
        break;
      }
    }
    // A job can name a row that is no longer in the preparation list; it then holds nothing back.
    if (row == nullptr) return;
    if (row->row_kind() != qtui::PreparationRowKind::nest) {
      ids.insert(row->id);
      return;
    }
    for (const auto& r : areas.preparation().rows()) {
      if (r.is_nest_file_of(row->id)) ids.insert(r.id);
    }
  };
  for (const auto& job : areas.rip_jobs().waiting()) add_row(job.row_id);
  for (const auto& [queue_id, job] : areas.rip_jobs().running()) add_row(job.row_id);
  return ids;
}

// Works in two steps: the removals that are due are taken out of the store, then each is checked
// against the disk and its rows are removed. File removals wait until their row is free of RIP
// jobs, while archive removals are all taken at once.
void apply_deferred_hotfolder_source_removals(RuntimeAreas& areas) {
  if (areas.hotfolder().store().deferred_file_removals.empty() &&
      areas.hotfolder().store().deferred_archive_removals.empty()) {
    return;
  }
  const std::set<std::string> in_use = active_rip_row_ids(areas);
  // The removals due now leave the store first: removing their rows below
  // goes through the store again.
  using Removals = std::map<std::string, SourceIdentitySnapshot>;
  // The lambda hands the due entries back by value, so the loops below walk their own maps and
  // stay unaffected when a row removal changes the store.
  const auto [files, archives] = areas.hotfolder().update_store([&](HotFolderRuntimeStore& store) {
    std::pair<Removals, Removals> due;
    for (auto it = store.deferred_file_removals.begin(); it != store.deferred_file_removals.end();) {
      if (in_use.count(it->first) != 0) {
        ++it;
        continue;
      }
      // The post-increment moves the iterator on before its node is unlinked, which keeps the loop
      // valid. With r1 in use and r2 free, r2 moves to the due map and r1 stays for a later call.
      due.first.insert(store.deferred_file_removals.extract(it++));
    }
    due.second = std::move(store.deferred_archive_removals);
    // A moved-from map has no guaranteed content, so it is cleared explicitly to leave no archive
    // removal behind.
    store.deferred_archive_removals.clear();
    return due;
  });

  for (const auto& [row_id, snapshot] : files) {
    // The entry has already left the store, so skipping it here cancels the removal for good
    // instead of putting it off again.
    if (source_is_valid_again(snapshot)) continue;
    // The title has to be read before the row is removed; the id stands in when there is none.
    std::string title = row_title_by_id(areas, row_id);
    if (title.empty()) title = row_id;
    areas.runtime_state().push_message("[INFO] Applying deferred Hot Folder source removal: " + title);
    remove_preparation_row(areas, row_id, "external source removal", false);
  }

  // No in-use test here: a running RIP job may still read extracted files of
  // a row removed now (known risk, kept as the lifecycle defines it).
  for (const auto& [key, snapshot] : archives) {
    if (source_is_valid_again(snapshot)) continue;
    // The ids are gathered first and the rows removed afterwards. The source-backed rows are
    // collected anew for each archive key, so rows removed for an earlier archive are not met
    // again.
    std::vector<std::string> rows;
    for (const auto& backed : collect_source_backed_rows(areas)) {
      if (backed.source.kind == kHotFolderSourceZip && hotfolder_archive_key(backed.source) == key) rows.push_back(backed.row_id);
    }
    for (const auto& row_id : rows) {
      areas.runtime_state().push_message("[INFO] Applying deferred Hot Folder archive source removal: " + row_id);
      remove_preparation_row(areas, row_id, "external archive source removal", false);
    }
  }
  // Reached even when every source proved valid again, because the entries taken out of the store
  // must also leave the saved state.
  save_hotfolder_runtime_state(areas);
}

// Finishes one source by one of three routes: deletion, a mark made by the running service, or a
// mark in the runtime's own journal when no service runs. Returns false when the deletion or the
// write of the mark failed. A file replaced by another version counts as success, though nothing
// was deleted.
bool finalize_hotfolder_ready_file(RuntimeAreas& areas, const HotFolderReadyFile& file,
                                   HotFolderSourceAction action, const std::string& reason) {
  HotFolderReadyFile target = file;
  // Deletion and the status line use the path, so a ready file that carries only its normalised
  // path is completed here. The marking calls still get the file as it was passed in.
  if (target.path.empty()) target.path = target.normalized_path;
  std::string error;
  bool ok = false;
  bool another_version = false;
  if (action == HotFolderSourceAction::delete_source) {
    // The service deletes a source the same way, so one (injectable) removal serves both.
    const HotFolderSourceDeleteOutcome outcome =
        areas.hotfolder().delete_source(target, &error);
    // Only a failed outcome is an error. Another version in place is kept apart, because it must
    // skip the bookkeeping at the end.
    another_version = outcome == HotFolderSourceDeleteOutcome::another_version;
    ok = outcome != HotFolderSourceDeleteOutcome::failed;
  } else if (areas.hotfolder().service()) {
    // While a service runs it holds the journal, and the runtime takes it back when the service
    // stops. The mark therefore has to go through the service here, and into the runtime's copy
    // otherwise.
    ok = areas.hotfolder().mark_processed_by_service(file, &error);
  } else {
    areas.hotfolder().mark_processed_in_journal(file);
    ok = save_hotfolder_state(areas.hotfolder(), &error);
    if (!ok && error.empty()) error = "Cannot save hotfolder_state.json";
  }
  // The mark stays in memory; nothing automatic starts until it is written.
  if (action == HotFolderSourceAction::mark_processed) areas.hotfolder().note_journal_unsaved(!ok);

  std::string message = ok ? "[INFO] " : "[WARN] ";
  message += action == HotFolderSourceAction::delete_source ? "Hot Folder source delete ("
                                                             : "Hot Folder source mark processed (";
  message += reason + "): " + normalize_path_text(target.path);
  if (!ok && !error.empty()) message += " (" + error + ")";
  // The version that was ripped is gone; the file now there waits for its own turn.
  if (another_version) message += " (another version is in its place; left alone)";
  areas.runtime_state().push_message(std::move(message));
  // A failure leaves before the intents are dropped and the counter is raised, so the source does
  // not pass for finished.
  if (!ok) return false;
  // The file now in place is a different version, so no deletion is counted and no intents are
  // dropped, yet the caller still sees the ripped version as dealt with.
  if (another_version) return true;

  // The source is finished: intents of an earlier run for it have nothing left to do.
  SourceIdentitySnapshot finished;
  // Kind, path and fingerprint are the parts filled in to identify the source; size and time keep
  // their defaults.
  finished.source_backed = true;
  finished.kind = file.kind;
  finished.normalized_path = file.normalized_path.empty() ? target.path : file.normalized_path;
  finished.fingerprint = file.fingerprint;
  areas.hotfolder().drop_unresolved_intents_of(finished);
  const auto counter = action == HotFolderSourceAction::delete_source ? HotFolderCounterKind::deleted_source
                                                                       : HotFolderCounterKind::marked_processed;
  areas.hotfolder().add_counter(static_cast<std::int32_t>(counter), 1);
  save_hotfolder_runtime_state(areas);
  return true;
}

// One clock reading serves both as the stamp of an event without a time and as the current time
// given to the event list, so the two cannot differ.
void record_hotfolder_event(RuntimeAreas& areas, HotFolderEvent event) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  if (event.unix_seconds <= 0) event.unix_seconds = now;
  // These copies are taken before the event is moved into the list; reading its strings afterwards
  // would give unspecified content.
  const std::string message = event.message;
  const std::string source_path = event.source_path;
  const std::string fingerprint = event.archive_fingerprint;
  areas.hotfolder().add_event(std::move(event), now);
  save_hotfolder_history(areas);
  if (!message.empty()) areas.runtime_state().record_history(message, source_path, fingerprint);
}

}  // namespace qor::gui::runtime

namespace qor::gui::runtime {

// Passes over rows that have no file, no metadata or no hot-folder origin. The result holds
// copies, so a caller may remove preparation rows while walking it.
std::vector<HotFolderSourceBackedRow> collect_source_backed_rows(RuntimeAreas& areas) {
  std::vector<HotFolderSourceBackedRow> rows;
  for (const auto& row : areas.preparation().rows()) {
    if (!row.is_file_backed()) continue;
    const RuntimeFilePreviewMeta* meta = find_row_file_meta(areas, row);
    if (meta == nullptr || !meta->hotfolder_source || !meta->identity.source_backed) continue;
    HotFolderSourceBackedRow backed;
    backed.row_id = row.id;
    backed.source.kind = meta->identity.kind;
    backed.source.path = meta->identity.normalized_path;
    backed.source.normalized_path = meta->identity.normalized_path;
    backed.source.size_bytes = meta->identity.size_bytes;
    backed.source.last_write_unix_seconds = meta->identity.last_write_unix_seconds;
    backed.source.fingerprint = meta->identity.fingerprint;
    backed.source.content_signature = meta->identity.content_signature;
    rows.push_back(std::move(backed));
  }
  return rows;
}

// Returns the fingerprints of archives that rows outside the excluded set still use. If rows a and
// b share fingerprint F, excluding a alone keeps F in the result, while excluding both drops it.
// Archives without a fingerprint add nothing.
std::set<std::string> collect_managed_import_dirs(const std::vector<HotFolderSourceBackedRow>& rows,
                                                  const std::set<std::string>& excluded) {
  std::set<std::string> fingerprints;
  for (const auto& row : rows) {
    if (excluded.count(row.row_id) != 0 || row.source.kind != kHotFolderSourceZip) continue;
    if (!row.source.fingerprint.empty()) fingerprints.insert(row.source.fingerprint);
  }
  return fingerprints;
}

// Decides row by row what happens when a source has disappeared: the row goes at once, or its
// removal is stored until the RIP jobs let go of it. A source that matches no row changes nothing.
void defer_hotfolder_source_removal(RuntimeAreas& areas, const HotFolderMissingSource& missing) {
  const std::set<std::string> matching = rows_for_missing_source(missing, collect_source_backed_rows(areas));
  if (matching.empty()) return;
  SourceIdentitySnapshot gone;
  gone.source_backed = true;
  gone.kind = missing.kind;
  gone.normalized_path = missing.path;
  gone.fingerprint = missing.archive_fingerprint;
  const std::set<std::string> in_use = active_rip_row_ids(areas);
  // This covers running jobs alone, whereas the in-use set includes waiting ones; the deferral
  // rule is given both facts.
  const bool rip_running = !areas.rip_jobs().running().empty();
  for (const auto& row_id : matching) {
    if (!should_defer_hotfolder_source_removal(rip_running, in_use.count(row_id) != 0)) {
      remove_preparation_row(areas, row_id, "external source removal", false);
      continue;
    }
    // An archive with a fingerprint is deferred under that one key for all its rows. Without a
    // fingerprint it is deferred per row id, like an ordinary file.
    if (missing.kind == kHotFolderSourceZip && !missing.archive_fingerprint.empty()) {
      areas.hotfolder().defer_archive_removal(missing.archive_fingerprint, gone);
    } else {
      areas.hotfolder().defer_file_removal(row_id, gone);
    }
    // Counts rows, not sources: one archive with three deferred rows adds three.
    areas.hotfolder().add_counter(counter_index(HotFolderCounterKind::deferred), 1);
    areas.runtime_state().push_message("[INFO] Hot Folder source removal deferred until RIP ends: " + row_id);
    save_hotfolder_runtime_state(areas);
  }
}

// Must run while the rows are still in the preparation list, because their sources are found
// through the rows. The plan sorts the sources into ordinary files, completed archives and
// archives with items left; the last are only reported here.
void finalize_runtime_hotfolder_sources_for_removed_rows(RuntimeAreas& areas,
                                                         const std::set<std::string>& row_ids,
                                                         const std::string& reason) {
  if (row_ids.empty()) return;
  const HotFolderSourceFinalizationPlan plan = plan_source_finalization(row_ids, collect_source_backed_rows(areas));
  for (const auto& [key, remaining] : plan.pending_archives) {
    areas.runtime_state().push_message("[INFO] Hot Folder archive source still has pending item(s) (" + reason +
                                         "): " + std::to_string(remaining));
  }
  HotFolderSourceFinalizationHandlers handlers;
  handlers.delete_source = make_hotfolder_delete_source(areas, reason);
  handlers.mark_processed = make_hotfolder_mark_processed(areas, reason);
  // The leaving rows are excluded, so the prune is told just the archives that the remaining rows
  // still need. The set is fixed here, before any source is finished.
  handlers.archive_completed = make_report_archive_completed_prune(
      areas.runtime_state(), collect_managed_import_dirs(collect_source_backed_rows(areas), row_ids));
  const bool keep = areas.settings().hotfolder_settings().success_source_handling ==
                    HotFolderSuccessSourceHandling::keep_and_mark_processed;
  const HotFolderSourceFinalizationResult result =
      apply_source_finalization_actions(plan, keep, handlers, reason + " archive completed");
  if (result.ordinary > 0 || result.archive > 0 || result.failed > 0) {
    areas.runtime_state().push_message(
        "[INFO] Hot Folder source lifecycle finalized (" + reason + "): ordinary=" + std::to_string(result.ordinary) +
        ", archive=" + std::to_string(result.archive) + ", failed=" + std::to_string(result.failed));
  }
}

// Runs the same planning step as the removal of rows but carries nothing out. Archives that the
// plan lists as pending are left out of the answer.
std::vector<HotFolderProcessedSource> hotfolder_sources_of_row(RuntimeAreas& areas, const std::string& row_id) {
  std::set<std::string> rows{row_id};
  for (const auto& row : areas.preparation().rows()) {
    if (row.is_nest_file_of(row_id)) rows.insert(row.id);
  }
  const HotFolderSourceFinalizationPlan plan = plan_source_finalization(rows, collect_source_backed_rows(areas));
  std::vector<HotFolderProcessedSource> sources;
  for (const auto* list : {&plan.ordinary_sources, &plan.completed_archives}) {
    for (const auto& file : *list) {
      sources.push_back({file.normalized_path, file.size_bytes, file.last_write_unix_seconds, file.content_signature});
    }
  }
  return sources;
}

// The functions keep a reference to the areas, so the areas must outlive the link and every copy
// of it.
HotFolderLink make_hotfolder_link(RuntimeAreas& areas) {
  HotFolderLink link;
  link.records_hold = [&areas] { return hotfolder_records_hold(areas); };
  link.sources_of_row = [&areas](const std::string& row_id) { return hotfolder_sources_of_row(areas, row_id); };
  link.note_rip_outputs = [&areas](const std::vector<std::string>& output_paths, const std::string& job_text,
                                   bool output_path_changed) {
    persist_hotfolder_state_after_rip(areas, output_paths, job_text, output_path_changed);
  };
  link.finish_sources_of_removed_rows = [&areas](const std::set<std::string>& row_ids, const std::string& reason) {
    finalize_runtime_hotfolder_sources_for_removed_rows(areas, row_ids, reason);
  };
  return link;
}

void persist_hotfolder_state_after_rip(RuntimeAreas& areas, const std::vector<std::string>& output_paths,
                                       const std::string& job_text, bool output_path_changed) {
  // Read once, so that all outputs of one job carry the same time.
  const std::int64_t now = current_unix_seconds();
  for (const auto& path : output_paths) {
    if (!path.empty()) areas.hotfolder().append_resolved_output({now, job_text, path, output_path_changed});
  }
  save_hotfolder_runtime_state(areas);
}

// The qualified call is needed: inside this namespace the plain name finds this function, not the
// one that writes the file. The error text is optional and is left untouched on success.
bool save_hotfolder_state(const HotFolderRuntime& hotfolder, std::string* error) {
  if (qor::save_hotfolder_state(HotFolderProcessedJournal(hotfolder.journal()))) return true;
  if (error != nullptr) *error = "Cannot save hotfolder_state.json";
  return false;
}

}  // namespace qor::gui::runtime
