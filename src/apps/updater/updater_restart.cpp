#include "apps/updater/internal/updater_restart.h"

#include "core/ascii_text.h"
#include "platform/process_runner.h"

#include <filesystem>
#include <vector>

#include <sys/stat.h>

namespace qor::updater {

namespace fs = std::filesystem;

bool is_plain_regular_file(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string resolve_restart_executable(const std::string& restart_exe, const std::string& target_dir) {
  const auto slash = restart_exe.find_last_of("\\/");
  std::string name = to_lower_ascii(slash == std::string::npos ? restart_exe : restart_exe.substr(slash + 1));
  const char* replacement = name == "qor_rip_gui" ? "zelvo_gui" : name == "qor_rip" ? "zelvo" : nullptr;
  if (replacement != nullptr) {
    const std::string candidate = (fs::path(target_dir) / replacement).string();
    if (is_plain_regular_file(candidate)) return candidate;
  }
  return restart_exe;
}

std::string restart_command_line(const std::string& executable, const std::string& argument_text) {
  std::string line = quote_argument(executable);
  if (!argument_text.empty()) line += " " + argument_text;
  return line;
}

bool restart_application(const std::string& executable, const std::string& argument_text, std::string& error) {
  if (executable.empty()) {
    error = "Invalid executable path.";
    return false;
  }
  // The program outlives the updater in a session of its own, with only the
  // standard descriptors; when the updater ends first, init reaps it. A bare
  // name is a file in the current folder, as for posix_spawn, never a PATH
  // lookup.
  ProcessRunRequest request;
  request.executable = executable.find('/') == std::string::npos ? "./" + executable : executable;
  if (!argument_text.empty()) request.arguments.push_back(argument_text);
  if (!start_detached_process(request).ok) {
    error = "Cannot restart application after update.";
    return false;
  }
  return true;
}

}  // namespace qor::updater
