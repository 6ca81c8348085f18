#pragma once

// The file previews' work: the waiting thumbnail and metadata requests in
// arrival order and the running tasks by row id, one request per row queued
// or running. The caller decides how many run at once and starts each task;
// this says which request is next, which task has finished, and keeps a
// row's requests and tasks under its id when the id changes.
//
// UI thread only: the workspace's owner builds it, calls it and destroys it.
// A task gets copies of what it reads and hands its result back through the
// future in its slot; the slots wait for their tasks when they go, as the
// futures of std::async do.

#include "gui/runtime/workspace/workspace_task_records.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

namespace qor::gui::runtime {

class FilePreviewTasks {
 public:
  // Waiting requests above which the queue is congested.
  static constexpr std::size_t kCongestedQueue = 24;

  // A request of the row waits or runs.
  bool requested(const std::string& row_id) const { return running_.count(row_id) != 0 || queue_.contains(row_id); }
  // A metadata request (not a thumbnail one) of the row waits or runs.
  bool metadata_requested(const std::string& row_id) const;
  bool idle() const { return queue_.empty() && running_.empty(); }
  // The waiting requests, oldest first, and the running tasks by row id.
  const FilePreviewQueue& queue() const { return queue_; }
  const std::map<std::string, FilePreviewTaskSlot>& running() const { return running_; }

  // Queues the request behind the others. True when the queue's depth is to
  // be reported: on first passing the congested mark and then each time it
  // doubles, so a large import writes a handful of lines, not one per file.
  bool push(FilePreviewRequest request);
  // The oldest waiting request when fewer than `limit` tasks run.
  std::optional<FilePreviewRequest> take_next(std::size_t limit);
  // A task started for a request taken by take_next, under its row id.
  void start(FilePreviewTaskSlot slot);
  // A running task's result has arrived.
  bool has_finished() const;
  // The first running task whose result has arrived, taken out.
  std::optional<FilePreviewTaskSlot> take_finished();
  // Waits until the first running task's result has arrived, or `until`.
  void wait_for_first(SteadyTime until) const;

  // A row's requests and task follow its new id; many at once walk the
  // queue once.
  void rename_row(const std::string& from, const std::string& to);
  void rename_rows(const std::unordered_map<std::string, std::string>& renames);
  // Drops every request and task, each slot waiting for its task.
  void clear();

 private:
  FilePreviewQueue queue_;
  std::map<std::string, FilePreviewTaskSlot> running_;
  // The depth last written to the trace; 0 while the queue is not congested.
  std::size_t reported_depth_ = 0;
};

}  // namespace qor::gui::runtime
