#include "apps/updater/internal/updater_start_guard.h"

#include "apps/updater/internal/updater_dialogs.h"
#include "apps/updater/internal/updater_restart.h"
#include "platform/installation.h"

#include <filesystem>

namespace qor::updater {

namespace fs = std::filesystem;

int updater_start_guard() {
  if (detect_installation().kind == InstallKind::archive) {
    show_installer_migration_dialog("");
    return kExitArchiveMigration;
  }
  // A legacy main window that could be asked to open its update page cannot
  // exist here, so the guard goes straight on to the program beside us.
  const std::string own_path = current_executable_path_utf8();
  if (own_path.empty()) {
    show_updater_failed_message(
        "ZELVO Updater is launched automatically by ZELVO.\n\nPlease open ZELVO and use Settings > Update.");
    return kExitFailure;
  }
  const fs::path folder = fs::path(own_path).parent_path();
  std::string candidate = (folder / "zelvo_gui").string();
  if (!is_plain_regular_file(candidate)) candidate = (folder / "qor_rip_gui").string();
  if (!is_plain_regular_file(candidate)) {
    show_updater_failed_message(
        "ZELVO Updater is launched automatically by ZELVO.\n\nCannot find zelvo_gui next to the updater. Please "
        "open ZELVO and use Settings > Update.");
    return kExitFailure;
  }
  std::string error;
  if (!restart_application(candidate, "--show-update-status", error)) {
    show_updater_failed_message(error.empty() ? std::string("Cannot open ZELVO update window.") : error);
    return kExitFailure;
  }
  return kExitSuccess;
}

}  // namespace qor::updater
