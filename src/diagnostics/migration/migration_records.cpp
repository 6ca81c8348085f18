/*
 * Writes and reads the two JSON records of an archive migration. The completion marker goes to the
 * path the caller has put in the result, and a failed write turns that result into a failure. The
 * decision record has one path, built by cleanup_decision_path, so its writer and reader meet at
 * the same file. An unreadable decision file and a missing decision field both read as an empty
 * text.
 */
#include "diagnostics/migration/migration_records.h"

#include "core/unix_time.h"
#include "platform/json_file_io.h"
#include "update/update_manager.h"
#include <nlohmann/json.hpp>

namespace qor {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kRecordCap = 1048576;

}  // namespace

std::string migration_text_field(const nlohmann::json& value, const char* key) {
  // Only a wrong type is turned into an empty text; an exception of another kind still reaches the
  // caller.
  try {
    return json_string_field_or_empty(value, key);
  } catch (const nlohmann::json::type_error&) {
    return {};  // a member of another type reads as no text
  }
}

fs::path cleanup_decision_path(const fs::path& current_config_dir) {
  return current_config_dir / kMigrationStateDirName / kCleanupDecisionName;
}

bool write_migration_complete_marker(const MigrationManifest& manifest, MigrationResult& result,
                                     const fs::path& current_config_dir) {
  // The marker is written with the decision "pending", and recording a decision later leaves the
  // marker alone, so the user's answer has to be read with read_old_folder_cleanup_decision.
  const nlohmann::json marker = {
      {"schema", "zelvo.archive_installer_migration_complete.v1"},
      {"status", "complete"},
      {"migration_id", manifest.migration_id},
      {"source_archive_root", manifest.source_archive_root.string()},
      {"source_version", manifest.source_version},
      {"source_build_id", manifest.source_build_id},
      {"old_executable_name", manifest.old_executable_name},
      {"completed_at_unix_seconds", current_unix_seconds()},
      {"old_folder_cleanup_decision", "pending"},
      {"copied_count", result.copied_count},
      {"skipped_existing_count", result.skipped_existing_count},
      {"failed_count", result.failed_count},
      {"current_config_dir", current_config_dir.string()},
  };
  std::string error;
  // Success leaves result.ok as the caller set it; only the failure path below changes it.
  if (write_json_file_atomic(result.marker_path.string(), marker, 2, &error)) {
    result.marker_written = true;
    return true;
  }
  result.ok = false;
  result.error = "cannot write migration complete marker: " + error;
  return false;
}

bool write_old_folder_cleanup_decision(const fs::path& current_config_dir, const fs::path& source_archive_root,
                                       const std::string& decision, std::string* error) {
  if (error) error->clear();
  // Refused before anything is written; an empty source_archive_root is accepted and recorded as
  // an empty text.
  if (current_config_dir.empty() || decision.empty()) {
    if (error) *error = "cleanup decision target or decision is empty";
    return false;
  }
  const nlohmann::json record = {
      {"schema", "zelvo.archive_installer_old_folder_cleanup_decision.v1"},
      {"decision", decision},
      {"source_archive_root", source_archive_root.string()},
      {"recorded_at_unix_seconds", current_unix_seconds()},
  };
  return write_json_file_atomic(cleanup_decision_path(current_config_dir).string(), record, 2, error);
}

std::string read_old_folder_cleanup_decision(const fs::path& current_config_dir) {
  nlohmann::json doc;
  if (!read_json_file(cleanup_decision_path(current_config_dir).string(), kRecordCap, doc)) return {};
  return migration_text_field(doc, "decision");
}

}  // namespace qor
