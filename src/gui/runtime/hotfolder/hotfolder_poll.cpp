// The road of a file that arrives in the watched folder: the poll drains the
// service's inbox, imports ready files into the preparation list and, with
// automatic RIP, queues intents and starts them through the same entry as
// "Send to RIP".

#include "core/ascii_text.h"
#include "core/file_paths.h"
#include "core/unix_time.h"
#include "gui/runtime/hotfolder/hotfolder_held_sources.h"
#include "gui/runtime/hotfolder/hotfolder_operations.h"
#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/hotfolder/hotfolder_save_scope.h"
#include "gui/runtime/hotfolder/hotfolder_state_operations.h"
#include "gui/runtime/operator_words.h"
#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/rip_jobs/rip_requests.h"
#include "gui/runtime/rip_jobs/tcp_send/printer_send_operations.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/preview_cache_keys.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"
#include "gui/runtime/workspace/source_identity_records.h"
#include "imaging/import/managed_import_cache.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <mutex>
#include <utility>

namespace qor::gui::runtime {

namespace {

// The second path field, when set, names the file before the first one.
const std::string& row_file_path(const qtui::PreparationRow& row) {
  return row.thumbnail_path.empty() ? row.subtitle : row.thumbnail_path;
}

std::string row_label(const qtui::PreparationRow& row) { return row.title.empty() ? row.id : row.title; }

// The automatic RIP's intent for a file or nest row, made now.
HotFolderPendingIntent hotfolder_intent_for_row(const RuntimeAreas& areas, const qtui::PreparationRow& row) {
  HotFolderPendingIntent intent;
  intent.kind =
      row.row_kind() == qtui::PreparationRowKind::nest ? HotFolderIntentKind::nest : HotFolderIntentKind::loose_file;
  intent.id = row.id;
  intent.source_snapshot = source_identity_for_row(areas, row);
  intent.created_at_unix_seconds = current_unix_seconds();
  return intent;
}

// Steps 5.1 to 5.5 of the poll for one ready file.
void take_ready_file(RuntimeAreas& areas, const HotFolderReadyFile& file) {
  const std::vector<std::string> added = import_hotfolder_ready_file(areas, file);
  if (added.empty() ||
      areas.settings().hotfolder_settings().incoming_file_mode != HotFolderIncomingFileMode::auto_rip)
    return;
  // Held: the file stays in the list for the operator, and no intent waits
  // to print it later on settings nobody chose.
  if (!hotfolder_auto_rip_hold(areas.settings(), areas.program_guard_missing_reason()).empty()) return;
  const std::vector<std::string> targets = select_hotfolder_rip_targets(areas.preparation(), added);
  if (targets.empty()) return;
  for (const auto& id : targets) {
    const qtui::PreparationRow* row = find_preparation_row(areas, id);
    if (row == nullptr) continue;
    (void)enqueue_hotfolder_intent(areas, hotfolder_intent_for_row(areas, *row), row_label(*row));
  }
  queue_hotfolder_auto_rip(areas);
}

// An archive is extracted off the UI thread first; a failed extraction is
// reported by the import that follows it.
void start_archive_extraction(HotFolderRuntime& hotfolder, const HotFolderReadyFile& file) {
  const std::string path = file.path.empty() ? file.normalized_path : file.path;
  std::future<void> done;
  if (!path.empty()) {
    done = std::async(std::launch::async, [path, key = make_source_cache_key(path)] {
      try {
        (void)extract_zip_to_managed_cache(path, key);
      } catch (...) {
      }
    });
  }
  hotfolder.add_archive_extraction(file, std::move(done));
}

// Takes a pending intent whose row cannot be read out of the automatic RIP
// for good: erased, counted, and reported with its cause in the history, the
// log, the status line and on the row.
void drop_unreadable_hotfolder_intent(RuntimeAreas& areas, const HotFolderPendingIntent& intent,
                                      const std::string& error) {
  qtui::PreparationRow* row = areas.preparation().edit(intent.id);
  const bool nest = row != nullptr && row->row_kind() == qtui::PreparationRowKind::nest;
  std::vector<std::string> unreadable;
  std::string cause = error.empty() ? std::string("Could not read selected source metadata.") : error;
  if (take_unreadable_sources(error, unreadable)) cause = unreadable.front();
  HotFolderEvent event;
  event.kind = HotFolderEventKind::dropped_invalid;
  event.level = HotFolderEventLevel::warning;
  event.source_path = intent.source_snapshot.normalized_path;
  event.archive_fingerprint = intent.source_snapshot.fingerprint;
  (nest ? event.nest_id : event.file_id) = intent.id;
  if (row != nullptr && !nest) {
    // The card carries the refusal in the words a refused preview leaves on
    // it, so it reads the same whichever of the two comes last; the history
    // and the status line say the same.
    const std::string name = row->title.empty() ? file_name_utf8(row->subtitle) : row->title;
    const std::string prefix = name + " (";
    const std::string reader_text = cause.starts_with(prefix) && cause.ends_with(")")
                                        ? cause.substr(prefix.size(), cause.size() - prefix.size() - 1)
                                        : cause;
    row->warning = true;
    row->detail_text = damaged_file_cause(row->subtitle, reader_text);
    cause = name + " (" + row->detail_text + ")";
  }
  if (nest) {
    event.message = "Hot Folder auto RIP skipped nest " + (row->title.empty() ? row->id : row->title) +
                    ", it holds unreadable files: " + cause;
  } else {
    event.message = "Hot Folder auto RIP skipped an unreadable file: " + cause;
  }
  const std::string line = "[WARN] " + event.message;
  const std::string status = event.message;
  record_hotfolder_event(areas, std::move(event));
  areas.runtime_state().push_message(line);
  areas.runtime_state().set_status_text(status);
  areas.hotfolder().erase_intent(intent);
  areas.hotfolder().add_counter(counter_index(HotFolderCounterKind::dropped_invalid), 1);
}

// A batch whose every design is too wide for the sheet will never print:
// its intents leave the queue with the command's answer, which names them.
void drop_too_wide_hotfolder_intents(RuntimeAreas& areas,
                                     const std::vector<HotFolderPendingIntent>& intents, const std::string& answer) {
  HotFolderEvent event;
  event.kind = HotFolderEventKind::dropped_invalid;
  event.level = HotFolderEventLevel::warning;
  event.message = "Hot Folder auto RIP skipped designs too wide for the sheet: " + answer;
  if (intents.size() == 1) {
    event.source_path = intents.front().source_snapshot.normalized_path;
    event.archive_fingerprint = intents.front().source_snapshot.fingerprint;
    event.file_id = intents.front().id;
  }
  const std::string line = "[WARN] " + event.message;
  record_hotfolder_event(areas, std::move(event));
  areas.runtime_state().push_message(line);
  for (const HotFolderPendingIntent& intent : intents) {
    areas.hotfolder().erase_intent(intent);
    areas.hotfolder().add_counter(counter_index(HotFolderCounterKind::dropped_invalid), 1);
  }
}

}  // namespace

void poll_hotfolder(RuntimeAreas& areas) {
  HotFolderInbox inbox = areas.hotfolder().take_inbox();
  if (inbox.lines.empty() && inbox.events.empty() && inbox.missing_sources.empty() && inbox.ready_files.empty() &&
      areas.hotfolder().archive_extractions() == 0) {
    return;
  }

  HotFolderSaveScope saves(areas);
  for (auto& line : inbox.lines) {
    if (!line.empty()) areas.runtime_state().push_message(std::move(line));
  }
  for (auto& event : inbox.events) {
    const std::string message = event.message;
    record_hotfolder_event(areas, std::move(event));
    // The pass already sent the event's line (level and message) above: the
    // message itself goes to the status line only, or the pane and the log
    // would tell every scan line twice.
    if (!message.empty()) areas.runtime_state().set_status_text(message);
  }
  for (const auto& missing : inbox.missing_sources) {
    forget_held_hotfolder_source(areas, missing);
    defer_hotfolder_source_removal(areas, missing);
  }

  // Archives whose extraction finished since an earlier poll come in first,
  // in the order they arrived.
  const std::vector<HotFolderReadyFile> finished = areas.hotfolder().take_extracted_archives();
  for (const auto& file : finished) take_ready_file(areas, file);
  for (const auto& file : inbox.ready_files) {
    if (!hold_hotfolder_ready_file(areas, file)) take_hotfolder_ready_file(areas, file);
  }
  saves.close();
}

void take_hotfolder_ready_file(RuntimeAreas& areas, const HotFolderReadyFile& file) {
  if (file.kind == kHotFolderSourceZip && !is_hotfolder_source_loaded(areas, file)) {
    start_archive_extraction(areas.hotfolder(), file);
    return;
  }
  take_ready_file(areas, file);
}

std::set<std::string> collect_preparation_row_ids(const RuntimeAreas& areas) {
  std::set<std::string> ids;
  for (const auto& row : areas.preparation().rows()) ids.insert(row.id);
  return ids;
}

std::vector<std::string> rows_added_since(const RuntimeAreas& areas, const std::set<std::string>& before) {
  std::vector<std::string> ids;
  for (const auto& row : areas.preparation().rows()) {
    if (before.count(row.id) == 0) ids.push_back(row.id);
  }
  return ids;
}

bool is_hotfolder_source_loaded(const RuntimeAreas& areas, const HotFolderReadyFile& file) {
  const SourceIdentitySnapshot wanted = source_identity_from_ready_file(file);
  if (!wanted.source_backed || (wanted.normalized_path.empty() && wanted.fingerprint.empty())) return false;
  // Letter case is kept: "A.png" and "a.png" are two sources here.
  const std::string path = normalize_identity_path(wanted.normalized_path);
  for (const auto& row : areas.preparation().rows()) {
    const RuntimeFilePreviewMeta* meta = areas.row_stores().file_meta(row.id);
    if (meta != nullptr && meta->hotfolder_source) {
      // A row of an earlier version (its job still runs while the file was
      // replaced) does not stand for this one: the new version is printed too.
      const SourceIdentitySnapshot& held = meta->identity;
      const bool other_version = !held.fingerprint.empty() && !wanted.fingerprint.empty() &&
                                 held.fingerprint != wanted.fingerprint;
      if (held.same_source(wanted) && !other_version) return true;
      if (held.source_backed) continue;
    }
    if (!path.empty() && row.is_file_backed() && normalize_identity_path(row_file_path(row)) == path) return true;
  }
  return false;
}

std::vector<std::string> import_hotfolder_ready_file(RuntimeAreas& areas, const HotFolderReadyFile& file) {
  const std::string path = file.path.empty() ? file.normalized_path : file.path;
  if (path.empty()) return {};
  const std::string shown = normalize_path_text(path);
  if (is_hotfolder_source_loaded(areas, file)) {
    areas.hotfolder().add_counter(counter_index(HotFolderCounterKind::dropped_duplicate), 1);
    save_hotfolder_runtime_state(areas);
    areas.runtime_state().push_message("[INFO] Hot Folder skipped already loaded source: " + shown);
    return {};
  }
  const std::set<std::string> before = collect_preparation_row_ids(areas);
  if (file.kind == kHotFolderSourceZip) {
    import_zip_archive(areas, path);
  } else {
    (void)import_files_into_list_or_nest(areas, {path}, areas.settings().hotfolder_settings().pdf_auto_nest_pages);
  }
  const std::vector<std::string> added = rows_added_since(areas, before);
  if (added.empty()) return {};

  const SourceIdentitySnapshot identity = source_identity_from_ready_file(file);
  for (const auto& id : added) {
    const qtui::PreparationRow* row = find_preparation_row(areas, id);
    RuntimeFilePreviewMeta& meta = areas.row_stores().edit_file_meta(id);
    meta.identity = identity;
    meta.identity_pinned = true;
    meta.hotfolder_source = true;
    if (meta.path.empty() && row != nullptr) {
      meta.path = row_file_path(*row);
      meta.page = row->page_index;
      meta.page_count = std::max<std::uint32_t>(row->page_count, 1);
    }
  }
  areas.hotfolder().add_counter(counter_index(HotFolderCounterKind::imported), added.size());
  save_hotfolder_runtime_state(areas);
  areas.runtime_state().push_message("[INFO] Hot Folder imported source: " + shown);
  return added;
}

std::vector<std::string> select_hotfolder_rip_targets(const PreparationList& preparation,
                                                      const std::vector<std::string>& new_ids) {
  const std::set<std::string> fresh(new_ids.begin(), new_ids.end());
  std::vector<std::string> targets;
  for (const auto& row : preparation.rows()) {
    if (fresh.count(row.id) != 0 && qtui::is_rip_job_kind(row.row_kind())) targets.push_back(row.id);
  }
  if (!targets.empty()) return targets;
  std::set<std::string> seen;
  for (const auto& row : preparation.rows()) {
    if (fresh.count(row.id) != 0 && row.row_kind() == qtui::PreparationRowKind::nest_file &&
        seen.insert(row.parent_id).second) {
      targets.push_back(row.parent_id);
    }
  }
  return targets;
}

SourceIdentitySnapshot source_identity_for_row(const RuntimeAreas& areas,
                                               const qtui::PreparationRow& row) {
  if (row.is_file_backed()) {
    const RuntimeFilePreviewMeta* meta = find_row_file_meta(areas, row);
    if (meta != nullptr && meta->identity.source_backed) return meta->identity;
    return gui::runtime::source_identity_for_path(row_file_path(row));
  }
  if (row.row_kind() == qtui::PreparationRowKind::nest) {
    for (const auto& member : areas.preparation().rows()) {
      if (!member.is_nest_file_of(row.id)) continue;
      const RuntimeFilePreviewMeta* meta = find_row_file_meta(areas, member);
      if (meta != nullptr && meta->identity.source_backed) return meta->identity;
    }
  }
  return {};
}

bool enqueue_hotfolder_intent(RuntimeAreas& areas, HotFolderPendingIntent intent,
                              const std::string& label) {
  if (intent.id.empty()) return false;
  if (intent.created_at_unix_seconds < 1) intent.created_at_unix_seconds = current_unix_seconds();
  const std::string key = make_hotfolder_intent_key(intent);
  if (areas.hotfolder().store().intent_keys.count(key) != 0) {
    areas.hotfolder().add_counter(counter_index(HotFolderCounterKind::dropped_duplicate), 1);
    return false;
  }
  if (hotfolder_backlog_limit_reached(areas.settings().hotfolder_settings(),
                                      areas.hotfolder().store().pending_intents.size())) {
    areas.hotfolder().note_dropped_by_limits();
    areas.hotfolder().add_counter(counter_index(HotFolderCounterKind::dropped_invalid), 1);
    HotFolderEvent event;
    event.kind = HotFolderEventKind::dropped_invalid;
    event.level = HotFolderEventLevel::warning;
    event.message = "Hot Folder auto RIP backlog limit reached (" +
                    std::to_string(hotfolder_backlog_limit(areas.settings().hotfolder_settings())) +
                    "); skipping intent: " + label;
    record_hotfolder_event(areas, std::move(event));
    return false;
  }
  // Intents restored from an earlier run for this same source (their rows
  // did not come back) are stood for by this one.
  areas.hotfolder().queue_intent(std::move(intent));
  areas.hotfolder().add_counter(counter_index(HotFolderCounterKind::queued_for_rip), 1);
  save_hotfolder_runtime_state(areas);
  return true;
}

std::string hotfolder_auto_rip_hold(const SettingsInForce& settings, const std::string& guard_missing) {
  if (!guard_missing.empty()) {
    return "this program runs without the one-program guard (" + guard_missing +
           "), so another copy on the same settings may print the same files";
  }
  if (!settings.rip_settings_defaults_unchosen().empty()) {
    return "the settings file '" + settings.rip_settings_defaults_unchosen() +
           "' cannot be used and its defaults were never chosen; it resumes once the settings are saved";
  }
  return {};
}

std::string hotfolder_records_hold(const RuntimeAreas& areas) {
  if (areas.rip_outputs().state_save_failed()) return "the RIP output list cannot be saved";
  if (areas.hotfolder().journal_unsaved()) return "the journal of processed files cannot be saved";
  return {};
}

void retry_unsaved_hotfolder_records(RuntimeAreas& areas) {
  if (hotfolder_records_hold(areas).empty()) return;
  if (!areas.hotfolder().record_retry_due(std::chrono::steady_clock::now())) return;
  if (areas.rip_outputs().state_save_failed()) save_rip_outputs_state(areas);
  if (areas.hotfolder().journal_unsaved()) {
    std::string error;
    if (save_hotfolder_state(areas.hotfolder(), &error)) {
      areas.hotfolder().note_journal_unsaved(false);
      areas.runtime_state().push_message("[INFO] Hot Folder journal saved again.");
    }
  }
  if (!hotfolder_records_hold(areas).empty()) return;
  // What waited for the records goes on: the automatic sends held back, then
  // the automatic RIPs.
  std::vector<std::string> held;
  for (const auto& row : areas.rip_outputs().rows()) {
    const auto record = areas.rip_outputs().records().find(row.id);
    if (record != areas.rip_outputs().records().end() && record->second.auto_send &&
        to_lower_ascii(row.status) == "ready") {
      held.push_back(row.id);
    }
  }
  if (!held.empty()) {
    areas.runtime_state().push_message("[INFO] The records are written again: " + std::to_string(held.size()) +
                                         " RIP output(s) held back from the automatic send are sent now.");
    for (const auto& id : held) queue_rip_output_send(areas, {id}, true);
  }
  // Also the automatic sends that were queued already and waited at the head.
  start_next_queued_output_send(areas);
  queue_hotfolder_auto_rip(areas);
}

void queue_hotfolder_auto_rip(RuntimeAreas& areas) {
  if (areas.hotfolder().store().pending_intents.empty() || !areas.rip_jobs().running().empty() ||
      areas.rip_jobs().guard_held()) {
    return;
  }
  // Restored intents wait for the hold to end, and until the records can be written.
  if (!hotfolder_auto_rip_hold(areas.settings(), areas.program_guard_missing_reason()).empty()) return;
  if (!hotfolder_records_hold(areas).empty()) return;
  if (areas.hotfolder().service() && areas.hotfolder().service()->status().paused) return;

  std::vector<HotFolderPendingIntent> kept;
  std::vector<std::string> ids;
  const std::size_t count = areas.hotfolder().store().pending_intents.size();
  for (std::size_t i = 0; i < count; ++i) {
    std::optional<HotFolderPendingIntent> front = areas.hotfolder().take_front_intent();
    if (!front) break;
    HotFolderPendingIntent intent = std::move(*front);
    // Erased before.
    if (areas.hotfolder().store().intent_keys.count(make_hotfolder_intent_key(intent)) == 0) continue;
    const qtui::PreparationRow* row = find_preparation_row(areas, intent.id);
    if (row != nullptr && row->row_kind() == intent_row_kind(intent.kind)) {
      // An unattended folder never waits on a file that cannot be read: it
      // leaves the batch with its cause, and the rest are ripped.
      std::string error;
      if (!validate_rip_source_metadata(areas, intent.id, error)) {
        drop_unreadable_hotfolder_intent(areas, intent, error);
        continue;
      }
      ids.push_back(intent.id);
      kept.push_back(std::move(intent));
    } else {
      areas.hotfolder().erase_intent(intent);
      areas.hotfolder().add_counter(counter_index(HotFolderCounterKind::dropped_invalid), 1);
    }
  }
  if (ids.empty()) {
    save_hotfolder_runtime_state(areas);
    return;
  }
  const qtui::CommandResult result = start_rip_for_selection(areas, ids, qtui::UiWindowContext{});
  if (result.status != 0 && result.key == "product_gui_runtime.rip_design_too_wide") {
    drop_too_wide_hotfolder_intents(areas, kept, result.message);
  } else if (result.status != 0) {
    // Back at the front, in their order; their keys never left the index.
    areas.hotfolder().requeue_at_front(std::move(kept));
    areas.runtime_state().push_message("[WARN] Hot Folder auto RIP was not queued: " + result.message);
  } else {
    for (const auto& intent : kept) areas.hotfolder().erase_intent(intent);
    HotFolderEvent event;
    event.kind = HotFolderEventKind::queued;
    event.level = HotFolderEventLevel::info;
    event.message = "Hot Folder auto RIP queued (" + std::to_string(kept.size()) + " job(s)).";
    const std::string line = "[INFO] " + event.message;
    record_hotfolder_event(areas, std::move(event));
    areas.runtime_state().push_message(line);
    areas.runtime_state().set_status_text("Hot Folder auto RIP queued.");
  }
  save_hotfolder_runtime_state(areas);
}

void keep_intents_of_stopped_hotfolder_rips(RuntimeAreas& areas) {
  if (areas.settings().hotfolder_settings().incoming_file_mode != HotFolderIncomingFileMode::auto_rip) return;
  std::vector<std::string> rows;
  for (const auto& request : areas.rip_jobs().guard_requests()) rows.push_back(request.row_id);
  for (const auto& request : areas.rip_jobs().waiting()) rows.push_back(request.row_id);
  for (const auto& [key, job] : areas.rip_jobs().running()) rows.push_back(job.row_id);
  const std::vector<HotFolderSourceBackedRow> backed = collect_source_backed_rows(areas);
  for (const auto& id : rows) {
    const qtui::PreparationRow* row = find_preparation_row(areas, id);
    if (row == nullptr || !qtui::is_rip_job_kind(row->row_kind())) continue;
    // A nest is a hot-folder job when its files are.
    const bool from_hotfolder = std::any_of(backed.begin(), backed.end(), [&](const HotFolderSourceBackedRow& b) {
      if (b.row_id == id) return true;
      const qtui::PreparationRow* file = find_preparation_row(areas, b.row_id);
      return file != nullptr && file->is_nest_file_of(id);
    });
    if (!from_hotfolder) continue;
    const std::string label = row_label(*row);
    if (enqueue_hotfolder_intent(areas, hotfolder_intent_for_row(areas, *row), label)) {
      areas.runtime_state().push_message("[INFO] Hot Folder automatic RIP of " + label +
                                           " was stopped by the close; it is taken up again at the next start.");
    }
  }
}

}  // namespace qor::gui::runtime
