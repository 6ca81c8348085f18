// The runtime's side of the hot-folder source lifecycle: the rows RIP jobs
// still use, the removals deferred until they are free, finishing a source
// (delete, or keep it and record it as processed) and recording events.
// Status lines go into the runtime message ring, not into the log files.

#include "core/helpers.h"
#include "gui/runtime/product_runtime_service.h"
#include "hotfolder/hotfolder_state.h"
#include "imaging/source_identity.h"

#include <ctime>
#include <utility>

namespace qor::gui::runtime {

namespace {

// The archive key of a source-backed row: its fingerprint, else its path.
const std::string& archive_key(const HotFolderReadyFile& source) {
  return source.fingerprint.empty() ? source.normalized_path : source.fingerprint;
}

bool source_is_valid_again(const SourceIdentitySnapshot& snapshot) {
  return validate_source_identity(snapshot).status == static_cast<std::int32_t>(SourceValidityStatus::valid);
}

}  // namespace

std::set<std::string> ProductQtRuntimeService::active_rip_row_ids() const {
  std::set<std::string> ids;
  const auto add_row = [&](const std::string& row_id) {
    const qtui::PreparationRow* row = nullptr;
    for (const auto& r : preparation_rows) {
      if (r.id == row_id) {
        row = &r;
        break;
      }
    }
    if (row == nullptr) return;
    if (row->kind != "nest") {
      ids.insert(row->id);
      return;
    }
    for (const auto& r : preparation_rows) {
      if (r.kind == "nest_file" && r.parent_id == row->id) ids.insert(r.id);
    }
  };
  for (const auto& job : rip_queue) add_row(job.row_id);
  for (const auto& [queue_id, job] : active_rip_jobs) add_row(job.row_id);
  return ids;
}

void ProductQtRuntimeService::apply_deferred_hotfolder_source_removals() {
  auto& files = hotfolder_store.deferred_file_removals;
  auto& archives = hotfolder_store.deferred_archive_removals;
  if (files.empty() && archives.empty()) return;
  const std::set<std::string> in_use = active_rip_row_ids();

  for (auto it = files.begin(); it != files.end();) {
    const std::string row_id = it->first;
    if (in_use.count(row_id) != 0) {
      ++it;
      continue;
    }
    const bool back = source_is_valid_again(it->second);
    it = files.erase(it);
    if (back) continue;
    std::string title = row_title_by_id(row_id);
    if (title.empty()) title = row_id;
    runtime_state.push_message("[INFO] Applying deferred Hot Folder source removal: " + title);
    remove_preparation_row(row_id, "external source removal", false);
  }

  // No in-use test here: a running RIP job may still read extracted files of
  // a row removed now (known risk, kept as the lifecycle defines it).
  while (!archives.empty()) {
    const auto it = archives.begin();
    const std::string key = it->first;
    const bool back = source_is_valid_again(it->second);
    archives.erase(it);
    if (back) continue;
    std::vector<std::string> rows;
    for (const auto& backed : collect_source_backed_rows()) {
      if (backed.source.kind == kHotFolderSourceZip && archive_key(backed.source) == key) rows.push_back(backed.row_id);
    }
    for (const auto& row_id : rows) {
      runtime_state.push_message("[INFO] Applying deferred Hot Folder archive source removal: " + row_id);
      remove_preparation_row(row_id, "external archive source removal", false);
    }
  }
  save_hotfolder_runtime_state();
}

bool ProductQtRuntimeService::finalize_hotfolder_ready_file(const HotFolderReadyFile& file,
                                                            HotFolderSourceAction action, const std::string& reason) {
  HotFolderReadyFile target = file;
  if (target.path.empty()) target.path = target.normalized_path;
  std::string error;
  bool ok = false;
  if (action == HotFolderSourceAction::delete_source) {
    // The service deletes a source the same way, so one (injectable) removal serves both.
    ok = delete_source_file ? delete_source_file(target, &error) : false;
  } else if (hotfolder_service) {
    ok = hotfolder_service->mark_processed(file, &error);
    if (ok) hotfolder_processed_sources = hotfolder_service->processed_entries().entries();
  } else {
    HotFolderProcessedJournal journal(hotfolder_processed_sources);
    journal.upsert(file.normalized_path, file.size_bytes, file.last_write_unix_seconds, file.content_signature);
    hotfolder_processed_sources = journal.entries();
    ok = seams_.hotfolder->save_hotfolder_state(*this, &error);
    if (!ok && error.empty()) error = "Cannot save hotfolder_state.json";
  }

  std::string message = ok ? "[INFO] " : "[WARN] ";
  message += action == HotFolderSourceAction::delete_source ? "Hot Folder source delete ("
                                                             : "Hot Folder source mark processed (";
  message += reason + "): " + normalize_path_text(target.path);
  if (!ok && !error.empty()) message += " (" + error + ")";
  runtime_state.push_message(std::move(message));
  if (!ok) return false;

  const auto counter = action == HotFolderSourceAction::delete_source ? HotFolderCounterKind::deleted_source
                                                                       : HotFolderCounterKind::marked_processed;
  hotfolder_store.add_counter(hotfolder_service.get(), static_cast<std::int32_t>(counter), 1);
  save_hotfolder_runtime_state();
  return true;
}

void ProductQtRuntimeService::record_hotfolder_event(HotFolderEvent event) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  if (event.unix_seconds <= 0) event.unix_seconds = now;
  const std::string message = event.message;
  const std::string source_path = event.source_path;
  const std::string fingerprint = event.archive_fingerprint;
  hotfolder_store.add_event(std::move(event), now);
  save_hotfolder_history();
  if (!message.empty()) runtime_state.record_history(message, source_path, fingerprint);
}

}  // namespace qor::gui::runtime
