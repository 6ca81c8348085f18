/*
 * Turns report requests into JSON files in a pending folder and wakes the uploader for them.
 * queue_diagnostics_report builds the report, write_diagnostics_report_file picks a unique name,
 * and write_report_atomically puts the file in place. Failures along this path end in
 * log_diagnostics_failure, which swallows its own exceptions, so reporting a problem cannot raise
 * a new one. The folder comes from the diagnostics state, and without a crash folder nothing is
 * queued.
 */
#include "diagnostics/diagnostics_queue.h"

#include "core/logger.h"
#include "core/support_redaction.h"
#include "diagnostics/diagnostics_startup.h"
#include "diagnostics/diagnostics_upload.h"
#include "diagnostics/diagnostics_uploader.h"
#include "platform/app_dirs.h"
#include "platform/file_ops.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>

namespace qor {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kFailureMessageBytes = 512;

// Counts from 0 in each process and keeps apart the names of reports written within the same
// second.
std::atomic<std::uint64_t> g_report_sequence{0};

bool is_token_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c == '.';
}

}  // namespace

void log_diagnostics_failure(const std::string& operation, const std::string& message) {
  try {
    if (message.empty()) {
      Logger::log_category(LogCategory::diagnostics, LogLevel::warn, "Diagnostics ", operation, " failed");
      return;
    }
    // Redaction runs on the whole message before the cut, so a cut cannot split a piece of text
    // that redaction would have recognised.
    std::string text = redact_support_text(message);
    if (text.size() > kFailureMessageBytes) {
      // The limit excludes the dots, so a cut message has 515 bytes.
      text.resize(kFailureMessageBytes);
      text += "...";
    }
    Logger::log_category(LogCategory::diagnostics, LogLevel::warn, "Diagnostics ", operation, " failed: ", text);
  } catch (...) {
  }
}

void log_diagnostics_exception(const std::string& operation, const std::exception& error) {
  log_diagnostics_failure(operation, error.what());
}

void log_diagnostics_nonstandard_exception(const std::string& operation) {
  log_diagnostics_failure(operation, "non-standard exception");
}

// Works byte by byte and keeps the length: "a b/c" becomes "a_b_c", and a two-byte UTF-8 letter
// becomes two underscores.
std::string sanitize_diagnostics_token(const std::string& text) {
  if (text.empty()) return "diagnostics";
  std::string token = text;
  for (char& c : token) {
    if (!is_token_byte(static_cast<unsigned char>(c))) c = '_';
  }
  return token;
}

fs::path pending_diagnostics_reports_dir() {
  const std::string crash_dir = diagnostics_state().crash_dir;
  if (crash_dir.empty()) return {};
  return fs::path(crash_dir) / "pending_reports";
}

bool write_report_atomically(const fs::path& path, const nlohmann::json& report, const std::string& open_operation,
                             const std::string& write_operation) {
  // The strict handler raises on invalid UTF-8. This happens before any file is touched, so the
  // old content survives.
  const std::string text = report.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  // Through a temporary file beside the target (its name does not end in
  // ".json", so an upload run never takes it up) and one rename: a crash or a
  // full disk mid-write leaves the previous file, or none, never a partial one.
  const FileOpResult written = atomic_write_file(path.string(), text);
  if (written.ok) return true;
  // These kinds mean that no temporary file was ever opened; the rest are logged as write
  // failures.
  const bool not_opened = written.kind == FileOpErrorKind::temp_create_failed ||
                          written.kind == FileOpErrorKind::invalid_path ||
                          written.kind == FileOpErrorKind::parent_create_failed;
  if (not_opened) {
    log_diagnostics_failure(open_operation, "stream open failed");
  } else {
    log_diagnostics_failure(write_operation, "stream write failed");
  }
  return false;
}

// Returns false without a log line when there is no folder; exceptions, including those from the
// JSON text, are logged and also give false.
bool write_diagnostics_report_file(const nlohmann::json& report, fs::path& out_path) {
  const fs::path folder = pending_diagnostics_reports_dir();
  if (folder.empty()) return false;
  try {
    std::string error;
    if (!ensure_directory(folder.string(), &error)) {
      log_diagnostics_failure("manifest queue directory create", error);
      return false;
    }
    std::string kind = "diagnostics";
    // A report that is no object, or whose kind is not a string, is still written, under the
    // default kind.
    if (report.is_object() && report.contains("kind") && report["kind"].is_string()) {
      kind = report["kind"].get<std::string>();
    }
    // The number is used up even when the write fails, so a later attempt gets a new name.
    const std::uint64_t sequence = g_report_sequence.fetch_add(1);
    const fs::path path = folder / ("zelvo_" + sanitize_diagnostics_token(kind) + "_" + local_timestamp_compact() +
                                    "_" + std::to_string(sequence) + ".json");
    if (!write_report_atomically(path, report, "manifest file open", "manifest file write")) return false;
    out_path = path;
    return true;
  } catch (const std::exception& e) {
    log_diagnostics_exception("manifest file write", e);
  } catch (...) {
    log_diagnostics_nonstandard_exception("manifest file write");
  }
  return false;
}

void queue_diagnostics_report(const DiagnosticsReportRequest& request) {
  try {
    const nlohmann::json report = build_diagnostics_report(request);
    fs::path written;
    if (!write_diagnostics_report_file(report, written)) return;
    // A crash report stops here because the process is about to end: the file stays in the folder
    // for a later upload run, and no background work is started.
    if (request.kind == "crash") return;
    Logger::log_category(LogCategory::diagnostics, LogLevel::info, "Diagnostics report queued: ", written.string());
    // Scheduled only after the file is in place, so the upload run can find it.
    schedule_diagnostics_upload(&upload_pending_diagnostics_reports);
  } catch (const std::exception& e) {
    log_diagnostics_exception("enqueue report", e);
  } catch (...) {
    log_diagnostics_nonstandard_exception("enqueue report");
  }
}

}  // namespace qor
