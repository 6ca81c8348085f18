#include "platform/app_dirs.h"

#include "core/format_text.h"
#include "core/text_encoding.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qor {
namespace {

namespace fs = std::filesystem;

// The code a failed shell folder lookup reports (E_FAIL).
constexpr std::uint32_t kFolderLookupFailed = 0x80004005u;

void append_error(std::string& error, const std::string& text) {
  if (!error.empty()) error += "; ";
  error += text;
}

std::string joined(const std::string& folder, const std::string& name) {
  return (fs::path(folder) / name).string();
}

// The last-resort folder lies in a shared temporary folder, so another user
// could have put a folder (or a link) there first: it is only used when it is
// a real directory of ours, created private.
bool check_private_fallback(const std::string& dir, std::string& error) {
  // Opened without following a link, so the mode change reaches only the
  // folder that was checked.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st{};
  const bool ours = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  if (ours) ::fchmod(fd, 0700);
  if (fd >= 0) ::close(fd);
  if (ours) return true;
  append_error(error, "directory '" + dir + "' is not a private directory of this user");
  return false;
}

}  // namespace

// $XDG_CONFIG_HOME only when it is absolute (the XDG rule: relative values are
// ignored), else $HOME/.config.
std::string roaming_app_data_dir() {
  const std::string xdg = get_environment_utf8("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  const std::string home = get_environment_utf8("HOME");
  if (!home.empty()) return joined(home, ".config");
  return {};
}

std::string hresult_text(std::uint32_t code) { return format_hex_uppercase(code); }

bool ensure_directory(const std::string& path, std::string* error) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return true;
  ec.clear();
  fs::create_directories(path, ec);
  if (!ec) return true;
  // A folder made by another thread in between is fine.
  std::error_code again;
  if (fs::is_directory(path, again)) return true;
  if (error) *error = "cannot create directory '" + path + "': " + ec.message();
  return false;
}

AppDirResult make_app_dir_result(const std::string& directory, bool used_fallback,
                                 std::string earlier_error) {
  AppDirResult r;
  r.used_fallback = used_fallback;
  r.error = std::move(earlier_error);
  std::string create_error;
  r.ok = ensure_directory(directory, &create_error);
  r.path = directory;
  if (!r.ok) append_error(r.error, create_error);
  return r;
}

bool ensure_private_directory(const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  const fs::path dir(path);
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 077) == 0 || ::chmod(path.c_str(), 0700) == 0;
}

std::string temp_root_dir(const std::string& app_dir_name) {
  std::string tmp = get_environment_utf8("TMPDIR");
  if (tmp.empty()) tmp = "/tmp";
  while (!tmp.empty() && (tmp.back() == '/' || tmp.back() == '\\')) tmp.pop_back();
  if (tmp.empty()) return joined(".", app_dir_name);
  return joined(tmp, app_dir_name);
}

std::string create_private_temp_dir(const std::string& prefix) {
  std::string pattern = temp_root_dir(prefix + "XXXXXX");
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

namespace {

// Where the configuration folder of `app_dir_name` (not empty) lies, before
// anything is created: the override, the application data, else the shared
// temporary folder.
AppDirResult locate_config_dir(const std::string& app_dir_name) {
  AppDirResult r;
  const std::string override_home = get_environment_utf8("ZELVO_CONFIG_HOME");
  const std::string app_data = override_home.empty() ? roaming_app_data_dir() : std::string();
  if (!override_home.empty()) {
    r.path = joined(override_home, app_dir_name);
  } else if (!app_data.empty()) {
    r.path = joined(app_data, app_dir_name);
  } else {
    r.path = temp_root_dir(app_dir_name);
    r.used_fallback = true;
    r.error = hresult_text(kFolderLookupFailed);
  }
  return r;
}

}  // namespace

AppDirResult app_config_dir(const std::string& app_dir_name) {
  if (app_dir_name.empty()) {
    AppDirResult r;
    r.error = "app_dir_name is empty";
    return r;
  }
  const AppDirResult where = locate_config_dir(app_dir_name);
  AppDirResult r = make_app_dir_result(where.path, where.used_fallback, where.error);
  if (r.ok && r.used_fallback) r.ok = check_private_fallback(r.path, r.error);
  return r;
}

AppDirResult app_cache_dir(const std::string& app_dir_name) {
  if (app_dir_name.empty()) {
    AppDirResult r;
    r.error = "app_dir_name is empty";
    return r;
  }
  const std::string override_home = get_environment_utf8("ZELVO_CACHE_HOME");
  if (!override_home.empty()) return make_app_dir_result(joined(override_home, app_dir_name), false, {});
  return app_config_dir(app_dir_name);
}

AppDirResult app_config_file_path(const std::string& app_dir_name, const std::string& file_name) {
  AppDirResult r = app_config_dir(app_dir_name);
  if (file_name.empty()) {
    r.ok = false;
    append_error(r.error, "filename is empty");
    return r;
  }
  r.path = r.path.empty() ? file_name : joined(r.path, file_name);
  return r;
}

AppDirResult existing_app_config_file_path(const std::string& app_dir_name, const std::string& file_name) {
  if (app_dir_name.empty() || file_name.empty()) {
    AppDirResult r;
    r.error = app_dir_name.empty() ? "app_dir_name is empty" : "filename is empty";
    return r;
  }
  AppDirResult r = locate_config_dir(app_dir_name);
  const std::string folder = r.path;
  r.path = joined(folder, file_name);
  if (r.used_fallback) {
    // In the shared temporary folder only a real directory of this user is
    // ours to read from; it is looked at, never repaired.
    struct stat st{};
    r.ok = ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
  } else {
    std::error_code ec;
    r.ok = fs::is_directory(folder, ec);
  }
  return r;
}

AppDirResult program_dir() {
  AppDirResult r;
  std::vector<char> buf(32768);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) {
    r.error = "GetModuleFileNameW failed";
    return r;
  }
  r.path = fs::path(std::string(buf.data(), static_cast<std::size_t>(n))).parent_path().string();
  r.ok = !r.path.empty();
  return r;
}

}  // namespace qor
