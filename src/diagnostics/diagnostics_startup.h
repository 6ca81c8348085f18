#pragma once

// Diagnostics start-up: where log files and crash reports go, and the
// process-wide state every later crash, hang and report operation reads.
// Runs once, early, on the main thread of each program that reports crashes.

#include <functional>
#include <string>

namespace qor {

// The identity a program hands to the start-up.
struct DiagnosticsOptions {
  std::string display_name = "ZELVO";  // the "app_name=" line of crash reports
  std::string app_name = "zelvo";      // the log file stem and the crash file prefix
};

struct DiagnosticsState {
  bool install_dir_logging = false;  // the log folder is the program's own "logs"
  bool crash_dir_fallback = false;   // the per-user crash folder failed its probe
  std::string exe_path;              // empty when it cannot be read
  std::string install_dir;
  std::string log_dir;
  std::string log_path;   // the logger's file right after start-up; empty when it failed
  std::string crash_dir;  // empty until start-up: crash and hang reports do nothing
};

// Picks the folders, points the process-wide logger at the log folder,
// publishes the state and logs "Diagnostics initialized: ...". Never throws in
// ordinary operation. The per-user root is the roaming application-data folder
// joined with "ZELVO"; ZELVO_LOG_HOME, when set, is the log folder and skips
// the log folder's write probe. Then arms crash handling: an alternate signal
// stack on the calling thread, the prepared crash context and, once per
// process, the signal and terminate handlers.
DiagnosticsState init_diagnostics(const DiagnosticsOptions& options = {});

// A copy of the published state (empty before start-up).
DiagnosticsState diagnostics_state();
// The identity of the last start-up ("ZELVO" / "zelvo" before it).
DiagnosticsOptions diagnostics_identity();

struct DirectoryProbeResult {
  std::string path;
  bool probe_ok = false;
};

// The primary folder when a ".write_probe" file can be created in it (the file
// is removed again); else the fallback when it can be created (no probe); else
// whichever is not empty, primary first.
DirectoryProbeResult probe_directory_writable(const std::string& primary, const std::string& fallback);

// Creates the folder with its parents; true only when no error was reported
// and the path is a directory.
bool create_and_check_directory(const std::string& path);

// The running executable (of /proc/self/exe), or the path a test installed;
// empty when it cannot be read.
std::string module_file_path();

// One WARN line in category diagnostics, "Crash report <operation> failed:
// <detail>"; never throws.
void log_crash_report_failure(const std::string& operation, const std::string& detail);

// The local wall-clock time in whole seconds: "%Y%m%d_%H%M%S" (report file
// names) and "%Y-%m-%d %H:%M:%S" ("time_local=" lines and report members).
std::string local_timestamp_compact();
std::string local_time_text();

// Test seam: module_file_path answers `path` while the guard lives, so a test
// can place the program folder (writable or not) where it wants.
class ScopedDiagnosticsExecutablePath {
 public:
  explicit ScopedDiagnosticsExecutablePath(std::string path);
  ~ScopedDiagnosticsExecutablePath();
  ScopedDiagnosticsExecutablePath(const ScopedDiagnosticsExecutablePath&) = delete;
  ScopedDiagnosticsExecutablePath& operator=(const ScopedDiagnosticsExecutablePath&) = delete;

 private:
  std::function<std::string()> previous_;
};

}  // namespace qor
