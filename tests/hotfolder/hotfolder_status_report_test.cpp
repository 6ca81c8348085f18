/*
 * Turns hand-filled HotFolderRuntimeDiagnostics records into a text report and a JSON snapshot and
 * checks both, so no running service or watched folder is needed. The text is checked line by line
 * with has_line(), the JSON mostly by parsing it again. Default records show what is written for
 * absent values.
 */
#include "hotfolder/hotfolder_status_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace qor {
namespace {

using nlohmann::json;

// Matches a whole line: it must follow a newline or start the text, and a newline must end it. So
// "Pending intents: 6" does not match a line with 64.
bool has_line(const std::string& text, const std::string& line) {
  return text.find("\n" + line + "\n") != std::string::npos || text.rfind(line + "\n", 0) == 0;
}

TEST(HotFolderStatusReport, AnEmptyRecordReadsStoppedNoneAndNoEvents) {
  HotFolderRuntimeDiagnostics d;
  d.status.paused = true;  // not running wins
  const std::string text = format_hotfolder_status_report(d);
  // The rule has 32 signs, one more than the 31 characters of the title.
  EXPECT_EQ(text.rfind("Hot Folder Operational Snapshot\n" + std::string(32, '=') + "\n", 0), 0u);
  for (const char* line : {"Service state: stopped", "Watched path: -", "Path available: yes", "Last scan: -",
                           "Last scan duration ms: 0.00", "Output policy mode: source-adjacent",
                           "Effective output folder: -", "Enabled: false", "Incoming mode: add_to_rip",
                           "Archive mode: import_to_new_nest", "Success handling: keep_and_mark_processed",
                           "Max pending intents: 1024", "(none)", "(no events)",
                           "detected=0 imported=0 queued_for_rip=0 processed=0 deleted_source=0 marked_processed=0 "
                           "deferred=0 dropped_invalid=0 dropped_duplicate=0 zip_not_ready_yet=0 "
                           "path_unavailable_events=0"}) {
    EXPECT_TRUE(has_line(text, line)) << line;
  }
  // Left out altogether when there is no warning, unlike an empty path, which shows "-".
  EXPECT_EQ(text.find("Last warning/error: "), std::string::npos);
  EXPECT_EQ(text.find("Scan pass"), std::string::npos);
}

TEST(HotFolderStatusReport, ValuesDurationsOutputsAndHistoryAreShownAsWritten) {
  HotFolderRuntimeDiagnostics d;
  d.status.running = true;
  d.status.paused = true;
  d.status.watched_path = "/in";
  d.status.path_available = false;
  // Printed with two decimals: 3.14159 gives 3.14 and the whole number 2 gives 2.00.
  d.status.last_scan_duration_ms = 3.14159;
  d.status.avg_scan_duration_ms = 2;
  d.status.pending_candidates_count = 4;
  // Index 8 is the ninth counter in the report's line, counting from detected = 0:
  // dropped_duplicate.
  d.status.counters[8] = 3;
  d.status.last_warning_or_error = "share away";
  d.pending_intent_count = 6;
  d.dropped_by_limits_total = 2;
  d.settings.success_source_handling = HotFolderSuccessSourceHandling::delete_source;
  d.settings.incoming_file_mode = HotFolderIncomingFileMode::auto_rip;
  d.output_policy.custom_output_folder_enabled = true;
  d.output_policy.effective_output_folder = "/custom";
  // The 0 and the empty text each print as "-", and the true at the end adds the suffix note.
  d.output_policy.latest_resolved_output_entries.push_back({0, "", "/out/a.prn", true});
  d.output_policy.latest_resolved_outputs.push_back("/out/a.prn");
  d.history_text = "line one";
  const std::string text = format_hotfolder_status_report(d);
  for (const char* line : {"Service state: paused", "Watched path: /in", "Path available: no",
                           "Last scan duration ms: 3.14", "Average scan duration ms: 2.00", "Pending candidates: 4",
                           "Pending intents: 6", "Dropped by limits (total): 2", "Output policy mode: custom-folder",
                           "Effective output folder: /custom", "Success handling: delete_source",
                           "Incoming mode: auto_rip", "Last warning/error: share away",
                           "- | - -> /out/a.prn (deconflict suffix applied)", "line one"}) {
    EXPECT_TRUE(has_line(text, line)) << line;
  }
  EXPECT_NE(text.find(" dropped_duplicate=3 "), std::string::npos);

  // Paths alone when there are no entries.
  d.output_policy.latest_resolved_output_entries.clear();
  EXPECT_TRUE(has_line(format_hotfolder_status_report(d), "/out/a.prn"));
  // running is still true, so clearing paused moves the state from paused to running.
  d.status.paused = false;
  EXPECT_TRUE(has_line(format_hotfolder_status_report(d), "Service state: running"));
}

TEST(HotFolderOperationalSnapshot, HoldsItsSchemaAndEmptyArraysAndWritesEventsAndSnapshots) {
  const json empty = json::parse(build_hotfolder_operational_snapshot(HotFolderRuntimeDiagnostics{}));
  EXPECT_EQ(empty["schema_name"], "qor.hotfolder.operational_snapshot");
  EXPECT_EQ(empty["schema_version"], 1);
  // An empty list must stay [] and not turn into null, so that a reader can loop over it without a
  // check.
  EXPECT_TRUE(empty["pending_intents"]["details"].is_array());
  EXPECT_TRUE(empty["pending_intents"]["details"].empty());
  EXPECT_TRUE(empty["deferred_removals"]["details"].is_array());
  EXPECT_TRUE(empty["recent_history"].is_array());
  EXPECT_TRUE(empty["recent_history"].empty());
  EXPECT_TRUE(empty["output_policy_summary"]["latest_resolved_outputs"].is_array());
  // One for each of the eleven counters named in the text report.
  EXPECT_EQ(empty["diagnostics"]["telemetry_counters"].size(), 11u);
  EXPECT_FALSE(empty["settings_summary"].contains("folder_import_mode"));
  EXPECT_FALSE(empty["settings_summary"].contains("pdf_auto_nest_pages"));

  HotFolderRuntimeDiagnostics d;
  HotFolderEvent other;
  // The casts give values for which the snapshot must write "other" and "info".
  other.kind = static_cast<HotFolderEventKind>(14);
  other.level = static_cast<HotFolderEventLevel>(5);
  HotFolderEvent warn;
  warn.kind = HotFolderEventKind::locked_not_ready;
  warn.level = HotFolderEventLevel::warning;
  // C3 A9 is one valid two-byte character, while FF cannot occur in UTF-8 and must become U+FFFD,
  // the bytes EF BF BD. Left in, it would make json::parse throw.
  warn.message = "caf\xC3\xA9 \xFF";  // the last byte is not UTF-8
  d.recent_events = {other, warn};
  HotFolderRuntimeDiagnosticsLine line;
  line.kind = "nest";
  line.id = "nest:1";
  line.created_at_unix_seconds = 5;
  // Kind 1 is written as the word "zip_archive".
  line.source_snapshot.kind = 1;
  d.pending_intent_lines.push_back(line);
  d.pending_intent_count = 1;
  const std::string text = build_hotfolder_operational_snapshot(d);
  EXPECT_NE(text.find("caf\xC3\xA9"), std::string::npos);  // written raw, not escaped
  const json doc = json::parse(text);
  EXPECT_EQ(doc["recent_history"][0]["kind"], "other");
  EXPECT_EQ(doc["recent_history"][0]["level"], "info");
  EXPECT_EQ(doc["recent_history"][1]["kind"], "locked_not_ready");
  EXPECT_EQ(doc["recent_history"][1]["level"], "warning");
  EXPECT_EQ(doc["recent_history"][1]["message"], "caf\xC3\xA9 \xEF\xBF\xBD");
  const json& detail = doc["pending_intents"]["details"][0];
  EXPECT_EQ(detail["kind"], "nest");
  EXPECT_EQ(detail["source_snapshot"]["source_kind"], "zip_archive");
  EXPECT_EQ(detail["source_snapshot"]["content_signature_present"], false);
  // Only the flag tells whether a signature is present; the signature itself gets no key here.
  EXPECT_FALSE(detail["source_snapshot"].contains("content_signature"));
}

}  // namespace
}  // namespace qor
