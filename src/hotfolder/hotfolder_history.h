#pragma once

// The bounded history of hot-folder events, its file "hotfolder_history.json"
// beside "settings.json", and the three text forms of an event.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "hotfolder/hotfolder_records.h"

namespace qor {

inline constexpr std::uint64_t kHotFolderHistoryCapBytes = 4194304;

// Not thread-safe; the runtime keeps it on the UI thread.
struct HotFolderEventLog {
  std::size_t capacity = 300;  // 0: nothing is kept
  std::vector<HotFolderEvent> events;  // oldest first

  void push(const HotFolderEvent& event);
  void clear() { events.clear(); }
};

// The file token ("locked_not_ready") and the display name ("not-ready").
const char* hotfolder_event_kind_token(HotFolderEventKind kind);
const char* hotfolder_event_kind_display_name(HotFolderEventKind kind);
// ASCII case ignored, underscores optional; anything else is `other`.
HotFolderEventKind parse_hotfolder_event_kind(const std::string& token);
// "INFO", "WARN", "ERROR" (INFO for any unknown value).
const char* hotfolder_event_level_name(HotFolderEventLevel level);

std::string hotfolder_history_path();

// False only when an existing file could not be read or parsed (then `out`
// is empty and one "cannot load" line was logged). `keep` 0 keeps all.
bool load_hotfolder_history(std::vector<HotFolderEvent>& out, std::size_t keep = 0, const std::string& path = {});
bool save_hotfolder_history_file(const std::vector<HotFolderEvent>& events, std::size_t keep = 0,
                                 const std::string& path = {});
bool clear_hotfolder_history_file(const std::string& path = {});

// "[WARN] message".
std::string format_hotfolder_event_line(const HotFolderEvent& event);
// "2026-01-02 10:11:12 [INFO] detected: message", "unknown-time" without a time.
std::string format_hotfolder_history_entry(const HotFolderEvent& event);
// The last `maximum` entries, oldest first, joined by "\r\n".
std::string format_hotfolder_event_list(const std::vector<HotFolderEvent>& events, std::size_t maximum);

}  // namespace qor
