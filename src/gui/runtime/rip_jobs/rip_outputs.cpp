#include "gui/runtime/rip_jobs/rip_outputs.h"

#include "gui/runtime/output_send_state.h"

#include <algorithm>
#include <utility>

namespace qor::gui::runtime {

void RipOutputs::set_send_state(const std::vector<std::string>& ids, const std::string& state, std::int32_t progress,
                                bool sendable, bool set_progress, bool in_flight) {
  for (const auto& id : ids) {
    const auto row = std::find_if(rows_.begin(), rows_.end(), [&](const qtui::QueueRow& r) { return r.id == id; });
    if (row != rows_.end()) {
      row->status = state;
      if (set_progress) row->progress_percent = progress;
      row->in_progress = in_flight;
      row->sendable = sendable;
      row->status_reason.clear();
    }
    const auto record = records_.find(id);
    if (record != records_.end()) {
      record->second.sendable = sendable;
      if (!output_send_state_is(state, OutputSendState::queued)) record->second.auto_send = false;
    }
  }
}

void RipOutputs::set_send_failure(const std::vector<std::string>& ids, const std::string& reason) {
  for (const auto& id : ids) {
    const auto row = std::find_if(rows_.begin(), rows_.end(), [&](const qtui::QueueRow& r) { return r.id == id; });
    if (row != rows_.end()) row->status_reason = reason;
  }
}

bool RipOutputs::send_running() const {
  return send_.completion.valid() && send_.completion.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
}

bool RipOutputs::wait_for_send(std::chrono::steady_clock::time_point deadline) const {
  if (!send_.completion.valid()) return true;
  return send_.completion.wait_until(deadline) == std::future_status::ready;
}

bool RipOutputs::begin_send(RuntimeTcpOutputSendSlot send,
                            const std::function<std::future<RuntimeTcpOutputSendCompletion>()>& start) {
  if (send_in_slot()) return false;
  send_ = std::move(send);
  send_.completion = start();
  return true;
}

RuntimeTcpOutputSendSlot RipOutputs::take_finished_send() {
  if (!send_finished()) return {};
  RuntimeTcpOutputSendSlot taken = std::move(send_);
  send_ = RuntimeTcpOutputSendSlot{};
  return taken;
}

std::future<RuntimeTcpOutputSendCompletion> RipOutputs::abandon_send() {
  std::future<RuntimeTcpOutputSendCompletion> task = std::move(send_.completion);
  send_ = RuntimeTcpOutputSendSlot{};
  return task;
}

std::vector<std::string> RipOutputs::take_queued_send() {
  if (send_queue_.empty()) return {};
  std::vector<std::string> front = std::move(send_queue_.front());
  send_queue_.pop_front();
  return front;
}

}  // namespace qor::gui::runtime
