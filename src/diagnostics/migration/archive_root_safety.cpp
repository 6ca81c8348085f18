/*
 * Decides whether a folder may be taken for an unpacked program folder. The probe normalizes the
 * path, requires an existing directory, refuses top-level folders, protected roots and git trees,
 * and only then looks for a program file. Comparisons run on normalized paths, so links, dot
 * segments and trailing slashes do not hide a match. The environment and the file system are read
 * again on each call, so the answer holds only for that moment.
 */
#include "diagnostics/migration/archive_root_safety.h"

#include "core/text_encoding.h"
#include "platform/app_dirs.h"

#include <sys/stat.h>

#include <fstream>
#include <system_error>

namespace qor {
namespace {

namespace fs = std::filesystem;

constexpr int kGitSearchFolders = 16;  // the folder itself and 15 ancestors

// Normalizing keeps a trailing slash, and /opt/app/ and /opt/app would compare as different paths.
// The size test leaves a lone "/" intact.
fs::path without_trailing_separator(fs::path path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

bool exists_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The value of one "XDG_<NAME>_DIR" line of the user-dirs file: "$HOME/..."
// or an absolute path; empty when the file or the line is not there.
fs::path xdg_user_dir(const fs::path& config_home, const fs::path& home, const std::string& key) {
  std::ifstream in(config_home / "user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    // The "=" is part of the match, so a longer key with the same beginning is not taken. The
    // first matching line decides.
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // With home /home/u, the value $HOME/Load becomes /home/u/Load: the 5 characters of $HOME are
    // cut and the rest is appended.
    if (value.rfind("$HOME", 0) == 0) return home.empty() ? fs::path() : fs::path(home.string() + value.substr(5));
    if (!value.empty() && value.front() == '/') return fs::path(value);
    // A relative value is treated like an absent line, so the caller falls back to its default
    // folder.
    return {};
  }
  return {};
}

// $NAME, else the home folder joined with the default; empty without either.
fs::path xdg_base_dir(const char* name, const fs::path& home, const char* fallback) {
  const std::string value = get_environment_utf8(name);
  if (!value.empty()) return fs::path(value);
  return home.empty() ? fs::path() : home / fallback;
}

}  // namespace

const std::vector<std::string>& archive_program_marker_names() {
  static const std::vector<std::string> names = {
      "zelvo_archive_migration_required.json",
      "qor_rip_gui", "qor_rip", "qor_updater", "zelvo_gui", "zelvo",
      "qor_rip_gui.exe", "qor_rip.exe", "qor_updater.exe", "zelvo_gui.exe", "zelvo.exe",
  };
  return names;
}

std::vector<fs::path> protected_roots() {
  std::vector<fs::path> roots;
  const std::string home_text = get_environment_utf8("HOME");
  const fs::path home = home_text.empty() ? fs::path() : fs::path(home_text);
  const fs::path config_home = xdg_base_dir("XDG_CONFIG_HOME", home, ".config");
  // Empty paths are dropped. With HOME unset, the home, download and desktop folders are left out,
  // and the XDG base folders appear only when their variables are set.
  auto add = [&](const fs::path& p) {
    if (!p.empty()) roots.push_back(p);
  };
  add(home);
  if (!home.empty()) {
    const fs::path downloads = xdg_user_dir(config_home, home, "XDG_DOWNLOAD_DIR");
    const fs::path desktop = xdg_user_dir(config_home, home, "XDG_DESKTOP_DIR");
    add(downloads.empty() ? home / "Downloads" : downloads);
    add(desktop.empty() ? home / "Desktop" : desktop);
  }
  add(config_home);
  add(xdg_base_dir("XDG_DATA_HOME", home, ".local/share"));
  add(xdg_base_dir("XDG_CACHE_HOME", home, ".cache"));
  for (const char* system : {"/usr", "/usr/local", "/opt", "/etc", "/var", "/srv"}) add(fs::path(system));
  const AppDirResult program = program_dir();
  if (program.ok && !program.path.empty()) add(fs::path(program.path));
  return roots;
}

fs::path normalize_path_for_compare(const fs::path& path) {
  if (path.empty()) return {};
  std::error_code ec;
  // Made absolute first, because weakly_canonical can leave a relative path relative when its
  // first element does not exist. On an error each step falls back to the path before it.
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  if (ec) canonical = absolute;
  return without_trailing_separator(canonical.lexically_normal());
}

bool paths_equal_normalized(const fs::path& a, const fs::path& b) {
  // Two empty paths are not equal either, so an exclusion left empty by the caller excludes
  // nothing.
  if (a.empty() || b.empty()) return false;
  return normalize_path_for_compare(a) == normalize_path_for_compare(b);
}

bool is_root_or_top_level_folder(const fs::path& path) {
  const fs::path p = normalize_path_for_compare(path);
  if (p.empty() || p == p.root_path()) return true;
  const fs::path parent = p.parent_path();
  // /data is refused because its parent is "/", while /data/app goes on to the device test.
  if (parent.empty() || parent == p || parent == p.root_path()) return true;
  // A mounted file system's own top folder is as much a root as "/".
  struct stat self {};
  struct stat above {};
  // A differing device number marks a mount point, such as a drive mounted at /media/u/disk. If
  // either stat fails, this test refuses nothing.
  if (::stat(p.c_str(), &self) == 0 && ::stat(parent.c_str(), &above) == 0 && self.st_dev != above.st_dev) {
    return true;
  }
  return false;
}

bool is_protected_user_or_system_root(const fs::path& path, const fs::path& excluded_first,
                                      const fs::path& excluded_second) {
  const fs::path p = normalize_path_for_compare(path);
  if (p.empty() || paths_equal_normalized(p, excluded_first) || paths_equal_normalized(p, excluded_second)) {
    return true;
  }
  for (const fs::path& root : protected_roots()) {
    // Equality, not containment: /opt is refused, but /opt/tool passes unless it is on the list
    // itself.
    if (p == normalize_path_for_compare(root)) return true;
  }
  return false;
}

bool is_inside_git_tree(const fs::path& path) {
  fs::path p = normalize_path_for_compare(path);
  // For /a/b the search looks in /a/b, /a and "/", then stops because the root is its own parent.
  // Deeper paths end at the folder limit.
  for (int i = 0; i < kGitSearchFolders && !p.empty(); ++i) {
    if (exists_following_links(p / ".git")) return true;
    const fs::path parent = p.parent_path();
    if (parent.empty() || parent == p) return false;
    p = parent;
  }
  return false;
}

bool has_archive_program_marker(const fs::path& folder) {
  // Only a file counts: a user's folder that merely holds a subfolder named
  // like the program is no program folder.
  for (const std::string& name : archive_program_marker_names()) {
    struct stat st {};
    if (::stat((folder / name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  }
  return false;
}

bool probe_archive_install_folder(const fs::path& path, const fs::path& excluded_first,
                                  const fs::path& excluded_second) {
  const fs::path p = normalize_path_for_compare(path);
  if (p.empty()) return false;
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // The refusals come before the marker test, so a home or download folder into which the program
  // was unpacked directly is turned down although it holds a program file.
  if (is_root_or_top_level_folder(p)) return false;
  if (is_protected_user_or_system_root(p, excluded_first, excluded_second)) return false;
  if (is_inside_git_tree(p)) return false;
  return has_archive_program_marker(p);
}

}  // namespace qor
