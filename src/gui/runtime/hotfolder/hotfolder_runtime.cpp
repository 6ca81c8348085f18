/*
 * Checks restored hot-folder work against its sources, plans how the sources of removed rows are
 * finished, and holds the UI thread's state around a hot-folder service. The free functions keep
 * no state of their own: a plan from plan_source_finalization is carried out by
 * apply_source_finalization_actions through the caller's handlers. The runtime object gathers
 * reports under inbox_mutex_ until take_inbox moves them out. Its journal_ is a copy, refreshed
 * from the service after a stop, a mark or a clear. Intents go from queue_intent to
 * take_front_intent and may come back through requeue_at_front.
 */
#include "gui/runtime/hotfolder/hotfolder_runtime.h"

#include "hotfolder/hotfolder_state.h"

#include <unordered_set>
#include <utility>

namespace qor::gui::runtime {

namespace {

// Sets source_backed without looking at the row's own flag, so the caller tests row.source_backed
// first.
SourceIdentitySnapshot snapshot_of_row(const HotFolderSourceBackedRow& row) {
  SourceIdentitySnapshot s;
  s.source_backed = true;
  s.kind = row.source.kind;
  s.normalized_path = row.source.normalized_path;
  s.size_bytes = row.source.size_bytes;
  s.last_write_unix_seconds = row.source.last_write_unix_seconds;
  s.fingerprint = row.source.fingerprint;
  s.content_signature = row.source.content_signature;
  return s;
}

}  // namespace

bool revalidate_intent_source(const SourceIdentitySnapshot& snapshot, const HotFolderSourceValidator& check) {
  if (!snapshot.source_backed) return false;
  // A supplied check replaces the built-in one entirely; the two are not combined.
  const SourceValidityResult validity = check ? check(snapshot) : validate_source_identity(snapshot);
  return validity.status == static_cast<std::int32_t>(SourceValidityStatus::valid);
}

HotFolderStartupReconcileResult revalidate_runtime_intents_at_startup(const HotFolderStartupReconcileInput& input) {
  HotFolderStartupReconcileResult result;
  // With the root away each source would look gone, so nothing is judged: no row is listed for
  // removal and the dropped counts stay zero.
  if (!input.root_available) {
    result.deferred = true;
    result.kept_intents = input.intents;
    result.kept_file_removals = input.deferred_file_removals;
    result.kept_archive_removals = input.deferred_archive_removals;
    return result;
  }
  // Holds the ids of all rows, valid or not, so that a deferred removal whose row no longer exists
  // is counted as dropped without naming an unknown row for removal.
  std::unordered_set<std::string> row_ids;
  for (const auto& row : input.rows) {
    if (!row.row_id.empty()) row_ids.insert(row.row_id);
    if (row.source_backed && !revalidate_intent_source(snapshot_of_row(row), input.validity_check)) {
      result.rows_to_remove.insert(row.row_id);
    }
  }
  for (const auto& intent : input.intents) {
    if (revalidate_intent_source(intent.source_snapshot, input.validity_check)) {
      result.kept_intents.push_back(intent);
    } else {
      ++result.dropped_intents;
    }
  }
  for (const auto& removal : input.deferred_file_removals) {
    // A source that validates again keeps its removal deferred, and the row stays for now.
    if (revalidate_intent_source(removal.source_snapshot, input.validity_check)) {
      result.kept_file_removals.push_back(removal);
      continue;
    }
    ++result.dropped_file_removals;
    // The source stayed away: the deferred removal is carried out now.
    if (row_ids.count(removal.key) != 0) result.rows_to_remove.insert(removal.key);
  }
  for (const auto& removal : input.deferred_archive_removals) {
    if (revalidate_intent_source(removal.source_snapshot, input.validity_check)) {
      result.kept_archive_removals.push_back(removal);
      continue;
    }
    ++result.dropped_archive_removals;
    // A removal with an empty key still counts as dropped, but there is no archive to name.
    if (!removal.key.empty()) result.invalid_archive_keys.insert(removal.key);
  }
  return result;
}

std::set<std::string> rows_for_missing_source(const HotFolderMissingSource& missing,
                                              const std::vector<HotFolderSourceBackedRow>& rows) {
  std::set<std::string> ids;
  if (missing.path.empty() && missing.archive_fingerprint.empty()) return ids;
  for (const auto& row : rows) {
    if (row.source.kind != missing.kind) continue;
    // A row of another version under the same name is not the one gone.
    const bool same_version = missing.archive_fingerprint.empty() || row.source.fingerprint.empty() ||
                              row.source.fingerprint == missing.archive_fingerprint;
    const bool by_path = !missing.path.empty() && row.source.normalized_path == missing.path && same_version;
    // Example: the missing source has path a.zip and fingerprint F1. A row at a.zip with F2 stays,
    // a row at a.zip without a fingerprint goes by path, and a row at b.zip with F1 goes by
    // fingerprint.
    const bool by_fingerprint = !missing.archive_fingerprint.empty() && row.source.fingerprint == missing.archive_fingerprint;
    if (by_path || by_fingerprint) ids.insert(row.row_id);
  }
  return ids;
}

// Returns a reference into the given source, so it must not outlive that object.
const std::string& hotfolder_archive_key(const HotFolderReadyFile& source) {
  return source.fingerprint.empty() ? source.normalized_path : source.fingerprint;
}

// Works in passes: collect the archive keys that lose a row, count the rows each of them keeps,
// then choose the sources. Example: three rows share archive key F. Removing one gives
// pending_archives[F] = 2; removing all three gives one entry in completed_archives.
HotFolderSourceFinalizationPlan plan_source_finalization(const std::set<std::string>& removed,
                                                         const std::vector<HotFolderSourceBackedRow>& rows) {
  HotFolderSourceFinalizationPlan plan;
  std::set<std::string> removed_keys;
  for (const auto& row : rows) {
    if (row.source.kind != kHotFolderSourceZip || removed.count(row.row_id) == 0) continue;
    const std::string& key = hotfolder_archive_key(row.source);
    if (!key.empty()) removed_keys.insert(key);
  }
  std::map<std::string, std::int32_t> remaining;
  for (const auto& row : rows) {
    if (row.source.kind != kHotFolderSourceZip || removed.count(row.row_id) != 0) continue;
    const std::string& key = hotfolder_archive_key(row.source);
    // Only archives that lose a row now are counted, so an untouched archive never shows up as
    // pending.
    if (removed_keys.count(key) != 0) ++remaining[key];
  }

  std::map<std::string, HotFolderReadyFile> archive_identity;
  std::set<std::string> ordinary_keys;
  for (const auto& row : rows) {
    if (removed.count(row.row_id) == 0) continue;
    if (row.source.kind == kHotFolderSourceZip) {
      const std::string& key = hotfolder_archive_key(row.source);
      if (!key.empty()) archive_identity[key] = row.source;  // the last row gives the identity
      continue;
    }
    const std::string key = row.source.fingerprint.empty() ? row.source.normalized_path : row.source.fingerprint;
    // The insert succeeds only for the first row with this key, so that row's source is used and
    // the list follows row order.
    if (ordinary_keys.insert(key).second) plan.ordinary_sources.push_back(row.source);
  }
  for (const auto& key : removed_keys) {
    const auto left = remaining.find(key);
    if (left != remaining.end()) {
      plan.pending_archives[key] = left->second;
    } else if (const auto it = archive_identity.find(key); it != archive_identity.end()) {
      plan.completed_archives.push_back(it->second);
    }
  }
  return plan;
}

HotFolderSourceFinalizationResult apply_source_finalization_actions(const HotFolderSourceFinalizationPlan& plan,
                                                                    bool keep_and_mark_processed,
                                                                    const HotFolderSourceFinalizationHandlers& handlers,
                                                                    const std::string& label) {
  HotFolderSourceFinalizationResult result;
  const auto& handler = keep_and_mark_processed ? handlers.mark_processed : handlers.delete_source;
  // A handler that is not set counts as a failure, and the error text ends here: callers see only
  // the failed count.
  const auto finish = [&](const HotFolderReadyFile& source) {
    std::string error;
    return handler && handler(source, &error);
  };
  for (const auto& source : plan.ordinary_sources) {
    if (finish(source)) {
      ++result.ordinary;
    } else {
      ++result.failed;
    }
  }
  for (const auto& source : plan.completed_archives) {
    if (!finish(source)) {
      ++result.failed;
      continue;
    }
    ++result.archive;
    const std::string& key = hotfolder_archive_key(source);
    if (!key.empty()) result.completed_archive_keys.insert(key);
  }
  // Called once, after all archives were tried, with only the keys whose handler succeeded; a
  // failed archive is not reported as completed.
  if (!result.completed_archive_keys.empty() && handlers.archive_completed) {
    handlers.archive_completed(result.completed_archive_keys, label);
  }
  return result;
}

void HotFolderRuntime::post_line(const std::string& line) {
  std::lock_guard lock(inbox_mutex_);
  inbox_.lines.push_back(line);
}

void HotFolderRuntime::post_event(const HotFolderEvent& event) {
  std::lock_guard lock(inbox_mutex_);
  inbox_.events.push_back(event);
}

void HotFolderRuntime::post_ready_file(const HotFolderReadyFile& file) {
  std::lock_guard lock(inbox_mutex_);
  inbox_.ready_files.push_back(file);
}

void HotFolderRuntime::post_missing_source(const HotFolderMissingSource& missing) {
  std::lock_guard lock(inbox_mutex_);
  inbox_.missing_sources.push_back(missing);
}

HotFolderInbox HotFolderRuntime::take_inbox() {
  HotFolderInbox taken;
  std::lock_guard lock(inbox_mutex_);
  // Swapping with an empty inbox keeps the lock short, and a report posted afterwards waits for
  // the next take.
  std::swap(taken, inbox_);
  return taken;
}

bool HotFolderRuntime::service_running() const { return service_ && service_->status().running; }

void HotFolderRuntime::install_service(std::unique_ptr<HotFolderService> service) {
  // Destroys the old service before the new one is in place; move assignment alone would store the
  // new pointer first and delete the old service after it.
  service_.reset();
  service_ = std::move(service);
}

void HotFolderRuntime::stop_service() {
  if (!service_) return;
  // The join comes first, so no callback runs once the journal is taken back.
  service_->stop();
  journal_ = service_->processed_entries().entries();
}

bool HotFolderRuntime::mark_processed_by_service(const HotFolderReadyFile& file, std::string* error) {
  // Without a service nothing is recorded and error stays untouched; mark_processed_in_journal
  // covers that case.
  if (!service_) return false;
  const bool saved = service_->mark_processed(file, error);
  // The service keeps the mark though its file was not written.
  journal_ = service_->processed_entries().entries();
  return saved;
}

void HotFolderRuntime::mark_processed_in_journal(const HotFolderReadyFile& file) {
  // The entries are moved out here, so journal_ must be assigned again below or the copy would be
  // lost.
  HotFolderProcessedJournal journal(std::move(journal_));
  journal.upsert(file.normalized_path, file.size_bytes, file.last_write_unix_seconds, file.content_signature);
  journal_ = journal.entries();
}

bool HotFolderRuntime::clear_journal(std::string* error) {
  if (service_) {
    if (!service_->clear_processed_journal(error)) return false;
    journal_ = service_->processed_entries().entries();
    return true;
  }
  HotFolderProcessedJournal journal;
  // The copy is emptied only after this succeeds, so a failure leaves it as it was.
  if (!clear_processed_journal_file(journal, error)) return false;
  journal_.clear();
  return true;
}

HotFolderRuntime::HeldSaves HotFolderRuntime::close_save_batch() {
  // Each close needs its own open. Example: two opens and one hold_state_save; the first close
  // brings the depth to 1 and returns no marks, the second brings it to 0 and returns state =
  // true.
  if (--save_depth_ > 0) return {};
  // The values follow the field order of HeldSaves: history first, then state.
  HeldSaves held{history_dirty_, state_dirty_};
  history_dirty_ = false;
  state_dirty_ = false;
  return held;
}

// False means no batch is open and nothing was marked, so the caller has to write the file itself.
bool HotFolderRuntime::hold_state_save() {
  if (save_depth_ <= 0) return false;
  state_dirty_ = true;
  return true;
}

bool HotFolderRuntime::hold_history_save() {
  if (save_depth_ <= 0) return false;
  history_dirty_ = true;
  return true;
}

void HotFolderRuntime::add_archive_extraction(HotFolderReadyFile file, std::future<void> done) {
  extractions_.push_back(ArchiveExtraction{std::move(file), std::move(done)});
}

std::vector<HotFolderReadyFile> HotFolderRuntime::take_extracted_archives() {
  std::vector<HotFolderReadyFile> finished;
  for (auto it = extractions_.begin(); it != extractions_.end();) {
    // valid() is tested first because waiting on a future without a task is undefined. The zero
    // timeout only polls. A deferred std::async task would never report ready, so the task must
    // really run on its own.
    const bool done = !it->done.valid() || it->done.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    if (!done) {
      ++it;
      continue;
    }
    finished.push_back(std::move(it->file));
    // erase returns the next element, so the iterator must not be advanced as well.
    it = extractions_.erase(it);
  }
  return finished;
}

void HotFolderRuntime::wait_for_archive_extraction(std::chrono::steady_clock::time_point deadline) const {
  // An entry without a task is already ready for take_extracted_archives, so there is nothing to
  // wait for. This call removes no entry.
  if (extractions_.empty() || !extractions_.front().done.valid()) return;
  (void)extractions_.front().done.wait_until(deadline);
}

bool HotFolderRuntime::note_auto_rip_hold(const std::string& hold) {
  // The remembered text starts empty, so an empty hold returns false until another text has been
  // told.
  if (hold == auto_rip_hold_told_) return false;
  auto_rip_hold_told_ = hold;
  return true;
}

bool HotFolderRuntime::record_retry_due(std::chrono::steady_clock::time_point now) {
  // Example: a call at 10.0 s returns true and sets the next time to 11.0 s; a call at 10.4 s
  // returns false and moves nothing; one at 11.0 s is due again.
  if (now < next_record_retry_) return false;
  next_record_retry_ = now + std::chrono::seconds(1);
  return true;
}

HotFolderSourceDeleteOutcome HotFolderRuntime::delete_source(const HotFolderReadyFile& file, std::string* error) {
  if (!delete_source_) return HotFolderSourceDeleteOutcome::failed;
  // The watched folder's record names the printed version until it is gone,
  // for a program that takes the folder over after a kill in between.
  if (service_) service_->note_pending_deletion(file, true);
  const HotFolderSourceDeleteOutcome outcome = delete_source_(file, error);
  // After a failed removal the note stays set, since the printed version may still be in the
  // folder.
  if (service_ && outcome != HotFolderSourceDeleteOutcome::failed) service_->note_pending_deletion(file, false);
  return outcome;
}

void HotFolderRuntime::queue_intent(HotFolderPendingIntent intent) {
  if (intent.source_snapshot.source_backed) drop_unresolved_intents_of(intent.source_snapshot);
  // The key is made before the move below, which leaves intent without reliable contents.
  store_.intent_keys.insert(make_hotfolder_intent_key(intent));
  store_.pending_intents.push_back(std::move(intent));
}

std::optional<HotFolderPendingIntent> HotFolderRuntime::take_front_intent() {
  if (store_.pending_intents.empty()) return std::nullopt;
  HotFolderPendingIntent intent = std::move(store_.pending_intents.front());
  store_.pending_intents.pop_front();
  return intent;
}

void HotFolderRuntime::requeue_at_front(std::vector<HotFolderPendingIntent> intents) {
  // Walks backwards because each push_front lands before the previous one. Example: A, B put back
  // onto a queue holding C gives A, B, C.
  for (auto it = intents.rbegin(); it != intents.rend(); ++it) store_.pending_intents.push_front(std::move(*it));
}

void HotFolderRuntime::drop_unresolved_intents_of(const SourceIdentitySnapshot& source) {
  // Touches only the unresolved list; queued intents and the key index stay as they are, even for
  // the same source.
  std::erase_if(store_.unresolved_intents,
                [&](const HotFolderPendingIntent& intent) { return intent.source_snapshot.same_source(source); });
}

}  // namespace qor::gui::runtime
