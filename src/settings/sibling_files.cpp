/*
 * Derives the paths of the hotfolder files by swapping the file name inside the path of the main
 * settings file.
 */
#include "settings/sibling_files.h"

#include "settings/rip_settings_file.h"

namespace qor {

std::string replace_settings_file_name(std::string settings_path, std::string_view old_name,
                                       std::string_view new_name) {
  if (old_name.empty()) return settings_path.append(new_name);
  // Searching from the end spares a folder of the same name: "/settings.json/settings.json"
  // changes only in its last part.
  const auto pos = settings_path.rfind(old_name);
  if (pos == std::string::npos) return settings_path.append(".").append(new_name);
  settings_path.replace(pos, old_name.size(), new_name);
  return settings_path;
}

std::string hotfolder_settings_path() {
  return replace_settings_file_name(rip_settings_path(), "settings.json", "hotfolder_settings.json");
}

std::string hotfolder_state_path() {
  return replace_settings_file_name(rip_settings_path(), "settings.json", "hotfolder_state.json");
}

}  // namespace qor
