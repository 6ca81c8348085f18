#pragma once

// The start-up side of the archive migration: the run with its log line,
// the message when it failed, and the one offer to open, trash, keep or
// forget the old archive folder. Runs before the program has its own
// QApplication; every box goes through the platform services.

#include "diagnostics/migration/archive_migration.h"

#include <filesystem>
#include <string>

namespace qor::app_gui {

// An empty path: the manifest at its default place.
void run_first_run_migration(const std::filesystem::path& manifest_path);

void offer_old_archive_folder_cleanup(const MigrationResult& result);

bool open_old_archive_folder(const std::filesystem::path& path);

void save_archive_cleanup_decision(const MigrationResult& result, const std::string& decision);

}  // namespace qor::app_gui
