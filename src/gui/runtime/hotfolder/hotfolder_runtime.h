#pragma once

// The hot-folder runtime: the area object of the runtime service that owns
// the running hot-folder service, the copy of its processed-source journal,
// the UI-thread store (intents, deferred removals, counters, recent events,
// held files), the inbox the service thread reports into, the batching of
// the file saves, the archives being extracted aside and the source-removal
// hook. Beside it, the pure parts: the start-up check of restored intents and
// removals against the rows and the disk, the rows of a vanished source, and
// the plan and application of finishing the sources of removed rows. The
// runtime service's hot-folder methods are built on both.
//
// Threads: HotFolderRuntime belongs to the UI thread (the runtime service's
// thread builds it, calls it and destroys it), with one exception: the
// post_* operations are what the hot-folder service thread calls, and they
// and take_inbox hold the inbox's mutex, the only state of it two threads
// share.

#include "gui/runtime/hotfolder/hotfolder_source_row.h"
#include "hotfolder/hotfolder_policy.h"
#include "hotfolder/hotfolder_records.h"
#include "hotfolder/hotfolder_runtime_state.h"
#include "hotfolder/hotfolder_runtime_store.h"
#include "hotfolder/hotfolder_service.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qor::gui::runtime {

struct HotFolderStartupReconcileInput {
  bool root_available = true;
  std::vector<HotFolderSourceBackedRow> rows;
  std::vector<HotFolderPendingIntent> intents;
  std::vector<HotFolderDeferredRemoval> deferred_file_removals;
  std::vector<HotFolderDeferredRemoval> deferred_archive_removals;
  HotFolderSourceValidator validity_check;  // none: each source is probed on disk
};

struct HotFolderStartupReconcileResult {
  bool deferred = false;
  std::set<std::string> rows_to_remove;
  std::set<std::string> invalid_archive_keys;
  std::vector<HotFolderPendingIntent> kept_intents;
  std::vector<HotFolderDeferredRemoval> kept_file_removals;
  std::vector<HotFolderDeferredRemoval> kept_archive_removals;
  std::int32_t dropped_intents = 0;
  std::int32_t dropped_file_removals = 0;
  std::int32_t dropped_archive_removals = 0;
};

// False at once for a snapshot that is not source-backed; else true only
// when the source is valid (status 0).
bool revalidate_intent_source(const SourceIdentitySnapshot& snapshot, const HotFolderSourceValidator& check);

// With the root away everything is kept and the result is `deferred`.
// Otherwise rows whose source fails go into rows_to_remove, failing intents
// are dropped, and failing removals are carried out (a file removal's row is
// removed, an archive's key goes into invalid_archive_keys).
HotFolderStartupReconcileResult revalidate_runtime_intents_at_startup(const HotFolderStartupReconcileInput& input);

// The rows of the same kind whose path, or whose fingerprint, is the missing
// source's (each compared only when not empty); none when both are empty. A
// row under the same path whose fingerprint names another version stays.
std::set<std::string> rows_for_missing_source(const HotFolderMissingSource& missing,
                                              const std::vector<HotFolderSourceBackedRow>& rows);

// The archive key of a source: its fingerprint, else its normalised path.
const std::string& hotfolder_archive_key(const HotFolderReadyFile& source);

struct HotFolderSourceFinalizationPlan {
  std::vector<HotFolderReadyFile> ordinary_sources;
  std::vector<HotFolderReadyFile> completed_archives;
  std::map<std::string, std::int32_t> pending_archives;  // archive key -> rows that remain
};

struct HotFolderSourceFinalizationHandlers {
  std::function<bool(const HotFolderReadyFile&, std::string* error)> delete_source;
  std::function<bool(const HotFolderReadyFile&, std::string* error)> mark_processed;
  std::function<void(const std::set<std::string>& completed_keys, const std::string& label)> archive_completed;
};

struct HotFolderSourceFinalizationResult {
  std::int32_t ordinary = 0;
  std::int32_t archive = 0;
  std::int32_t failed = 0;
  std::set<std::string> completed_archive_keys;
};

// One source removed through several rows is finished once; an archive only
// when none of its rows remains.
HotFolderSourceFinalizationPlan plan_source_finalization(const std::set<std::string>& removed_row_ids,
                                                         const std::vector<HotFolderSourceBackedRow>& rows);
HotFolderSourceFinalizationResult apply_source_finalization_actions(const HotFolderSourceFinalizationPlan& plan,
                                                                    bool keep_and_mark_processed,
                                                                    const HotFolderSourceFinalizationHandlers& handlers,
                                                                    const std::string& label);

// What the hot-folder service thread reported since the last poll.
struct HotFolderInbox {
  std::vector<std::string> lines;
  std::vector<HotFolderEvent> events;
  std::vector<HotFolderReadyFile> ready_files;
  std::vector<HotFolderMissingSource> missing_sources;
};

class HotFolderRuntime {
 public:
  // How a source file is deleted (never another version than the one given).
  using SourceDeleter = std::function<HotFolderSourceDeleteOutcome(const HotFolderReadyFile&, std::string*)>;
  // Which of the two files a closing save batch left to write.
  struct HeldSaves {
    bool history = false;
    bool state = false;
  };

  HotFolderRuntime() = default;
  HotFolderRuntime(const HotFolderRuntime&) = delete;
  HotFolderRuntime& operator=(const HotFolderRuntime&) = delete;
  // Waits for the archives being extracted, then for a service still running
  // (its thread may post until it is joined), before the inbox goes.
  ~HotFolderRuntime() = default;

  // --- The service thread's side (any thread) ---
  void post_line(const std::string& line);
  void post_event(const HotFolderEvent& event);
  void post_ready_file(const HotFolderReadyFile& file);
  void post_missing_source(const HotFolderMissingSource& missing);

  // --- Everything below: UI thread only ---

  // All the service thread reported since the last take, the inbox emptied.
  HotFolderInbox take_inbox();

  // The running service, or null while none is installed.
  HotFolderService* service() const { return service_.get(); }
  // An installed service whose status says it runs.
  bool service_running() const;
  // The new service takes the place of the one installed (which goes first).
  void install_service(std::unique_ptr<HotFolderService> service);
  // Stops the installed service (its thread joined, so nothing posts after)
  // and takes its journal back; it stays installed until drop_service.
  void stop_service();
  void drop_service() { service_.reset(); }

  // The processed-source journal as of the last take-back (a running
  // service keeps its own, handed the copy when it is made).
  const std::vector<HotFolderProcessedSource>& journal() const { return journal_; }
  void replace_journal(std::vector<HotFolderProcessedSource> entries) { journal_ = std::move(entries); }
  // The running service records the file as processed and the copy follows;
  // false with the service's text when it could not.
  bool mark_processed_by_service(const HotFolderReadyFile& file, std::string* error);
  // While no service runs: the copy records the file (its owner writes it).
  void mark_processed_in_journal(const HotFolderReadyFile& file);
  // Empties the journal: the running service's, else the file's; false with
  // a text when it could not.
  bool clear_journal(std::string* error);

  // Intents, deferred removals, counters, telemetry, recent events, held files.
  // Read freely; changed only through the doors below, each one change.
  const HotFolderRuntimeStore& store() const { return store_; }
  // A grouped change: `change(store)` runs at once and may keep no reference
  // to the store past its return (nor call back into the runtime service).
  template <class Change>
  decltype(auto) update_store(Change&& change) {
    return std::forward<Change>(change)(store_);
  }
  void add_event(HotFolderEvent event, std::int64_t now_unix_seconds) {
    store_.add_event(std::move(event), now_unix_seconds);
  }
  // Takes the intent's key out of the index (the queue entry is the caller's).
  void erase_intent(const HotFolderPendingIntent& intent) { store_.erase_intent(intent); }
  // Indexes and appends the intent; restored intents without a row for the
  // same source are stood for by it and go.
  void queue_intent(HotFolderPendingIntent intent);
  // The front of the queue, taken out (its key stays indexed); none when empty.
  std::optional<HotFolderPendingIntent> take_front_intent();
  // Back at the front, in their order (their keys never left the index).
  void requeue_at_front(std::vector<HotFolderPendingIntent> intents);
  // Restored intents without a row whose source is `source` go.
  void drop_unresolved_intents_of(const SourceIdentitySnapshot& source);
  // An intent refused by the backlog limit.
  void note_dropped_by_limits() { ++store_.dropped_by_limits_total; }
  // The source removal waits (by file row id, or archive key) until the RIP ends.
  void defer_file_removal(const std::string& row_id, const SourceIdentitySnapshot& gone) {
    store_.deferred_file_removals[row_id] = gone;
  }
  void defer_archive_removal(const std::string& key, const SourceIdentitySnapshot& gone) {
    store_.deferred_archive_removals[key] = gone;
  }
  void append_resolved_output(HotFolderResolvedOutput output) {
    store_.append_resolved_output(std::move(output));
  }
  // Here and in the running service.
  void reset_counters() { store_.reset_counters(service_.get()); }
  void reset_perf() { store_.reset_perf(service_.get()); }
  void clear_recent_events() { store_.recent_events.clear(); }
  // The saved history in place of the recent events (the newest kept when
  // there are more than the list holds).
  void replace_recent_events(const std::vector<HotFolderEvent>& events) {
    store_.recent_events.clear();
    for (const auto& event : events) store_.recent_events.push(event);
  }
  // The service's counters, scan telemetry and text, for the next state save.
  void adopt_service_status(const HotFolderServiceStatus& status) {
    store_.counters = status.counters;
    copy_status_telemetry(store_.telemetry, status);
    store_.last_warning_or_error = status.last_warning_or_error;
  }
  void clear_last_warning() { store_.last_warning_or_error.clear(); }
  // Adds to counter `kind` here and, when one runs, in the service.
  void add_counter(std::int32_t kind, std::uint64_t amount) { store_.add_counter(service_.get(), kind, amount); }
  // The store's saved form now, with the service's status when one runs.
  HotFolderRuntimeState state_snapshot(std::int64_t now_unix_seconds) const {
    return store_.snapshot(now_unix_seconds, service_.get());
  }

  // The history and runtime-state files are written at most once per poll:
  // a save asked for while a batch is open marks the file, and the outermost
  // close hands the marks over (and clears them). Abandoning a level (an
  // exception on the way) keeps the marks for the next save.
  void open_save_batch() { ++save_depth_; }
  HeldSaves close_save_batch();
  void abandon_save_batch() { --save_depth_; }
  // True, with the file marked, while a batch is open: the write waits.
  bool hold_state_save();
  bool hold_history_save();
  // The real writes, counted.
  void note_state_write() { ++state_writes_; }
  void note_history_write() { ++history_writes_; }
  std::uint64_t state_writes() const { return state_writes_; }
  std::uint64_t history_writes() const { return history_writes_; }

  // An arriving archive is extracted on a task of its own (`done`, which
  // holds no reference to the runtime); the poll that finds it finished
  // imports it.
  void add_archive_extraction(HotFolderReadyFile file, std::future<void> done);
  // The archives whose extraction finished (or had no task), in arrival
  // order, no longer held here.
  std::vector<HotFolderReadyFile> take_extracted_archives();
  std::size_t archive_extractions() const { return extractions_.size(); }
  // Waits until the oldest extraction finished or `deadline` passed.
  void wait_for_archive_extraction(std::chrono::steady_clock::time_point deadline) const;

  // The automatic-RIP hold the window was last told of: false when `hold`
  // is that one, else it becomes the one told.
  bool note_auto_rip_hold(const std::string& hold);

  // The journal's last write failed: its copy holds marks the file lacks.
  void note_journal_unsaved(bool unsaved) { journal_unsaved_ = unsaved; }
  bool journal_unsaved() const { return journal_unsaved_; }
  // While a record cannot be written, its write is tried again at most once
  // a second: true when one is due now (and the next is then a second on).
  bool record_retry_due(std::chrono::steady_clock::time_point now);

  // Tests put a refusing deleter here, since the suite runs as root and no
  // file mode stops a removal.
  void set_source_deleter(SourceDeleter deleter) { delete_source_ = std::move(deleter); }
  // Deletes the source through the deleter (failed without one); while the
  // service runs, the watched folder's record names the version as printed
  // and still to be removed until the removal is done.
  HotFolderSourceDeleteOutcome delete_source(const HotFolderReadyFile& file, std::string* error);

 private:
  struct ArchiveExtraction {
    HotFolderReadyFile file;
    std::future<void> done;
  };

  std::vector<HotFolderProcessedSource> journal_;
  HotFolderRuntimeStore store_;
  int save_depth_ = 0;
  bool state_dirty_ = false;
  bool history_dirty_ = false;
  std::uint64_t state_writes_ = 0;
  std::uint64_t history_writes_ = 0;
  std::string auto_rip_hold_told_;
  bool journal_unsaved_ = false;
  std::chrono::steady_clock::time_point next_record_retry_{};
  SourceDeleter delete_source_ = delete_hotfolder_source_version;
  std::mutex inbox_mutex_;
  HotFolderInbox inbox_;  // under inbox_mutex_
  // After the inbox, so a service still running goes (and joins) first.
  std::unique_ptr<HotFolderService> service_;
  // Last, so their tasks end first.
  std::vector<ArchiveExtraction> extractions_;
};

}  // namespace qor::gui::runtime
