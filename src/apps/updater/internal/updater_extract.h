#pragma once

// Turning the verified package into a staging folder, and finding the
// payload root in it: the files either sit at the archive's root or inside
// one top-level wrapper folder.

#include <string>
#include <vector>

namespace qor::updater {

// Extracts every file entry into "<staging>_tmp" and only then renames that
// over the staging folder, so a failure never leaves a half-filled stage.
// Unix file modes are kept (owner read and write always); entries from
// other hosts get 0644; an entry whose Unix type is not a regular file fails.
bool extract_update_zip(const std::string& package_path, const std::string& staging_dir, std::string& error);

// "zelvo_gui", "libzelvo_gui_app.so", "zelvo_updater"
const std::vector<std::string>& default_required_payload_files();
std::vector<std::string> effective_required_payload_files(const std::vector<std::string>& requested);

bool validate_package_layout(const std::string& staging_dir, const std::vector<std::string>& required,
                             std::string& payload_root, std::string& error);
bool check_package_layout_contract(const std::string& staging_dir, const std::vector<std::string>& required,
                                   std::string& payload_root, std::string& error);

// True when every name is a regular file directly inside `folder`; the
// missing names in list order otherwise.
bool find_missing_required_files(const std::string& folder, const std::vector<std::string>& names,
                                 std::vector<std::string>& missing);

// The candidate lies in (or is) the base folder, after both are made weakly
// canonical.
bool is_within_directory(const std::string& base, const std::string& candidate);
// The same for two paths already in weakly canonical form.
bool is_within_canonical_directory(const std::string& base, const std::string& candidate);

}  // namespace qor::updater
