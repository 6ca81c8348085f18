#pragma once

// Whether an old archive folder, named by a manifest the system did not
// write, may be moved to the trash: roots, mount points, the user's and the
// system's well-known folders, the configuration folder and source checkouts
// are refused, and the folder must hold one of the old programs as a file.

#include <filesystem>
#include <string>
#include <vector>

namespace qor {

bool probe_archive_install_folder(const std::filesystem::path& path, const std::filesystem::path& excluded_first,
                                  const std::filesystem::path& excluded_second);

// Absolute, weakly canonical, lexically normal, without a trailing "/".
std::filesystem::path normalize_path_for_compare(const std::filesystem::path& path);
bool paths_equal_normalized(const std::filesystem::path& a, const std::filesystem::path& b);

// "/", a folder directly below it, or a mount point.
bool is_root_or_top_level_folder(const std::filesystem::path& path);
bool is_protected_user_or_system_root(const std::filesystem::path& path, const std::filesystem::path& excluded_first,
                                      const std::filesystem::path& excluded_second);
// ".git" in the folder or one of its 15 nearest ancestors.
bool is_inside_git_tree(const std::filesystem::path& path);
bool has_archive_program_marker(const std::filesystem::path& folder);

// The folders never handed to the trash, in the order they are checked.
std::vector<std::filesystem::path> protected_roots();
const std::vector<std::string>& archive_program_marker_names();

}  // namespace qor
