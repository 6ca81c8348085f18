// The archive migration over real folders: what is copied from where, what is
// never replaced, the marker that ends it, and the runs that fail and retry.
#include "diagnostics/migration/archive_migration.h"
#include "diagnostics/migration/migration_records.h"
#include "platform/crypto.h"
#include "support/migration_tree.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>

namespace qor {
namespace {

namespace fs = std::filesystem;
using test::MigrationTree;
using test::read_text;
using test::write_text;

// Maps each item to its status under a key such as "settings.json <- /path/settings.json". The
// source is part of the key because one name is recorded once per source folder; with the name
// alone, the later item would overwrite the earlier one.
std::map<std::string, std::string> statuses(const MigrationResult& result) {
  std::map<std::string, std::string> out;
  for (const MigrationItem& item : result.items) out[item.name + " <- " + item.source] = item.status;
  return out;
}

// Records the write time of each entry below `root`, folders included but not `root` itself. Two
// equal maps mean that nothing was added, removed or rewritten in between, even with the same
// contents.
std::map<std::string, fs::file_time_type> mtimes_below(const fs::path& root) {
  std::map<std::string, fs::file_time_type> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) out[entry.path().string()] = entry.last_write_time();
  return out;
}

TEST(ArchiveMigration, CopiesBothSourcesNeverReplacingAndMarksCompletion) {
  MigrationTree tree;
  // Both sources hold settings.json with different text, so the text that ends up in the
  // configuration folder tells which source was handled first.
  write_text(tree.legacy / "settings.json", "legacy settings");
  write_text(tree.archive / "settings.json", "archive settings");
  write_text(tree.archive / "job_settings.json", "jobs");
  write_text(tree.archive / "presets" / "a" / "b" / "c.json", "deep preset");
  write_text(tree.archive / "icc_settings.json", "archive icc");
  write_text(tree.config / "icc_settings.json", "the user's own icc");
  // Hashed before the run, so the comparison afterwards proves that a file already in the
  // configuration folder keeps its contents.
  const std::string own_hash = sha256_hex(read_text(tree.config / "icc_settings.json"));

  const MigrationResult result = run_archive_installer_migration_from_manifest(tree.write_manifest());
  EXPECT_TRUE(result.attempted);
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.marker_written);
  EXPECT_EQ(result.migration_id, "m1");
  EXPECT_EQ(read_text(tree.config / "settings.json"), "legacy settings");  // the legacy folder goes first
  EXPECT_EQ(read_text(tree.config / "job_settings.json"), "jobs");
  EXPECT_EQ(read_text(tree.config / "presets" / "a" / "b" / "c.json"), "deep preset");
  EXPECT_EQ(sha256_hex(read_text(tree.config / "icc_settings.json")), own_hash);
  // The manifest is copied unchanged into the state folder, where the run without an argument
  // looks for one.
  EXPECT_EQ(read_text(tree.config / "archive_installer_migration" / "zelvo_migration_manifest.json"),
            read_text(tree.root / "manifest.json"));

  const auto items = statuses(result);
  // The target was put there moments earlier by the legacy pass of this same run.
  // "skipped_existing" therefore covers both a file the user already had and one copied from the
  // earlier source.
  EXPECT_EQ(items.at("settings.json <- " + (tree.archive / "settings.json").string()), "skipped_existing");
  EXPECT_EQ(items.at("icc_settings.json <- " + (tree.archive / "icc_settings.json").string()), "skipped_existing");
  EXPECT_EQ(items.at("presets/a/b/c.json <- " + (tree.archive / "presets/a/b/c.json").string()), "copied");
  // A name absent from a source still gets an item, with status "missing", and the run stays ok.
  EXPECT_EQ(items.at("hotfolder_history.json <- " + (tree.legacy / "hotfolder_history.json").string()), "missing");
  // manifest, settings.json, job_settings.json, c.json
  EXPECT_EQ(result.copied_count, 4);
  // The archive's settings.json and icc_settings.json.
  EXPECT_EQ(result.skipped_existing_count, 2);
  // Seven single files are looked up in each of the two sources, 14 lookups in all. Four are
  // found: settings.json in both, and job_settings.json and icc_settings.json in the archive,
  // which leaves 10. The preset comes from walking a folder and does not enter this sum.
  EXPECT_EQ(result.missing_count, 7 + 7 - 4);
  EXPECT_EQ(result.failed_count, 0);

  const std::string marker_text = read_text(result.marker_path);
  const auto marker = nlohmann::json::parse(marker_text);
  EXPECT_EQ(marker.at("schema"), "zelvo.archive_installer_migration_complete.v1");
  EXPECT_EQ(marker.at("status"), "complete");
  EXPECT_EQ(marker.at("old_folder_cleanup_decision"), "pending");
  EXPECT_EQ(marker.at("source_version"), "0.9");  // "source_version" empty: "version"
  EXPECT_EQ(marker.at("source_archive_root"), tree.archive.string());
  EXPECT_EQ(marker.at("current_config_dir"), tree.config.string());
  EXPECT_EQ(marker.at("copied_count"), 4);
  EXPECT_EQ(marker.at("skipped_existing_count"), 2);
  EXPECT_EQ(marker.at("failed_count"), 0);
  // The result carries the missing count, but the marker leaves it out.
  EXPECT_FALSE(marker.contains("missing_count"));
  EXPECT_TRUE(marker.at("completed_at_unix_seconds").is_number_integer());
  // The order is checked on the raw text, because a parsed nlohmann::json object sorts its keys
  // and would hide how the file was written. Both pairs are in alphabetical order: "com" before
  // "cop", "so" before "st".
  EXPECT_LT(marker_text.find("\"completed_at_unix_seconds\""), marker_text.find("\"copied_count\""));
  EXPECT_LT(marker_text.find("\"source_version\""), marker_text.find("\"status\""));

  // Taken after the first run and limited to the configuration folder, so writing the manifest
  // again in the tree's root does not disturb the comparison.
  const auto before = mtimes_below(tree.config);
  const MigrationResult again = run_archive_installer_migration_from_manifest(tree.write_manifest());
  EXPECT_TRUE(again.ok);
  // The marker ends the second run before it records a single item: it is ok, yet has no counts,
  // no items and no new marker.
  EXPECT_TRUE(again.already_complete);
  EXPECT_FALSE(again.marker_written);
  EXPECT_EQ(again.copied_count + again.skipped_existing_count + again.missing_count + again.failed_count, 0);
  EXPECT_TRUE(again.items.empty());
  EXPECT_EQ(mtimes_below(tree.config), before);
}

// Each body goes through the reader alone and then through a whole run, which must report the
// reader's error text unchanged. "{}" passes, so no field is required for a manifest to be valid.
TEST(ArchiveMigration, ReadsManifestFieldsAndRefusesWhatIsNoManifest) {
  MigrationTree tree;
  const struct {
    const char* name;
    std::string body;  // empty: no file at all
    bool ok;
    const char* error;
  } cases[] = {
      {"array", "[1, 2]", false, "migration manifest must be a JSON object"},
      {"missing file", "", false, "migration manifest does not exist"},
      {"empty object", "{}", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty body picks a path at which no file was written; otherwise the body is written and
    // its path returned.
    const fs::path path = c.body.empty() ? tree.root / "absent.json" : tree.write_manifest(c.body);
    MigrationManifest manifest;
    // Both outputs start with old values. The reader has to reset them even when it fails, or a
    // caller could go on with the identity of an earlier manifest.
    manifest.migration_id = "stale";
    std::string error = "stale";
    EXPECT_EQ(read_migration_manifest(path, manifest, &error), c.ok);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(manifest.migration_id, "");
    const MigrationResult result = run_archive_installer_migration_from_manifest(path);
    if (!c.ok) {
      EXPECT_TRUE(result.attempted);
      EXPECT_FALSE(result.ok);
      EXPECT_EQ(result.error, c.error);
    } else {
      EXPECT_TRUE(result.attempted);  // its own path makes a manifest present
      EXPECT_TRUE(result.ok) << result.error;
    }
  }

  MigrationManifest manifest;
  std::string error;
  // An empty path is an error to the reader but simply nothing to do for the run, which comes back
  // ok and not attempted.
  EXPECT_FALSE(read_migration_manifest({}, manifest, &error));
  EXPECT_EQ(error, "migration manifest path is empty");
  const MigrationResult empty_path = run_archive_installer_migration_from_manifest({});
  EXPECT_FALSE(empty_path.attempted);
  EXPECT_TRUE(empty_path.ok);

  // Fields of the wrong type, here a number for the folder and an array for the executable name,
  // read as empty and do not make the manifest fail.
  ASSERT_TRUE(read_migration_manifest(
      tree.write_manifest(R"({"source_archive_root": 7, "source_version": "1.2", "version": "0.9",
          "build_id": "b9", "old_executable_name": ["x"], "migration_id": "m2", "user_context_marker": "u",
          "schema": "ignored"})"),
      manifest, &error));
  EXPECT_EQ(manifest.source_archive_root, fs::path());
  // "source_version" wins when both are filled; "version" is used only when it is empty, as with
  // the "0.9" in the first test.
  EXPECT_EQ(manifest.source_version, "1.2");
  EXPECT_EQ(manifest.source_build_id, "b9");
  EXPECT_EQ(manifest.old_executable_name, "");
  EXPECT_EQ(manifest.migration_id, "m2");
  EXPECT_EQ(manifest.user_context_marker, "u");
  // Set from the path passed in, not from a field of the document.
  EXPECT_EQ(manifest.manifest_path, tree.root / "manifest.json");
}

// Covers the run without an argument, which takes its manifest from the state folder inside the
// configuration folder.
TEST(ArchiveMigration, DefaultManifestPlaceIsItsOwnCopy) {
  MigrationTree tree;
  const fs::path state = tree.config / "archive_installer_migration";
  // With no manifest there, the run is not attempted and counts as ok, but it still fills in the
  // manifest copy and marker paths.
  const MigrationResult none = run_archive_installer_migration();
  EXPECT_FALSE(none.attempted);
  EXPECT_TRUE(none.ok);
  EXPECT_EQ(none.manifest_copy_path, state / "zelvo_migration_manifest.json");
  EXPECT_EQ(none.marker_path, state / "zelvo_migration_complete.json");

  // A folder standing in the manifest's place is read, and fails as the reader says.
  fs::create_directories(state / "zelvo_migration_manifest.json");
  // Something exists at the path, so the error must differ from the one for an absent manifest.
  const MigrationResult folder = run_archive_installer_migration();
  EXPECT_TRUE(folder.attempted);
  EXPECT_FALSE(folder.ok);
  EXPECT_FALSE(folder.error.empty());
  EXPECT_NE(folder.error, "migration manifest does not exist");
  // The empty folder has to go first, since the file written next takes the same path.
  fs::remove(state / "zelvo_migration_manifest.json");

  write_text(tree.archive / "job_settings.json", "jobs");
  write_text(state / "zelvo_migration_manifest.json", read_text(tree.write_manifest()));
  const MigrationResult result = run_archive_installer_migration();
  EXPECT_TRUE(result.ok) << result.error;
  ASSERT_FALSE(result.items.empty());
  // The manifest is the first item recorded. Its source and its copy are the same file here, so it
  // is skipped as existing and not copied onto itself.
  EXPECT_EQ(result.items.front().name, "zelvo_migration_manifest.json");
  EXPECT_EQ(result.items.front().status, "skipped_existing");
  EXPECT_EQ(read_text(tree.config / "job_settings.json"), "jobs");
  EXPECT_TRUE(result.marker_written);
}

TEST(ArchiveMigration, FailedRunWritesNoMarkerAndTheRetryCountsEarlierCopies) {
  MigrationTree tree;
  write_text(tree.archive / "job_settings.json", "jobs");
  write_text(tree.archive / "presets" / "p.json", "preset");
  // A plain file named "presets" prevents creating the target folder for presets/p.json, so
  // exactly that one item fails.
  write_text(tree.config / "presets", "a file where the folder belongs");
  const fs::path manifest = tree.write_manifest();

  const MigrationResult failed = run_archive_installer_migration_from_manifest(manifest);
  EXPECT_TRUE(failed.attempted);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.failed_count, 1);
  // rfind(prefix, 0) == 0 tests for a prefix only; the rest of the message depends on the
  // temporary folder.
  EXPECT_EQ(failed.error.rfind("cannot create target directory: ", 0), 0u) << failed.error;
  EXPECT_FALSE(failed.marker_written);
  EXPECT_FALSE(fs::exists(failed.marker_path));
  // One failed item does not undo the others: what could be copied stays in place for the retry.
  EXPECT_EQ(read_text(tree.config / "job_settings.json"), "jobs");
  // Two files: the manifest and job_settings.json. The retry must find both and count them as
  // skipped.
  const int copied_before = failed.copied_count;

  fs::remove(tree.config / "presets");
  // As no marker was written, this run goes through the items again instead of returning as
  // already complete.
  const MigrationResult retry = run_archive_installer_migration_from_manifest(manifest);
  EXPECT_TRUE(retry.ok) << retry.error;
  EXPECT_EQ(retry.copied_count, 1);  // only the preset
  EXPECT_EQ(retry.skipped_existing_count, copied_before);
  EXPECT_TRUE(retry.marker_written);
  EXPECT_EQ(read_text(tree.config / "presets" / "p.json"), "preset");
}

TEST(ArchiveMigration, MarkerThatCannotBeWrittenFailsTheRun) {
  MigrationTree tree;
  // A folder at the marker's path makes writing the marker fail, while the copying itself has
  // nothing in its way.
  fs::create_directories(tree.config / "archive_installer_migration" / "zelvo_migration_complete.json");
  const MigrationResult result = run_archive_installer_migration_from_manifest(tree.write_manifest());
  EXPECT_FALSE(result.already_complete);  // a folder is no marker
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.marker_written);
  EXPECT_EQ(result.error.rfind("cannot write migration complete marker: ", 0), 0u) << result.error;
}

// A migration id alone is enough for an attempt. The archive root is empty, so only the legacy
// folder's seven names are looked up, not 14.
TEST(ArchiveMigration, MissingFilesAreCountedPerSourceWithoutFailing) {
  MigrationTree tree;
  MigrationManifest manifest;
  manifest.migration_id = "no archive";
  MigrationResult result = migrate_legacy_user_data(manifest);
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.missing_count, 7);  // the legacy folder only
  EXPECT_TRUE(result.marker_written);

  // A manifest with all its fields empty counts as none at all, so nothing is attempted.
  EXPECT_FALSE(migrate_legacy_user_data(MigrationManifest{}).attempted);
}

// The archive's "profiles" is itself a link to elsewhere/profiles. Inside that lie a real file, a
// link to a file outside and a link to a folder, and each is treated differently.
TEST(ArchiveMigration, WalksLinkedFolderButNeitherLinkedSubfoldersNorOutOfIt) {
  MigrationTree tree;
  const fs::path elsewhere = tree.root / "elsewhere";
  write_text(elsewhere / "profiles" / "inner.json", "profile");
  write_text(elsewhere / "linked_sub" / "hidden.json", "not walked");
  write_text(tree.root / "secret.json", "outside contents");
  fs::create_directory_symlink(elsewhere / "linked_sub", elsewhere / "profiles" / "sub");
  fs::create_symlink(tree.root / "secret.json", elsewhere / "profiles" / "outside.json");
  fs::create_directory_symlink(elsewhere / "profiles", tree.archive / "profiles");
  fs::create_directories(tree.archive / "recent" / "empty");

  const MigrationResult result = run_archive_installer_migration_from_manifest(tree.write_manifest());
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(read_text(tree.config / "profiles" / "inner.json"), "profile");
  // A link to a file is followed: the target receives the contents of the file it points to.
  EXPECT_EQ(read_text(tree.config / "profiles" / "outside.json"), "outside contents");
  // A link to a folder met during the walk is not entered, although the linked top folder was.
  EXPECT_FALSE(fs::exists(tree.config / "profiles" / "sub"));
  EXPECT_FALSE(fs::exists(tree.config / "recent"));  // folders themselves are not copied
  // Every target has to lie below the configuration folder. The added "/" keeps a sibling whose
  // name merely begins the same, such as "config2" beside "config", from passing.
  for (const MigrationItem& item : result.items) {
    EXPECT_EQ(item.target.rfind(tree.config.string() + "/", 0), 0u) << item.target;
  }
}

// The status string alone selects the counter. A "failed" item also clears `ok`, and its text
// becomes the error only if none was kept before, so "second" is counted but not reported.
TEST(MigrationResultRecord, CountsByStatusAndKeepsTheFirstFailure) {
  MigrationResult result;
  result.record_item("a", "s", "t", "copied", "");
  result.record_item("b", "s", "t", "missing", "");
  result.record_item("c", "s", "t", "failed", "first");
  result.record_item("d", "s", "t", "failed", "second");
  result.record_item("e", "s", "t", "skipped_existing", "");
  EXPECT_EQ(result.copied_count, 1);
  EXPECT_EQ(result.missing_count, 1);
  EXPECT_EQ(result.failed_count, 2);
  EXPECT_EQ(result.skipped_existing_count, 1);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "first");
  MigrationResult moved = std::move(result);
  EXPECT_EQ(moved.items.size(), 5u);
}

TEST(CleanupDecision, WritesReadsAndReadsDamageAsNoDecision) {
  MigrationTree tree;
  std::string error = "stale";
  // Before a decision is recorded the reader gives an empty string, the same answer as for a
  // damaged file.
  EXPECT_EQ(read_old_folder_cleanup_decision(tree.config), "");
  ASSERT_TRUE(write_old_folder_cleanup_decision(tree.config, tree.archive, "keep", &error)) << error;
  // A successful write clears the old error text.
  EXPECT_EQ(error, "");
  EXPECT_EQ(cleanup_decision_path(tree.config),
            tree.config / "archive_installer_migration" / "old_folder_cleanup_decision.json");
  const auto doc = nlohmann::json::parse(read_text(cleanup_decision_path(tree.config)));
  EXPECT_EQ(doc.at("schema"), "zelvo.archive_installer_old_folder_cleanup_decision.v1");
  EXPECT_EQ(doc.at("decision"), "keep");
  EXPECT_EQ(doc.at("source_archive_root"), tree.archive.string());
  EXPECT_TRUE(doc.at("recorded_at_unix_seconds").is_number_integer());
  EXPECT_EQ(read_old_folder_cleanup_decision(tree.config), "keep");

  // An empty decision and an empty configuration folder are refused with the same message.
  EXPECT_FALSE(write_old_folder_cleanup_decision(tree.config, tree.archive, "", &error));
  EXPECT_EQ(error, "cleanup decision target or decision is empty");
  EXPECT_FALSE(write_old_folder_cleanup_decision({}, tree.archive, "keep", &error));
  EXPECT_EQ(error, "cleanup decision target or decision is empty");

  // The bodies are a decision of the wrong type, an array, broken JSON and an object without a
  // decision. Each replaces the stored file, so "keep" must not survive from the earlier write.
  for (const char* damaged : {R"({"decision": 5})", R"(["keep"])", "{not json", R"({"schema": "x"})"}) {
    SCOPED_TRACE(damaged);
    write_text(cleanup_decision_path(tree.config), damaged);
    EXPECT_EQ(read_old_folder_cleanup_decision(tree.config), "");
  }
}

}  // namespace
}  // namespace qor
