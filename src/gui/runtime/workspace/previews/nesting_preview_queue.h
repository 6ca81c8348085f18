#pragma once

// The nesting preview's rule: one background nest build at a time, the
// newest request waiting, and the results of superseded requests dropped.
// Every request, deferral or supersession raises the generation; a task's
// result is the newest only while its generation still is. A request made
// while a task runs asks that task to stop and waits until it has ended.
//
// UI thread only: the workspace's owner builds it, calls it and destroys it.
// The task it holds touches none of it: the task gets copies, and its cancel
// flag and pass counters are atomics shared with it. Its slot waits for the
// task when it goes, as the futures of std::async do.

#include "gui/runtime/workspace/workspace_task_records.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qor::gui::runtime {

class NestingPreviewQueue {
 public:
  // A new request for the row, superseding every earlier one; it waits until
  // start_if_idle takes it. An idle worker lets it wait a millisecond, so that
  // a burst of changes starts one build; a running task is asked to stop and
  // the request is due at once. Answers the request as it waits.
  const PendingNestingPreview& request(std::string row_id, std::string source_text, std::int64_t mode,
                                       std::uint64_t max_sheets, SteadyTime now);
  // The row's preview waits for something else (its files' metadata): no
  // request waits, a running task is asked to stop, and the progress shows
  // the row until a request or supersession follows.
  void defer(std::string row_id);
  // Nothing of the nesting preview is wanted any more: no request, no
  // deferral, no progress; a running task is asked to stop.
  void supersede();

  // The waiting request, taken out of its slot, when no task runs and it is
  // due; the caller starts it (start) or, when its row is gone, gives it up.
  std::optional<PendingNestingPreview> start_if_idle(SteadyTime now);
  // A request taken by start_if_idle that will not start: the progress ends
  // unless a newer request keeps its own.
  void give_up(const PendingNestingPreview& taken);
  // The task slot of a started build (its result future set); the progress
  // shows its row.
  void start(NestingPreviewTaskSlot slot);
  // The slot of the task whose result has arrived, taken out (the next
  // request may start); none while it runs or when no task is held.
  std::optional<NestingPreviewTaskSlot> take_finished();
  // The progress ends (nothing waits, nothing runs for the screen).
  void end_progress();

  // A task runs: its result has not arrived yet.
  bool busy() const;
  // A task is held, running or finished and not yet taken.
  bool has_task() const { return task_.result.valid(); }
  // The held task was asked to stop.
  bool stop_asked() const { return task_.cancel != nullptr && task_.cancel->load(); }
  // Waits up to `limit` for the held task's result; true when it has arrived
  // (false without a task).
  bool result_within(std::chrono::nanoseconds limit) const;
  // Asks the held task to stop (the teardown); waits for nothing.
  void ask_task_to_stop();
  // The request waiting for its start, if any.
  const std::optional<PendingNestingPreview>& waiting() const { return pending_; }
  // A result or a taken request of this generation is the newest.
  bool is_newest(std::uint64_t generation) const { return generation == generation_; }
  // A nesting preview is waiting, deferred or running (the busy indicator), and its row.
  bool progress_shown() const { return progress_shown_; }
  const std::string& progress_row_id() const { return progress_row_id_; }
  // The row whose preview waits for its files' metadata.
  const std::string& deferred_row_id() const { return deferred_row_id_; }
  // How far the held task's build has come; null without a task.
  std::shared_ptr<const NestPassProgress> passes() const { return task_.passes; }

 private:
  void show_progress(std::string row_id);

  std::optional<PendingNestingPreview> pending_;
  NestingPreviewTaskSlot task_;
  std::uint64_t generation_ = 0;
  bool progress_shown_ = false;
  std::string progress_row_id_;
  std::string deferred_row_id_;
};

}  // namespace qor::gui::runtime
