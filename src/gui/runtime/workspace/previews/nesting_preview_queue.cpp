/*
 * Keeps the state of the nesting preview: one task slot, at most one pending request, a deferred
 * row and a generation counter. A new request, a deferral and a supersede each raise the
 * generation and set the cancel flag of a running task; only a new request leaves something
 * pending. The pending request is handed out when the slot is idle, the launched task is then
 * stored, and its slot is given back once its future is ready.
 */
#include "gui/runtime/workspace/previews/nesting_preview_queue.h"

#include <chrono>
#include <utility>

namespace qor::gui::runtime {

const PendingNestingPreview& NestingPreviewQueue::request(std::string row_id, std::string source_text,
                                                          std::int64_t mode, std::uint64_t max_sheets,
                                                          SteadyTime now) {
  deferred_row_id_.clear();
  ++generation_;
  // Takes a copy of the id, so it has to come before the move into pending.
  show_progress(row_id);
  const bool running = busy();
  if (running) ask_task_to_stop();
  PendingNestingPreview pending;
  pending.generation = generation_;
  pending.row_id = std::move(row_id);
  pending.source_text = std::move(source_text);
  pending.mode = mode;
  pending.max_sheets = max_sheets;
  pending.queued_at = now;
  // A running task already holds the request back; otherwise a request made at 100 ms starts at
  // 101 ms at the earliest.
  pending.due_at = now + std::chrono::milliseconds(running ? 0 : 1);
  pending_ = std::move(pending);
  return *pending_;
}

void NestingPreviewQueue::defer(std::string row_id) {
  ++generation_;
  show_progress(row_id);
  deferred_row_id_ = std::move(row_id);
  if (busy()) ask_task_to_stop();
  pending_.reset();
}

void NestingPreviewQueue::supersede() {
  ++generation_;
  ask_task_to_stop();
  pending_.reset();
  deferred_row_id_.clear();
  end_progress();
}

std::optional<PendingNestingPreview> NestingPreviewQueue::start_if_idle(SteadyTime now) {
  if (!pending_ || busy() || now < pending_->due_at) return std::nullopt;
  std::optional<PendingNestingPreview> taken = std::move(pending_);
  // A moved-from optional still holds a value, so without the reset the emptied request would look
  // pending.
  pending_.reset();
  return taken;
}

void NestingPreviewQueue::give_up(const PendingNestingPreview& taken) {
  if (is_newest(taken.generation)) end_progress();
}

void NestingPreviewQueue::start(NestingPreviewTaskSlot slot) {
  show_progress(slot.scheduled.request.row_id);
  task_ = std::move(slot);
}

std::optional<NestingPreviewTaskSlot> NestingPreviewQueue::take_finished() {
  if (!task_.result.valid() || busy()) return std::nullopt;
  std::optional<NestingPreviewTaskSlot> finished = std::move(task_);
  task_ = NestingPreviewTaskSlot{};
  return finished;
}

void NestingPreviewQueue::end_progress() {
  progress_shown_ = false;
  progress_row_id_.clear();
}

bool NestingPreviewQueue::busy() const {
  // A finished task whose result has not been taken is not busy.
  return task_.result.valid() && task_.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

bool NestingPreviewQueue::result_within(std::chrono::nanoseconds limit) const {
  return task_.result.valid() && task_.result.wait_for(limit) == std::future_status::ready;
}

void NestingPreviewQueue::ask_task_to_stop() {
  if (task_.cancel) task_.cancel->store(true);
}

void NestingPreviewQueue::show_progress(std::string row_id) {
  progress_shown_ = true;
  progress_row_id_ = std::move(row_id);
}

}  // namespace qor::gui::runtime
