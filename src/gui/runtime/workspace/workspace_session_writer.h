#pragma once

// The writer of "workspace_session.json": the UI thread hands it the state
// of the workspace as plain records, its own thread turns them into the
// document and writes it atomically, so that saving after every change of
// the list costs the UI thread only the copy of the rows, at 10 rows and at
// 10,000. A newer state replaces one not yet written (only the latest
// matters). Beside it, the UI thread's note of what it last handed over and
// when, from which the snapshot poll decides that a save is due.
//
// Threads: every public member is called from the UI thread (the runtime
// service's); the writer's own thread touches only the waiting job and the
// results, under the mutex. The destructor writes what waits, then joins.

#include "imaging/source_identity.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qor::gui::runtime {

// One row as the session keeps it.
struct WorkspaceSessionRow {
  std::string id;
  std::string parent_id;
  std::string kind;
  std::string title;
  std::string subtitle;
  std::string thumbnail_path;
  std::uint32_t page_index = 0;
  std::uint32_t page_count = 1;
  std::int32_t quantity = 0;
  std::string nest_mode;
  bool expanded = false;
  bool edit_single_copy_active = false;
  // Both above 0 and finite, or not written.
  std::optional<std::pair<double, double>> size_override_in;
  // A pinned, source-backed identity, or not written.
  std::optional<SourceIdentitySnapshot> source_identity;
  bool hotfolder_source = false;
};

// The whole saved workspace.
struct WorkspaceSessionRecord {
  std::uint64_t next_id = 0;
  std::vector<std::string> selected_preparation_ids;
  std::string selected_nest_id;
  std::string selected_nest_file_id;
  std::string edit_single_copy_file_id;
  std::vector<WorkspaceSessionRow> rows;
};

// Builds the document and writes it (parent folders first, then atomically
// with an indent of 2); false with `error` set when either step failed.
bool write_workspace_session_record(const std::string& path, const WorkspaceSessionRecord& record,
                                    std::string* error);

class WorkspaceSessionWriter {
 public:
  using Clock = std::chrono::steady_clock;

  WorkspaceSessionWriter() = default;
  ~WorkspaceSessionWriter();
  WorkspaceSessionWriter(const WorkspaceSessionWriter&) = delete;
  WorkspaceSessionWriter& operator=(const WorkspaceSessionWriter&) = delete;

  // Hands the state over to be written in the background (the thread starts
  // with the first one).
  void submit(std::string path, WorkspaceSessionRecord record);
  // Waits until everything handed over is written; false when the last
  // write failed.
  bool flush();
  // True once for each failed background write since the last call.
  bool take_failure();

  // What the state handed over last was made from (the list's change count
  // and a digest of the selection and the row counter), and when.
  struct Seen {
    std::uint64_t list_changes = 0;
    std::uint64_t digest = 0;
    bool operator==(const Seen&) const = default;
  };
  const std::optional<Seen>& last_seen() const { return seen_; }
  Clock::time_point last_submit() const { return submitted_at_; }
  void note_seen(Seen seen, Clock::time_point at) {
    seen_ = seen;
    submitted_at_ = at;
  }

 private:
  struct Job {
    std::string path;
    WorkspaceSessionRecord record;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable written_;
  std::optional<Job> waiting_;
  bool busy_ = false;
  bool stop_ = false;
  bool last_ok_ = true;
  bool failure_untold_ = false;
  std::thread thread_;
  // UI thread only.
  std::optional<Seen> seen_;
  Clock::time_point submitted_at_{};
};

}  // namespace qor::gui::runtime
