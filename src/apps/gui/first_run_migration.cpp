/*
 * Runs the migration and deals with its outcome: a failure is logged and shown, a success is
 * logged and leads to the offer about the old folder. The answer is recorded for the configuration
 * folder, and a recorded answer keeps the question from being asked again. The old folder goes to
 * the trash only after the user chose that and the folder probe passed; when the probe or the move
 * fails, the code tries to open the folder instead.
 */
#include "apps/gui/first_run_migration.h"

#include "core/logger.h"
#include "diagnostics/migration/archive_root_safety.h"
#include "diagnostics/migration/migration_records.h"
#include "gui/common/platform_services.h"

namespace qor::app_gui {
namespace {

using gui::runtime::product_gui_platform_services;

constexpr const char* kTitle = "ZELVO installer migration";
constexpr int kWarningKind = 1;

void warn(const std::string& text) { Logger::log_category(LogCategory::updater, LogLevel::warn, text); }

void show_warning(const char* text) {
  gui::runtime::PlatformMessageBoxRequest request;
  request.title = kTitle;
  request.message = text;
  request.kind = kWarningKind;
  product_gui_platform_services().show_message_box(request);
}

}  // namespace

void run_first_run_migration(const std::filesystem::path& manifest_path) {
  const MigrationResult result = manifest_path.empty() ? run_archive_installer_migration()
                                                       : run_archive_installer_migration_from_manifest(manifest_path);
  // A migration that was not attempted leaves no log line here and shows no box.
  if (!result.attempted) return;
  if (result.ok) {
    Logger::log_category(LogCategory::updater, LogLevel::info,
                         "Archive-to-installer first-run migration complete: copied=", result.copied_count,
                         ", skipped_existing=", result.skipped_existing_count,
                         ", marker=zelvo_migration_complete.json");
    offer_old_archive_folder_cleanup(result);
    return;
  }
  warn("Archive-to-installer first-run migration failed; old archive folder was left intact and migration will be "
       "retried on next startup. copied=" +
       std::to_string(result.copied_count) + ", failed=" + std::to_string(result.failed_count));
  show_warning(
      "ZELVO could not finish archive-to-installer migration.\n\nYour old archive folder was not changed. Restart "
      "ZELVO after checking the installer migration package; the migration will retry.");
}

void offer_old_archive_folder_cleanup(const MigrationResult& result) {
  // Checked here as well because the function can be called directly; without a configuration
  // folder there is nowhere to look up or record a decision.
  if (!result.attempted || !result.ok || result.source_archive_root.empty() || result.current_config_dir.empty()) {
    return;
  }
  if (!read_old_folder_cleanup_decision(result.current_config_dir).empty()) return;
  gui::runtime::OldFolderChoiceRequest request;
  request.title = kTitle;
  request.message = "Migration complete.";
  request.details =
      "ZELVO is now installed in the standard application location.\nYour old archive folder is no longer needed "
      "for normal use.\n\nWhat do you want to do?";
  request.open_text = "Open old folder";
  request.delete_text = "Delete old folder";
  request.keep_text = "Keep old folder";
  request.do_not_remind_text = "Do not remind me again";
  // Matches case 2 below, so the default answer keeps the folder.
  request.default_choice = 2;
  switch (product_gui_platform_services().choose_old_folder_action(request)) {
    case 0:
      open_old_archive_folder(result.source_archive_root);
      save_archive_cleanup_decision(result, "opened");
      return;
    case 2: save_archive_cleanup_decision(result, "keep"); return;
    case 3: save_archive_cleanup_decision(result, "do_not_remind"); return;
    case 1: break;
    // Any other value records nothing, so the question stays open for a later offer.
    default: return;
  }
  // The probe comes before the move because a wrong root would send an unrelated folder to the
  // trash. A refusal is recorded too, so the offer is not repeated.
  if (!probe_archive_install_folder(result.source_archive_root, result.current_config_dir, {})) {
    open_old_archive_folder(result.source_archive_root);
    save_archive_cleanup_decision(result, "unsafe_delete_blocked");
    show_warning(
        "ZELVO did not delete the old folder because the path did not pass the archive-root safety checks.\n\n"
        "The folder was opened instead.");
    return;
  }
  // The path as the manifest gave it: a link goes to the trash, never its target.
  std::string error;
  if (product_gui_platform_services().move_to_recycle_bin(result.source_archive_root.string(), &error)) {
    save_archive_cleanup_decision(result, "deleted");
    return;
  }
  // No decision is recorded after a failed move, unlike after a refused one, so this path does not
  // stop a later offer.
  if (!error.empty()) warn("Archive cleanup could not move old folder to recycle bin: " + error);
  open_old_archive_folder(result.source_archive_root);
  show_warning("ZELVO could not move the old folder to the Recycle Bin.\n\nThe folder was opened instead.");
}

bool open_old_archive_folder(const std::filesystem::path& path) {
  if (path.empty()) return false;
  const gui::runtime::PlatformFolderResult opened = product_gui_platform_services().open_folder(path.string());
  // A failure without a message is not logged; the caller learns of it only from the return value.
  if (!opened.ok && !opened.message.empty()) warn("Archive cleanup could not open old folder: " + opened.message);
  return opened.ok;
}

void save_archive_cleanup_decision(const MigrationResult& result, const std::string& decision) {
  std::string error;
  // A failed save is logged and otherwise ignored: an action already taken is not undone, and this
  // call leaves no record to hold back a later offer.
  if (!write_old_folder_cleanup_decision(result.current_config_dir, result.source_archive_root, decision, &error)) {
    warn("Archive-to-installer old folder cleanup decision could not be saved: " + error);
  }
}

}  // namespace qor::app_gui
