/*
 * Looks in the crash directory for dump files that have no text report beside them, writes that
 * report and then a diagnostics report pointing at both files. The text file shares the dump's
 * name with a .txt extension and doubles as the marker that the dump was handled, so a later run
 * skips it. Newer dumps go first and the number recovered per run is capped. The diagnostics state
 * must already hold the crash directory; while it is empty, nothing happens.
 */
#include "diagnostics/crash_recovery.h"

#include "core/file_paths.h"
#include "core/logger.h"
#include "core/support_redaction.h"
#include "diagnostics/diagnostics_queue.h"
#include "diagnostics/diagnostics_report.h"
#include "diagnostics/diagnostics_startup.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace qor {
namespace {

namespace fs = std::filesystem;

constexpr int kRecoveriesPerStart = 5;
constexpr const char* kRecoveredReason = "Recovered orphan crash dump after startup";

// An unreadable time counts as the oldest possible, so such a dump sorts last, and the comparison
// does not throw in the middle of the sort.
fs::file_time_type write_time_or_min(const fs::directory_entry& entry) {
  std::error_code ec;
  const fs::file_time_type t = entry.last_write_time(ec);
  return ec ? fs::file_time_type::min() : t;
}

// Accepts "app_crash_1.dmp", but not "app.dmp" or "app_crash_1.DMP": the extension comparison is
// case-sensitive.
bool is_orphan_dump_name(const fs::path& path) {
  const std::string name = path.filename().string();
  return path.extension().string() == ".dmp" && name.size() >= 7 && name.find("_crash_") != std::string::npos;
}

// Present unless its status says "not found"; an unreadable status counts as
// absent, so the dump is recovered.
bool crash_text_present(const fs::path& txt) {
  std::error_code ec;
  const fs::file_status status = fs::status(txt, ec);
  // The library may report a missing file through `ec` as well as through the status type; both
  // routes end in false.
  if (ec) return false;
  return status.type() != fs::file_type::not_found;
}

bool write_recovered_text(const fs::path& txt, const fs::path& dump, const DiagnosticsState& state) {
  std::ofstream out(txt, std::ios::binary | std::ios::trunc);
  if (!out.is_open()) {
    log_diagnostics_failure("recovered crash report open", "stream open failed");
    return false;
  }
  out << "ZELVO recovered crash report\n";
  out << "time_local=" << local_time_text() << '\n';
  out << "reason=" << kRecoveredReason << '\n';
  out << "dump_path=" << redact_support_text(dump.string()) << '\n';
  // Takes the real path, since the redacted one no longer names a file whose size could be read.
  out << "dump_size_bytes=" << file_size_or_zero(dump.string()) << '\n';
  out << "exe_path=" << redact_support_text(state.exe_path) << '\n';
  out << "install_dir=" << redact_support_text(state.install_dir) << '\n';
  out << "log_path=" << redact_support_text(Logger::instance().current_log_path()) << '\n';
  out << "\n=== recent log tail ===\n";
  for (const std::string& line : Logger::instance().recent_log_tail(4000)) out << redact_support_text(line) << '\n';
  // Flushing first pushes buffered bytes out, so a failed write shows up in the stream state
  // tested next.
  out.flush();
  if (!out.good()) {
    log_diagnostics_failure("recovered crash report write", "stream write failed");
    return false;
  }
  return true;
}

}  // namespace

bool compare_entries_by_write_time(const fs::directory_entry& a, const fs::directory_entry& b) {
  return write_time_or_min(a) > write_time_or_min(b);
}

void recover_orphan_crash_dumps() {
  const DiagnosticsState state = diagnostics_state();
  if (state.crash_dir.empty()) return;
  std::error_code ec;
  // The directory_iterator below throws on a missing directory; this test returns quietly instead.
  if (!fs::is_directory(state.crash_dir, ec)) return;

  // Collected before any report is written, so the new .txt files do not change the directory
  // during the walk, and the whole set can be sorted.
  std::vector<fs::directory_entry> dumps;
  for (const fs::directory_entry& entry : fs::directory_iterator(state.crash_dir)) {
    std::error_code type_ec;
    if (entry.is_regular_file(type_ec) && is_orphan_dump_name(entry.path())) dumps.push_back(entry);
  }
  std::stable_sort(dumps.begin(), dumps.end(), &compare_entries_by_write_time);

  int count = 0;
  for (const fs::directory_entry& entry : dumps) {
    // Only completed recoveries count towards the limit; skipped and failed dumps do not. With
    // eight dumps, of which two have a text file, five are recovered and one is left for a later
    // run.
    if (count >= kRecoveriesPerStart) break;
    const fs::path dump = entry.path();
    fs::path txt = dump;
    txt.replace_extension(".txt");
    if (crash_text_present(txt)) continue;
    // Caught per dump, so an exception on one is logged and the loop goes on to the next.
    try {
      if (!write_recovered_text(txt, dump, state)) continue;
      DiagnosticsReportRequest request;
      request.kind = "crash";
      request.reason = kRecoveredReason;
      request.report_path = txt.string();
      request.dump_path = dump.string();
      request.log_path = Logger::instance().current_log_path();
      request.details.emplace_back("recovered_orphan_dump", "true");
      fs::path pending;
      if (write_diagnostics_report_file(build_diagnostics_report(request), pending)) {
        ++count;
        Logger::log_category(LogCategory::diagnostics, LogLevel::info, "Diagnostics recovered orphan crash dump: ",
                             dump.string(), " -> ", pending.string());
      }
    } catch (const std::exception& e) {
      log_diagnostics_exception("recovered crash report write", e);
    } catch (...) {
      log_diagnostics_nonstandard_exception("recovered crash report write");
    }
  }
}

}  // namespace qor
