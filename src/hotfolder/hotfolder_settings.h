#pragma once

// The configuration of the one watched input folder and its file
// "hotfolder_settings.json" beside "settings.json".

#include <cstdint>
#include <string>

namespace qor {

enum class HotFolderIncomingFileMode : std::int32_t { add_to_rip = 0, auto_rip = 1 };
enum class HotFolderImportMode : std::int32_t { import_to_list = 0, import_to_new_nest = 1 };
enum class HotFolderSuccessSourceHandling : std::int32_t { delete_source = 0, keep_and_mark_processed = 1 };

inline constexpr std::uint64_t kHotFolderSettingsCapBytes = 1048576;

struct HotFolderSettings {
  bool enabled = false;
  std::string folder_path;
  HotFolderIncomingFileMode incoming_file_mode = HotFolderIncomingFileMode::add_to_rip;
  HotFolderImportMode archive_import_mode = HotFolderImportMode::import_to_new_nest;
  HotFolderImportMode folder_import_mode = HotFolderImportMode::import_to_new_nest;
  bool pdf_auto_nest_pages = true;
  bool archive_auto_rip = false;
  HotFolderSuccessSourceHandling success_source_handling = HotFolderSuccessSourceHandling::keep_and_mark_processed;
  std::int32_t scan_interval_seconds = 2;
  std::int32_t settle_seconds = 3;
  bool ready_checks_enabled = true;
  std::int32_t max_files_per_scan = 256;
  std::int32_t max_ready_per_scan = 64;
  std::int32_t max_pending_auto_rip_intents = 1024;
  std::int32_t stale_intent_ttl_seconds = 86400;

  bool operator==(const HotFolderSettings&) const = default;
};

// The effective values: a record built in memory with a smaller value behaves
// as if it held the floor. Every consumer reads the numbers through these.
std::int32_t effective_scan_interval_seconds(const HotFolderSettings& s);
std::int32_t effective_settle_seconds(const HotFolderSettings& s);
std::int32_t effective_max_files_per_scan(const HotFolderSettings& s);
std::int32_t effective_max_ready_per_scan(const HotFolderSettings& s);
std::int32_t effective_max_pending_auto_rip_intents(const HotFolderSettings& s);
std::int32_t effective_stale_intent_ttl_seconds(const HotFolderSettings& s);

// Never fail: a caller always gets a usable record (defaults where the file
// is missing, damaged or holds members of the wrong type). A damaged file, or
// one that holds no object, is noted for settings_file_problem.
HotFolderSettings load_hotfolder_settings();
HotFolderSettings read_hotfolder_settings_file(const std::string& path);

bool save_hotfolder_settings(const HotFolderSettings& settings);
bool write_hotfolder_settings_file(const std::string& path, const HotFolderSettings& settings);

// "import_to_list" 0, "import_to_new_nest" 1; anything else 1 and a warning
// naming the key.
HotFolderImportMode parse_hotfolder_import_mode(const std::string& token,
                                                const char* key = "archive_import_mode");

}  // namespace qor
