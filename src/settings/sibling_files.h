#pragma once

// Files kept beside "settings.json" take their paths from it, so they follow
// it wherever it is resolved.

#include <string>
#include <string_view>

namespace qor {

// The last occurrence of `old_name` replaced by `new_name`; an empty old name
// appends the new one; a path without it gets "." + new name appended.
std::string replace_settings_file_name(std::string settings_path, std::string_view old_name,
                                       std::string_view new_name);

std::string hotfolder_settings_path();
std::string hotfolder_state_path();

}  // namespace qor
