#pragma once

// The journal of processed sources ("hotfolder_state.json" beside
// "settings.json"): versions of kept files that were already handled, so the
// scan passes over them until they change.

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "imaging/import/managed_import_cache.h"

namespace qor {

inline constexpr std::uint64_t kHotFolderStateCapBytes = 4194304;

// An ordered list (insertion order, never re-sorted) with a hash index by
// path beside it, so a scan pass does not walk the list per file. Duplicates
// read from a file are kept; the upsert changes the first of them.
class HotFolderProcessedJournal {
 public:
  HotFolderProcessedJournal() = default;
  explicit HotFolderProcessedJournal(std::vector<HotFolderProcessedSource> entries);

  const std::vector<HotFolderProcessedSource>& entries() const { return entries_; }
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // One entry equal on all four; empty signatures equal each other only.
  bool contains(const std::string& path_norm, std::uint64_t size_bytes, std::int64_t last_write_unix_seconds,
                const std::string& content_signature) const;
  void upsert(const std::string& path_norm, std::uint64_t size_bytes, std::int64_t last_write_unix_seconds,
              const std::string& content_signature);
  void append(HotFolderProcessedSource entry);
  void clear();
  // Keeps the entries for which `keep` is true, in order; returns the number removed.
  template <class Keep>
  std::size_t retain_if(Keep keep) {
    std::vector<HotFolderProcessedSource> kept;
    kept.reserve(entries_.size());
    for (auto& e : entries_) {
      if (keep(e)) kept.push_back(std::move(e));
    }
    const std::size_t removed = entries_.size() - kept.size();
    *this = HotFolderProcessedJournal(std::move(kept));
    return removed;
  }

 private:
  std::vector<HotFolderProcessedSource> entries_;
  std::unordered_map<std::string, std::vector<std::size_t>> index_;  // path -> positions, ascending
};

bool processed_journal_contains(const HotFolderProcessedJournal& journal, const std::string& path_norm,
                                std::uint64_t size_bytes, std::int64_t last_write_unix_seconds,
                                const std::string& content_signature);
void upsert_processed_entry(HotFolderProcessedJournal& journal, const std::string& path_norm,
                            std::uint64_t size_bytes, std::int64_t last_write_unix_seconds,
                            const std::string& content_signature);

// Never fails: a missing file gives an empty journal silently; a damaged one
// gives an empty journal, one error line, and a copy of the file kept beside
// it as "<name>.bad" so the next save does not destroy the evidence.
HotFolderProcessedJournal read_hotfolder_state_file(const std::string& path);

// Writes at most what the reader accepts: when the document would pass the
// 4 MiB cap, the oldest entries are left out and one warning names how many.
bool write_hotfolder_state_file(const std::string& path, const HotFolderProcessedJournal& journal);

// The file beside "settings.json". Both drop entries whose file is gone from
// a folder that still exists (a folder that is away keeps its entries), so
// the journal does not grow without end.
HotFolderProcessedJournal load_hotfolder_state();
bool save_hotfolder_state(const HotFolderProcessedJournal& journal);

// Removes entries whose file is gone; returns how many.
std::size_t drop_vanished_processed_entries(HotFolderProcessedJournal& journal);

// Empties the journal and writes it (to hotfolder_state_path when `path` is
// empty). Errors: "Cannot save hotfolder_state.json", "Failed to clear
// processed journal".
bool clear_processed_journal_file(HotFolderProcessedJournal& journal, std::string* error = nullptr,
                                  const std::string& path = {});

// The managed import cache prune with the saved journal as the keep-list.
// False with the error text when the cache root cannot be walked.
bool prune_managed_import_cache(ManagedImportPruneResult& result, const std::set<std::string>& protected_keys,
                                const std::set<std::string>& released_keys, std::int32_t min_staging_age_seconds,
                                std::string* error = nullptr);

}  // namespace qor
