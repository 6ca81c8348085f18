#include "diagnostics/diagnostics_startup.h"

#include "core/logger.h"
#include "core/signal_stack.h"
#include "core/text_encoding.h"
#include "diagnostics/crash_report.h"
#include "diagnostics/diagnostics_queue.h"
#include "platform/app_dirs.h"
#include "platform/installation.h"

#include <ctime>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>

namespace qor {
namespace {

namespace fs = std::filesystem;

// The diagnostics state mutex guards the published state and the identity;
// readers copy them whole, so no file or network work runs under it.
std::mutex& state_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
DiagnosticsState& published_state() {
  static auto* s = new DiagnosticsState;
  return *s;
}
DiagnosticsOptions& published_identity() {
  static auto* o = new DiagnosticsOptions;
  return *o;
}

std::mutex& executable_seam_mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::function<std::string()>& executable_path_seam() {
  static auto* f = new std::function<std::string()>;
  return *f;
}

// "<folder>/<name>", or the bare name for an empty folder (the relative
// candidates of a start-up that found no folder).
std::string folder_child(const std::string& folder, const char* name) {
  if (folder.empty()) return name;
  return (fs::path(folder) / name).string();
}

}  // namespace

bool create_and_check_directory(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return false;
  return fs::is_directory(path, ec);
}

DirectoryProbeResult probe_directory_writable(const std::string& primary, const std::string& fallback) {
  DirectoryProbeResult result;
  if (!primary.empty() && create_and_check_directory(primary)) {
    const fs::path probe = fs::path(primary) / ".write_probe";
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    // Only the opening decides; a failed close or delete does not matter.
    if (out.is_open()) {
      out << "ok";
      out.close();
      std::error_code ec;
      fs::remove(probe, ec);
      result.path = primary;
      result.probe_ok = true;
      return result;
    }
  }
  if (!fallback.empty() && create_and_check_directory(fallback)) {
    result.path = fallback;
  } else {
    result.path = primary.empty() ? fallback : primary;
  }
  return result;
}

std::string module_file_path() {
  {
    std::lock_guard lock(executable_seam_mutex());
    if (executable_path_seam()) return executable_path_seam()();
  }
  return current_executable_path_utf8();
}

void log_crash_report_failure(const std::string& operation, const std::string& detail) {
  try {
    Logger::log_category(LogCategory::diagnostics, LogLevel::warn, "Crash report ", operation, " failed: ", detail);
  } catch (...) {
  }
}

std::string local_timestamp_compact() { return format_local_time(std::time(nullptr), "%Y%m%d_%H%M%S"); }
std::string local_time_text() { return format_local_time(std::time(nullptr), "%Y-%m-%d %H:%M:%S"); }

DiagnosticsState init_diagnostics(const DiagnosticsOptions& options) {
  DiagnosticsState result;
  try {
    {
      std::lock_guard lock(state_mutex());
      published_identity() = options;
    }
    result.exe_path = module_file_path();
    result.install_dir = result.exe_path.empty() ? std::string() : fs::path(result.exe_path).parent_path().string();

    // The per-user root is the configuration root of every other file of the
    // program: ZELVO_CONFIG_HOME when set, else the roaming folder.
    std::string app_data = get_environment_utf8("ZELVO_CONFIG_HOME");
    if (app_data.empty()) app_data = roaming_app_data_dir();
    const std::string user_root = app_data.empty() ? std::string() : (fs::path(app_data) / "ZELVO").string();

    // The program's own folder comes first for logs, the per-user folder for
    // crash files. ZELVO_LOG_HOME names the log folder outright.
    const std::string log_home = get_environment_utf8("ZELVO_LOG_HOME");
    // A copy under a system prefix or installed by the package manager keeps
    // its folder as installed, even when it could write there (root): its
    // logs and crash files go per user only.
    const bool own_folder = result.install_dir.empty() || writes_beside_programs_allowed(result.install_dir);
    if (!log_home.empty()) {
      result.log_dir = log_home;
      result.install_dir_logging = false;
    } else {
      const std::string own_logs = own_folder ? folder_child(result.install_dir, "logs") : std::string();
      const DirectoryProbeResult logs = probe_directory_writable(own_logs, folder_child(user_root, "logs"));
      result.log_dir = logs.path;
      result.install_dir_logging = logs.probe_ok;
    }
    const std::string own_crashes = own_folder ? folder_child(result.install_dir, "crashes") : std::string();
    const DirectoryProbeResult crashes = probe_directory_writable(folder_child(user_root, "crashes"), own_crashes);
    result.crash_dir = crashes.path;
    result.crash_dir_fallback = !crashes.probe_ok;

    const std::string stem = options.app_name.empty() ? std::string("zelvo") : options.app_name;
    Logger& logger = Logger::instance();
    if (logger.open_log_directory(result.log_dir, stem)) result.log_path = logger.current_log_path();
    logger.configure_from_environment();

    {
      std::lock_guard lock(state_mutex());
      published_state() = result;
    }
    // Crash handling is armed from here to process exit.
    ensure_alternate_signal_stack();
    prepare_crash_report_context();
    install_crash_handlers();
    Logger::info("Diagnostics initialized: log='", result.log_path, "', crash_dir='", result.crash_dir,
                 "', install_dir_logging=", result.install_dir_logging ? "true" : "false");
  } catch (const std::exception& e) {
    // Start-up never stops the program; what was settled so far stays.
    log_diagnostics_exception("start-up", e);
  } catch (...) {
    log_diagnostics_nonstandard_exception("start-up");
  }
  return result;
}

DiagnosticsState diagnostics_state() {
  std::lock_guard lock(state_mutex());
  return published_state();
}

DiagnosticsOptions diagnostics_identity() {
  std::lock_guard lock(state_mutex());
  return published_identity();
}

ScopedDiagnosticsExecutablePath::ScopedDiagnosticsExecutablePath(std::string path) {
  std::lock_guard lock(executable_seam_mutex());
  previous_ = executable_path_seam();
  executable_path_seam() = [path = std::move(path)] { return path; };
}

ScopedDiagnosticsExecutablePath::~ScopedDiagnosticsExecutablePath() {
  std::lock_guard lock(executable_seam_mutex());
  executable_path_seam() = previous_;
}

}  // namespace qor
