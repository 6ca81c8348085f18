/*
 * Makes one pass over the watched folder and sorts its files into ready, waiting, dropped and
 * missing. The pass lists the folder, orders the entries by path, takes a limited batch and sends
 * each file through a chain of checks: journal, earlier hand-over, earlier drop, change since the
 * last look, settle time, readability and, for a ZIP, the archive probe. HotFolderScanState
 * carries what is known from pass to pass, keyed by normalized path, while HotFolderScanResult
 * starts empty each time. A file needs at least two looks before it is handed over, so the caller
 * must pass the same state again.
 */
#include "hotfolder/hotfolder_scan.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#include "core/ascii_text.h"
#include "core/file_paths.h"
#include "core/text_encoding.h"
#include "core/unix_time.h"
#include "hotfolder/hotfolder_history.h"
#include "imaging/loaded_image.h"
#include "imaging/source_identity.h"
#include "platform/file_probe.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

using Level = HotFolderEventLevel;
using Kind = HotFolderEventKind;

void add_counter(HotFolderScanResult& r, HotFolderCounterKind kind) { r.counters[counter_index(kind)] += 1; }

std::string file_name_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct FileFacts {
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0;
  std::int64_t mtime_nanoseconds = 0;
};

// One stat for size and both forms of the modification time.
bool stat_file(const std::string& path, FileFacts& facts) {
  // Links are followed, so size and times are those of the target.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  facts.size = static_cast<std::uint64_t>(st.st_size);
  // Times before 1970 become 0 in the seconds but stay negative in the nanoseconds, which serve
  // only to notice a change.
  facts.mtime_seconds = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::int64_t>(st.st_mtim.tv_sec);
  facts.mtime_nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  return true;
}

// Tells an entry that vanished after it was listed, or a link without a target, from a real
// failure to read the folder.
bool is_not_found(const std::error_code& ec) {
  return ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory;
}

// Like an unusable folder: the memory is kept and nothing is reported missing,
// because a half-read listing says nothing about what is gone.
void end_pass_unlisted(HotFolderScanState& state, HotFolderScanResult& result) {
  result.path_available = false;
  result.pending_candidates_count = state.candidates.size();
}

void report_path_unavailable(const HotFolderSettings& settings, HotFolderScanState& state,
                             HotFolderScanResult& result, std::int64_t now) {
  result.path_available = false;
  // Forgetting the batching notice lets it be given again once the folder is back.
  state.batching_reported = false;
  state.last_enumerated_count = 0;
  // One outage gives one warning and one count, however many passes it lasts.
  if (!state.path_unavailable_reported) {
    emit_hotfolder_scan_event(result, now, Level::warning, Kind::path_unavailable,
                              "Hot Folder path is not available: " + settings.folder_path, settings.folder_path, {});
    add_counter(result, HotFolderCounterKind::path_unavailable_events);
    state.path_unavailable_reported = true;
  }
  result.pending_candidates_count = state.candidates.size();
}

void hand_over(HotFolderScanState& state, HotFolderScanResult& result, const HotFolderScanEntry& entry, bool is_zip,
               const FileFacts& facts, const std::string& fingerprint, const std::string& signature) {
  HotFolderReadyFile ready;
  ready.kind = is_zip ? kHotFolderSourceZip : kHotFolderSourceImage;
  ready.path = entry.path;
  ready.normalized_path = entry.normalized_path;
  ready.size_bytes = facts.size;
  ready.last_write_unix_seconds = facts.mtime_seconds;
  ready.fingerprint = fingerprint;
  ready.content_signature = signature;
  // Later passes compare against this fingerprint to tell the same version from a replaced one.
  state.handed_over[entry.normalized_path] = fingerprint;
  // Ends the life of the candidate, so a reference to it held by the scan must not be used after
  // this call.
  state.candidates.erase(entry.normalized_path);
  result.ready_files.push_back(std::move(ready));
}

bool seen_in(const std::vector<HotFolderScanEntry>& sorted, const std::string& path) {
  // Binary search, so the list must be sorted by normalized_path; the scan sorts it before the
  // first call.
  const auto it = std::lower_bound(sorted.begin(), sorted.end(), path,
                                   [](const HotFolderScanEntry& e, const std::string& p) { return e.normalized_path < p; });
  return it != sorted.end() && it->normalized_path == path;
}

// Entries are the folder's normal form plus the plain name, which is the
// lexically normal form of each path without normalising it 5,000 times.
std::string hotfolder_entry_prefix(const std::string& folder) {
  std::string normal_folder = normalize_hotfolder_entry_path(folder);
  while (normal_folder.size() > 1 && normal_folder.back() == '/') normal_folder.pop_back();
  // The root folder already ends in a slash: "/" gives "/a.png", while "/data/in" gives
  // "/data/in/a.png".
  return normal_folder == "/" ? normal_folder : normal_folder + "/";
}

bool cancelled(const HotFolderScanProbes& probes, HotFolderScanResult& result) {
  if (!probes.stop_requested || !probes.stop_requested()) return false;
  // Throws away what the pass has gathered, so the caller sees nothing but the flag.
  result = HotFolderScanResult{};
  result.cancelled = true;
  return true;
}

}  // namespace

// Applies the same name and type filters as the scan, but no journal, settle or readiness check.
// Paths take the scan's normalized form, so they can be matched with its entries. A folder that
// cannot be opened gives an empty list, and an error midway gives the files found so far.
std::vector<HotFolderHeldSource> list_hotfolder_sources_present(const std::string& folder) {
  std::vector<HotFolderHeldSource> present;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return present;
  const std::string prefix = hotfolder_entry_prefix(folder);
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code status_ec;
    if (!it->is_regular_file(status_ec)) continue;
    const std::string path = it->path().string();
    const std::string name = it->path().filename().string();
    if (!is_valid_utf8(name) || is_partial_download_name(path)) continue;
    if (!is_zip_path(path) && !is_supported_image_path(path)) continue;
    FileFacts facts;
    if (!stat_file(path, facts)) continue;
    present.push_back({prefix + name, facts.size, facts.mtime_seconds});
  }
  return present;
}

std::string escape_path_bytes(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (const char c : path) {
    // A plain char may be negative, which would break both the range test and the index into the
    // digits.
    const auto b = static_cast<unsigned char>(c);
    // Printable ASCII passes unchanged; all else becomes two hex digits. Byte 0xE9 has the halves
    // 14 and 9 and gives "\xE9". Bytes of valid UTF-8 letters are escaped as well, and a backslash
    // is not, so the text is for display and cannot be turned back reliably.
    if (b < 0x20 || b >= 0x7F) {
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 15];
    } else {
      out += c;
    }
  }
  return out;
}

bool is_partial_download_name(const std::string& path) {
  // Compared in lower case and on the name alone, so a folder called "x.tmp" does not matter. The
  // tails count only at the end: "a.png.part" is partial, "a.part.png" is not.
  const std::string name = to_lower_ascii(file_name_of(path));
  if (name.rfind("~$", 0) == 0) return true;
  if (name.find(".~lock") != std::string::npos) return true;
  for (const char* tail : {".tmp", ".part", ".partial", ".crdownload", ".download"}) {
    if (name.ends_with(tail)) return true;
  }
  return false;
}

std::string normalize_hotfolder_entry_path(const std::string& native_path) {
  const std::string normal = normalize_path_text(native_path);
  // Falls back to the path as given, so a path that does not normalize still has a usable key.
  return normal.empty() ? native_path : normal;
}

void emit_hotfolder_scan_event(HotFolderScanResult& result, std::int64_t now, HotFolderEventLevel level,
                               HotFolderEventKind kind, const std::string& message, const std::string& source_path,
                               const std::string& fingerprint) {
  HotFolderEvent ev;
  ev.unix_seconds = now;
  ev.level = level;
  ev.kind = kind;
  ev.message = message;
  ev.source_path = source_path;
  ev.archive_fingerprint = fingerprint;
  // The line must be formatted before the event is moved into the list below.
  result.log_lines.push_back(format_hotfolder_event_line(ev));
  result.events.push_back(std::move(ev));
}

void raise_candidate_stage(HotFolderCandidate& candidate, const std::string& stage, HotFolderScanResult& result,
                           std::int64_t now, HotFolderEventLevel level, HotFolderEventKind kind,
                           const std::string& message, const std::string& source_path,
                           const std::string& fingerprint) {
  // The stage stays with the candidate between passes, so a file waiting for the same reason is
  // reported once and not on every pass.
  if (candidate.last_stage == stage) return;
  candidate.last_stage = stage;
  emit_hotfolder_scan_event(result, now, level, kind, message, source_path, fingerprint);
}

void drop_invalid_hotfolder_archive(HotFolderScanState& state, HotFolderScanResult& result, std::int64_t now,
                                    const std::string& normalized_path, const std::string& path,
                                    const std::string& fingerprint, const std::string& detail) {
  std::string message = "Hot Folder dropped invalid archive: " + path;
  if (!detail.empty()) message += " (" + detail + ")";
  emit_hotfolder_scan_event(result, now, Level::warning, Kind::dropped_invalid, message, path, fingerprint);
  add_counter(result, HotFolderCounterKind::dropped_invalid);
  // Remembers the rejected version, so later passes skip it without probing or warning again; a
  // changed file has another fingerprint and gets a new chance.
  state.dropped_archives[normalized_path] = fingerprint;
  state.candidates.erase(normalized_path);
}

// The early exits differ in what they leave behind. Watching turned off clears the state; an
// unusable or half-read folder keeps the candidates and the handed-over files. Only a pass that
// listed the whole folder and was not cancelled reaches the end, where files that are gone are
// forgotten or reported.
void scan_hotfolder_once(const HotFolderSettings& settings, const HotFolderProcessedJournal& journal,
                         HotFolderScanState& state, HotFolderScanResult& result, const HotFolderScanProbes& probes) {
  result = HotFolderScanResult{};

  // Each probe left unset is replaced by the real clock, file check or archive check.
  const auto clock = probes.clock ? probes.clock : std::function<std::int64_t()>(current_unix_seconds);
  const auto ready_probe =
      probes.ready_probe ? probes.ready_probe : std::function<bool(const std::string&)>(probe_file_readable_exclusive);
  const auto zip_probe =
      probes.zip_probe ? probes.zip_probe : std::function<ZipProbeResult(const std::string&)>(probe_zip_archive);

  if (!settings.enabled || settings.folder_path.empty()) {
    // Everything is forgotten without reporting any file missing, so watching starts from nothing
    // when it is turned on again.
    state.candidates.clear();
    state.handed_over.clear();
    state.dropped_archives.clear();
    state.reported_bad_names.clear();
    state.reported_folders.clear();
    state.path_unavailable_reported = false;
    state.batching_reported = false;
    state.last_enumerated_count = 0;
    state.batch_cursor = 0;
    return;
  }

  // Read once, so all events of the pass carry the same time and every file's settle time is
  // measured from the same moment.
  const std::int64_t now = clock();
  const std::string& folder = settings.folder_path;

  // The folder itself: links followed, as the operator may point at one.
  struct stat folder_stat {};
  if (::stat(folder.c_str(), &folder_stat) != 0 || !S_ISDIR(folder_stat.st_mode)) {
    report_path_unavailable(settings, state, result, now);
    return;
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // A folder that stat can see may still refuse to be opened, for example without read permission;
  // both count as unavailable.
  if (ec) {
    report_path_unavailable(settings, state, result, now);
    return;
  }

  result.path_available = true;
  // Recovery is announced only when the outage was, so the two events come in pairs.
  if (state.path_unavailable_reported) {
    emit_hotfolder_scan_event(result, now, Level::info, Kind::path_recovered,
                              "Hot Folder path is available again: " + folder, folder, {});
    state.path_unavailable_reported = false;
  }

  const std::string entry_prefix = hotfolder_entry_prefix(folder);

  std::vector<HotFolderScanEntry> entries;
  // These two sets hold what this pass meets, so that the memory of names already reported can be
  // trimmed after the listing.
  std::unordered_set<std::string> bad_names_seen;
  std::unordered_set<std::string> folders_seen;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    if (cancelled(probes, result)) return;
    // Kept apart from `ec`, which is tested after the loop: an entry that merely vanished must not
    // leave its error there.
    std::error_code status_ec;
    const bool regular = it->is_regular_file(status_ec);
    // Any other failure is copied to `ec` and ends the pass, since an entry of unknown type leaves
    // the listing incomplete.
    if (status_ec && !is_not_found(status_ec)) {
      ec = status_ec;
      break;
    }
    std::string name = it->path().filename().string();
    if (!regular) {
      std::error_code dir_ec;
      // Folders whose name starts with a dot are passed over without a word.
      if (it->is_directory(dir_ec) && !name.starts_with(".")) {
        // Only files and archives are taken from here: a folder moved in is
        // told once, so it is not waited for in silence.
        const std::string shown = is_valid_utf8(name) ? it->path().string() : escape_path_bytes(it->path().string());
        folders_seen.insert(shown);
        // `insert` tells whether the name is new, so the warning comes at first sight only.
        if (state.reported_folders.insert(shown).second) {
          emit_hotfolder_scan_event(result, now, Level::warning, Kind::other,
                                    "Hot Folder left a folder alone: " + shown +
                                        " (folders are not taken from the hot folder; move its files in, or a ZIP "
                                        "archive of it)",
                                    shown, {});
        }
      }
      continue;
    }
    if (!is_valid_utf8(name)) {
      // Such a name would break every JSON file it reaches: warn once per name.
      const std::string raw = it->path().string();
      // Only names the scan would otherwise have taken are worth a warning; other files are
      // ignored as usual.
      if ((is_zip_path(raw) || is_supported_image_path(raw)) && !is_partial_download_name(raw)) {
        bad_names_seen.insert(raw);
        if (state.reported_bad_names.insert(raw).second) {
          const std::string shown = escape_path_bytes(raw);
          emit_hotfolder_scan_event(result, now, Level::warning, Kind::other,
                                    "Hot Folder skipped a file whose name is not valid UTF-8: " + shown, shown, {});
        }
      }
      continue;
    }
    HotFolderScanEntry entry;
    entry.native_path = it->path().string();
    entry.path = entry.native_path;
    entry.normalized_path = entry_prefix + name;
    entries.push_back(std::move(entry));
  }
  if (ec) {
    emit_hotfolder_scan_event(result, now, Level::warning, Kind::other,
                              "Hot Folder cannot list folder: " + folder + " (" + ec.message() + ")", folder, {});
    end_pass_unlisted(state, result);
    return;
  }
  // Reached only after a complete listing. A name no longer present is forgotten, so it is
  // reported again if it comes back.
  std::erase_if(state.reported_bad_names, [&](const std::string& n) { return !bad_names_seen.count(n); });
  std::erase_if(state.reported_folders, [&](const std::string& n) { return !folders_seen.count(n); });

  // The listing comes in no fixed order. Sorting gives the batch cursor a steady meaning from pass
  // to pass and is what seen_in relies on.
  std::sort(entries.begin(), entries.end(),
            [](const HotFolderScanEntry& a, const HotFolderScanEntry& b) { return a.normalized_path < b.normalized_path; });

  const std::uint64_t count = entries.size();
  const auto max_files = static_cast<std::uint64_t>(effective_max_files_per_scan(settings));
  const auto max_ready = static_cast<std::uint64_t>(effective_max_ready_per_scan(settings));
  const std::uint64_t batch = std::min(max_files, count);
  result.files_enumerated_last_scan = count;
  result.files_processed_last_scan = batch;
  std::uint64_t start = 0;
  if (max_files < count) {
    // The cursor walks round the sorted list. With 10 files and a limit of 4, passes start at 0, 4
    // and 8; the third takes 8, 9, 0 and 1 and leaves the cursor at 2. The remainder also brings
    // an old cursor back into range when the folder has shrunk.
    start = state.batch_cursor % count;
    state.batch_cursor = (start + batch) % count;
    result.deferred_by_limits_last_scan += count - batch;
    // Said again only when the number of files changes, not on every pass.
    if (!state.batching_reported || state.last_enumerated_count != count) {
      emit_hotfolder_scan_event(result, now, Level::info, Kind::other,
                                "Hot Folder scan batching active: processing " + std::to_string(batch) + " of " +
                                    std::to_string(count) + " files per pass.",
                                folder, {});
      state.batching_reported = true;
      state.last_enumerated_count = count;
    }
  } else {
    // All files fit into one pass, so a later batching starts at the first file and is announced
    // anew.
    state.batching_reported = false;
    state.last_enumerated_count = count;
    state.batch_cursor = 0;
  }

  const std::int64_t settle = effective_settle_seconds(settings);
  for (std::uint64_t i = 0; i < batch; ++i) {
    if (cancelled(probes, result)) return;
    // Tested before the file is looked at, so entry i itself is among those put off: with a batch
    // of 10 and the limit reached at i = 6, 4 more are counted as deferred.
    if (result.ready_files.size() >= max_ready) {
      result.deferred_by_limits_last_scan += batch - i;
      emit_hotfolder_scan_event(result, now, Level::info, Kind::other,
                                "Hot Folder ready batch limit reached (" + std::to_string(max_ready) +
                                    "); remaining files will be queued in next pass.",
                                {}, {});
      break;
    }
    const HotFolderScanEntry& entry = entries[(start + i) % count];
    const bool is_zip = is_zip_path(entry.path);
    const bool is_image = is_supported_image_path(entry.path);
    // Files of other types use up a place in the batch and are counted as processed.
    if (!is_zip && !is_image) continue;
    if (is_partial_download_name(entry.path)) continue;

    FileFacts facts;
    // The file went away after the listing. It is still in `entries`, so a handed-over one is
    // reported missing by a later pass, not this one.
    if (!stat_file(entry.native_path, facts)) continue;
    std::string signature;
    // A failed signature does not skip the file: the journal lookup and the version key both get
    // an empty one.
    if (!compute_path_content_signature(entry.normalized_path, signature)) signature.clear();
    // Leaves a handed-over entry in place, so the later disappearance of a processed file is still
    // reported as missing.
    if (journal.contains(entry.normalized_path, facts.size, facts.mtime_seconds, signature)) continue;
    const std::string fingerprint =
        make_source_version_key(entry.normalized_path, facts.size, facts.mtime_seconds, signature);

    if (const auto h = state.handed_over.find(entry.normalized_path); h != state.handed_over.end()) {
      // This version is already with the caller. Any other fingerprint means the file was
      // replaced: the old version is reported missing and the new one goes on below as a fresh
      // candidate.
      if (h->second == fingerprint) continue;
      HotFolderMissingSource missing;
      missing.kind = is_zip ? kHotFolderSourceZip : kHotFolderSourceImage;
      missing.path = entry.normalized_path;
      missing.archive_fingerprint = h->second;
      // Copied because the erase below destroys the stored text, which the event still needs.
      const std::string old_fingerprint = h->second;
      result.missing_sources.push_back(std::move(missing));
      state.handed_over.erase(h);
      emit_hotfolder_scan_event(result, now, Level::info, Kind::dropped_invalid,
                                "Hot Folder source replaced/updated; old version invalidated: " + entry.path,
                                entry.path, old_fingerprint);
    }
    if (const auto d = state.dropped_archives.find(entry.normalized_path); d != state.dropped_archives.end()) {
      if (d->second == fingerprint) continue;
      state.dropped_archives.erase(d);
    }

    HotFolderCandidate& c = state.candidates[entry.normalized_path];
    // The lookup above creates an entry when there is none, and an empty fingerprint marks it as
    // new. The first look only records the facts, as there is nothing yet to compare them with.
    if (c.fingerprint.empty()) {
      c.size_bytes = facts.size;
      c.last_write_unix_seconds = facts.mtime_seconds;
      c.last_write_nanoseconds = facts.mtime_nanoseconds;
      c.fingerprint = fingerprint;
      c.archive_not_ready_count = 0;
      raise_candidate_stage(c, "detected", result, now, Level::info, Kind::detected,
                            "Hot Folder detected new file: " + entry.path, entry.path, {});
      add_counter(result, HotFolderCounterKind::detected);
      continue;
    }
    // The nanoseconds catch a rewrite within the same second that leaves the size unchanged.
    if (c.size_bytes != facts.size || c.last_write_unix_seconds != facts.mtime_seconds ||
        c.last_write_nanoseconds != facts.mtime_nanoseconds || c.fingerprint != fingerprint) {
      c.size_bytes = facts.size;
      c.last_write_unix_seconds = facts.mtime_seconds;
      c.last_write_nanoseconds = facts.mtime_nanoseconds;
      c.fingerprint = fingerprint;
      c.archive_not_ready_count = 0;
      // Cleared so that each new change is reported, even when the last stage was "changing" too.
      c.last_stage.clear();
      raise_candidate_stage(c, "changing", result, now, Level::info, Kind::settling,
                            "Hot Folder file still changing: " + entry.path, entry.path, {});
      continue;
    }
    // Measured from the file's own modification time, not from its first sight. With a settle time
    // of 5 and now = 100, a file written at 97 waits and one written at 95 passes. A time in the
    // future gives a negative age and waits until the clock has caught up.
    if (now - facts.mtime_seconds < settle) {
      raise_candidate_stage(c, "settle", result, now, Level::info, Kind::settling,
                            "Hot Folder waiting for settle timeout: " + entry.path, entry.path, {});
      continue;
    }
    if (settings.ready_checks_enabled && !ready_probe(entry.path)) {
      raise_candidate_stage(c, "locked", result, now, Level::info, Kind::locked_not_ready,
                            "Hot Folder file locked / not ready: " + entry.path, entry.path, {});
      continue;
    }
    // An image needs no further check; only archives are probed below.
    if (!is_zip) {
      hand_over(state, result, entry, false, facts, fingerprint, signature);
      continue;
    }
    const ZipProbeResult probe = zip_probe(entry.path);
    if (probe.status == static_cast<std::int32_t>(ZipProbeStatus::invalid)) {
      drop_invalid_hotfolder_archive(state, result, now, entry.normalized_path, entry.path, fingerprint, probe.message);
    } else if (probe.status == static_cast<std::int32_t>(ZipProbeStatus::not_ready)) {
      c.archive_not_ready_count += 1;
      // Four not-ready answers are waited out and the fifth drops the archive. A change of the
      // file sets the count back to 0, so only answers for the same version add up.
      if (c.archive_not_ready_count < 5) {
        raise_candidate_stage(c, "archive_not_ready", result, now, Level::info, Kind::locked_not_ready,
                              "Hot Folder archive not ready yet: " + entry.path, entry.path, {});
        // Counts every such probe, while the event above is raised only on entering the stage.
        add_counter(result, HotFolderCounterKind::zip_not_ready_yet);
      } else {
        // Built before the drop, which erases the candidate that holds the count. Without a probe
        // message it reads "archive not ready after 5 stable probes".
        const std::string detail = (probe.message.empty() ? std::string("archive not ready") : probe.message) +
                                   " after " + std::to_string(c.archive_not_ready_count) + " stable probes";
        drop_invalid_hotfolder_archive(state, result, now, entry.normalized_path, entry.path, fingerprint, detail);
      }
    } else {
      // Any status other than invalid and not_ready counts as a good archive.
      c.archive_not_ready_count = 0;
      hand_over(state, result, entry, true, facts, fingerprint, signature);
    }
  }
  result.ready_emitted_last_scan = result.ready_files.size();

  // The clean-up compares with the whole listing and not with the batch, so a file that was merely
  // put off is not taken for gone.
  std::erase_if(state.candidates, [&](const auto& kv) { return !seen_in(entries, kv.first); });
  for (auto h = state.handed_over.begin(); h != state.handed_over.end();) {
    if (seen_in(entries, h->first)) {
      ++h;
      continue;
    }
    HotFolderMissingSource missing;
    // The file no longer exists, so its kind is told from the name.
    missing.kind = is_zip_path(h->first) ? kHotFolderSourceZip : kHotFolderSourceImage;
    missing.path = h->first;
    missing.archive_fingerprint = h->second;
    result.missing_sources.push_back(std::move(missing));
    // Erasing returns the next entry, which keeps the loop valid while the map shrinks.
    h = state.handed_over.erase(h);
  }
  // A rejected archive that has left the folder is forgotten, so it is probed again if it returns.
  std::erase_if(state.dropped_archives, [&](const auto& kv) { return !seen_in(entries, kv.first); });
  result.pending_candidates_count = state.candidates.size();
}

}  // namespace qor
