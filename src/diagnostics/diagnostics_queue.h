#pragma once

// The pending-report queue: a report request becomes a pending file in the
// crash folder's "pending_reports", and every incident that does not end the
// process asks the background uploader to run. Also the failure log and the
// name-token sanitiser the whole diagnostics subsystem uses. Nothing here
// raises to its caller.

#include "diagnostics/diagnostics_report.h"

#include <exception>
#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace qor {

// Builds, writes and (for every kind but exactly "crash") logs "Diagnostics
// report queued: <path>" and schedules an upload run.
void queue_diagnostics_report(const DiagnosticsReportRequest& request);

// Writes "zelvo_<kind token>_<%Y%m%d_%H%M%S>_<sequence>.json" (2-space
// indent, UTF-8, no line end after the closing brace) through an atomic
// replace. On success stores the path and returns true; otherwise logs why,
// returns false and leaves `out_path` untouched.
bool write_diagnostics_report_file(const nlohmann::json& report, std::filesystem::path& out_path);

// Writes the report (2-space indent, strict UTF-8) over `path` through an
// atomic replace. A failure is logged as `open_operation` ("stream open
// failed") or `write_operation` ("stream write failed"); JSON errors raise.
bool write_report_atomically(const std::filesystem::path& path, const nlohmann::json& report,
                             const std::string& open_operation, const std::string& write_operation);

// crash_dir of the diagnostics state + "pending_reports"; empty before start-up.
std::filesystem::path pending_diagnostics_reports_dir();

// "diagnostics" for an empty text; otherwise each byte outside A-Z, a-z, 0-9,
// "_", "-" and "." becomes "_".
std::string sanitize_diagnostics_token(const std::string& text);

// WARN in category diagnostics: "Diagnostics <operation> failed: <message>"
// (message redacted, cut to 512 bytes + "..."), or without ": <message>" when
// it is empty.
void log_diagnostics_failure(const std::string& operation, const std::string& message);
void log_diagnostics_exception(const std::string& operation, const std::exception& error);
void log_diagnostics_nonstandard_exception(const std::string& operation);

}  // namespace qor
