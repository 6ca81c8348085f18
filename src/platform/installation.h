#pragma once

// Which form the running program is: installed by the installer, or an
// unpacked archive copy that must migrate before productive use. Decided from
// where the executable lies and from marker files beside it.
//
// On Linux the per-user "local app data" folder is $XDG_DATA_HOME (else
// ~/.local/share), the standard install folder is <that>/Programs/ZELVO, and
// executables carry no ".exe".

#include <string>

namespace qor {

enum class InstallKind : int { installer = 0, archive = 1, unknown = 2 };

struct InstallationSignals {
  std::string executable_path;
  std::string local_app_data;
  std::string developer_tree_root;
  bool has_install_marker = false;            // "zelvo_installation.json"
  bool has_uninstaller = false;               // "unins000"
  bool has_archive_migration_marker = false;  // "zelvo_archive_migration_required.json"
  // The marker's "installed_by": "dpkg" in the Debian package, "cmake --install"
  // in a copy installed from a build; empty without a readable marker.
  std::string installed_by;
};

struct InstallationInfo {
  InstallKind kind = InstallKind::unknown;
  std::string executable_dir;  // comparable form; empty when the path is not absolute
  std::string reason;
  bool migration_required = false;
  bool productive_use_allowed = true;
  // The package manager owns the files beside the programs: it alone
  // replaces them (no self-update) and removes them.
  bool package_managed = false;
};

InstallationInfo detect_installation();

// True for a program folder under a system prefix (/usr, /opt): such a copy
// is shared by every user and belongs to the package manager or the system's
// administrator, so the programs never write beside themselves there.
bool is_system_program_folder(const std::string& folder);

// Whether the programs may keep their logs and crash files in their own
// folder: not in a system program folder, nor in one the package manager
// installed (its removal would leave them behind).
bool writes_beside_programs_allowed(const std::string& folder);

// The running executable (of /proc/self/exe); empty on failure.
std::string current_executable_path_utf8();

InstallationSignals read_installation_markers(const std::string& executable_path);

// The local application-data folder; empty when it cannot be determined.
std::string read_local_app_data_utf8();

// The nearest folder, from `folder` up to "/", holding both ".git" and
// "CMakeLists.txt"; empty when none.
std::string find_developer_tree_root(const std::string& folder);

InstallationInfo classify_installation(const InstallationSignals& signals);

// Backslashes become "/" and trailing "/" go (a lone "/" stays). Letter case
// is kept: Linux file systems tell "A" from "a".
std::string comparable_path_text(std::string path);

// The comparable form of the parent folder; empty for an empty or relative path.
std::string comparable_parent_dir(const std::string& path);

// The last component with A-Z lower-cased; empty for an empty path.
std::string lowercase_file_name(const std::string& path);

const char* install_kind_name(InstallKind kind);  // "installer", "archive", "unknown"
bool is_archive_install(InstallKind kind);

std::string installer_migration_notice_text();

}  // namespace qor
