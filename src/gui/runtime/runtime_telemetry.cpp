/*
 * Appends timestamped lines to one shared log file and works out anew on each call where that file
 * lies. The runtime's entry point only fixes the source name and hands over to the general one,
 * which finds the path, creates the folder, builds the whole line in memory and writes it. No path
 * or descriptor is kept between calls, so there is no state to lock or to close at exit.
 */
#include "gui/runtime/runtime_telemetry.h"

#include "platform/app_dirs.h"
#include "settings/rip_settings.h"
#include "settings/rip_settings_file.h"

#include <chrono>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace qor::gui::runtime {
namespace {

constexpr const char* kFileName = "runtime_perf_telemetry.log";

}  // namespace

std::filesystem::path runtime_perf_telemetry_log_path() {
  try {
    const AppDirResult config = app_config_file_path(product_display_name(), kFileName);
    if (!config.path.empty()) return config.path;
  } catch (...) {
    // Falls back to the settings folder below.
  }
  // Reached both when the first lookup threw and when it returned an empty path, so either case
  // still gets a file name.
  try {
    return std::filesystem::path(rip_settings_path()).parent_path() / kFileName;
  } catch (...) {
    return {};
  }
}

void append_runtime_trace_line(std::string_view text) { append_trace_line_from("runtime", text); }

void append_trace_line_from(std::string_view source, std::string_view text) {
  try {
    const std::filesystem::path path = runtime_perf_telemetry_log_path();
    if (path.empty()) return;
    std::error_code ec;
    // The error code overload does not throw; a folder that cannot be created shows up as a failed
    // open below.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);

    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::string line = "ts_ms=" + std::to_string(ms) + " source=";
    line.append(source);
    line += ' ';
    const std::size_t text_start = line.size();
    line.append(text);
    for (std::size_t i = text_start; i < line.size(); ++i) {
      if (line[i] == '\n' || line[i] == '\r') line[i] = ' ';
    }
    line += '\n';

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
  } catch (...) {
    // Telemetry never disturbs the operation it measures.
  }
}

}  // namespace qor::gui::runtime
