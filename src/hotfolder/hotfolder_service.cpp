/*
 * Runs the hot-folder watcher on one background thread: a pass claims the watched folder, scans
 * it, folds the numbers into a status snapshot and then calls the callbacks on that same thread.
 * Calls from other threads reach the loop through atomic flags and through settings, journal and
 * status guarded by one mutex. The journal is an unchanging snapshot behind a shared pointer: a
 * change builds a new one and swaps the pointer, so a pass under way goes on reading the old one.
 * Processed versions are written both to this program's state file and to a record in the watched
 * folder, so that another program that takes the folder later can pass over them.
 */
#include "hotfolder/hotfolder_service.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/logger.h"
#include "core/signal_stack.h"
#include "core/unix_time.h"
#include "hotfolder/hotfolder_claim.h"
#include "hotfolder/hotfolder_policy.h"
#include "hotfolder/hotfolder_state.h"
#include "platform/json_file_io.h"
#include "settings/sibling_files.h"

#include <nlohmann/json.hpp>

namespace qor {
namespace {

// The wait loop in run() counts ten of these to a second, so this value and that factor must
// change together.
constexpr auto kWaitStep = std::chrono::milliseconds(100);

// Monotonic, so a change of the wall clock during a pass cannot distort its measured duration;
// only differences between two readings mean anything.
std::int64_t steady_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What the worker last said about its claim, so each change is said once.
enum class ClaimSaid { nothing, held_elsewhere, failed, local_only };

// Takes or keeps the claim on the watched folder before a pass and says,
// once per change, when another program holds it, when it cannot be had or
// is seen by this computer only, and when it was taken after all.
HotFolderClaimStatus claim_watched_folder(HotFolderClaim& claim, ClaimSaid& said, const std::string& folder,
                                          const HotFolderScanProbes& probes, HotFolderScanResult& result) {
  const HotFolderClaimStatus status = claim.take(folder);
  // `said` stays as it was, so a folder that goes away and comes back with the same trouble is not
  // reported a second time.
  if (status == HotFolderClaimStatus::folder_unavailable) return status;  // the scan tells of the folder
  ClaimSaid saying = ClaimSaid::nothing;
  if (status == HotFolderClaimStatus::held_elsewhere) {
    saying = ClaimSaid::held_elsewhere;
  } else if (status == HotFolderClaimStatus::failed) {
    saying = ClaimSaid::failed;
  } else if (claim.local_only()) {
    saying = ClaimSaid::local_only;
  }
  // Three passes in a row with held_elsewhere give one warning; a plain held after them differs
  // again and gives the info line below.
  if (saying == said) return status;
  // The clock probe may be empty here: the scan puts in its defaults for its own pass only.
  const std::int64_t now = probes.clock ? probes.clock() : current_unix_seconds();
  const std::string claim_file = (std::filesystem::path(folder) / kHotFolderClaimFileName).string();
  using Level = HotFolderEventLevel;
  switch (saying) {
    case ClaimSaid::held_elsewhere:
      emit_hotfolder_scan_event(result, now, Level::warning, HotFolderEventKind::other,
                                "Hot Folder leaves the watched folder alone: another program holds it (" +
                                    claim_file + "): " + folder,
                                folder, {});
      break;
    case ClaimSaid::failed:
      emit_hotfolder_scan_event(result, now, Level::warning, HotFolderEventKind::other,
                                "Hot Folder leaves the watched folder alone: it cannot be claimed (" + claim_file +
                                    ": " + claim.problem() + "): " + folder,
                                folder, {});
      break;
    case ClaimSaid::local_only:
      emit_hotfolder_scan_event(result, now, Level::warning, HotFolderEventKind::other,
                                "Hot Folder cannot make its claim file " + claim_file + " (" + claim.problem() +
                                    "); programs on other computers do not see that this one watches " + folder,
                                folder, {});
      break;
    case ClaimSaid::nothing:
      // After local_only nothing is said, because files were already being taken then. An ordinary
      // first claim does not get this far, since `said` starts as nothing.
      if (said == ClaimSaid::held_elsewhere || said == ClaimSaid::failed) {
        emit_hotfolder_scan_event(result, now, Level::info, HotFolderEventKind::other,
                                  "Hot Folder took the watched folder: " + folder, folder, {});
      }
      break;
  }
  said = saying;
  return status;
}

std::string folder_record_path(const std::string& folder) {
  return (std::filesystem::path(folder) / kHotFolderFolderRecordFileName).string();
}

// Picks the entries by the text of their path. The closing "/" on the prefix matters: with
// "/data/in/" a file "/data/in2/a.pdf" is left out, which "/data/in" alone would let through.
nlohmann::json folder_record_entries(const std::string& folder, const std::vector<HotFolderProcessedSource>& entries) {
  std::string prefix = std::filesystem::path(folder).lexically_normal().string();
  if (!prefix.ends_with('/')) prefix += '/';
  nlohmann::json list = nlohmann::json::array();
  for (const auto& entry : entries) {
    // rfind from position 0 can match only at the very start, so this is a plain "starts with"
    // test.
    if (entry.source_path_norm.rfind(prefix, 0) != 0) continue;
    nlohmann::json item{{"source_path_norm", entry.source_path_norm},
                        {"size_bytes", entry.size_bytes},
                        {"last_write_unix_seconds", entry.last_write_unix_seconds}};
    if (!entry.content_signature.empty()) item["content_signature"] = entry.content_signature;
    list.push_back(std::move(item));
  }
  return list;
}

// The journal's entries of files inside `folder`, written beside its claim
// file in the journal's form, with the journal it came from ("written_by"),
// and the printed versions whose removal is still to be done
// ("pending_deletions"); a folder this program may not write goes without
// (told in the log).
bool write_folder_record(const std::string& folder, const HotFolderProcessedJournal& journal,
                         const std::vector<HotFolderProcessedSource>& pending_deletions) {
  // With an empty folder the record's path would be the bare file name, and the record would land
  // in the current directory.
  if (folder.empty()) return false;
  // The document replaces the whole record, so a caller must pass the journal and the pending
  // deletions together; whatever it leaves out is gone from the file.
  nlohmann::json doc{{"processed_sources", folder_record_entries(folder, journal.entries())},
                     {"written_by", hotfolder_state_path()}};
  if (!pending_deletions.empty()) doc["pending_deletions"] = folder_record_entries(folder, pending_deletions);
  std::string error;
  if (!write_json_file_atomic(folder_record_path(folder), doc, 2, &error)) {
    Logger::warn("HotFolderService: cannot write the watched folder's record: ", error);
    return false;
  }
  return true;
}

// A version is the path together with size, time and signature: a file rewritten under the same
// name is another version and must not match the old one's pending deletion.
bool same_version(const HotFolderProcessedSource& a, const HotFolderProcessedSource& b) {
  return a.source_path_norm == b.source_path_norm && a.size_bytes == b.size_bytes &&
         a.last_write_unix_seconds == b.last_write_unix_seconds && a.content_signature == b.content_signature;
}

// Both lists are empty when there is no usable record or when this program wrote it.
struct OthersFolderRecord {
  HotFolderProcessedJournal processed;
  std::vector<HotFolderProcessedSource> pending_deletions;
};

// What another program recorded as processed in `folder`, and the printed
// versions it had still to remove; this program's own record is passed
// over, so that its own lost journal stays lost.
OthersFolderRecord read_folder_record_of_others(const std::string& folder) {
  nlohmann::json doc;
  if (!read_json_file(folder_record_path(folder), kHotFolderStateCapBytes, doc) || !doc.is_object()) return {};
  const auto writer = doc.find("written_by");
  // The path of the state file serves as the program's identity. A record without "written_by"
  // counts as another program's and is read.
  if (writer != doc.end() && writer->is_string() && writer->get<std::string>() == hotfolder_state_path()) return {};
  OthersFolderRecord record;
  // The record keeps "processed_sources" in the journal's form, so the reader of the state file is
  // used for that part; the pending deletions are taken from `doc` below.
  record.processed = read_hotfolder_state_file(folder_record_path(folder));
  const auto pending = doc.find("pending_deletions");
  if (pending != doc.end() && pending->is_array()) {
    for (const auto& item : *pending) {
      if (!item.is_object()) continue;
      HotFolderProcessedSource entry;
      // A missing key becomes empty or zero, which suits the writer's habit of leaving out an
      // empty signature. An entry without a path names no file and is dropped.
      entry.source_path_norm = item.value("source_path_norm", std::string());
      entry.size_bytes = item.value("size_bytes", std::uint64_t{0});
      entry.last_write_unix_seconds = item.value("last_write_unix_seconds", std::int64_t{0});
      entry.content_signature = item.value("content_signature", std::string());
      if (!entry.source_path_norm.empty()) record.pending_deletions.push_back(std::move(entry));
    }
  }
  return record;
}

}  // namespace

// Only builds the service; nothing is watched until start(). No lock is taken, because no other
// thread can know the object yet. Without `probes` the members stay empty and the scan uses its
// defaults.
std::unique_ptr<HotFolderService> make_hotfolder_service(const HotFolderSettings& settings,
                                                         const HotFolderProcessedJournal& journal,
                                                         HotFolderLogLineCallback on_log_line,
                                                         HotFolderEventCallback on_event,
                                                         HotFolderReadyFileCallback on_ready_file,
                                                         HotFolderMissingSourceCallback on_missing_source,
                                                         std::optional<HotFolderScanProbes> probes) {
  std::unique_ptr<HotFolderService> service(new HotFolderService());
  service->settings_ = settings;
  service->journal_ = std::make_shared<const HotFolderProcessedJournal>(journal);
  service->on_log_ = std::move(on_log_line);
  service->on_event_ = std::move(on_event);
  service->on_ready_ = std::move(on_ready_file);
  service->on_missing_ = std::move(on_missing_source);
  if (probes) service->probes_ = std::move(*probes);
  service->status_.processed_entries_count = journal.size();
  service->status_.watched_path = settings.folder_path;
  return service;
}

// Must not run inside a callback: stop() does not join on the worker's own thread, and destroying
// a std::thread that is still joinable ends the program.
HotFolderService::~HotFolderService() { stop(); }

void HotFolderService::start() {
  if (running_.load()) return;
  if (worker_.joinable()) worker_.join();  // a worker that ended on its own
  // Cleared before the thread exists, because the worker reads the flags at once: a stop request
  // left from the last stop() would end the loop before its first pass. A scan asked for before
  // start() is forgotten here.
  stop_requested_.store(false);
  scan_now_requested_.store(false);
  pause_requested_.store(false);
  try {
    // The signal stack is set up inside the new thread because an alternate signal stack belongs
    // to one thread. If the system can give no thread, the constructor throws and the service
    // stays not running.
    worker_ = std::thread([this] {
      ensure_alternate_signal_stack();
      run();
    });
  } catch (const std::system_error&) {
    return;
  }
  running_.store(true);
  std::lock_guard<std::mutex> lock(mutex_);
  // The worker may already have copied a running_ that was still false into the status; this write
  // comes after it and puts that right.
  status_.running = true;
}

// Sets the flag first and then waits for the worker, which sees it within about 100 ms while idle
// and between two entries while scanning, but finishes the callbacks it has begun. A caller must
// therefore not hold a lock that a callback needs, or both wait for ever.
void HotFolderService::stop() {
  stop_requested_.store(true);
  if (worker_.joinable()) {
    // Called from a callback on the worker itself: the loop ends after the
    // callbacks; joining here would wait for ourselves.
    if (worker_.get_id() == std::this_thread::get_id()) return;
    worker_.join();
  }
  // After a stop() from a callback these lines are reached only by a later stop() from another
  // thread. The mutex is taken after the join, since the worker needs it to finish its pass.
  running_.store(false);
  pause_requested_.store(false);
  std::lock_guard<std::mutex> lock(mutex_);
  status_.running = false;
}

// Takes effect at the next turn of the loop: a pass under way still completes and delivers. The
// worker keeps its claim and its scan memory while paused, so no other program gets the folder
// meanwhile.
void HotFolderService::pause() {
  if (!running_.load()) return;
  pause_requested_.store(true);
  std::lock_guard<std::mutex> lock(mutex_);
  status_.paused = true;
}

// The worker sees this within one wait step and scans at once, without sitting out the rest of the
// interval.
void HotFolderService::resume() {
  if (!running_.load()) return;
  pause_requested_.store(false);
  std::lock_guard<std::mutex> lock(mutex_);
  status_.paused = false;
}

// The flag is used up by the wait between passes. Set during a pass, it makes the next pass follow
// directly; set during a pause, it stays until after the first pass that follows resume().
void HotFolderService::request_scan_now() { scan_now_requested_.store(true); }

// A pass under way keeps the settings it copied, and a wait already begun keeps its length; the
// new values count from the next pass and the next wait.
void HotFolderService::update_settings(const HotFolderSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
  status_.watched_path = settings.folder_path;
}

HotFolderServiceStatus HotFolderService::status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_;
}

// Only the pointer is copied under the lock. The journal itself is copied afterwards, so a long
// one does not hold up the worker.
HotFolderProcessedJournal HotFolderService::processed_entries() const {
  std::shared_ptr<const HotFolderProcessedJournal> journal;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    journal = journal_;
  }
  return *journal;
}

// A kind outside the counter array is ignored; the test for a negative one must come before the
// cast to an index.
void HotFolderService::add_counter(std::int32_t kind, std::uint64_t amount) {
  if (amount == 0 || kind < 0 || kind >= static_cast<std::int32_t>(kHotFolderCounterCount)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  status_.counters[static_cast<std::size_t>(kind)] += amount;
}

void HotFolderService::reset_counters() {
  std::lock_guard<std::mutex> lock(mutex_);
  status_.counters.fill(0);
}

// The caller must hold mutex_. Pass count and average have to be cleared together, because run()
// weights the old average by the count.
void HotFolderService::clear_perf_stats_locked() {
  status_.last_scan_unix_seconds = 0;
  status_.last_scan_duration_ms = 0.0;
  status_.avg_scan_duration_ms = 0.0;
  status_.scan_pass_count = 0;
  status_.files_enumerated_last_scan = 0;
  status_.files_processed_last_scan = 0;
  status_.ready_emitted_last_scan = 0;
  status_.deferred_by_limits_last_scan = 0;
  status_.deferred_by_limits_total = 0;
}

void HotFolderService::reset_perf_stats() {
  std::lock_guard<std::mutex> lock(mutex_);
  clear_perf_stats_locked();
}

// Goes further than reset_perf_stats(): pending count, counters and last problem go too. The
// journal and the worker's scan memory are not touched.
void HotFolderService::reset_runtime_diagnostics() {
  std::lock_guard<std::mutex> lock(mutex_);
  clear_perf_stats_locked();
  status_.pending_candidates_count = 0;
  status_.counters.fill(0);
  status_.last_warning_or_error.clear();
}

// Empties the journal in memory first and then writes both files outside the lock, so a false
// return still leaves the memory empty. Pending deletions survive in the folder's record. Only the
// state file decides the result; a folder that cannot be written does not fail the call.
bool HotFolderService::clear_processed_journal(std::string* error) {
  try {
    std::string folder;
    std::vector<HotFolderProcessedSource> pending;
    auto empty = std::make_shared<const HotFolderProcessedJournal>();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      journal_ = empty;
      status_.processed_entries_count = 0;
      folder = settings_.folder_path;
      pending = pending_deletions_;
    }
    write_folder_record(folder, *empty, pending);
    if (!save_hotfolder_state(*empty)) {
      if (error) *error = "Cannot save hotfolder_state.json";
      return false;
    }
    return true;
  } catch (...) {
    if (error) *error = "Failed to clear processed journal";
    return false;
  }
}

// Adds or removes one printed version whose source is still to be deleted, and rewrites the
// folder's record so that another program can finish the job. If the write fails, the list in
// memory stays changed and the next write of the record carries it.
bool HotFolderService::note_pending_deletion(const HotFolderReadyFile& file, bool pending) {
  const HotFolderProcessedSource version{file.normalized_path.empty() ? file.path : file.normalized_path,
                                         file.size_bytes, file.last_write_unix_seconds, file.content_signature};
  std::string folder;
  std::vector<HotFolderProcessedSource> list;
  std::shared_ptr<const HotFolderProcessedJournal> journal;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = std::find_if(pending_deletions_.begin(), pending_deletions_.end(),
                                    [&](const HotFolderProcessedSource& p) { return same_version(p, version); });
    // Equal means the list is already as asked: present and wanted, or absent and not wanted. Past
    // this line a removal has surely found its entry, so erase() gets a valid iterator.
    if (pending == (known != pending_deletions_.end())) return true;
    if (pending) {
      pending_deletions_.push_back(version);
    } else {
      pending_deletions_.erase(known);
    }
    list = pending_deletions_;
    journal = journal_;
    folder = settings_.folder_path;
  }
  return write_folder_record(folder, *journal, list);
}

bool HotFolderService::mark_processed(const HotFolderReadyFile& file, std::string* error) {
  try {
    std::string folder;
    std::vector<HotFolderProcessedSource> pending;
    std::shared_ptr<const HotFolderProcessedJournal> copy;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Copy, change and swap happen under one lock; otherwise two callers could start from the
      // same journal and the later swap would lose the other's entry. The old journal is not
      // altered, since the worker may be reading it.
      auto next = std::make_shared<HotFolderProcessedJournal>(*journal_);
      upsert_processed_entry(*next, file.normalized_path, file.size_bytes, file.last_write_unix_seconds,
                             file.content_signature);
      journal_ = next;
      status_.processed_entries_count = next->size();
      copy = journal_;
      folder = settings_.folder_path;
      pending = pending_deletions_;
    }
    write_folder_record(folder, *copy, pending);
    // The result rests on the state file alone; a failed folder record is only logged. On failure
    // the entry still counts in memory until the service goes.
    if (!save_hotfolder_state(*copy)) {
      if (error) *error = "Cannot save hotfolder_state.json";
      return false;
    }
    return true;
  } catch (...) {
    if (error) *error = "Failed to mark processed source";
    return false;
  }
}


void HotFolderService::run() {
  // The scan memory lives as long as this thread: a stop and a start forget
  // every file being watched and every version handed over.
  HotFolderScanState state;
  // Files are taken only while this claim is held; it goes with the thread.
  HotFolderClaim claim;
  ClaimSaid claim_said = ClaimSaid::nothing;
  // Whether the last pass ended with the claim, so that the step from not held to held can be seen
  // and the folder's record read at that moment.
  bool claim_held = false;
  HotFolderScanProbes probes = probes_;
  const auto outer_stop = probes_.stop_requested;
  // Wraps the caller's probe, so a scan is cut short when either the service or the caller asks
  // for it. The wrapper goes into a local copy and leaves probes_ unchanged, or a restart would
  // wrap it again.
  probes.stop_requested = [this, outer_stop] {
    return stop_requested_.load() || (outer_stop && outer_stop());
  };

  while (!stop_requested_.load()) {
    if (pause_requested_.load()) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        status_.running = running_.load();
        status_.paused = true;
        status_.watched_path = settings_.folder_path;
      }
      std::this_thread::sleep_for(kWaitStep);
      continue;
    }

    // Copied under the lock and used without it: a callback may call mark_processed() or status(),
    // which lock mutex_ themselves, and a std::mutex cannot be locked twice by one thread.
    HotFolderSettings settings;
    std::shared_ptr<const HotFolderProcessedJournal> journal;
    HotFolderLogLineCallback on_log;
    HotFolderEventCallback on_event;
    HotFolderReadyFileCallback on_ready;
    HotFolderMissingSourceCallback on_missing;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      settings = settings_;
      journal = journal_;
      on_log = on_log_;
      on_event = on_event_;
      on_ready = on_ready_;
      on_missing = on_missing_;
    }

    HotFolderScanResult result;
    // Taken before the claim, so the reported duration includes claiming, merging and deleting as
    // well as the scan.
    const std::int64_t begin = steady_ns();
    HotFolderScanResult claim_news;  // the scan starts its result afresh
    const HotFolderClaimStatus claimed =
        claim_watched_folder(claim, claim_said, settings.folder_path, probes, claim_news);
    // The folder is there but not ours to take from; the status below treats this apart from a
    // folder that is away.
    const bool left_alone = claimed == HotFolderClaimStatus::held_elsewhere || claimed == HotFolderClaimStatus::failed;
    if (claimed == HotFolderClaimStatus::held && !claim_held) {
      // Newly taken: what another program printed here is passed over.
      const OthersFolderRecord record = read_folder_record_of_others(settings.folder_path);
      std::size_t taken = 0;
      std::size_t changed = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Starts from journal_ and not from the copy made above, because mark_processed() may have
        // swapped in a newer one since then.
        auto merged = std::make_shared<HotFolderProcessedJournal>(*journal_);
        const auto merge = [&](const std::vector<HotFolderProcessedSource>& entries) {
          std::size_t added = 0;
          for (const auto& entry : entries) {
            // With A in the own journal, A and B recorded as processed, and B and C pending, the
            // first merge adds B and the second adds C: taken is 1, changed is 1, and B is not
            // counted twice.
            if (merged->contains(entry.source_path_norm, entry.size_bytes, entry.last_write_unix_seconds,
                                 entry.content_signature)) {
              continue;
            }
            merged->append(entry);
            ++added;
          }
          return added;
        };
        taken = merge(record.processed.entries());
        // A printed version the other program had still to remove is passed
        // over too, whether or not its removal succeeds here.
        changed = merge(record.pending_deletions);
        if (taken + changed > 0) journal_ = merged;
        // The scan of this very pass must already know the merged entries. They reach the state
        // file with the next mark_processed(), which saves a copy of journal_.
        journal = journal_;
      }
      if (taken > 0) {
        claim_news.log_lines.push_back("[INFO] Hot Folder passes over " + std::to_string(taken) +
                                       " file(s) its watched folder's record names as processed: " +
                                       settings.folder_path);
      }
      // Runs after the merge and outside the lock, so a version whose removal fails is already in
      // the journal. Each removal is tried once here and is not added to pending_deletions_.
      for (const auto& entry : record.pending_deletions) {
        const HotFolderReadyFile file = ready_file_of_recorded_version(entry);
        std::string error;
        const HotFolderSourceDeleteOutcome outcome = delete_hotfolder_source_version(file, &error);
        if (outcome == HotFolderSourceDeleteOutcome::deleted) {
          claim_news.log_lines.push_back(
              "[INFO] Hot Folder source delete (printed by the program that held the folder before): " +
              entry.source_path_norm);
        } else if (outcome == HotFolderSourceDeleteOutcome::failed) {
          claim_news.log_lines.push_back(
              "[WARN] Hot Folder source delete (printed by the program that held the folder before): " +
              entry.source_path_norm + " (" + error + "); it is passed over instead.");
        }
      }
    }
    claim_held = claimed == HotFolderClaimStatus::held;
    if (claimed == HotFolderClaimStatus::held) {
      scan_hotfolder_once(settings, *journal, state, result, probes);
      // A share that went away may come back as a new mount, where this
      // claim guards nothing: it is taken afresh once the folder is back.
      if (!result.path_available && !result.cancelled) {
        claim.release();
        // Makes the next successful claim count as newly taken, so the folder's record is read
        // again.
        claim_held = false;
      }
    } else if (claimed == HotFolderClaimStatus::folder_unavailable) {
      // The scan tells that the folder is away; one that came back since
      // the claim was tried is left for the next pass, which claims it first.
      HotFolderScanState before = state;
      scan_hotfolder_once(settings, *journal, state, result, probes);
      if (result.path_available && !result.cancelled) {
        // This pass ran without a claim, so it must leave no trace: its ready files are thrown
        // away with the result, and a memory that kept them as handed over would hold them back
        // later.
        state = std::move(before);
        result = HotFolderScanResult{};
        result.path_available = true;
      }
    } else {
      result.path_available = true;  // listed or not, the folder is another program's
    }
    const std::int64_t end = steady_ns();
    if (result.cancelled) continue;  // the loop condition ends the thread
    // Put in front so that the news of the claim is told before what the scan did under it.
    result.log_lines.insert(result.log_lines.begin(), claim_news.log_lines.begin(), claim_news.log_lines.end());
    result.events.insert(result.events.begin(), claim_news.events.begin(), claim_news.events.end());

    // The last warning or error of the pass wins. The pointer leads into result.log_lines, so the
    // search must follow the insertion above, which may move the strings.
    const std::string* last_problem = nullptr;
    for (const std::string& line : result.log_lines) {
      if (line.find("[WARN]") != std::string::npos || line.find("[ERROR]") != std::string::npos) last_problem = &line;
    }

    {
      std::lock_guard<std::mutex> lock(mutex_);
      status_.running = running_.load();
      status_.paused = pause_requested_.load();
      status_.watched_path = settings_.folder_path;
      status_.last_scan_unix_seconds = current_unix_seconds();
      const double duration = static_cast<double>(end - begin) / 1'000'000.0;
      status_.last_scan_duration_ms = duration;
      status_.scan_pass_count += 1;
      const auto n = static_cast<double>(status_.scan_pass_count);
      // Running mean without a stored sum: an average of 10 ms over two passes and a new one of 16
      // ms give (16 + 2 * 10) / 3 = 12 ms.
      status_.avg_scan_duration_ms =
          status_.scan_pass_count == 1 ? duration : (duration + (n - 1.0) * status_.avg_scan_duration_ms) / n;
      status_.processed_entries_count = journal_->size();
      status_.pending_candidates_count = result.pending_candidates_count;
      status_.files_enumerated_last_scan = result.files_enumerated_last_scan;
      status_.files_processed_last_scan = result.files_processed_last_scan;
      status_.ready_emitted_last_scan = result.ready_emitted_last_scan;
      status_.deferred_by_limits_last_scan = result.deferred_by_limits_last_scan;
      status_.deferred_by_limits_total += result.deferred_by_limits_last_scan;
      status_.path_available = result.path_available;
      status_.watched_folder_claimed = claim.held();
      // The result holds this pass's counts only; they are added to totals that add_counter()
      // feeds as well.
      for (std::size_t i = 0; i < kHotFolderCounterCount; ++i) status_.counters[i] += result.counters[i];
      if (last_problem) {
        status_.last_warning_or_error = *last_problem;
      } else if (result.path_available && !left_alone) {
        status_.last_warning_or_error.clear();
      }
    }

    // The callbacks run one after another on this thread without the lock, so a slow one delays
    // the next pass and stop(). They must not throw: run() catches nothing, and an exception
    // leaving the thread ends the program.
    if (on_log) {
      for (const auto& line : result.log_lines) on_log(line);
    }
    if (on_event) {
      for (const auto& ev : result.events) on_event(ev);
    }
    if (on_ready) {
      for (const auto& file : result.ready_files) on_ready(file);
    }
    if (on_missing) {
      for (const auto& missing : result.missing_sources) on_missing(missing);
    }

    std::int32_t interval = 1;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Read afresh, since the settings may have changed during the scan or the callbacks.
      interval = effective_scan_interval_seconds(settings_);
    }
    // An interval of 5 seconds gives 50 steps of 100 ms, so a flag is noticed within one step. The
    // cast comes before the multiplication to keep a large interval from overflowing 32 bits.
    for (std::int64_t step = 0; step < static_cast<std::int64_t>(interval) * 10; ++step) {
      // The exchange stands last, so a scan request is used up only when neither stop nor pause
      // ends the wait.
      if (stop_requested_.load() || pause_requested_.load() || scan_now_requested_.exchange(false)) break;
      std::this_thread::sleep_for(kWaitStep);
    }
  }
}

}  // namespace qor
