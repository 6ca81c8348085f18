#pragma once

// The diagnostics report document: one JSON object describing one incident in
// a form that may leave the machine (build identity, metadata of the
// incident's files without their names, the redacted incident text without
// its log tail, sanitised details and the privacy manifest). JSON objects are
// ordered maps, so members are written in ascending byte order of their names.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace qor {

inline constexpr const char* kDiagnosticsActionId = "diagnostics.upload";
inline constexpr const char* kDiagnosticsRedactionPolicy = "support_redactor_v1_privacy_schema_v2";
// The incident text is read as a prefix of at most this many bytes.
inline constexpr std::size_t kDiagnosticsReportTextBytes = 131072;

struct DiagnosticsReportRequest {
  std::string kind;         // "crash", "hang", "tcp_print_diagnostic", "updater_error"
  std::string reason;       // redacted before it enters the document
  std::string report_path;  // the incident's text report; may be empty
  std::string dump_path;    // the incident's dump; may be empty
  std::string log_path;     // empty: the logger's current file
  std::vector<std::pair<std::string, std::string>> details;  // empty keys are ignored
};

// The whole document, privacy manifest applied. Raises only what the JSON
// library raises.
nlohmann::json build_diagnostics_report(const DiagnosticsReportRequest& request);

// Enforces the privacy manifest in place: path identifiers scrubbed, the
// privacy schema and the fixed privacy members set. Also applied by the upload
// to every file it reads back, so older files follow the current rules.
void diagnostics_privacy_manifest(nlohmann::json& report);

nlohmann::json diagnostics_app_section();
// {"present": false} for an empty path; else "present", "extension" and, when
// asked, "size_bytes". Never a file name or a folder.
nlohmann::json diagnostics_artifact_metadata(const std::string& path, bool with_size);

// At most `max_bytes` raw bytes of the file; empty for an empty path, a zero
// count or a file that cannot be opened.
std::string read_text_prefix(const std::string& path, std::size_t max_bytes);
// The "report_text" value: prefix, log tail omitted, redacted.
std::string build_redacted_report_text(const std::string& report_path);
// The text before "=== recent log tail ===" (line ends trimmed) followed by a
// notice line; unchanged when the marker is absent.
std::string omit_recent_log_tail(const std::string& text);

nlohmann::json build_sanitized_details(const DiagnosticsReportRequest& request);
// The redacted value; when the value alone carries nothing to redact, the
// redaction of "<key>=<value>" decides, so a key naming a secret field hides
// its value.
std::string sanitize_detail_value(const std::string& key, const std::string& value);

// Removes "path_hash", "filename_hash" and "install_dir_hash" members at any
// depth and collapses old path markers in every string.
void scrub_report_path_identifiers(nlohmann::json& value);
// "[redacted-path:<id>]" -> "[redacted-path]"; a marker without a closing
// bracket stays as it is.
std::string collapse_path_redaction_markers(const std::string& text);

// Appends the UI state snapshot's pairs (non-empty keys, stored order).
void append_ui_state_snapshot_to_details(DiagnosticsReportRequest& request);

}  // namespace qor
