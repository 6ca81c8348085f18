/*
 * Builds the diagnostics document for one incident and applies its privacy rules. A request may
 * first gain the UI state pairs; build_diagnostics_report then fills the object section by
 * section, repairing outside text before redaction and reducing file paths to metadata. The
 * privacy manifest runs last over the finished tree, and it also works alone on a report read back
 * from disk, so it assumes nothing about how the members were made. File reading errors are logged
 * and give an empty text, while JSON errors leave as exceptions.
 */
#include "diagnostics/diagnostics_report.h"

#include "core/build_info.h"
#include "core/file_paths.h"
#include "core/logger.h"
#include "core/support_redaction.h"
#include "core/text_encoding.h"
#include "diagnostics/diagnostics_queue.h"
#include "diagnostics/diagnostics_startup.h"
#include "diagnostics/ui_state_snapshot.h"

#include <nlohmann/json.hpp>

#include <exception>
#include <filesystem>
#include <fstream>

namespace qor {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kLogTailMarker = "=== recent log tail ===";
constexpr std::string_view kLogTailNotice = "[recent log tail omitted from automatic diagnostics upload]";
// Ends at the colon, so the collapsed form no longer matches and a second scrub changes nothing.
constexpr std::string_view kLongPathMarker = "[redacted-path:";

// The logger keeps lines as they were logged, so an incident text, a reason or
// a detail may hold bytes that are not UTF-8; the document's strict
// serialisation would then fail and the report would be lost. Every outside
// text enters the document through this repair.
std::string document_text(std::string_view text) { return replace_invalid_utf8(text); }

json privacy_section() {
  return json{{"source_artwork_uploaded", false},
              {"dump_uploaded", false},
              {"raw_recent_log_tail_uploaded", false},
              {"report_text_policy", "log_tail_omitted_by_default"},
              {"paths", "redacted"},
              {"path_identifier_policy", "omitted"},
              {"legacy_stable_path_hashes", "removed"},
              {"local_machine_ids", "omitted"},
              {"redaction_policy", kDiagnosticsRedactionPolicy}};
}

// The contract as it stands before any sending: the upload later replaces "result" and adds the
// correlation id and the payload size.
json upload_contract_section() {
  return json{{"action_id", kDiagnosticsActionId},
              {"redaction_policy", kDiagnosticsRedactionPolicy},
              {"what_uploaded", json::array({"diagnostics_manifest", "redacted_report_text", "artifact_metadata",
                                             "sanitized_details", "upload_attempt_evidence"})},
              {"source_artwork_uploaded", false},
              {"dump_uploaded", false},
              {"raw_recent_log_tail_uploaded", false},
              {"result", "queued"}};
}

// A member that is already there keeps its value, whatever its type.
void set_if_missing(json& object, const char* key, json value) {
  if (!object.contains(key)) object[key] = std::move(value);
}

}  // namespace

std::string read_text_prefix(const std::string& path, std::size_t max_bytes) {
  if (path.empty() || max_bytes == 0) return {};
  try {
    std::ifstream in(fs::path(path), std::ios::binary);
    if (!in.is_open()) return {};
    std::string out(max_bytes, '\0');
    in.read(out.data(), static_cast<std::streamsize>(max_bytes));
    // The buffer starts at the full limit and is cut to what was read: a 10-byte file with a limit
    // of 131072 ends the read early, yet gcount still gives 10.
    out.resize(static_cast<std::size_t>(in.gcount()));
    return out;
  } catch (const std::exception& e) {
    log_diagnostics_exception("read text prefix", e);
  } catch (...) {
    log_diagnostics_nonstandard_exception("read text prefix");
  }
  return {};
}

// Cuts at the first marker, so whatever follows the tail goes too. A text "a", two line ends,
// marker, log lines becomes "a", one line end, notice, line end; a text that starts with the
// marker becomes the notice line alone.
std::string omit_recent_log_tail(const std::string& text) {
  const std::size_t marker = text.find(kLogTailMarker);
  if (marker == std::string::npos) return text;
  std::string kept = text.substr(0, marker);
  while (!kept.empty() && (kept.back() == '\r' || kept.back() == '\n')) kept.pop_back();
  if (!kept.empty()) kept.push_back('\n');
  kept.append(kLogTailNotice);
  kept.push_back('\n');
  return kept;
}

std::string build_redacted_report_text(const std::string& report_path) {
  if (report_path.empty()) return {};
  // When the byte limit falls before or inside the marker, no notice is added, but the log lines
  // behind the marker were not read either.
  const std::string prefix = read_text_prefix(report_path, kDiagnosticsReportTextBytes);
  // The repair comes first: a prefix may end inside a multi-byte character.
  return redact_support_text(omit_recent_log_tail(document_text(prefix)));
}

std::string sanitize_detail_value(const std::string& key, const std::string& value) {
  std::string redacted = redact_support_text(value);
  // A value the redactor already changed is final. Otherwise the key gives it context: if
  // "token=abc" comes back as "token=[x]", the six characters of "token=" are cut off and "[x]" is
  // returned.
  if (redacted != value || key.empty()) return redacted;
  const std::string prefix = key + "=";
  const std::string combined = redact_support_text(prefix + value);
  if (combined.size() >= prefix.size() && combined.compare(0, prefix.size(), prefix) == 0) {
    return combined.substr(prefix.size());
  }
  return redacted;
}

json build_sanitized_details(const DiagnosticsReportRequest& request) {
  json details = json::object();
  for (const auto& [key, value] : request.details) {
    if (key.empty()) continue;
    const std::string clean_key = document_text(key);
    // Assignment lets the last of several equal keys win, and keys that become equal only through
    // the repair count as equal. The repaired key is also the one used as redaction context.
    details[clean_key] = sanitize_detail_value(clean_key, document_text(value));
  }
  return details;
}

// Copies the text between markers and writes the short form for each. In "x [redacted-path:ab12]
// y" the marker starts at 2, the bracket search at 17 finds 21, and copying resumes at 22, giving
// "x [redacted-path] y".
std::string collapse_path_redaction_markers(const std::string& text) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t start = text.find(kLongPathMarker, pos);
    if (start == std::string::npos) break;
    const std::size_t close = text.find(']', start + kLongPathMarker.size());
    if (close == std::string::npos) break;
    out.append(text, pos, start - pos);
    out.append("[redacted-path]");
    pos = close + 1;
  }
  // A handled marker moves pos past its bracket, so 0 means that nothing was replaced.
  if (pos == 0) return text;
  out.append(text, pos, std::string::npos);
  return out;
}

void scrub_report_path_identifiers(json& value) {
  if (value.is_object()) {
    // The names are erased before the walk, because erasing during it would invalidate the
    // iterator. Erasing an absent name does nothing.
    for (const char* key : {"path_hash", "filename_hash", "install_dir_hash"}) value.erase(key);
    for (auto& [key, member] : value.items()) scrub_report_path_identifiers(member);
  } else if (value.is_array()) {
    for (json& element : value) scrub_report_path_identifiers(element);
  } else if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // The collapsed string is complete before the assignment replaces the value that text refers
    // to.
    if (text.find(kLongPathMarker) != std::string::npos) value = collapse_path_redaction_markers(text);
  }
}

// Needs an object, or null, which becomes one; any other JSON type makes the member access below
// raise. Applying it twice gives the same result as once.
void diagnostics_privacy_manifest(json& report) {
  scrub_report_path_identifiers(report);
  report["privacy_schema_version"] = 2;
  if (!report.contains("privacy") || !report["privacy"].is_object()) report["privacy"] = json::object();
  json& privacy = report["privacy"];
  set_if_missing(privacy, "source_artwork_uploaded", false);
  set_if_missing(privacy, "dump_uploaded", false);
  set_if_missing(privacy, "raw_recent_log_tail_uploaded", false);
  set_if_missing(privacy, "report_text_policy", "log_tail_omitted_by_default");
  // Unlike the four members above, these are overwritten, so a file written under an older policy
  // ends up stating the current one.
  privacy["paths"] = "redacted";
  privacy["path_identifier_policy"] = "omitted";
  privacy["legacy_stable_path_hashes"] = "removed";
  privacy["local_machine_ids"] = "omitted";
  privacy["redaction_policy"] = kDiagnosticsRedactionPolicy;
}

// "present" says that a path was given, not that the file exists. A path ending in "crash.dmp"
// yields only ".dmp", and a failure while taking the extension yields an empty one.
json diagnostics_artifact_metadata(const std::string& path, bool with_size) {
  if (path.empty()) return json{{"present", false}};
  json meta{{"present", true}};
  try {
    meta["extension"] = document_text(fs::path(path).extension().string());
  } catch (const std::exception& e) {
    log_diagnostics_exception("path artifact metadata", e);
    meta["extension"] = "";
  } catch (...) {
    log_diagnostics_nonstandard_exception("path artifact metadata");
    meta["extension"] = "";
  }
  if (with_size) meta["size_bytes"] = file_size_or_zero(path);
  return meta;
}

json diagnostics_app_section() {
  const BuildInfo info = current_build_info();
  // Before start-up this path is empty, and "exe" then becomes {"present": false}.
  const std::string exe_path = diagnostics_state().exe_path;
  return json{{"app_name", "ZELVO"},
              {"version", document_text(info.version)},
              {"build_id", document_text(info.build_id)},
              {"channel", document_text(info.channel)},
              {"platform", document_text(info.platform)},
              {"arch", document_text(info.arch)},
              {"exe", diagnostics_artifact_metadata(exe_path, false)},
              {"log", diagnostics_artifact_metadata(Logger::instance().current_log_path(), false)}};
}

json build_diagnostics_report(const DiagnosticsReportRequest& request) {
  json report = json::object();
  report["schema_name"] = "zelvo.diagnostics.report";
  report["schema_version"] = 2;
  report["privacy_schema_version"] = 2;
  report["payload_kind"] = "diagnostics_manifest";
  report["kind"] = request.kind.empty() ? std::string("unknown") : document_text(request.kind);
  report["reason"] = redact_support_text(document_text(request.reason));
  report["created_at_local"] = local_time_text();
  report["app"] = diagnostics_app_section();
  report["privacy"] = privacy_section();
  const std::string log_path = request.log_path.empty() ? Logger::instance().current_log_path() : request.log_path;
  report["artifacts"] = json{{"report", diagnostics_artifact_metadata(request.report_path, true)},
                             {"dump", diagnostics_artifact_metadata(request.dump_path, true)},
                             {"log", diagnostics_artifact_metadata(log_path, false)}};
  report["report_text"] = build_redacted_report_text(request.report_path);
  report["details"] = build_sanitized_details(request);
  report["upload_contract"] = upload_contract_section();
  // Must stay after the last section: the scrub walks the whole tree, so markers with identifiers
  // inside the report text and the details are collapsed as well.
  diagnostics_privacy_manifest(report);
  return report;
}

// Has to run before build_diagnostics_report to have an effect. The pairs go to the end of the
// list, so a snapshot value replaces an earlier detail of the same key when the details become an
// object.
void append_ui_state_snapshot_to_details(DiagnosticsReportRequest& request) {
  for (auto& [key, value] : ui_state_snapshot_pairs()) {
    if (!key.empty()) request.details.emplace_back(std::move(key), std::move(value));
  }
}

}  // namespace qor
