/*
 * Turns the hot folder configuration into a JSON file and back. A read starts from a record of
 * defaults and overlays the members that are present with the right type, so a partial file still
 * gives a complete record. A write produces the same keys and tokens that the read accepts, which
 * means both sides have to change together. Numbers are raised to the same floors on the way in,
 * on the way out and in the effective_ accessors. Failures end in a log line, plus a noted file
 * problem on the read side, and do not reach the caller as exceptions from the JSON handling.
 */
#include "hotfolder/hotfolder_settings.h"

#include <algorithm>
#include <exception>

#include <nlohmann/json.hpp>

#include "core/logger.h"
#include "platform/json_file_io.h"
#include "settings/settings_file_problem.h"
#include "settings/sibling_files.h"

namespace qor {
namespace {

using nlohmann::json;

// A missing key or a value of another type leaves the field as it was, so the default survives.
// The number 1 or the string "true" does not count as true.
void read_bool(const json& root, const char* key, bool& field) {
  const auto it = root.find(key);
  if (it != root.end() && it->is_boolean()) field = it->get<bool>();
}

// Only a JSON integer counts; a fraction is ignored. The value is narrowed to
// 32 bits as a cast does, then raised to the floor.
void read_int(const json& root, const char* key, std::int32_t floor, std::int32_t& field) {
  // The field is written only at the last line, so each early return keeps the default.
  const auto it = root.find(key);
  if (it == root.end()) return;
  std::int32_t value = 0;
  // Must be tested before is_number_integer, which is true for unsigned values too; in the other
  // order this branch would never run.
  if (it->is_number_unsigned()) {
    // Narrowing keeps the low 32 bits: 4294967301 becomes 5, and 4294967295 becomes -1, which the
    // floor then raises.
    value = static_cast<std::int32_t>(it->get<std::uint64_t>());
  } else if (it->is_number_integer()) {
    value = static_cast<std::int32_t>(it->get<std::int64_t>());
  } else {
    return;
  }
  field = std::max(value, floor);
}

// The result points into root, so it is valid only while root lives and is not changed. Null
// stands for both a missing key and a value that is not a string; callers then keep the default.
const std::string* settings_string_member(const json& root, const char* key) {
  const auto it = root.find(key);
  if (it == root.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// The inverse of parse_hotfolder_import_mode; a token changed here has to change there as well, or
// a saved file would read back with a warning and the fallback mode.
const char* import_mode_token(HotFolderImportMode mode) {
  return mode == HotFolderImportMode::import_to_new_nest ? "import_to_new_nest" : "import_to_list";
}

}  // namespace

// The floors in these accessors repeat the ones passed to read_int further down; a floor changed
// in one place only would make a loaded record and one built in memory behave differently.
std::int32_t effective_scan_interval_seconds(const HotFolderSettings& s) { return std::max(s.scan_interval_seconds, 1); }
std::int32_t effective_settle_seconds(const HotFolderSettings& s) { return std::max(s.settle_seconds, 0); }
std::int32_t effective_max_files_per_scan(const HotFolderSettings& s) { return std::max(s.max_files_per_scan, 1); }
std::int32_t effective_max_ready_per_scan(const HotFolderSettings& s) { return std::max(s.max_ready_per_scan, 1); }
std::int32_t effective_max_pending_auto_rip_intents(const HotFolderSettings& s) {
  return std::max(s.max_pending_auto_rip_intents, 1);
}
// Zero is accepted here, as for the settle time; only negative values are raised.
std::int32_t effective_stale_intent_ttl_seconds(const HotFolderSettings& s) {
  return std::max(s.stale_intent_ttl_seconds, 0);
}

// The comparison is exact, so a token in other letter case or with a trailing space takes the
// fallback. The key serves only the warning text.
HotFolderImportMode parse_hotfolder_import_mode(const std::string& token, const char* key) {
  if (token == "import_to_list") return HotFolderImportMode::import_to_list;
  if (token == "import_to_new_nest") return HotFolderImportMode::import_to_new_nest;
  Logger::warn("HotFolderSettings: unknown ", key, " token '", token, "'; using import_to_new_nest.");
  return HotFolderImportMode::import_to_new_nest;
}

HotFolderSettings read_hotfolder_settings_file(const std::string& path) {
  HotFolderSettings s;
  json root;
  std::string error;
  bool missing = false;
  if (!read_json_file(path, kHotFolderSettingsCapBytes, root, &error, &missing)) {
    if (missing) {
      // With no file left, a problem noted earlier for this path no longer applies.
      clear_settings_file_problem(path);
    } else {
      (void)note_settings_file_problem(path, error);
      Logger::error("HotFolderSettings: falling back to defaults for '", path, "': ", error);
    }
    return s;
  }
  if (!root.is_object()) {
    // Not logged; the runtime tells the operator through the problem.
    (void)note_settings_file_problem(path, settings_not_an_object_cause(root));
    return s;
  }
  // Cleared before the members are read, because the handlers below may note a new problem, which
  // a later clear would wipe out.
  clear_settings_file_problem(path);
  try {
    read_bool(root, "enabled", s.enabled);
    if (const std::string* v = settings_string_member(root, "folder_path")) s.folder_path = *v;
    if (const std::string* v = settings_string_member(root, "incoming_file_mode")) {
      if (*v == "auto_rip") {
        s.incoming_file_mode = HotFolderIncomingFileMode::auto_rip;
      } else if (*v == "add_to_rip") {
        s.incoming_file_mode = HotFolderIncomingFileMode::add_to_rip;
      } else {
        s.incoming_file_mode = HotFolderIncomingFileMode::add_to_rip;
        Logger::warn("HotFolderSettings: unknown incoming_file_mode token '", *v, "'; using add_to_rip.");
      }
    }
    if (const std::string* v = settings_string_member(root, "archive_import_mode")) {
      s.archive_import_mode = parse_hotfolder_import_mode(*v, "archive_import_mode");
    }
    if (const std::string* v = settings_string_member(root, "folder_import_mode")) {
      s.folder_import_mode = parse_hotfolder_import_mode(*v, "folder_import_mode");
    }
    read_bool(root, "pdf_auto_nest_pages", s.pdf_auto_nest_pages);
    read_bool(root, "archive_auto_rip", s.archive_auto_rip);
    if (const std::string* v = settings_string_member(root, "success_source_handling")) {
      if (*v == "delete_source") {
        s.success_source_handling = HotFolderSuccessSourceHandling::delete_source;
      } else {
        // Every token but "delete_source" ends here, so a misspelled value keeps the source files
        // instead of selecting deletion.
        s.success_source_handling = HotFolderSuccessSourceHandling::keep_and_mark_processed;
        if (*v != "keep_and_mark_processed") {
          Logger::warn("HotFolderSettings: unknown success_source_handling token '", *v,
                       "'; using keep_and_mark_processed.");
        }
      }
    }
    read_int(root, "scan_interval_seconds", 1, s.scan_interval_seconds);
    read_int(root, "settle_seconds", 0, s.settle_seconds);
    read_bool(root, "ready_checks_enabled", s.ready_checks_enabled);
    read_int(root, "max_files_per_scan", 1, s.max_files_per_scan);
    read_int(root, "max_ready_per_scan", 1, s.max_ready_per_scan);
    read_int(root, "max_pending_auto_rip_intents", 1, s.max_pending_auto_rip_intents);
    read_int(root, "stale_intent_ttl_seconds", 0, s.stale_intent_ttl_seconds);
  } catch (const std::exception& e) {
    (void)note_settings_file_problem(path, e.what());
    Logger::error("HotFolderSettings: parse failed for '", path, "': ", e.what());
  } catch (...) {
    (void)note_settings_file_problem(path, "unknown error");
    Logger::error("HotFolderSettings: parse failed for '", path, "': unknown error");
  }
  // After an exception, the members read before it keep their file values and the rest stay at
  // their defaults.
  return s;
}

bool write_hotfolder_settings_file(const std::string& path, const HotFolderSettings& s) {
  try {
    // The atomic writer creates the parent folders and reports their failure.
    json root = json::object();
    root["enabled"] = s.enabled;
    root["folder_path"] = s.folder_path;
    root["incoming_file_mode"] = s.incoming_file_mode == HotFolderIncomingFileMode::auto_rip ? "auto_rip" : "add_to_rip";
    root["archive_import_mode"] = import_mode_token(s.archive_import_mode);
    root["folder_import_mode"] = import_mode_token(s.folder_import_mode);
    root["pdf_auto_nest_pages"] = s.pdf_auto_nest_pages;
    root["archive_auto_rip"] = s.archive_auto_rip;
    root["success_source_handling"] = s.success_source_handling == HotFolderSuccessSourceHandling::delete_source
                                          ? "delete_source"
                                          : "keep_and_mark_processed";
    // The file gets the effective numbers while s stays untouched: an interval of 0 in memory is
    // written as 1, so a record read back can differ from the one saved.
    root["scan_interval_seconds"] = effective_scan_interval_seconds(s);
    root["settle_seconds"] = effective_settle_seconds(s);
    root["ready_checks_enabled"] = s.ready_checks_enabled;
    root["max_files_per_scan"] = effective_max_files_per_scan(s);
    root["max_ready_per_scan"] = effective_max_ready_per_scan(s);
    root["max_pending_auto_rip_intents"] = effective_max_pending_auto_rip_intents(s);
    root["stale_intent_ttl_seconds"] = effective_stale_intent_ttl_seconds(s);
    std::string error;
    if (!write_json_file_atomic(path, root, 2, &error)) {
      Logger::error("HotFolderSettings: save failed for '", path, "': ", error);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    Logger::error("HotFolderSettings: save failed for '", path, "': ", e.what());
  } catch (...) {
    Logger::error("HotFolderSettings: save failed for '", path, "': unknown error");
  }
  return false;
}

HotFolderSettings load_hotfolder_settings() { return read_hotfolder_settings_file(hotfolder_settings_path()); }

bool save_hotfolder_settings(const HotFolderSettings& settings) {
  return write_hotfolder_settings_file(hotfolder_settings_path(), settings);
}

}  // namespace qor
