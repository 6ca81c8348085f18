#pragma once

// The names the settings dialogs seam's defaults answer through: an operation
// of that seam left empty says the settings dialogs library was not
// installed (uninstalled_seam.h).

#include "gui/runtime/uninstalled_seam.h"

#include <string_view>

namespace qor::gui::runtime {

inline void note_not_built(std::string_view operation) {
  note_not_installed(SeamLibrary::settings_dialogs, operation);
}

inline qtui::CommandResult not_built_result(std::string_view operation) {
  return not_installed_result(SeamLibrary::settings_dialogs, operation);
}

}  // namespace qor::gui::runtime
