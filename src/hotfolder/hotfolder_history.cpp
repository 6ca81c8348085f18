/*
 * Keeps hot-folder events in a bounded list, stores them as a JSON file and turns them into lines
 * of text. Events are appended at the end, so lists run from oldest to newest and trimming cuts
 * from the front. One table links the kinds to their names for saving, loading and display.
 * Loading and saving share the same default path, which lies beside the settings file.
 */
#include "hotfolder/hotfolder_history.h"

#include <ctime>
#include <exception>

#include <nlohmann/json.hpp>

#include "core/ascii_text.h"
#include "core/logger.h"
#include "core/text_encoding.h"
#include "hotfolder/hotfolder_damaged_file.h"
#include "platform/json_file_io.h"
#include "settings/rip_settings_file.h"

namespace qor {
namespace {

using nlohmann::json;

// The token is what the history file stores and the parser reads back; the display name appears
// only in formatted text. Changing a token makes entries already saved under it load as "other".
struct KindNames {
  const char* token;
  const char* display;
};

// A row's position is the number of its event kind, in both directions, so rows must stay in the
// order of the enumeration. "other" has to be the last row, because unknown numbers are sent
// there.
constexpr KindNames kKindNames[] = {
    {"detected", "detected"},
    {"settling", "settling"},
    {"locked_not_ready", "not-ready"},
    {"imported", "imported"},
    {"queued", "queued"},
    {"dropped_invalid", "dropped-invalid"},
    {"dropped_duplicate", "dropped-duplicate"},
    {"source_removed_externally", "source-removed"},
    {"finalized_by_manual_remove", "manual-finalize"},
    {"archive_pending_remain", "archive-pending"},
    {"deleted_source", "deleted-source"},
    {"marked_processed", "marked-processed"},
    {"path_unavailable", "path-unavailable"},
    {"path_recovered", "path-recovered"},
    {"other", "other"},
};
constexpr std::size_t kKindCount = sizeof(kKindNames) / sizeof(kKindNames[0]);

std::size_t kind_slot(HotFolderEventKind kind) {
  const auto v = static_cast<std::int32_t>(kind);
  // With 15 rows, the numbers 0 to 14 are used as they are, and -1 or 15 gives slot 14, "other".
  return v >= 0 && static_cast<std::size_t>(v) < kKindCount ? static_cast<std::size_t>(v) : kKindCount - 1;
}

std::string without_underscores(std::string text) {
  std::erase(text, '_');
  return text;
}

const char* level_token(HotFolderEventLevel level) {
  switch (level) {
    case HotFolderEventLevel::warning: return "warning";
    case HotFolderEventLevel::error: return "error";
    default: return "info";
  }
}

// The pointer leads into `o` and is valid only while that object lives unchanged. A missing member
// and one of another type both give null, which lets the loader keep the field's default.
const std::string* string_member(const json& o, const char* key) {
  const auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// A `keep` of 0 means no limit, not an empty list.
void keep_newest(std::vector<HotFolderEvent>& events, std::size_t keep) {
  if (keep != 0 && events.size() > keep) events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(keep));
}

}  // namespace

// Room is made before the append, so the list never ends above capacity, even when capacity was
// lowered in between. With capacity 3 and 5 events, 5 - 2 = 3 old ones go, 2 stay and the new one
// makes 3. A capacity of 0 records nothing.
void HotFolderEventLog::push(const HotFolderEvent& event) {
  if (capacity == 0) return;
  if (events.size() >= capacity) events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(capacity - 1));
  events.push_back(event);
}

const char* hotfolder_event_kind_token(HotFolderEventKind kind) { return kKindNames[kind_slot(kind)].token; }
const char* hotfolder_event_kind_display_name(HotFolderEventKind kind) { return kKindNames[kind_slot(kind)].display; }

// Case is ignored and the underscores may be left out together: "Locked_Not_Ready" and
// "lockednotready" both give the third kind. Display names with hyphens, such as "not-ready", are
// not tokens and give "other".
HotFolderEventKind parse_hotfolder_event_kind(const std::string& token) {
  const std::string lower = to_lower_ascii(token);
  for (std::size_t i = 0; i < kKindCount; ++i) {
    const std::string t = kKindNames[i].token;
    if (lower == t || lower == without_underscores(t)) return static_cast<HotFolderEventKind>(i);
  }
  return HotFolderEventKind::other;
}

const char* hotfolder_event_level_name(HotFolderEventLevel level) {
  switch (level) {
    case HotFolderEventLevel::warning: return "WARN";
    case HotFolderEventLevel::error: return "ERROR";
    default: return "INFO";
  }
}

std::string hotfolder_history_path() {
  std::string path = rip_settings_path();
  const std::string name = "settings.json";
  const auto pos = path.rfind(name);
  // The last occurrence is replaced, so a folder earlier in the path that has the same name is
  // left alone. When the name does not occur, the path is taken as a folder and the history's name
  // is appended.
  if (pos != std::string::npos) return path.replace(pos, name.size(), "hotfolder_history.json");
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path.push_back('/');
  return path + "hotfolder_history.json";
}

// False means the file is there but could not be read or parsed. A missing file, a root that is
// not an object and a root without an "events" array all count as an empty history and give true.
// Members that are absent or of the wrong type leave their field at its default, so one odd entry
// does not cost the rest.
bool load_hotfolder_history(std::vector<HotFolderEvent>& out, std::size_t keep, const std::string& path_in) {
  out.clear();
  const std::string path = path_in.empty() ? hotfolder_history_path() : path_in;
  json root;
  std::string error;
  bool missing = false;
  if (!read_json_file(path, kHotFolderHistoryCapBytes, root, &error, &missing)) {
    if (missing) return true;
    Logger::error("HotFolderHistory: cannot load '", path, "': ", error);
    (void)keep_damaged_hotfolder_file(path);  // the next save replaces it
    return false;
  }
  try {
    if (!root.is_object()) return true;
    const auto list = root.find("events");
    if (list == root.end() || !list->is_array()) return true;
    for (const json& item : *list) {
      if (!item.is_object()) continue;
      HotFolderEvent ev;
      if (const auto t = item.find("unix_seconds"); t != item.end() && t->is_number_integer()) {
        // The JSON parser stores non-negative integers as unsigned and negative ones as signed, so
        // each is read in its own type. A time written as a fraction or a string is skipped and
        // keeps the default.
        ev.unix_seconds = t->is_number_unsigned() ? static_cast<std::int64_t>(t->get<std::uint64_t>())
                                                  : t->get<std::int64_t>();
      }
      if (const std::string* v = string_member(item, "level")) {
        // Any other text, including one this code does not know, reads as info.
        ev.level = *v == "warning" ? HotFolderEventLevel::warning
                   : *v == "error" ? HotFolderEventLevel::error
                                   : HotFolderEventLevel::info;
      }
      if (const std::string* v = string_member(item, "kind")) ev.kind = parse_hotfolder_event_kind(*v);
      if (const std::string* v = string_member(item, "source_path")) ev.source_path = *v;
      if (const std::string* v = string_member(item, "archive_fingerprint")) ev.archive_fingerprint = *v;
      if (const std::string* v = string_member(item, "file_id")) ev.file_id = *v;
      if (const std::string* v = string_member(item, "nest_id")) ev.nest_id = *v;
      if (const std::string* v = string_member(item, "message")) ev.message = *v;
      out.push_back(std::move(ev));
    }
    // Trimmed only after the whole list is read, since the newest entries stand at its end.
    keep_newest(out, keep);
  } catch (const std::exception& e) {
    Logger::error("HotFolderHistory: parse failed for '", path, "': ", e.what());
  } catch (...) {
    Logger::error("HotFolderHistory: parse failed for '", path, "': unknown error");
  }
  return true;
}

// Trims and converts a copy, so the caller's list keeps its full length even when the file holds
// only the newest `keep` events.
bool save_hotfolder_history_file(const std::vector<HotFolderEvent>& events, std::size_t keep,
                                 const std::string& path_in) {
  const std::string path = path_in.empty() ? hotfolder_history_path() : path_in;
  std::vector<HotFolderEvent> copy = events;
  keep_newest(copy, keep);
  json list = json::array();
  // A file name that is not valid UTF-8 (Linux allows any bytes) would make
  // the strict writer refuse the whole history at every save while the event
  // is kept: such texts are stored with the bad bytes replaced.
  const auto text = [](const std::string& value) {
    return is_valid_utf8(value) ? value : replace_invalid_utf8(value);
  };
  for (const HotFolderEvent& ev : copy) {
    json o = json::object();
    o["unix_seconds"] = ev.unix_seconds;
    o["level"] = level_token(ev.level);
    o["kind"] = hotfolder_event_kind_token(ev.kind);
    o["source_path"] = text(ev.source_path);
    o["archive_fingerprint"] = text(ev.archive_fingerprint);
    o["file_id"] = text(ev.file_id);
    o["nest_id"] = text(ev.nest_id);
    o["message"] = text(ev.message);
    list.push_back(std::move(o));
  }
  json root = json::object();
  root["events"] = std::move(list);
  // The atomic writer creates the parent folders and reports their failure.
  std::string error;
  // A failure is logged here and also returned, so the caller can tell that the history was not
  // stored.
  if (!write_json_file_atomic(path, root, 2, &error)) {
    Logger::error("HotFolderHistory: save failed for '", path, "': ", error);
    return false;
  }
  return true;
}

// Writes a file with an empty "events" array instead of deleting it; an empty path means the
// default one.
bool clear_hotfolder_history_file(const std::string& path) { return save_hotfolder_history_file({}, 0, path); }

// The short form, without time or kind; the history entry below adds both.
std::string format_hotfolder_event_line(const HotFolderEvent& event) {
  return std::string("[") + hotfolder_event_level_name(event.level) + "] " + event.message;
}

std::string format_hotfolder_history_entry(const HotFolderEvent& event) {
  std::string when;
  // Zero and negative times count as not recorded and end as "unknown-time", as does a time that
  // cannot be converted.
  if (event.unix_seconds > 0) {
    const std::time_t t = static_cast<std::time_t>(event.unix_seconds);
    std::tm local{};
    char buf[64];
    // localtime_r fills the local struct, where plain localtime would use one shared by all
    // threads.
    if (::localtime_r(&t, &local) != nullptr) {
      // strftime returns 0 when the text does not fit, which leaves `when` empty for the fallback
      // below.
      const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
      when.assign(buf, n);
    }
  }
  if (when.empty()) when = "unknown-time";
  return when + " [" + hotfolder_event_level_name(event.level) + "] " + hotfolder_event_kind_display_name(event.kind) +
         ": " + event.message;
}

std::string format_hotfolder_event_list(const std::vector<HotFolderEvent>& events, std::size_t maximum) {
  if (events.empty() || maximum == 0) return {};
  // Skips the oldest entries: with 5 events and a maximum of 3, `first` is 2, and the entries 2, 3
  // and 4 are written, oldest first.
  const std::size_t first = events.size() > maximum ? events.size() - maximum : 0;
  std::string text;
  for (std::size_t i = first; i < events.size(); ++i) {
    // The line break goes between entries, so the text neither starts nor ends with one.
    if (i != first) text += "\r\n";
    text += format_hotfolder_history_entry(events[i]);
  }
  return text;
}

}  // namespace qor
