/*
 * Turns one HotFolderRuntimeDiagnostics record into either a readable report or a JSON snapshot.
 * The report is built top to bottom in a single string, while the snapshot is put together from
 * smaller builders, one for each section. Both forms take their mode words from the same small
 * helpers and their counters from write_hotfolder_counters_json, so a setting or a counter reads
 * alike in both. Nothing is kept between calls, so the calls need no order.
 */
#include "hotfolder/hotfolder_status_report.h"

#include "hotfolder/hotfolder_history.h"
#include "hotfolder/hotfolder_runtime_state.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <ctime>

namespace qor {
namespace {

using nlohmann::json;

std::string or_dash(const std::string& text) { return text.empty() ? std::string("-") : text; }

// std::to_chars ignores the locale, so the decimal point stays a dot on every machine: 1.5 gives
// "1.50". It writes no terminating zero, hence the string is cut at r.ptr. A value too long for
// the 64 bytes, such as 1e100 in fixed notation, comes back with an error code and reads "-".
std::string two_decimals(double value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("-");
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

// A two-way choice: a value other than auto_rip reads "add_to_rip", so a third mode added to the
// enum would show under that word until it gets its own case here. The two helpers below work the
// same way.
const char* incoming_mode_text(HotFolderIncomingFileMode mode) {
  return mode == HotFolderIncomingFileMode::auto_rip ? "auto_rip" : "add_to_rip";
}

const char* import_mode_text(HotFolderImportMode mode) {
  return mode == HotFolderImportMode::import_to_list ? "import_to_list" : "import_to_new_nest";
}

const char* success_handling_text(HotFolderSuccessSourceHandling handling) {
  return handling == HotFolderSuccessSourceHandling::delete_source ? "delete_source" : "keep_and_mark_processed";
}

// The default branch covers info and also a value outside the enum, so an event cannot end up
// without a level word.
const char* level_word(HotFolderEventLevel level) {
  switch (level) {
    case HotFolderEventLevel::warning: return "warning";
    case HotFolderEventLevel::error: return "error";
    default: return "info";
  }
}

// Shared by the pending intents and the deferred removals of the snapshot. Starting from
// json::array() makes an empty list come out as [] and not as null.
json details_json(const std::vector<HotFolderRuntimeDiagnosticsLine>& lines) {
  json list = json::array();
  for (const auto& line : lines) {
    list.push_back(json{{"kind", line.kind},
                        {"id", line.id},
                        {"created_at_unix_seconds", line.created_at_unix_seconds},
                        {"source_snapshot", source_snapshot_summary_json(line.source_snapshot)}});
  }
  return list;
}

}  // namespace

// The result depends on the time zone of the machine, which is why the JSON builders write the raw
// seconds instead. localtime_r fills the caller's own struct, so no static buffer is shared
// between threads.
std::string format_unix_time(std::int64_t unix_seconds) {
  if (unix_seconds <= 0) return "-";
  const auto t = static_cast<std::time_t>(unix_seconds);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return "-";
  char buf[64];
  // strftime returns 0 when the text does not fit, and the buffer contents are then unspecified,
  // so they must not be used. A four-digit year needs 19 characters of the 64.
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return n == 0 ? std::string("-") : std::string(buf, n);
}

// Appends fixed sections in order: service state, settings, counters, latest outputs, history. A
// few lines appear only when they have something to tell, so a reader of the text should look for
// labels and not count lines.
std::string format_hotfolder_status_report(const HotFolderRuntimeDiagnostics& d) {
  const HotFolderServiceStatus& s = d.status;
  std::string out;
  const auto line = [&out](const std::string& label, const std::string& value) { out += label + value + "\n"; };
  // For unsigned counts only. The numeric settings further down call std::to_string themselves and
  // so keep their own type; a negative value passed through here would print as a huge positive
  // one.
  const auto number = [&line](const std::string& label, std::uint64_t value) { line(label, std::to_string(value)); };

  out += "Hot Folder Operational Snapshot\n";
  out += std::string(32, '=') + "\n";
  // The running flag is tested first, so a stopped service whose paused flag is still set reads
  // "stopped".
  line("Service state: ", !s.running ? "stopped" : s.paused ? "paused" : "running");
  line("Watched path: ", or_dash(s.watched_path));
  line("Path available: ", s.path_available ? "yes" : "no");
  line("Last scan: ", format_unix_time(s.last_scan_unix_seconds));
  line("Last scan duration ms: ", two_decimals(s.last_scan_duration_ms));
  line("Average scan duration ms: ", two_decimals(s.avg_scan_duration_ms));
  number("Files enumerated (last): ", s.files_enumerated_last_scan);
  number("Files processed (last): ", s.files_processed_last_scan);
  number("Ready emitted (last): ", s.ready_emitted_last_scan);
  number("Deferred by limits (last): ", s.deferred_by_limits_last_scan);
  number("Deferred by limits (total): ", s.deferred_by_limits_total);
  number("Pending candidates: ", s.pending_candidates_count);
  number("Processed journal entries: ", s.processed_entries_count);
  number("Pending intents: ", d.pending_intent_count);
  number("Dropped by limits (total): ", d.dropped_by_limits_total);
  number("Deferred removals (files): ", d.deferred_file_removal_count);
  number("Deferred removals (archives): ", d.deferred_archive_removal_count);
  if (d.held_source_count > 0) {
    // Only while it matters: the journal was lost and files wait for the operator.
    number("Held since the journal was lost: ", d.held_source_count);
    line("Kept journal copy: ", or_dash(d.held_journal_copy));
  }
  line("Output policy mode: ", d.output_policy.custom_output_folder_enabled ? "custom-folder" : "source-adjacent");
  line("Effective output folder: ", or_dash(d.output_policy.effective_output_folder));

  const HotFolderSettings& c = d.settings;
  out += "\nSettings\n--------\n";
  line("Enabled: ", bool_text(c.enabled));
  line("Incoming mode: ", incoming_mode_text(c.incoming_file_mode));
  line("Archive mode: ", import_mode_text(c.archive_import_mode));
  line("Archive auto RIP: ", bool_text(c.archive_auto_rip));
  line("Success handling: ", success_handling_text(c.success_source_handling));
  line("Scan interval seconds: ", std::to_string(c.scan_interval_seconds));
  line("Settle seconds: ", std::to_string(c.settle_seconds));
  line("Ready checks enabled: ", bool_text(c.ready_checks_enabled));
  line("Max files per scan: ", std::to_string(c.max_files_per_scan));
  line("Max ready per scan: ", std::to_string(c.max_ready_per_scan));
  line("Max pending intents: ", std::to_string(c.max_pending_auto_rip_intents));
  line("Stale intent TTL seconds: ", std::to_string(c.stale_intent_ttl_seconds));

  out += "\nTelemetry Counters\n------------------\n";
  const json counters = write_hotfolder_counters_json(s.counters);
  // Fixes the printing order, which the JSON object itself does not keep because it sorts its
  // keys. Each name must be a key that write_hotfolder_counters_json writes: at() throws for a
  // missing one, and the whole report would fail with it.
  static constexpr const char* kOrder[] = {"detected",          "imported",          "queued_for_rip",
                                           "processed",         "deleted_source",    "marked_processed",
                                           "deferred",          "dropped_invalid",   "dropped_duplicate",
                                           "zip_not_ready_yet", "path_unavailable_events"};
  std::string counts;
  for (const char* name : kOrder) {
    // Puts a blank before each pair except the first, giving for example "detected=3 imported=2"
    // with no blank at either end.
    if (!counts.empty()) counts += ' ';
    counts += std::string(name) + "=" + std::to_string(counters.at(name).get<std::uint64_t>());
  }
  out += counts + "\n";
  if (!s.last_warning_or_error.empty()) line("Last warning/error: ", s.last_warning_or_error);

  out += "\nLatest Resolved Outputs\n-----------------------\n";
  // The detailed entries win over the plain path list, and the two are not mixed: with one entry
  // and five paths, just the entry is printed. The paths serve as the fallback, and "(none)"
  // appears when both are empty.
  const auto& entries = d.output_policy.latest_resolved_output_entries;
  if (!entries.empty()) {
    for (const auto& e : entries) {
      out += format_unix_time(e.unix_seconds) + " | " + or_dash(e.source_label) + " -> " + e.output_path +
             (e.deconflict_applied ? " (deconflict suffix applied)" : "") + "\n";
    }
  } else if (!d.output_policy.latest_resolved_outputs.empty()) {
    for (const auto& path : d.output_policy.latest_resolved_outputs) out += path + "\n";
  } else {
    out += "(none)\n";
  }

  out += "\nRecent History\n--------------\n";
  // The history text gets one closing newline here, so the report ends in a newline whether or not
  // there are events.
  out += d.history_text.empty() ? std::string("(no events)\n") : d.history_text + "\n";
  return out;
}

// Carries the values unformatted: times as Unix seconds, durations unrounded. It also holds
// scan_pass_count, which the text report does not print.
json hotfolder_status_json(const HotFolderServiceStatus& s) {
  return json{{"running", s.running},
              {"paused", s.paused},
              {"watched_path", s.watched_path},
              {"path_available", s.path_available},
              {"last_scan_unix_seconds", s.last_scan_unix_seconds},
              {"last_scan_duration_ms", s.last_scan_duration_ms},
              {"avg_scan_duration_ms", s.avg_scan_duration_ms},
              {"scan_pass_count", s.scan_pass_count},
              {"processed_entries_count", s.processed_entries_count},
              {"pending_candidates_count", s.pending_candidates_count},
              {"files_enumerated_last_scan", s.files_enumerated_last_scan},
              {"files_processed_last_scan", s.files_processed_last_scan},
              {"ready_emitted_last_scan", s.ready_emitted_last_scan},
              {"deferred_by_limits_last_scan", s.deferred_by_limits_last_scan},
              {"deferred_by_limits_total", s.deferred_by_limits_total},
              {"last_warning_or_error", s.last_warning_or_error},
              {"telemetry_counters", write_hotfolder_counters_json(s.counters)}};
}

// The level and the kind are written as words, not as enum numbers, so renumbering either enum
// leaves the JSON unchanged.
json hotfolder_event_json(const HotFolderEvent& e) {
  return json{{"unix_seconds", e.unix_seconds},
              {"level", level_word(e.level)},
              {"kind", hotfolder_event_kind_token(e.kind)},
              {"source_path", e.source_path},
              {"archive_fingerprint", e.archive_fingerprint},
              {"file_id", e.file_id},
              {"nest_id", e.nest_id},
              {"message", e.message}};
}

// Uses the same mode words as the text report, but also names the configured folder_path; the
// report shows the watched path from the service status instead.
json hotfolder_settings_summary_json(const HotFolderSettings& c) {
  return json{{"enabled", c.enabled},
              {"folder_path", c.folder_path},
              {"incoming_file_mode", incoming_mode_text(c.incoming_file_mode)},
              {"archive_import_mode", import_mode_text(c.archive_import_mode)},
              {"archive_auto_rip", c.archive_auto_rip},
              {"success_source_handling", success_handling_text(c.success_source_handling)},
              {"scan_interval_seconds", c.scan_interval_seconds},
              {"settle_seconds", c.settle_seconds},
              {"ready_checks_enabled", c.ready_checks_enabled},
              {"max_files_per_scan", c.max_files_per_scan},
              {"max_ready_per_scan", c.max_ready_per_scan},
              {"max_pending_auto_rip_intents", c.max_pending_auto_rip_intents},
              {"stale_intent_ttl_seconds", c.stale_intent_ttl_seconds}};
}

// Unlike the text report, which picks one of the two lists, this writes both side by side. Either
// one is [] when it has no elements.
json hotfolder_output_policy_json(const HotFolderOutputPolicy& p) {
  json entries = json::array();
  for (const auto& e : p.latest_resolved_output_entries) entries.push_back(write_resolved_output_json(e));
  json paths = json::array();
  for (const auto& path : p.latest_resolved_outputs) paths.push_back(path);
  return json{{"custom_output_folder_enabled", p.custom_output_folder_enabled},
              {"effective_output_folder", p.effective_output_folder},
              {"latest_resolved_output_entries", std::move(entries)},
              {"latest_resolved_outputs", std::move(paths)}};
}

// A kind other than kHotFolderSourceZip is named "image_file". Of the content signature only its
// presence is told, not its value, whereas the fingerprint is written in full.
json source_snapshot_summary_json(const SourceIdentitySnapshot& s) {
  return json{{"source_backed", s.source_backed},
              {"source_kind", s.kind == kHotFolderSourceZip ? "zip_archive" : "image_file"},
              {"normalized_path", s.normalized_path},
              {"size_bytes", s.size_bytes},
              {"last_write_unix_seconds", s.last_write_unix_seconds},
              {"fingerprint", s.fingerprint},
              {"content_signature_present", !s.content_signature.empty()}};
}

// The default json object sorts its keys, so the order of the assignments below does not show in
// the output. The schema name and version let a reader recognise the layout.
std::string build_hotfolder_operational_snapshot(const HotFolderRuntimeDiagnostics& d) {
  json root = json::object();
  root["schema_name"] = "qor.hotfolder.operational_snapshot";
  root["schema_version"] = 1;
  root["settings_summary"] = hotfolder_settings_summary_json(d.settings);
  root["diagnostics"] = hotfolder_status_json(d.status);
  root["output_policy_summary"] = hotfolder_output_policy_json(d.output_policy);
  // The count is taken from its own field and not from the number of detail lines, so the two
  // agree only as far as the diagnostics record makes them agree. The deferred removals below
  // follow the same pattern with two counts.
  root["pending_intents"] = json{{"count", d.pending_intent_count}, {"details", details_json(d.pending_intent_lines)}};
  root["deferred_removals"] = json{{"file_count", d.deferred_file_removal_count},
                                   {"archive_count", d.deferred_archive_removal_count},
                                   {"details", details_json(d.deferred_removal_lines)}};
  root["dropped_by_limits_total"] = d.dropped_by_limits_total;
  json history = json::array();
  for (const auto& event : d.recent_events) history.push_back(hotfolder_event_json(event));
  root["recent_history"] = std::move(history);
  root["history_text"] = d.history_text;
  // Event messages and paths come from the folder's file names, which need
  // not be UTF-8; the dialog must get its text all the same.
  return root.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace qor
