/*
 * Keeps the journal of processed source files, in memory and as a JSON file. The journal is a list
 * in insertion order plus an index from path to positions in that list, and the two must always
 * change together. Loading reads the file, builds the index and drops entries whose file has
 * vanished; saving does the same dropping on a copy, then leaves out the oldest entries if the
 * text would exceed the size the reader accepts. Clearing and the import cache pruning build on
 * these same read and write steps. The code takes no lock of its own, so threads sharing a journal
 * have to be coordinated by the caller.
 */
#include "hotfolder/hotfolder_state.h"

#include <cerrno>
#include <exception>
#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include "core/logger.h"
#include "hotfolder/hotfolder_damaged_file.h"
#include "platform/json_file_io.h"
#include "settings/sibling_files.h"

namespace qor {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json entry_json(const HotFolderProcessedSource& e) {
  json o = json::object();
  o["source_path_norm"] = e.source_path_norm;
  o["size_bytes"] = e.size_bytes;
  o["last_write_unix_seconds"] = e.last_write_unix_seconds;
  // An empty signature is left out; the reader then leaves the field at its default.
  if (!e.content_signature.empty()) o["content_signature"] = e.content_signature;
  return o;
}

// Writes the entries from position first to the end. Since the oldest come first, a larger value
// drops more old entries, and first equal to the size gives an empty list.
json state_document(const std::vector<HotFolderProcessedSource>& entries, std::size_t first) {
  json list = json::array();
  for (std::size_t i = first; i < entries.size(); ++i) list.push_back(entry_json(entries[i]));
  json root = json::object();
  root["processed_sources"] = std::move(list);
  return root;
}

// The indent of 2 has to match the one given to the atomic writer, or the measured size would not
// be that of the file. The replace handler keeps a path with invalid UTF-8 from throwing here.
std::size_t dumped_size(const json& doc) { return doc.dump(2, ' ', false, json::error_handler_t::replace).size(); }

// Keeps the unreadable file for inspection; the copy is best effort.
void keep_damaged_copy(const std::string& path) { (void)keep_damaged_hotfolder_file(path); }

// Other errors, such as denied access or an I/O failure, say nothing about whether the file
// exists, so they do not count as gone.
bool is_gone_errno(int err) { return err == ENOENT || err == ENOTDIR || err == ENAMETOOLONG; }

// Gone only when its folder is there and the file is not: a network share or
// removable disk that is away must not cost the journal.
bool entry_file_vanished(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return false;
  // errno has to be read before any other call can overwrite it.
  if (!is_gone_errno(errno)) return false;
  const std::string parent = fs::path(path).parent_path().string();
  // A bare file name has no folder to check, so its entry is kept.
  if (parent.empty()) return false;
  // With /in/a.pdf absent, the entry is gone if /in is a directory, but kept if /in is absent too.
  return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// A path listed twice gets both positions under one key, in list order, so contains can match
// either entry.
HotFolderProcessedJournal::HotFolderProcessedJournal(std::vector<HotFolderProcessedSource> entries)
    : entries_(std::move(entries)) {
  index_.reserve(entries_.size());
  for (std::size_t i = 0; i < entries_.size(); ++i) index_[entries_[i].source_path_norm].push_back(i);
}

// All four values must match one entry. A file that was rewritten with another size or time is
// therefore not found under its old entry.
bool HotFolderProcessedJournal::contains(const std::string& path_norm, std::uint64_t size_bytes,
                                         std::int64_t last_write_unix_seconds,
                                         const std::string& content_signature) const {
  const auto it = index_.find(path_norm);
  if (it == index_.end()) return false;
  for (const std::size_t i : it->second) {
    const HotFolderProcessedSource& e = entries_[i];
    if (e.size_bytes == size_bytes && e.last_write_unix_seconds == last_write_unix_seconds &&
        e.content_signature == content_signature) {
      return true;
    }
  }
  return false;
}

// Overwrites the first entry of a known path where it stands, so it keeps its place in the age
// order; later duplicates of the path are left alone. An unknown path goes to the end.
void HotFolderProcessedJournal::upsert(const std::string& path_norm, std::uint64_t size_bytes,
                                       std::int64_t last_write_unix_seconds, const std::string& content_signature) {
  const auto it = index_.find(path_norm);
  if (it != index_.end() && !it->second.empty()) {
    HotFolderProcessedSource& e = entries_[it->second.front()];
    e.size_bytes = size_bytes;
    e.last_write_unix_seconds = last_write_unix_seconds;
    e.content_signature = content_signature;
    return;
  }
  append({path_norm, size_bytes, last_write_unix_seconds, content_signature});
}

void HotFolderProcessedJournal::append(HotFolderProcessedSource entry) {
  // Runs before the push and the move: the current size is the position the entry is about to get
  // (3 when three are held), and the path is still readable.
  index_[entry.source_path_norm].push_back(entries_.size());
  entries_.push_back(std::move(entry));
}

void HotFolderProcessedJournal::clear() {
  // Both go together, since positions left in the index would point past the end of the list.
  entries_.clear();
  index_.clear();
}

bool processed_journal_contains(const HotFolderProcessedJournal& journal, const std::string& path_norm,
                                std::uint64_t size_bytes, std::int64_t last_write_unix_seconds,
                                const std::string& content_signature) {
  return journal.contains(path_norm, size_bytes, last_write_unix_seconds, content_signature);
}

void upsert_processed_entry(HotFolderProcessedJournal& journal, const std::string& path_norm,
                            std::uint64_t size_bytes, std::int64_t last_write_unix_seconds,
                            const std::string& content_signature) {
  journal.upsert(path_norm, size_bytes, last_write_unix_seconds, content_signature);
}

HotFolderProcessedJournal read_hotfolder_state_file(const std::string& path) {
  std::vector<HotFolderProcessedSource> entries;
  json root;
  std::string error;
  bool missing = false;
  if (!read_json_file(path, kHotFolderStateCapBytes, root, &error, &missing)) {
    // A missing file simply means an empty journal; other read failures are logged and the file is
    // copied aside before a later save can replace it.
    if (!missing) {
      Logger::error("HotFolderState: falling back to defaults for '", path, "': ", error);
      keep_damaged_copy(path);
    }
    return {};
  }
  try {
    if (!root.is_object()) return {};
    const auto list = root.find("processed_sources");
    if (list == root.end() || !list->is_array()) return {};
    for (const json& item : *list) {
      if (!item.is_object()) continue;
      const auto p = item.find("source_path_norm");
      // An entry without a path could never be looked up, so it is skipped while the rest of the
      // list is still read.
      if (p == item.end() || !p->is_string()) continue;
      HotFolderProcessedSource e;
      e.source_path_norm = p->get<std::string>();
      // The JSON library parses non-negative integers as unsigned, so a negative or fractional
      // size leaves the default.
      if (const auto v = item.find("size_bytes"); v != item.end() && v->is_number_unsigned()) {
        e.size_bytes = v->get<std::uint64_t>();
      }
      if (const auto v = item.find("last_write_unix_seconds"); v != item.end() && v->is_number_integer()) {
        e.last_write_unix_seconds = v->is_number_unsigned() ? static_cast<std::int64_t>(v->get<std::uint64_t>())
                                                            : v->get<std::int64_t>();
      }
      if (const auto v = item.find("content_signature"); v != item.end() && v->is_string()) {
        e.content_signature = v->get<std::string>();
      }
      entries.push_back(std::move(e));
    }
  } catch (const std::exception& e) {
    Logger::error("HotFolderState: parse failed for '", path, "': ", e.what());
    keep_damaged_copy(path);
  } catch (...) {
    Logger::error("HotFolderState: parse failed for '", path, "': unknown error");
    keep_damaged_copy(path);
  }
  // Also reached after an exception, with the entries collected up to that point.
  return HotFolderProcessedJournal(std::move(entries));
}

bool write_hotfolder_state_file(const std::string& path, const HotFolderProcessedJournal& journal) {
  try {
    // The atomic writer creates the parent folders and reports their failure.
    const auto& entries = journal.entries();
    json doc = state_document(entries, 0);
    if (dumped_size(doc) > kHotFolderStateCapBytes) {
      // The smallest number of oldest entries to leave out so the reader
      // still accepts the file; found by bisection (a rare path).
      std::size_t lo = 1, hi = entries.size();
      while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (dumped_size(state_document(entries, mid)) <= kHotFolderStateCapBytes) {
          hi = mid;
        } else {
          lo = mid + 1;
        }
      }
      doc = state_document(entries, lo);
      Logger::warn("HotFolderState: journal too large for '", path, "'; dropped the ", lo,
                   " oldest entries to stay within ", kHotFolderStateCapBytes, " bytes.");
    }
    std::string error;
    if (!write_json_file_atomic(path, doc, 2, &error)) {
      Logger::error("HotFolderState: save failed for '", path, "': ", error);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    Logger::error("HotFolderState: save failed for '", path, "': ", e.what());
  } catch (...) {
    Logger::error("HotFolderState: save failed for '", path, "': unknown error");
  }
  return false;
}

// Checks every file before changing anything, so the journal is left untouched when none has
// vanished.
std::size_t drop_vanished_processed_entries(HotFolderProcessedJournal& journal) {
  std::vector<bool> gone(journal.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < journal.size(); ++i) {
    gone[i] = entry_file_vanished(journal.entries()[i].source_path_norm);
    any = any || gone[i];
  }
  if (!any) return 0;
  std::size_t i = 0;
  // The predicate counts its own calls instead of looking at the entry, so it depends on retain_if
  // visiting each entry exactly once and in list order.
  return journal.retain_if([&](const HotFolderProcessedSource&) { return !gone[i++]; });
}

// Drops vanished entries in memory only; the file keeps them until the next save.
HotFolderProcessedJournal load_hotfolder_state() {
  HotFolderProcessedJournal journal = read_hotfolder_state_file(hotfolder_state_path());
  drop_vanished_processed_entries(journal);
  return journal;
}

bool save_hotfolder_state(const HotFolderProcessedJournal& journal) {
  // Works on a copy, so the caller's journal still holds the vanished entries afterwards.
  HotFolderProcessedJournal kept = journal;
  drop_vanished_processed_entries(kept);
  return write_hotfolder_state_file(hotfolder_state_path(), kept);
}

bool clear_processed_journal_file(HotFolderProcessedJournal& journal, std::string* error, const std::string& path) {
  try {
    // Emptied before the write, so the journal stays empty in memory even when false is returned.
    // An empty path selects the default state file.
    journal.clear();
    const std::string target = path.empty() ? hotfolder_state_path() : path;
    if (!write_hotfolder_state_file(target, journal)) {
      if (error) *error = "Cannot save hotfolder_state.json";
      return false;
    }
    return true;
  } catch (...) {
    if (error) *error = "Failed to clear processed journal";
    return false;
  }
}

bool prune_managed_import_cache(ManagedImportPruneResult& result, const std::set<std::string>& protected_keys,
                                const std::set<std::string>& released_keys, std::int32_t min_staging_age_seconds,
                                std::string* error) {
  // Reset first, so a failure before the pruning returns leaves an empty result and not numbers
  // from an earlier call.
  result = {};
  try {
    // Reads the saved journal, not one held in memory, so entries not yet saved do not take part.
    const HotFolderProcessedJournal journal = load_hotfolder_state();
    result = prune_managed_import_cache_dirs(managed_import_cache_root(), journal.entries(), protected_keys,
                                             released_keys, min_staging_age_seconds);
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  } catch (...) {
    if (error) *error = "Failed to prune managed import cache";
  }
  return false;
}

}  // namespace qor
