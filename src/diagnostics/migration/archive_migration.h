#pragma once

// The first start of an installed copy takes over the user data of an older
// unpacked archive copy: the settings files and user-data folders of the
// legacy settings folder and of the archive folder named by a migration
// manifest are copied into the current configuration folder. Nothing that
// exists there is ever replaced, and a completion marker ends every later run.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qor {

struct MigrationManifest {
  std::filesystem::path manifest_path;
  std::filesystem::path source_archive_root;
  std::string source_version;  // "source_version", else "version"
  std::string source_build_id;  // "source_build_id", else "build_id"
  std::string old_executable_name;
  std::string migration_id;
  std::string user_context_marker;
};

struct MigrationItem {
  std::string name;  // relative to the source root, or the manifest copy's file name
  std::string source;
  std::string target;
  std::string status;  // "copied", "skipped_existing", "missing" or "failed"
  std::string message;  // the failure text of a "failed" item
};

struct MigrationResult {
  bool attempted = false;
  bool ok = true;
  bool already_complete = false;
  bool manifest_present = false;
  bool marker_written = false;
  std::int32_t copied_count = 0;
  std::int32_t skipped_existing_count = 0;
  std::int32_t missing_count = 0;
  std::int32_t failed_count = 0;
  std::filesystem::path state_dir;
  std::filesystem::path manifest_copy_path;
  std::filesystem::path marker_path;
  std::filesystem::path current_config_dir;
  std::filesystem::path source_archive_root;
  std::string migration_id;
  std::string error;  // the first failure
  std::vector<MigrationItem> items;

  // Appends the item and counts it; a "failed" item makes the run fail.
  void record_item(const std::string& name, const std::string& source, const std::string& target,
                   const std::string& status, const std::string& message);
};

inline constexpr const char* kMigrationStateDirName = "archive_installer_migration";
inline constexpr const char* kMigrationManifestCopyName = "zelvo_migration_manifest.json";
inline constexpr const char* kMigrationMarkerName = "zelvo_migration_complete.json";

// The settings files and the user-data folders, in copy order.
const std::vector<std::string>& migrated_settings_file_names();
const std::vector<std::string>& migrated_user_data_folder_names();

// The manifest at its default place in the migration state folder.
MigrationResult run_archive_installer_migration();
MigrationResult run_archive_installer_migration_from_manifest(const std::filesystem::path& manifest_path);

bool read_migration_manifest(const std::filesystem::path& manifest_path, MigrationManifest& out,
                             std::string* error = nullptr);

MigrationResult migrate_legacy_user_data(const MigrationManifest& manifest);

// app_config_dir("ZELVO") as a path; empty when it cannot be had.
std::filesystem::path current_user_config_dir();

// The steps of a run.
void copy_migration_manifest(const MigrationManifest& manifest, MigrationResult& result);
void copy_settings_files(MigrationResult& result, const std::filesystem::path& source_root,
                         const std::filesystem::path& target_root);
void copy_user_data_folders(MigrationResult& result, const std::filesystem::path& source_root,
                            const std::filesystem::path& target_root);
void copy_migration_item(MigrationResult& result, const std::filesystem::path& source_root,
                         const std::filesystem::path& target_root, const std::filesystem::path& relative_path);

}  // namespace qor
