/*
 * Keeps the in-memory hot-folder state in step with the scanning service and copies it into the
 * record that is saved. Counter additions and the two resets act on the store first and then on
 * the service, when one is given. The key index is separate from the intent queue, so whoever
 * changes the queue must update the index or rebuild it. A snapshot starts from the store's own
 * figures and lets the service's status replace them.
 */
#include "hotfolder/hotfolder_runtime_store.h"

#include "hotfolder/hotfolder_service.h"

#include <utility>

namespace qor {

// The prefix keeps a nest and a file row with the same id apart: id "7" gives "N:7" or "F:7".
std::string make_hotfolder_intent_key(const HotFolderPendingIntent& intent) {
  return (intent.kind == HotFolderIntentKind::nest ? "N:" : "F:") + intent.id;
}

void copy_status_telemetry(HotFolderTelemetry& t, const HotFolderServiceStatus& status) {
  t.last_scan_unix_seconds = status.last_scan_unix_seconds;
  t.last_scan_duration_ms = status.last_scan_duration_ms;
  t.avg_scan_duration_ms = status.avg_scan_duration_ms;
  t.scan_pass_count = status.scan_pass_count;
  t.files_enumerated_last_scan = status.files_enumerated_last_scan;
  t.files_processed_last_scan = status.files_processed_last_scan;
  t.ready_emitted_last_scan = status.ready_emitted_last_scan;
  t.deferred_by_limits_last_scan = status.deferred_by_limits_last_scan;
  t.deferred_by_limits_total = status.deferred_by_limits_total;
  t.path_available = status.path_available;
}

void HotFolderRuntimeStore::add_counter(HotFolderService* service, std::int32_t kind, std::uint64_t amount) {
  if (amount == 0) return;
  // Guards the array index: a negative kind would become a huge number in the cast below.
  if (kind >= 0 && kind < static_cast<std::int32_t>(kHotFolderCounterCount)) {
    counters[static_cast<std::size_t>(kind)] += amount;
  }
  if (service != nullptr) service->add_counter(kind, amount);
}

void HotFolderRuntimeStore::add_event(HotFolderEvent event, std::int64_t now_unix_seconds) {
  if (event.unix_seconds <= 0) event.unix_seconds = now_unix_seconds;
  recent_events.push(event);
}

void HotFolderRuntimeStore::erase_intent(const HotFolderPendingIntent& intent) {
  intent_keys.erase(make_hotfolder_intent_key(intent));
}

void HotFolderRuntimeStore::rebuild_intent_index() {
  intent_keys.clear();
  for (const auto& intent : pending_intents) intent_keys.insert(make_hotfolder_intent_key(intent));
}

void HotFolderRuntimeStore::reset_perf(HotFolderService* service) {
  // Set aside first, because the fresh record assigned below would turn the flag back to true and
  // empty the text.
  const bool path_available = telemetry.path_available;
  std::string text = std::move(telemetry.last_warning_or_error);
  telemetry = HotFolderTelemetry{};
  telemetry.path_available = path_available;
  telemetry.last_warning_or_error = std::move(text);
  dropped_by_limits_total = 0;
  if (service != nullptr) service->reset_perf_stats();
}

void HotFolderRuntimeStore::reset_counters(HotFolderService* service) {
  counters = HotFolderCounters{};
  if (service != nullptr) service->reset_counters();
}

void HotFolderRuntimeStore::set_recent_resolved_outputs(const std::vector<HotFolderResolvedOutput>& outputs) {
  recent_resolved_outputs.clear();
  // Goes through the append so that its skip and its limit apply here too: of 45 entries with a
  // path, the last 40 stay.
  for (const auto& output : outputs) append_resolved_output(output);
}

void HotFolderRuntimeStore::append_resolved_output(HotFolderResolvedOutput output) {
  if (output.output_path.empty()) return;
  recent_resolved_outputs.push_back(std::move(output));
  while (recent_resolved_outputs.size() > kHotFolderResolvedOutputLimit) recent_resolved_outputs.pop_front();
}

HotFolderRuntimeState HotFolderRuntimeStore::snapshot(std::int64_t now, const HotFolderService* service) const {
  HotFolderRuntimeState state;
  state.saved_at_unix_seconds = now;
  state.counters = counters;
  state.telemetry = telemetry;
  // These two lines must follow the copy of the whole telemetry, whose own values for them are not
  // maintained.
  state.telemetry.last_warning_or_error = last_warning_or_error;
  state.telemetry.dropped_by_limits_total = dropped_by_limits_total;
  if (service != nullptr) {
    const HotFolderServiceStatus status = service->status();
    state.counters = status.counters;
    // Leaves dropped_by_limits_total alone, so the store's figure set above survives.
    copy_status_telemetry(state.telemetry, status);
    state.telemetry.last_warning_or_error = status.last_warning_or_error;
  }
  state.pending_intents.reserve(pending_intent_total());
  for (const auto& intent : pending_intents) {
    HotFolderPendingIntent saved = intent;
    // An odd kind value is saved as a loose file, which is how its key already treats it.
    if (saved.kind != HotFolderIntentKind::nest) saved.kind = HotFolderIntentKind::loose_file;
    state.pending_intents.push_back(std::move(saved));
  }
  // Unresolved intents follow the queued ones, so the arrival order of the queue is kept.
  state.pending_intents.insert(state.pending_intents.end(), unresolved_intents.begin(), unresolved_intents.end());
  // No creation time is kept for a removal, so it carries the time of the save.
  for (const auto& [key, source] : deferred_file_removals) state.deferred_file_removals.push_back({key, source, now});
  for (const auto& [key, source] : deferred_archive_removals) {
    state.deferred_archive_removals.push_back({key, source, now});
  }
  state.recent_resolved_outputs.assign(recent_resolved_outputs.begin(), recent_resolved_outputs.end());
  for (const auto& [path, held] : held_sources) state.held_sources.push_back(held);
  state.held_journal_copy = held_journal_copy;
  return state;
}

}  // namespace qor
