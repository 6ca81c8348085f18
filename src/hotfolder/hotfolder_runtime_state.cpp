/*
 * Saves the hot folder's runtime state as JSON, reads it back leniently and sorts out which
 * restored items still hold. Reading starts from defaults and overwrites a field only when the
 * file has a value of a fitting type, so one bad member does not cost the others. Writing uses the
 * same key names, which must therefore change in both directions together. Revalidation is a
 * separate step after loading: it drops items that are too old, then checks the sources of the
 * remaining ones and returns new lists with the counts of what was dropped.
 */
#include "hotfolder/hotfolder_runtime_state.h"

#include "core/logger.h"
#include "hotfolder/hotfolder_damaged_file.h"
#include "hotfolder/hotfolder_policy.h"
#include "imaging/source_identity_json.h"
#include "platform/json_file_io.h"
#include "settings/rip_settings_file.h"
#include "settings/sibling_files.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <nlohmann/json.hpp>

namespace qor {
namespace {

using nlohmann::json;

// Entry i is the JSON key of the counter with the enum value i, for reading and for writing.
// Reordering the list would load saved values into the wrong counters, and renaming an entry would
// make the old value read as 0.
constexpr const char* kCounterNames[kHotFolderCounterCount] = {
    "detected",         "imported", "queued_for_rip",  "processed",         "deleted_source",
    "marked_processed", "deferred", "dropped_invalid", "dropped_duplicate", "zip_not_ready_yet",
    "path_unavailable_events"};

// The pointer refers into `o` and is valid only as long as that value lives unchanged. A value
// that is no object gives null like an absent key, so the callers need no type check of their own.
const json* member(const json& o, const char* key) {
  if (!o.is_object()) return nullptr;
  const auto it = o.find(key);
  return it == o.end() ? nullptr : &*it;
}

// Any integer (no fraction, no exponent) that fits 64 signed bits.
std::optional<std::int64_t> any_integer(const json& o, const char* key) {
  const json* v = member(o, key);
  if (v == nullptr) return std::nullopt;
  // The unsigned test must come first, because nlohmann's is_number_integer is true for unsigned
  // values too. 9223372036854775808, one above INT64_MAX, is refused here instead of turning
  // negative in the cast.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  return std::nullopt;
}

// Covers the full unsigned range, unlike any_integer. The signed branch is for a non-negative
// number that the JSON value holds as signed; -5 and 3.0 both give no value.
std::optional<std::uint64_t> non_negative_integer(const json& o, const char* key) {
  const json* v = member(o, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>();
  if (v->is_number_integer()) {
    const auto i = v->get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

// Like the other take_ helpers, it leaves `out` untouched when the key is absent or has another
// type, so the default set by the caller survives.
template <typename T>
void take_string(const json& o, const char* key, T& out) {
  const json* v = member(o, key);
  if (v != nullptr && v->is_string()) out = v->get<std::string>();
}

void take_bool(const json& o, const char* key, bool& out) {
  const json* v = member(o, key);
  if (v != nullptr && v->is_boolean()) out = v->get<bool>();
}

void take_number(const json& o, const char* key, double& out) {
  const json* v = member(o, key);
  // is_number also accepts integers, so a duration written as 12 is read as 12.0.
  if (v != nullptr && v->is_number()) out = v->get<double>();
}

void take_unsigned(const json& o, const char* key, std::uint64_t& out) {
  if (const auto v = non_negative_integer(o, key)) out = *v;
}

// File and archive removals share one layout and differ only in the name of their key member,
// which the caller passes in. Members that are absent or of the wrong type keep their defaults, so
// a removal without a snapshot is still returned.
HotFolderDeferredRemoval read_removal(const json& item, const char* key_name) {
  HotFolderDeferredRemoval removal;
  take_string(item, key_name, removal.key);
  if (const auto v = any_integer(item, "created_at_unix_seconds")) removal.created_at_unix_seconds = *v;
  if (const json* s = member(item, "source_snapshot")) removal.source_snapshot = read_hotfolder_source_snapshot_json(*s);
  return removal;
}

// Counterpart of read_removal: `key_name` must be the same for a list in both directions, or the
// keys come back empty. No removals give an empty array, not a missing member.
json write_removals(const std::vector<HotFolderDeferredRemoval>& removals, const char* key_name) {
  json list = json::array();
  for (const auto& removal : removals) {
    list.push_back(json{{key_name, removal.key},
                        {"created_at_unix_seconds", removal.created_at_unix_seconds},
                        {"source_snapshot", write_source_identity_json(removal.source_snapshot)}});
  }
  return list;
}

// Invalidated: gone, changed, or its state undetermined.
bool source_invalidated(const SourceIdentitySnapshot& snapshot, const HotFolderSourceValidator& validator) {
  // An empty validator falls back to validate_source_identity; a supplied one replaces that check
  // entirely.
  const SourceValidityResult validity = validator ? validator(snapshot) : validate_source_identity(snapshot);
  return evaluate_source_replacement(validity).invalidates;
}

}  // namespace

std::string hotfolder_runtime_state_path() {
  return replace_settings_file_name(rip_settings_path(), "settings.json", "hotfolder_runtime_state.json");
}

HotFolderRuntimeState load_hotfolder_runtime_state() {
  return parse_hotfolder_runtime_state(hotfolder_runtime_state_path());
}

// Starts from all zeros, so a counter that is absent, negative or not an integer reads as 0 and
// the others are still taken.
HotFolderCounters read_hotfolder_counters_json(const json& value) {
  HotFolderCounters counters{};
  if (!value.is_object()) return counters;
  for (std::size_t i = 0; i < kHotFolderCounterCount; ++i) take_unsigned(value, kCounterNames[i], counters[i]);
  return counters;
}

json write_hotfolder_counters_json(const HotFolderCounters& counters) {
  json o = json::object();
  for (std::size_t i = 0; i < kHotFolderCounterCount; ++i) o[kCounterNames[i]] = counters[i];
  return o;
}

// Each member is taken on its own: a file that lacks some of them still fills the rest, and a
// value that is no object gives plain defaults.
HotFolderTelemetry read_hotfolder_telemetry_json(const json& value) {
  HotFolderTelemetry t;
  if (!value.is_object()) return t;
  if (const auto v = any_integer(value, "last_scan_unix_seconds")) t.last_scan_unix_seconds = *v;
  take_number(value, "last_scan_duration_ms", t.last_scan_duration_ms);
  take_number(value, "avg_scan_duration_ms", t.avg_scan_duration_ms);
  take_unsigned(value, "scan_pass_count", t.scan_pass_count);
  take_unsigned(value, "files_enumerated_last_scan", t.files_enumerated_last_scan);
  take_unsigned(value, "files_processed_last_scan", t.files_processed_last_scan);
  take_unsigned(value, "ready_emitted_last_scan", t.ready_emitted_last_scan);
  take_unsigned(value, "deferred_by_limits_last_scan", t.deferred_by_limits_last_scan);
  take_unsigned(value, "deferred_by_limits_total", t.deferred_by_limits_total);
  take_unsigned(value, "dropped_by_limits_total", t.dropped_by_limits_total);
  take_bool(value, "path_available", t.path_available);
  take_string(value, "last_warning_or_error", t.last_warning_or_error);
  return t;
}

json write_hotfolder_telemetry_json(const HotFolderTelemetry& t) {
  return json{{"last_scan_unix_seconds", t.last_scan_unix_seconds},
              {"last_scan_duration_ms", t.last_scan_duration_ms},
              {"avg_scan_duration_ms", t.avg_scan_duration_ms},
              {"scan_pass_count", t.scan_pass_count},
              {"files_enumerated_last_scan", t.files_enumerated_last_scan},
              {"files_processed_last_scan", t.files_processed_last_scan},
              {"ready_emitted_last_scan", t.ready_emitted_last_scan},
              {"deferred_by_limits_last_scan", t.deferred_by_limits_last_scan},
              {"deferred_by_limits_total", t.deferred_by_limits_total},
              {"dropped_by_limits_total", t.dropped_by_limits_total},
              {"path_available", t.path_available},
              {"last_warning_or_error", t.last_warning_or_error}};
}

// Needs no object check of its own, since the helpers find nothing in any other kind of value and
// the defaults then stand.
HotFolderResolvedOutput read_resolved_output_json(const json& value) {
  HotFolderResolvedOutput output;
  if (const auto v = any_integer(value, "unix_seconds")) output.unix_seconds = *v;
  take_string(value, "source_label", output.source_label);
  take_string(value, "output_path", output.output_path);
  take_bool(value, "deconflict_applied", output.deconflict_applied);
  return output;
}

json write_resolved_output_json(const HotFolderResolvedOutput& output) {
  return json{{"unix_seconds", output.unix_seconds},
              {"source_label", output.source_label},
              {"output_path", output.output_path},
              {"deconflict_applied", output.deconflict_applied}};
}

SourceIdentitySnapshot read_hotfolder_source_snapshot_json(const json& value) {
  SourceIdentitySnapshot snapshot;
  if (!value.is_object()) return snapshot;
  take_bool(value, "source_backed", snapshot.source_backed);
  // The kind is stored as text and mapped back to the numbers of the source kinds: "zip_archive"
  // gives 1 and any other string gives 0. A kind that is not a string leaves the default in place.
  if (const json* kind = member(value, "kind"); kind != nullptr && kind->is_string()) {
    snapshot.kind = kind->get<std::string>() == "zip_archive" ? 1 : 0;
  }
  take_string(value, "normalized_path", snapshot.normalized_path);
  take_unsigned(value, "size_bytes", snapshot.size_bytes);
  if (const auto v = any_integer(value, "last_write_unix_seconds")) snapshot.last_write_unix_seconds = *v;
  take_string(value, "fingerprint", snapshot.fingerprint);
  take_string(value, "content_signature", snapshot.content_signature);
  return snapshot;
}

// Always returns a usable state and does not report failure to the caller: an absent file, an
// unreadable one and a root that is no object all give defaults. Lists are read item by item, so
// an unusable item is skipped without losing its neighbours.
HotFolderRuntimeState parse_hotfolder_runtime_state(const std::string& path) {
  HotFolderRuntimeState state;
  json root;
  std::string error;
  bool missing = false;
  if (!read_json_file(path, kHotFolderRuntimeStateCapBytes, root, &error, &missing)) {
    // An absent file is an ordinary case and stays silent; only a file that exists but could not
    // be read is logged and kept aside.
    if (!missing) {
      Logger::error("HotFolderRuntimeState: falling back to defaults for '", path, "': ", error);
      (void)keep_damaged_hotfolder_file(path);  // the restore saves over it at once
    }
    return state;
  }
  if (!root.is_object()) return state;
  // Members go straight into `state`, so if an exception interrupts the reading, whatever was read
  // up to then is still returned.
  try {
    if (const auto v = any_integer(root, "saved_at_unix_seconds")) state.saved_at_unix_seconds = *v;
    // The key names cross over: "telemetry" holds the counters, while "diagnostics" holds the
    // telemetry record. The writer uses the same pairing.
    if (const json* v = member(root, "telemetry")) state.counters = read_hotfolder_counters_json(*v);
    if (const json* v = member(root, "diagnostics")) state.telemetry = read_hotfolder_telemetry_json(*v);
    if (const json* list = member(root, "recent_resolved_outputs"); list != nullptr && list->is_array()) {
      for (const json& item : *list) {
        if (!item.is_object()) continue;
        HotFolderResolvedOutput output = read_resolved_output_json(item);
        if (output.output_path.empty()) continue;
        state.recent_resolved_outputs.push_back(std::move(output));
        // Dropping from the front after each addition keeps the last entries of the list. With one
        // entry more than the limit, the first is removed and the others keep their order.
        if (state.recent_resolved_outputs.size() > kHotFolderResolvedOutputLimit) {
          state.recent_resolved_outputs.erase(state.recent_resolved_outputs.begin());
        }
      }
    }
    if (const json* list = member(root, "pending_intents"); list != nullptr && list->is_array()) {
      for (const json& item : *list) {
        if (!item.is_object()) continue;
        HotFolderPendingIntent intent;
        const json* kind = member(item, "kind");
        // Only the exact text "nest" makes a nest intent; an absent, unknown or non-text kind
        // becomes a loose file.
        intent.kind = kind != nullptr && kind->is_string() && kind->get<std::string>() == "nest"
                          ? HotFolderIntentKind::nest
                          : HotFolderIntentKind::loose_file;
        take_string(item, "id", intent.id);
        if (const auto v = any_integer(item, "created_at_unix_seconds")) intent.created_at_unix_seconds = *v;
        if (const json* s = member(item, "source_snapshot")) intent.source_snapshot = read_hotfolder_source_snapshot_json(*s);
        state.pending_intents.push_back(std::move(intent));
      }
    }
    if (const json* list = member(root, "deferred_file_removals"); list != nullptr && list->is_array()) {
      for (const json& item : *list) {
        if (item.is_object()) state.deferred_file_removals.push_back(read_removal(item, "file_id"));
      }
    }
    if (const json* list = member(root, "deferred_archive_removals"); list != nullptr && list->is_array()) {
      for (const json& item : *list) {
        if (item.is_object()) state.deferred_archive_removals.push_back(read_removal(item, "archive_fingerprint"));
      }
    }
    // The copy's name and the list are read independently, so a damaged list still leaves the name
    // available.
    if (const json* held = member(root, "held_sources"); held != nullptr && held->is_object()) {
      take_string(*held, "journal_copy", state.held_journal_copy);
      if (const json* list = member(*held, "sources"); list != nullptr && list->is_array()) {
        for (const json& item : *list) {
          if (!item.is_object()) continue;
          HotFolderHeldSource source;
          take_string(item, "normalized_path", source.normalized_path);
          // Without a path the entry names no file that could be held, so it is left out.
          if (source.normalized_path.empty()) continue;
          // A negative size, or one above INT64_MAX, is not taken and the size stays 0; the source
          // itself is kept.
          if (const auto v = any_integer(item, "size_bytes"); v && *v >= 0) {
            source.size_bytes = static_cast<std::uint64_t>(*v);
          }
          if (const auto v = any_integer(item, "last_write_unix_seconds")) source.last_write_unix_seconds = *v;
          state.held_sources.push_back(std::move(source));
        }
      }
    }
  } catch (const std::exception& e) {
    Logger::error("HotFolderRuntimeState: parse failed for '", path, "': ", e.what());
  } catch (...) {
    Logger::error("HotFolderRuntimeState: parse failed for '", path, "': unknown error");
  }
  return state;
}

// Builds the whole document in memory before touching the file, so an exception while building
// leaves the existing file as it was. Failures are logged and returned as false; none is thrown to
// the caller.
bool write_hotfolder_runtime_state(const std::string& path, const HotFolderRuntimeState& state) {
  try {
    json root = json::object();
    root["saved_at_unix_seconds"] = state.saved_at_unix_seconds;
    root["telemetry"] = write_hotfolder_counters_json(state.counters);
    root["diagnostics"] = write_hotfolder_telemetry_json(state.telemetry);
    json outputs = json::array();
    const auto& all = state.recent_resolved_outputs;
    // Skips the oldest entries so that at most the limit is written: two entries over the limit
    // give first = 2. The size is compared before subtracting because the unsigned difference
    // would otherwise wrap around for a short list.
    const std::size_t first = all.size() > kHotFolderResolvedOutputLimit ? all.size() - kHotFolderResolvedOutputLimit : 0;
    for (std::size_t i = first; i < all.size(); ++i) outputs.push_back(write_resolved_output_json(all[i]));
    root["recent_resolved_outputs"] = std::move(outputs);
    json intents = json::array();
    for (const auto& intent : state.pending_intents) {
      intents.push_back(json{{"kind", intent.kind == HotFolderIntentKind::nest ? "nest" : "loose_file"},
                             {"id", intent.id},
                             {"created_at_unix_seconds", intent.created_at_unix_seconds},
                             {"source_snapshot", write_source_identity_json(intent.source_snapshot)}});
    }
    root["pending_intents"] = std::move(intents);
    root["deferred_file_removals"] = write_removals(state.deferred_file_removals, "file_id");
    root["deferred_archive_removals"] = write_removals(state.deferred_archive_removals, "archive_fingerprint");
    // Only while files are held since the journal was lost, so a normal
    // file keeps its seven members.
    if (!state.held_sources.empty()) {
      json sources = json::array();
      for (const auto& held : state.held_sources) {
        sources.push_back(json{{"normalized_path", held.normalized_path},
                               {"size_bytes", held.size_bytes},
                               {"last_write_unix_seconds", held.last_write_unix_seconds}});
      }
      // The copy's name is saved only together with held sources; once the list is empty, the next
      // save leaves out both.
      root["held_sources"] = json{{"journal_copy", state.held_journal_copy}, {"sources", std::move(sources)}};
    }
    // The atomic writer creates the parent folders.
    std::string error;
    if (!write_json_file_atomic(path, root, 2, &error)) {
      Logger::error("HotFolderRuntimeState: save failed for '", path, "': ", error);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    Logger::error("HotFolderRuntimeState: save failed for '", path, "': ", e.what());
  } catch (...) {
    Logger::error("HotFolderRuntimeState: save failed for '", path, "': unknown error");
  }
  return false;
}

bool save_hotfolder_runtime_state_file(const HotFolderRuntimeState& state) {
  return write_hotfolder_runtime_state(hotfolder_runtime_state_path(), state);
}

// True means keep. An intent that is not backed by a source file has nothing to check and is kept;
// a backed one is kept only while its source is neither gone, changed nor undetermined. The
// counter belongs to the caller and goes up by one for each intent refused.
bool revalidate_pending_intent(const HotFolderPendingIntent& intent, const HotFolderSourceValidator& validator,
                               std::int32_t& dropped_invalid) {
  if (!intent.source_snapshot.source_backed) return true;
  if (!source_invalidated(intent.source_snapshot, validator)) return true;
  ++dropped_invalid;
  return false;
}

// Judges the source the opposite way from revalidate_pending_intent: there an invalidated source
// drops the item, here it keeps it. For the same snapshot of a file that is present and unchanged,
// a pending intent stays and a deferred removal goes. Both add their refusals to the counter they
// are given.
bool revalidate_deferred_removal(const HotFolderDeferredRemoval& removal, const HotFolderSourceValidator& validator,
                                 std::int32_t& dropped_invalid) {
  if (!removal.source_snapshot.source_backed) return true;
  // The removal stands while its source is still away; a source that is back drops it.
  if (source_invalidated(removal.source_snapshot, validator)) return true;
  ++dropped_invalid;
  return false;
}

// Leaves `state` as it is and fills a new result, in which the surviving items keep their order.
// The caller has to take over the returned lists for the drops to have effect. A `now` or `ttl` of
// 0 or less turns the age test off, and only the source check remains.
HotFolderRuntimeRevalidation revalidate_hotfolder_runtime_state(const HotFolderRuntimeState& state,
                                                                std::int64_t now, std::int64_t ttl,
                                                                const HotFolderSourceValidator& validator) {
  HotFolderRuntimeRevalidation result;
  // Tests and counts in one step, so it must be called just once per item. Creation times of 0 or
  // less are not treated as stale.
  const auto stale = [&](std::int64_t created) {
    if (is_hotfolder_intent_stale(created, now, ttl)) {
      ++result.dropped_stale;
      return true;
    }
    return false;
  };
  for (const auto& intent : state.pending_intents) {
    // Age comes first: a stale item is counted once, as stale and not also as invalid, and its
    // source is not looked at.
    if (stale(intent.created_at_unix_seconds)) continue;
    if (revalidate_pending_intent(intent, validator, result.dropped_invalid)) result.pending_intents.push_back(intent);
  }
  for (const auto& removal : state.deferred_file_removals) {
    // Removals follow the same TTL as intents, so a removal that is too old is dropped even if its
    // source is still away.
    if (stale(removal.created_at_unix_seconds)) continue;
    if (revalidate_deferred_removal(removal, validator, result.dropped_invalid)) {
      result.deferred_file_removals.push_back(removal);
    }
  }
  // Archive removals follow the same rules as file removals and add to the same two counts, so the
  // result does not show which list an item was dropped from.
  for (const auto& removal : state.deferred_archive_removals) {
    if (stale(removal.created_at_unix_seconds)) continue;
    if (revalidate_deferred_removal(removal, validator, result.dropped_invalid)) {
      result.deferred_archive_removals.push_back(removal);
    }
  }
  return result;
}

}  // namespace qor
