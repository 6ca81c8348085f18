/*
 * Checks how hot folder settings are read from and written to JSON. Reading starts from the
 * defaults and takes over each usable value: numbers are raised to a floor, a wrong type leaves
 * the default silently, and an unknown mode token leaves it with a log line. A LogCapture must
 * exist before the call it watches. Saving applies the floors too, so a saved file reads back as
 * the floored settings.
 */
#include "hotfolder/hotfolder_settings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "settings/sibling_files.h"
#include "support/hotfolder_fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace qor {
namespace {

using test::LogCapture;

// Filters by prefix so that lines logged by other code cannot upset an exact comparison.
std::vector<std::string> settings_lines(const LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& m : log.messages()) {
    if (m.rfind("HotFolderSettings: ", 0) == 0) out.push_back(m);
  }
  return out;
}

std::string settings_file(const std::string& text) {
  const std::string path = (test::make_temp_dir("hfsettings") / "hotfolder_settings.json").string();
  test::write_text_file(path, text);
  return path;
}

TEST(HotFolderSettingsFile, MissingFileGivesTheDefaultTableSilently) {
  LogCapture log;
  // No file is created at this path. The checks below pin the default values themselves, so a
  // changed default fails here.
  const HotFolderSettings s = read_hotfolder_settings_file((test::make_temp_dir() / "none.json").string());
  EXPECT_EQ(s, HotFolderSettings{});
  EXPECT_FALSE(s.enabled);
  EXPECT_EQ(s.incoming_file_mode, HotFolderIncomingFileMode::add_to_rip);
  EXPECT_EQ(s.archive_import_mode, HotFolderImportMode::import_to_new_nest);
  EXPECT_EQ(s.folder_import_mode, HotFolderImportMode::import_to_new_nest);
  EXPECT_TRUE(s.pdf_auto_nest_pages);
  EXPECT_FALSE(s.archive_auto_rip);
  EXPECT_EQ(s.success_source_handling, HotFolderSuccessSourceHandling::keep_and_mark_processed);
  EXPECT_EQ(s.scan_interval_seconds, 2);
  EXPECT_EQ(s.settle_seconds, 3);
  EXPECT_TRUE(s.ready_checks_enabled);
  EXPECT_EQ(s.max_files_per_scan, 256);
  EXPECT_EQ(s.max_ready_per_scan, 64);
  EXPECT_EQ(s.max_pending_auto_rip_intents, 1024);
  EXPECT_EQ(s.stale_intent_ttl_seconds, 86400);
  EXPECT_TRUE(settings_lines(log).empty());
}

TEST(HotFolderSettingsFile, FloorsWrongTypesAndCaseSensitiveTokens) {
  LogCapture log;
  // Each key tries one rule: scan_interval_seconds 0 rises to 1, settle_seconds -1 to 0 and
  // max_ready_per_scan -5 to 1, while 2.5 is no integer and leaves max_files_per_scan at its
  // default 256 instead of becoming 2.
  const HotFolderSettings s = read_hotfolder_settings_file(settings_file(
      R"({"scan_interval_seconds":0,"settle_seconds":-1,"max_files_per_scan":2.5,"enabled":"true",)"
      R"("incoming_file_mode":"Auto_Rip","stale_intent_ttl_seconds":0,"max_ready_per_scan":-5,)"
      R"("folder_path":"  /x/ ","pdf_auto_nest_pages":false})"));
  EXPECT_EQ(s.scan_interval_seconds, 1);
  EXPECT_EQ(s.settle_seconds, 0);
  EXPECT_EQ(s.max_files_per_scan, 256);
  EXPECT_EQ(s.max_ready_per_scan, 1);
  // Zero is a legal value here, not a missing one, so the default 86400 must not return.
  EXPECT_EQ(s.stale_intent_ttl_seconds, 0);
  EXPECT_FALSE(s.enabled);
  EXPECT_FALSE(s.pdf_auto_nest_pages);
  EXPECT_EQ(s.folder_path, "  /x/ ");  // taken unchanged
  EXPECT_EQ(s.incoming_file_mode, HotFolderIncomingFileMode::add_to_rip);
  // Exactly one line: the wrong types in the same file stay silent, and only the token is
  // reported.
  EXPECT_EQ(settings_lines(log),
            std::vector<std::string>{"HotFolderSettings: unknown incoming_file_mode token 'Auto_Rip'; using add_to_rip."});
}

TEST(HotFolderSettingsFile, UnknownTokensWarnAndFallBack) {
  struct Case {
    const char* json;
    const char* line;
  };
  const Case cases[] = {
      {R"({"archive_import_mode":"Import_To_List"})",
       "HotFolderSettings: unknown archive_import_mode token 'Import_To_List'; using import_to_new_nest."},
      {R"({"folder_import_mode":"list"})",
       "HotFolderSettings: unknown folder_import_mode token 'list'; using import_to_new_nest."},
      {R"({"success_source_handling":"delete"})",
       "HotFolderSettings: unknown success_source_handling token 'delete'; using keep_and_mark_processed."},
  };
  for (const Case& c : cases) {
    LogCapture log;
    const HotFolderSettings s = read_hotfolder_settings_file(settings_file(c.json));
    EXPECT_EQ(s.archive_import_mode, HotFolderImportMode::import_to_new_nest) << c.json;
    EXPECT_EQ(s.folder_import_mode, HotFolderImportMode::import_to_new_nest) << c.json;
    EXPECT_EQ(s.success_source_handling, HotFolderSuccessSourceHandling::keep_and_mark_processed) << c.json;
    EXPECT_EQ(settings_lines(log), std::vector<std::string>{c.line});
  }
  // The valid tokens all name non-default values, so a reader that ignored the keys would fail
  // here.
  const HotFolderSettings known = read_hotfolder_settings_file(settings_file(
      R"({"archive_import_mode":"import_to_list","folder_import_mode":"import_to_list",)"
      R"("success_source_handling":"delete_source","incoming_file_mode":"auto_rip"})"));
  EXPECT_EQ(known.archive_import_mode, HotFolderImportMode::import_to_list);
  EXPECT_EQ(known.folder_import_mode, HotFolderImportMode::import_to_list);
  EXPECT_EQ(known.success_source_handling, HotFolderSuccessSourceHandling::delete_source);
  EXPECT_EQ(known.incoming_file_mode, HotFolderIncomingFileMode::auto_rip);
}

TEST(HotFolderSettingsFile, DamagedOversizedAndNonObjectFiles) {
  {
    LogCapture log;
    // One byte more than 1 MiB: 1024 * 1024 + 1 = 1048577.
    const std::string path = settings_file(std::string(1048577, ' '));
    EXPECT_EQ(read_hotfolder_settings_file(path), HotFolderSettings{});
    const auto lines = settings_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("HotFolderSettings: falling back to defaults for '" + path + "': ", 0), 0u) << lines[0];
  }
  {
    LogCapture log;
    // Cut off in the middle of a value, so parsing fails and the whole file is given up for the
    // defaults.
    EXPECT_EQ(read_hotfolder_settings_file(settings_file("{\"enabled\": tru")), HotFolderSettings{});
    EXPECT_EQ(settings_lines(log).size(), 1u);
  }
  // These parse without error but are not objects; they give defaults as damaged files do, yet
  // without a log line.
  for (const char* text : {"[]", "\"x\"", "3"}) {
    LogCapture log;
    EXPECT_EQ(read_hotfolder_settings_file(settings_file(text)), HotFolderSettings{}) << text;
    EXPECT_TRUE(settings_lines(log).empty()) << text;
  }
}

TEST(HotFolderSettingsFile, SavedFileHasTheFifteenSortedKeysWithFloors) {
  HotFolderSettings s;
  s.enabled = true;
  s.folder_path = "/srv/in";
  s.incoming_file_mode = HotFolderIncomingFileMode::auto_rip;
  s.archive_import_mode = HotFolderImportMode::import_to_list;
  s.success_source_handling = HotFolderSuccessSourceHandling::delete_source;
  // Values below their floors, to be raised on saving: 0 to 1, -4 to 0, 0 to 1, -1 to 1 and -9 to
  // 0. The 7 is in range and stays.
  s.scan_interval_seconds = 0;
  s.settle_seconds = -4;
  s.max_files_per_scan = 0;
  s.max_ready_per_scan = 7;
  s.max_pending_auto_rip_intents = -1;
  s.stale_intent_ttl_seconds = -9;
  s.ready_checks_enabled = false;
  // The sub folder does not exist yet, so saving has to create it.
  const std::string path = (test::make_temp_dir() / "sub" / "hotfolder_settings.json").string();
  ASSERT_TRUE(write_hotfolder_settings_file(path, s));

  const std::string text = test::read_whole_file(path);
  // nlohmann::json keeps object keys sorted, so the key list proves only the names. Comparing the
  // raw text with dump(2) proves the order in the file, and that no newline follows the end.
  const auto doc = nlohmann::json::parse(text);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  const std::vector<std::string> expected = {
      "archive_auto_rip",   "archive_import_mode", "enabled",
      "folder_import_mode", "folder_path",         "incoming_file_mode",
      "max_files_per_scan", "max_pending_auto_rip_intents", "max_ready_per_scan",
      "pdf_auto_nest_pages", "ready_checks_enabled", "scan_interval_seconds",
      "settle_seconds",     "stale_intent_ttl_seconds", "success_source_handling"};
  EXPECT_EQ(keys, expected);
  EXPECT_EQ(text, doc.dump(2));  // two-space indent
  EXPECT_EQ(doc["scan_interval_seconds"], 1);
  EXPECT_EQ(doc["incoming_file_mode"], "auto_rip");
  EXPECT_EQ(doc["archive_import_mode"], "import_to_list");
  // Not set above, so this default shows that unchanged fields are written as well.
  EXPECT_EQ(doc["folder_import_mode"], "import_to_new_nest");
  EXPECT_EQ(doc["success_source_handling"], "delete_source");

  HotFolderSettings floored = s;
  floored.scan_interval_seconds = 1;
  floored.settle_seconds = 0;
  floored.max_files_per_scan = 1;
  floored.max_pending_auto_rip_intents = 1;
  floored.stale_intent_ttl_seconds = 0;
  EXPECT_EQ(read_hotfolder_settings_file(path), floored);
}

TEST(HotFolderSettingsFile, SaveFailureIsReportedAndLogged) {
  const auto dir = test::make_temp_dir();
  // A plain file stands where a folder is needed, so nothing can be created below it.
  test::write_text_file((dir / "plain").string(), "x");
  const std::string path = (dir / "plain" / "hotfolder_settings.json").string();
  LogCapture log;
  EXPECT_FALSE(write_hotfolder_settings_file(path, HotFolderSettings{}));
  const auto lines = settings_lines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("HotFolderSettings: save failed for '" + path + "': ", 0), 0u) << lines[0];
}

TEST(HotFolderSettingsFile, LoadAndSaveUseTheFileBesideSettings) {
  HotFolderSettings s;
  s.folder_path = "/data/hot";
  s.max_ready_per_scan = 9;
  ASSERT_TRUE(save_hotfolder_settings(s));
  EXPECT_EQ(load_hotfolder_settings(), s);
  // Reading through the explicit path as well shows that saving went to hotfolder_settings_path().
  EXPECT_EQ(read_hotfolder_settings_file(hotfolder_settings_path()), s);
}

}  // namespace
}  // namespace qor
