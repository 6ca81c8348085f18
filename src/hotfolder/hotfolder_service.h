#pragma once

// Watches the one hot folder on a worker thread of its own: each pass runs
// scan_hotfolder_once, folds the pass into the status, and hands what it
// found to four callbacks (log line, event, ready file, missing source), in
// that order, on the worker thread and outside the lock. The UI thread calls
// every operation; a callback may call status() or any other operation
// except stop().

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hotfolder/hotfolder_records.h"
#include "hotfolder/hotfolder_scan.h"
#include "hotfolder/hotfolder_settings.h"
#include "hotfolder/hotfolder_state.h"

namespace qor {

using HotFolderLogLineCallback = std::function<void(const std::string&)>;
using HotFolderEventCallback = std::function<void(const HotFolderEvent&)>;
using HotFolderReadyFileCallback = std::function<void(const HotFolderReadyFile&)>;
using HotFolderMissingSourceCallback = std::function<void(const HotFolderMissingSource&)>;

class HotFolderService {
 public:
  ~HotFolderService();
  HotFolderService(const HotFolderService&) = delete;
  HotFolderService& operator=(const HotFolderService&) = delete;

  // Nothing while running. A thread that cannot be created leaves the service
  // stopped; nothing is thrown.
  void start();
  // Takes effect between two entries of a pass, so a stalled share does not
  // hold the caller for a whole pass; a pass cut short delivers nothing.
  void stop();
  void pause();
  void resume();
  void request_scan_now();
  void update_settings(const HotFolderSettings& settings);

  HotFolderServiceStatus status() const;
  HotFolderProcessedJournal processed_entries() const;

  // Kinds 0 to 10; anything else, and an amount of 0, changes nothing.
  void add_counter(std::int32_t kind, std::uint64_t amount);
  void reset_counters();
  void reset_perf_stats();
  void reset_runtime_diagnostics();

  bool clear_processed_journal(std::string* error = nullptr);
  bool mark_processed(const HotFolderReadyFile& file, std::string* error = nullptr);
  // A printed version whose removal is about to be done (true) or is done
  // (false), kept in the watched folder's record, so that a program taking
  // the folder over passes it over and finishes the removal. False when the
  // record could not be written.
  bool note_pending_deletion(const HotFolderReadyFile& file, bool pending);

 private:
  friend std::unique_ptr<HotFolderService> make_hotfolder_service(
      const HotFolderSettings&, const HotFolderProcessedJournal&, HotFolderLogLineCallback, HotFolderEventCallback,
      HotFolderReadyFileCallback, HotFolderMissingSourceCallback, std::optional<HotFolderScanProbes>);
  HotFolderService() = default;
  void run();
  void clear_perf_stats_locked();

  mutable std::mutex mutex_;
  HotFolderSettings settings_;
  // Replaced, never changed in place, so a pass takes its copy by copying one
  // pointer however long the journal is.
  std::shared_ptr<const HotFolderProcessedJournal> journal_ = std::make_shared<HotFolderProcessedJournal>();
  std::vector<HotFolderProcessedSource> pending_deletions_;
  HotFolderLogLineCallback on_log_;
  HotFolderEventCallback on_event_;
  HotFolderReadyFileCallback on_ready_;
  HotFolderMissingSourceCallback on_missing_;
  HotFolderScanProbes probes_;  // the defaults stand in for empty members
  HotFolderServiceStatus status_;

  std::thread worker_;
  std::atomic<bool> running_{false};
  std::atomic<bool> pause_requested_{false};
  std::atomic<bool> stop_requested_{false};
  std::atomic<bool> scan_now_requested_{false};
};

// A new service, not started, holding copies of the settings, the journal and
// the callbacks. Tests pass probes (clock, ready probe, ZIP probe).
std::unique_ptr<HotFolderService> make_hotfolder_service(const HotFolderSettings& settings,
                                                         const HotFolderProcessedJournal& journal,
                                                         HotFolderLogLineCallback on_log_line,
                                                         HotFolderEventCallback on_event,
                                                         HotFolderReadyFileCallback on_ready_file,
                                                         HotFolderMissingSourceCallback on_missing_source,
                                                         std::optional<HotFolderScanProbes> probes = std::nullopt);

}  // namespace qor
