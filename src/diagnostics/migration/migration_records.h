#pragma once

// The two records the migration leaves in its state folder: the completion
// marker, and the user's decision about the old archive folder.

#include "diagnostics/migration/archive_migration.h"

#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace qor {

inline constexpr const char* kCleanupDecisionName = "old_folder_cleanup_decision.json";

// Writes the marker to result.marker_path; on failure the run fails with
// "cannot write migration complete marker: " and the writer's text.
bool write_migration_complete_marker(const MigrationManifest& manifest, MigrationResult& result,
                                     const std::filesystem::path& current_config_dir);

bool write_old_folder_cleanup_decision(const std::filesystem::path& current_config_dir,
                                       const std::filesystem::path& source_archive_root,
                                       const std::string& decision, std::string* error = nullptr);

// The recorded decision word; empty when none, or the file is damaged.
std::string read_old_folder_cleanup_decision(const std::filesystem::path& current_config_dir);

std::filesystem::path cleanup_decision_path(const std::filesystem::path& current_config_dir);

// A text member of a document the system did not write: missing, or of
// another type, gives an empty text.
std::string migration_text_field(const nlohmann::json& value, const char* key);

}  // namespace qor
