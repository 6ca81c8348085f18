/*
 * Decides whether the running program is an installed copy, an archive copy or neither. The
 * executable's path comes from the kernel, the signals are gathered from the environment and the
 * file system around it, and an ordered list of rules turns them into a verdict, where the first
 * match wins. The rules look only at the gathered signals and at path text, so they can be run on
 * made-up signals without any files. A marker lookup that fails counts as an absent marker. The
 * folder checks near the end reuse the same marker helpers to decide where the programs may write.
 */
#include "platform/installation.h"

#include "core/ascii_text.h"
#include "core/text_encoding.h"
#include "platform/json_file_io.h"

#include <nlohmann/json.hpp>

#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include <unistd.h>

namespace qor {
namespace {

namespace fs = std::filesystem;

bool is_regular_file_named(const fs::path& folder, const char* name) {
  std::error_code ec;
  return fs::is_regular_file(folder / name, ec);
}

// Looks at the entry itself without following a final symbolic link, so a dangling link still
// counts as present. The kind does not matter: ".git" may be a folder or a plain file.
bool entry_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

bool is_known_program_name(const std::string& lower_name) {
  static constexpr std::array<std::string_view, 6> kNames = {
      "zelvo", "zelvo_gui", "zelvo_updater", "qor_rip", "qor_rip_gui", "qor_updater"};
  for (const auto name : kNames) {
    if (lower_name == name) return true;
  }
  return false;
}

bool is_legacy_program_name(const std::string& lower_name) {
  return lower_name == "qor_rip" || lower_name == "qor_rip_gui" || lower_name == "qor_updater";
}

// Works on the text alone, so symbolic links are not resolved: "/a/./b/../c" becomes "/a/c"
// whether or not these folders exist.
std::string normal_text(const std::string& path) {
  return fs::path(path).lexically_normal().string();
}

constexpr const char* kInstallMarkerName = "zelvo_installation.json";
constexpr const char* kPackageManagerInstaller = "dpkg";
// A marker is a few hundred bytes; anything larger is not ours.
constexpr std::uint64_t kInstallMarkerCap = 64 * 1024;

std::string marker_installed_by(const fs::path& folder) {
  nlohmann::json marker;
  std::string error;
  if (!read_json_file((folder / kInstallMarkerName).string(), kInstallMarkerCap, marker, &error)) return {};
  // A root that is not an object yields end(), so the test below covers a wrong root and a missing
  // key alike. Both give an empty string, as does a value that is not a string.
  const auto it = marker.is_object() ? marker.find("installed_by") : marker.end();
  return it != marker.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string comparable_path_text(std::string path) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Normalises before taking the parent, so "/a/b/../c/prog" gives "/a/c". The empty result for a
// relative path switches off the directory rules in classify_installation.
std::string comparable_parent_dir(const std::string& path) {
  if (path.empty() || path.front() != '/') return {};
  return comparable_path_text(fs::path(path).lexically_normal().parent_path().string());
}

std::string lowercase_file_name(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return to_lower_ascii(slash == std::string::npos ? path : path.substr(slash + 1));
}

const char* install_kind_name(InstallKind kind) {
  switch (kind) {
    case InstallKind::installer: return "installer";
    case InstallKind::archive: return "archive";
    default: return "unknown";
  }
}

bool is_archive_install(InstallKind kind) { return kind == InstallKind::archive; }

std::string current_executable_path_utf8() {
  std::vector<char> buf(32768);
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink cuts a long target silently and adds no terminating null. A result that fills the
  // buffer may be cut, so it is dropped, and the string is built from the returned length.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return {};
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::string read_local_app_data_utf8() {
  const std::string xdg = get_environment_utf8("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored, as if it were unset, and the folder is then derived from
  // HOME.
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  const std::string home = get_environment_utf8("HOME");
  if (home.empty()) return {};
  return (fs::path(home) / ".local" / "share").string();
}

std::string find_developer_tree_root(const std::string& folder) {
  if (folder.empty()) return {};
  std::error_code ec;
  // Resolves symbolic links first, so the walk climbs the real folders. Parts at the end that do
  // not exist are tolerated.
  fs::path dir = fs::weakly_canonical(fs::path(folder), ec);
  if (ec || dir.empty()) return {};
  for (;;) {
    if (entry_exists(dir / ".git") && entry_exists(dir / "CMakeLists.txt")) return dir.string();
    const fs::path parent = dir.parent_path();
    // The root is its own parent, which ends the walk there.
    if (parent.empty() || parent == dir) return {};
    dir = parent;
  }
}

InstallationSignals read_installation_markers(const std::string& executable_path) {
  InstallationSignals s;
  s.executable_path = executable_path;
  s.local_app_data = read_local_app_data_utf8();
  const fs::path folder = fs::path(executable_path).parent_path();
  s.developer_tree_root = find_developer_tree_root(folder.string());
  // With an empty folder the marker names would be relative and be looked up in the working
  // directory, so the flags stay false instead.
  if (!folder.empty()) {
    s.has_install_marker = is_regular_file_named(folder, kInstallMarkerName);
    if (s.has_install_marker) s.installed_by = marker_installed_by(folder);
    s.has_uninstaller = is_regular_file_named(folder, "unins000");
    s.has_archive_migration_marker =
        is_regular_file_named(folder, "zelvo_archive_migration_required.json");
  }
  return s;
}

// The order of the rules carries meaning: installer evidence beats the archive marker, which beats
// the developer tree, and the program name decides last. A build at "/home/u/src/build/zelvo" with
// the tree root "/home/u/src" is therefore unknown, not an archive, despite its name.
InstallationInfo classify_installation(const InstallationSignals& signals) {
  InstallationInfo info;
  info.executable_dir = comparable_parent_dir(signals.executable_path);
  const std::string name = lowercase_file_name(signals.executable_path);
  const std::string installer_key =
      signals.local_app_data.empty()
          ? std::string()
          : comparable_path_text(
                normal_text((fs::path(signals.local_app_data) / "Programs" / "ZELVO").string()));
  const std::string developer_key =
      signals.developer_tree_root.empty()
          ? std::string()
          : comparable_path_text(normal_text(signals.developer_tree_root));

  // Returns a copy of `info`, so executable_dir and package_managed must be set before the first
  // call. Only an archive verdict changes the two permission fields from their defaults.
  auto decide = [&](InstallKind kind, const char* reason) {
    info.kind = kind;
    info.reason = reason;
    if (kind == InstallKind::archive) {
      info.migration_required = true;
      info.productive_use_allowed = false;
    }
    return info;
  };
  const std::string& dir = info.executable_dir;
  info.package_managed = signals.has_install_marker && signals.installed_by == kPackageManagerInstaller;
  if (signals.has_install_marker) return decide(InstallKind::installer, "install marker present");
  if (signals.has_uninstaller) return decide(InstallKind::installer, "installer uninstaller present");
  // Both sides can be empty, for a relative path and an unknown data folder, and two empty strings
  // must not count as a match.
  if (!dir.empty() && !installer_key.empty() && dir == installer_key) {
    return decide(InstallKind::installer, "standard per-user installer directory");
  }
  if (signals.has_archive_migration_marker) {
    return decide(InstallKind::archive, "archive migration marker present");
  }
  // The character after the prefix must be a slash: with the key "/src/zel", "/src/zel/build"
  // matches but "/src/zelvo" does not, as its index 8 holds 'v'. The key "/" already ends in the
  // separator, so it is exempt.
  if (!developer_key.empty() && !dir.empty() &&
      (dir == developer_key ||
       (dir.size() > developer_key.size() && dir.compare(0, developer_key.size(), developer_key) == 0 &&
        (developer_key == "/" || dir[developer_key.size()] == '/')))) {
    return decide(InstallKind::unknown, "developer tree or local build output");
  }
  // The legacy names are also in the known list, so this test must come first to give its own
  // reason. The kind is the same either way.
  if (is_legacy_program_name(name)) return decide(InstallKind::archive, "legacy archive executable name");
  if (is_known_program_name(name)) {
    return decide(InstallKind::archive, "product executable outside installer directory");
  }
  return decide(InstallKind::unknown, "path does not match installer or archive signals");
}

bool is_system_program_folder(const std::string& folder) {
  if (folder.empty() || folder.front() != '/') return false;
  // Normalising first means "/usr/../home/x" is judged as "/home/x". The slash test below keeps
  // "/usrlocal" from passing as "/usr".
  const std::string dir = comparable_path_text(normal_text(folder));
  for (const char* prefix : {"/usr", "/opt"}) {
    const std::string p = prefix;
    if (dir == p || (dir.size() > p.size() && dir.compare(0, p.size(), p) == 0 && dir[p.size()] == '/')) return true;
  }
  return false;
}

bool writes_beside_programs_allowed(const std::string& folder) {
  if (folder.empty() || is_system_program_folder(folder)) return false;
  // Only a marker naming the package manager forbids writing; a folder with no marker, or with one
  // from another installer, allows it.
  return !(is_regular_file_named(folder, kInstallMarkerName) &&
           marker_installed_by(folder) == kPackageManagerInstaller);
}

// If the executable's path cannot be read, the empty path matches no rule and the result is
// unknown, with productive use still allowed.
InstallationInfo detect_installation() {
  return classify_installation(read_installation_markers(current_executable_path_utf8()));
}

std::string installer_migration_notice_text() {
  return "ZELVO now uses the standard installer.\n"
         "\n"
         "To continue receiving updates and use this version, you need to migrate to the "
         "installed version.\n"
         "\n"
         "Your settings will be migrated to the installed version.\n"
         "Your old folder will not be deleted automatically.\n"
         "After migration, use the application menu/desktop shortcut.";
}

}  // namespace qor
