/*
 * Checks a request to start the updater and turns it into arguments. validate goes from missing
 * values through paths, URLs and the hash to the required file names, and stops at the first
 * failure, whose message reaches the caller through the optional error pointer. The path checks
 * query the file system, so their answer holds for that moment only. Both the argument list and
 * the display command line come from updater_options, which keeps their content and order equal.
 */
#include "update/updater_launch.h"

#include "core/ascii_text.h"
#include "platform/process_runner.h"
#include "update/manifest_fields.h"
#include "update/net/service_origins.h"
#include "update/update_helpers.h"

#include <set>
#include <system_error>
#include <utility>

namespace qor::update {
namespace fs = std::filesystem;

namespace {

// Inclusive: 64 names pass, 65 are refused.
constexpr std::size_t kMaxRequiredFiles = 64;

// Returns false in every case, so a check can report and leave in one statement. A null error just
// drops the message.
bool launch_failed(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
  return false;
}

bool is_absolute_text(const std::string& path) { return !path.empty() && path.front() == '/'; }

// Nothing but separators: "/", "//", ...
bool is_filesystem_root(const std::string& path) {
  return !path.empty() && path.find_first_not_of('/') == std::string::npos;
}

bool validate_download_url(const std::string& url, const char* fixed_text, const net::UpdateTrust& trust,
                           std::string* error) {
  const ParsedUpdateUrl parsed = parse_update_url(url);
  // The caller's fixed text is used only when the parser fails without giving a reason.
  if (!parsed.ok) return launch_failed(error, parsed.error.empty() ? fixed_text : parsed.error);
  std::string message;
  // Parsing alone is not enough: the URL must also pass against the download hosts allowed for
  // this trust setting.
  if (!net::validate_update_download_url(url, net::allowed_update_download_hosts(trust), &message, trust)) {
    return launch_failed(error, message);
  }
  return true;
}

// The options in the order both programs agree on.
std::vector<std::pair<std::string, std::string>> updater_options(const UpdaterLaunchRequest& request) {
  // Optional values are left out when empty instead of being sent as "--name=". Keep the order
  // when adding an option, since both builders below take it from here.
  std::vector<std::pair<std::string, std::string>> options;
  options.emplace_back("pid", std::to_string(request.pid));
  options.emplace_back("download-url", request.download_url);
  if (!request.fallback_download_url.empty()) {
    options.emplace_back("fallback-download-url", request.fallback_download_url);
  }
  options.emplace_back("sha256", request.sha256);
  options.emplace_back("target-dir", request.target_dir);
  options.emplace_back("restart-exe", request.restart_exe);
  if (!request.restart_args.empty()) options.emplace_back("restart-args", request.restart_args);
  // The option repeats once per file, so the names need no separator of their own.
  for (const std::string& name : request.required_payload_files) {
    options.emplace_back("required-payload-file", name);
  }
  if (request.require_signed_payload_binaries) options.emplace_back("require-signed-payload-binaries", "1");
  return options;
}

}  // namespace

bool is_restart_program_name(const std::string& path) {
  const fs::path p(path);
  for (const char16_t* name : {u"zelvo_gui", u"zelvo", u"qor_rip_gui", u"qor_rip"}) {
    if (file_name_equals_ignore_case(p, name)) return true;
  }
  return false;
}

bool UpdaterLaunchRequest::validate(std::string* error, const net::UpdateTrust& trust) const {
  if (download_url.empty() || sha256.empty() || target_dir.empty() || restart_exe.empty()) {
    return launch_failed(error, "Update payload is incomplete.");
  }
  // After a successful validation restart_args is empty, so the option list of a validated request
  // has no "restart-args".
  if (!restart_args.empty()) return launch_failed(error, "Updater restart arguments are not supported.");
  if (!validate_paths(error)) return false;
  if (!validate_download_url(download_url, "Invalid primary download URL.", trust, error)) return false;
  // An empty fallback is fine, but one that is given must pass the same checks as the primary URL.
  if (!fallback_download_url.empty() &&
      !validate_download_url(fallback_download_url, "Invalid fallback download URL.", trust, error)) {
    return false;
  }
  // Trimming serves the test only. A hash with a trailing newline passes and stays in the request
  // as it was, so whoever compares it has to trim it again.
  if (!is_sha256_hex(trim_ascii_whitespace(sha256))) {
    return launch_failed(error, "Update SHA-256 must be a 64-character hex string.");
  }
  // The empty test is needed here because the called function refuses an empty list, while a
  // request without required files is valid.
  if (!required_payload_files.empty() && !validate_required_payload_files(required_payload_files, error)) {
    return false;
  }
  return true;
}

// Checks in order the conversion from UTF-8, the form of the texts, the normalised paths on disk,
// and last how the two relate. An empty path from a helper means failure, and the helper was given
// the error pointer for its message.
bool UpdaterLaunchRequest::validate_paths(std::string* error) const {
  const fs::path target = path_from_utf8(target_dir, "Update target directory", error);
  if (target.empty()) return false;
  const fs::path restart = path_from_utf8(restart_exe, "Restart executable", error);
  if (restart.empty()) return false;
  if (!is_absolute_text(target_dir)) return launch_failed(error, "Update target directory must be an absolute path.");
  if (!is_absolute_text(restart_exe)) return launch_failed(error, "Restart executable path must be absolute.");
  if (is_filesystem_root(target_dir)) return launch_failed(error, "Update target directory cannot be a filesystem root.");
  if (!is_restart_program_name(restart_exe)) {
    return launch_failed(error, "Restart executable must be zelvo_gui, zelvo, qor_rip_gui, or qor_rip.");
  }
  const fs::path normal_target = normalize_update_path(target, "Update target directory", error);
  if (normal_target.empty()) return false;
  const fs::path normal_restart = normalize_update_path(restart, "Restart executable", error);
  if (normal_restart.empty()) return false;
  // With an error code the queries below return false instead of throwing, so a folder that cannot
  // be examined is refused like a missing one.
  std::error_code ec;
  if (!fs::is_directory(normal_target, ec)) {
    return launch_failed(error, "Update target directory must exist and be a directory.");
  }
  if (!fs::is_regular_file(normal_restart, ec)) {
    return launch_failed(error, "Restart executable must exist and be a regular file.");
  }
  // The parent is normalised like the target, because the comparison below looks at path elements
  // and not at the disk. With the target "/opt/app", "/opt/app/zelvo" has a matching parent, while
  // "/opt/app/bin/zelvo" does not.
  const fs::path parent = normalize_update_path(normal_restart.parent_path(), "Restart executable parent", error);
  if (parent.empty()) return false;
  if (parent != normal_target) {
    return launch_failed(error, "Restart executable must be directly inside the update target directory.");
  }
  return true;
}

bool validate_required_payload_files(const std::vector<std::string>& names, std::string* error) {
  if (names.empty() || names.size() > kMaxRequiredFiles) {
    return launch_failed(error, "Update package required file contract is empty or too large.");
  }
  std::set<std::string> seen;
  for (const std::string& name : names) {
    if (!is_safe_required_file_name(name)) {
      return launch_failed(error, "Update package required file name is unsafe: " + name);
    }
    // insert reports false for a name already in the set. Lower-casing first makes "App.bin" and
    // "app.bin" duplicates.
    if (!seen.insert(to_lower_ascii(name)).second) {
      return launch_failed(error, "Update package required file name is duplicated: " + name);
    }
  }
  return true;
}

std::vector<std::string> build_updater_arguments(const UpdaterLaunchRequest& request) {
  std::vector<std::string> arguments;
  // Each option is one element, such as "--pid=42", and its value stays unquoted: a space in a
  // path does not split an element.
  for (const auto& [name, value] : updater_options(request)) arguments.push_back("--" + name + "=" + value);
  return arguments;
}

std::u16string quote_command_line_argument(const std::u16string& argument) {
  // The quoting works on UTF-8, hence the conversion there and back.
  return utf8_to_wide(quote_argument(wide_to_utf8(argument)));
}

// Adds its own leading space and quotes the value alone, leaving "--name=" bare, so the command
// line must already hold the program path.
void append_updater_option(std::u16string& command_line, const std::u16string& name, const std::string& value) {
  command_line += u" --";
  command_line += name;
  command_line += u'=';
  command_line += quote_command_line_argument(utf8_to_wide(value));
}

std::u16string build_updater_command_line(const std::string& updater_path, const UpdaterLaunchRequest& request) {
  std::u16string line = quote_command_line_argument(utf8_to_wide(updater_path));
  for (const auto& [name, value] : updater_options(request)) append_updater_option(line, utf8_to_wide(name), value);
  return line;
}

}  // namespace qor::update
