/*
 * Copies settings files and user-data folders from up to two old places into the current
 * configuration folder and records the outcomes as items of one result. The manifest is read into
 * a record; the run then works out its state paths, stops if the completion marker exists, saves a
 * copy of the manifest, and copies from the legacy folder before the archive folder. Since an
 * existing target is skipped, the legacy folder wins where both hold the same file. The marker is
 * written only when no item failed, so a later run can retry and skip what is already there.
 */
#include "diagnostics/migration/archive_migration.h"

#include "diagnostics/migration/migration_records.h"
#include "platform/app_dirs.h"
#include "platform/json_file_io.h"

#include <system_error>
#include <nlohmann/json.hpp>

namespace qor {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kManifestCap = 1048576;

// Links are followed, so a link to a file counts and a dangling one does not. An error gives false
// instead of an exception.
bool is_regular_file_following_links(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec) && !ec;
}

// A name below a user-data folder, as the walk met it: the link of a file is
// kept as its own name (only its folder is resolved), so a link pointing out
// of the folder cannot send its copy outside the configuration folder.
bool relative_below(const fs::path& entry, const fs::path& folder, fs::path& out) {
  std::error_code ec;
  const fs::path base = fs::weakly_canonical(folder, ec);
  if (ec) return false;
  const fs::path parent = fs::weakly_canonical(entry.parent_path(), ec);
  if (ec) return false;
  // With folder /old/presets and an entry /old/presets/a/x.json that links to /tmp/y.json, the
  // result is a/x.json. Resolving the whole entry would give a path that starts with "..".
  out = (parent / entry.filename()).lexically_relative(base);
  // The empty test must come first, because the first element may be read only when there is one.
  return !out.empty() && !out.is_absolute() && *out.begin() != "..";
}

}  // namespace

void MigrationResult::record_item(const std::string& name, const std::string& source, const std::string& target,
                                  const std::string& status, const std::string& message) {
  items.push_back({name, source, target, status, message});
  // A status other than these four is listed but not counted. Missing and skipped items leave ok
  // as it is, and error keeps the first non-empty failure text.
  if (status == "copied") {
    ++copied_count;
  } else if (status == "skipped_existing") {
    ++skipped_existing_count;
  } else if (status == "missing") {
    ++missing_count;
  } else if (status == "failed") {
    ++failed_count;
    ok = false;
    if (error.empty()) error = message;
  }
}

const std::vector<std::string>& migrated_settings_file_names() {
  static const std::vector<std::string> names = {
      "settings.json",        "job_settings.json",           "icc_settings.json",      "hotfolder_settings.json",
      "hotfolder_state.json", "hotfolder_runtime_state.json", "hotfolder_history.json",
  };
  return names;
}

const std::vector<std::string>& migrated_user_data_folder_names() {
  static const std::vector<std::string> names = {"profiles", "presets", "recent", "linearization", "color_configs"};
  return names;
}

fs::path current_user_config_dir() {
  const AppDirResult dir = app_config_dir("ZELVO");
  if (!dir.ok) return {};
  return fs::path(dir.path);
}

bool read_migration_manifest(const fs::path& manifest_path, MigrationManifest& out, std::string* error) {
  // Reset before any check, so a failed read leaves an empty record and no fields from an earlier
  // use.
  out = MigrationManifest{};
  if (error) error->clear();
  auto fail = [&](const std::string& text) {
    if (error) *error = text;
    return false;
  };
  if (manifest_path.empty()) return fail("migration manifest path is empty");
  nlohmann::json doc;
  std::string read_error;
  bool missing = false;
  if (!read_json_file(manifest_path.string(), kManifestCap, doc, &read_error, &missing)) {
    return fail(missing ? "migration manifest does not exist" : read_error);
  }
  if (!doc.is_object()) return fail("migration manifest must be a JSON object");
  out.source_archive_root = fs::path(migration_text_field(doc, "source_archive_root"));
  out.source_version = migration_text_field(doc, "source_version");
  if (out.source_version.empty()) out.source_version = migration_text_field(doc, "version");
  out.source_build_id = migration_text_field(doc, "source_build_id");
  if (out.source_build_id.empty()) out.source_build_id = migration_text_field(doc, "build_id");
  out.old_executable_name = migration_text_field(doc, "old_executable_name");
  out.migration_id = migration_text_field(doc, "migration_id");
  out.user_context_marker = migration_text_field(doc, "user_context_marker");
  // Taken from the argument, not from the JSON. It makes migrate_legacy_user_data see a manifest
  // even when the document is an empty object.
  out.manifest_path = manifest_path;
  return true;
}

MigrationResult run_archive_installer_migration() {
  const fs::path state_dir = current_user_config_dir() / kMigrationStateDirName;
  const fs::path manifest = state_dir / kMigrationManifestCopyName;
  std::error_code ec;
  // Without a saved manifest the result keeps attempted false and ok true: having nothing to
  // migrate is no failure.
  if (fs::exists(manifest, ec) && !ec) return run_archive_installer_migration_from_manifest(manifest);
  MigrationResult result;
  result.manifest_copy_path = manifest;
  result.marker_path = state_dir / kMigrationMarkerName;
  return result;
}

MigrationResult run_archive_installer_migration_from_manifest(const fs::path& manifest_path) {
  MigrationManifest manifest;
  std::string error;
  if (read_migration_manifest(manifest_path, manifest, &error)) return migrate_legacy_user_data(manifest);
  MigrationResult result;
  // An empty path counts as nothing to do (attempted false, ok true), although error still carries
  // the reader's text. A given path that cannot be read yields attempted true and ok false.
  result.attempted = !manifest_path.empty();
  result.ok = manifest_path.empty();
  result.error = error;
  return result;
}

MigrationResult migrate_legacy_user_data(const MigrationManifest& manifest) {
  MigrationResult result;
  // One non-empty field is enough. A default record returns here with attempted false and ok true,
  // before any folder is created.
  result.manifest_present = !manifest.migration_id.empty() || !manifest.manifest_path.empty() ||
                            !manifest.source_archive_root.empty() || !manifest.source_version.empty() ||
                            !manifest.source_build_id.empty() || !manifest.old_executable_name.empty() ||
                            !manifest.user_context_marker.empty();
  result.migration_id = manifest.migration_id;
  if (!result.manifest_present) return result;
  result.attempted = true;
  const fs::path config = current_user_config_dir();
  const AppDirResult legacy_dir = app_config_dir("QOR_RIP");
  // An empty legacy path does not stop the run: the copy steps return at once on an empty source
  // root, and the archive folder is still handled.
  const fs::path legacy = legacy_dir.ok ? fs::path(legacy_dir.path) : fs::path();
  result.current_config_dir = config;
  result.source_archive_root = manifest.source_archive_root;
  if (!config.empty()) {
    result.state_dir = config / kMigrationStateDirName;
    result.manifest_copy_path = result.state_dir / kMigrationManifestCopyName;
    result.marker_path = result.state_dir / kMigrationMarkerName;
  }
  if (config.empty()) {
    result.ok = false;
    result.error = "current user config directory is empty";
    return result;
  }
  std::error_code ec;
  fs::create_directories(result.state_dir, ec);
  if (ec) {
    result.ok = false;
    result.error = "cannot create migration state directory: " + ec.message();
    return result;
  }
  // Tested before the first copy. Otherwise a file the user deleted after a completed migration
  // would come back from the old folder on the next run.
  if (is_regular_file_following_links(result.marker_path)) {
    result.already_complete = true;
    return result;
  }
  copy_migration_manifest(manifest, result);
  // Settings counts add up over both sources. With an empty target, a legacy folder holding 3 of
  // the 7 files and an archive holding 5, of which 2 are shared, the result is 6 copied, 2 skipped
  // and 6 missing.
  copy_settings_files(result, legacy, config);
  copy_user_data_folders(result, legacy, config);
  if (!manifest.source_archive_root.empty()) {
    copy_settings_files(result, manifest.source_archive_root, config);
    copy_user_data_folders(result, manifest.source_archive_root, config);
  }
  // Missing files do not hold the marker back, but a failed manifest copy or folder walk does.
  if (result.failed_count == 0) write_migration_complete_marker(manifest, result, config);
  return result;
}

namespace {

// Steps 4 and 5 of an item: the parent folders, then a copy that never
// replaces what exists.
void copy_file_never_replacing(MigrationResult& result, const std::string& name, const fs::path& source,
                               const fs::path& target) {
  std::error_code ec;
  // Folders that already exist are no error here, so this also serves targets whose parent is in
  // place.
  fs::create_directories(target.parent_path(), ec);
  if (ec) {
    result.record_item(name, source.string(), target.string(), "failed",
                       "cannot create target directory: " + ec.message());
    return;
  }
  // skip_existing closes the gap between the caller's existence test and the copy. With the
  // default option a target that appeared in between would be an error and count as failed.
  const bool copied = fs::copy_file(source, target, fs::copy_options::skip_existing, ec);
  if (ec) {
    result.record_item(name, source.string(), target.string(), "failed", ec.message());
  } else {
    // Not copied without an error: the target appeared meanwhile.
    result.record_item(name, source.string(), target.string(), copied ? "copied" : "skipped_existing", "");
  }
}

}  // namespace

void copy_migration_item(MigrationResult& result, const fs::path& source_root, const fs::path& target_root,
                         const fs::path& relative_path) {
  if (source_root.empty() || target_root.empty()) return;
  const fs::path source = source_root / relative_path;
  const fs::path target = target_root / relative_path;
  const std::string name = relative_path.string();
  // The source is tested before the target, so an absent source is recorded as missing even when
  // the target exists.
  if (!is_regular_file_following_links(source)) {
    result.record_item(name, source.string(), target.string(), "missing", "");
    return;
  }
  std::error_code ec;
  const bool target_exists = fs::exists(target, ec);
  // If the test itself fails, the code goes on to the copy, which never replaces a file and
  // records its own error.
  if (!ec && target_exists) {
    result.record_item(name, source.string(), target.string(), "skipped_existing", "");
    return;
  }
  copy_file_never_replacing(result, name, source, target);
}

void copy_migration_manifest(const MigrationManifest& manifest, MigrationResult& result) {
  if (manifest.manifest_path.empty() || result.manifest_copy_path.empty()) return;
  const fs::path& target = result.manifest_copy_path;
  const std::string name = target.filename().string();
  std::error_code ec;
  const bool exists = fs::exists(target, ec);
  // When the run was started from the saved copy, source and target are the same path. It is then
  // recorded as skipped_existing and not copied onto itself.
  if (!ec && exists) {
    result.record_item(name, manifest.manifest_path.string(), target.string(), "skipped_existing", "");
    return;
  }
  copy_file_never_replacing(result, name, manifest.manifest_path, target);
}

void copy_settings_files(MigrationResult& result, const fs::path& source_root, const fs::path& target_root) {
  if (source_root.empty()) return;
  for (const std::string& name : migrated_settings_file_names()) {
    copy_migration_item(result, source_root, target_root, name);
  }
}

void copy_user_data_folders(MigrationResult& result, const fs::path& source_root, const fs::path& target_root) {
  if (source_root.empty() || target_root.empty()) return;
  for (const std::string& name : migrated_user_data_folder_names()) {
    const fs::path folder = source_root / name;
    std::error_code ec;
    // An absent folder is passed over without an item, unlike an absent settings file, which is
    // recorded as missing.
    if (!fs::is_directory(folder, ec) || ec) continue;
    auto fail = [&](const std::error_code& why) {
      result.record_item(name, folder.string(), (target_root / name).string(), "failed", why.message());
    };
    // Subfolders that may not be read are skipped without a failure. Links to folders are not
    // entered, because following them is not among the options.
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
      fail(ec);
      continue;
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const fs::path entry = it->path();
      // Folders and dangling links drop out here; a link to a file passes, and the copy then holds
      // the content of the file it points to.
      if (!is_regular_file_following_links(entry)) continue;
      fs::path relative;
      if (!relative_below(entry, folder, relative)) continue;
      // The folder name is put back in front, so a/x.json found in presets becomes
      // presets/a/x.json below both roots.
      copy_migration_item(result, source_root, target_root, fs::path(name) / relative);
    }
    // The loop body uses its own error codes, so ec still holds the outcome of the last increment.
    // A broken walk adds one failed item for the folder, and files copied before it stay.
    if (ec) fail(ec);
  }
}

}  // namespace qor
