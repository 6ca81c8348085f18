/*
 * Keeps the RIP output list as two stores joined by id: an ordered vector of rows for display and
 * a map of records with the facts behind them. Flag refreshes and send state changes write both
 * sides, so row and record agree on what is sendable. A printer send passes through one slot:
 * begin_send fills it, send_running and wait_for_send watch its future, and take_finished_send or
 * abandon_send empties it. Further requests wait in a first-in, first-out queue.
 */
#include "gui/runtime/rip_jobs/rip_outputs.h"

#include "gui/runtime/output_send_state.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace qor::gui::runtime {

const RipOutputs::Row* RipOutputs::find_row(const std::string& id) const {
  const auto it = std::find_if(rows_.begin(), rows_.end(), [&](const Row& row) { return row.id == id; });
  return it == rows_.end() ? nullptr : &*it;
}

// The pointer goes into the vector, so adding, removing, sorting or assigning rows can leave it
// dangling or on another row; use it at once.
RipOutputs::Row* RipOutputs::row_to_edit(const std::string& id) {
  const auto it = std::find_if(rows_.begin(), rows_.end(), [&](const Row& row) { return row.id == id; });
  return it == rows_.end() ? nullptr : &*it;
}

// Unlike a row pointer, this one survives changes to other records, because map nodes stay put
// until erased.
RuntimeRipOutputRecord* RipOutputs::edit_record(const std::string& id) {
  const auto it = records_.find(id);
  return it == records_.end() ? nullptr : &it->second;
}

// Only the named rows go: a group's children must be named too, and records stay until
// erase_record.
bool RipOutputs::remove_rows(const std::set<std::string>& ids) {
  const auto before = rows_.size();
  rows_.erase(std::remove_if(rows_.begin(), rows_.end(), [&](const Row& row) { return ids.count(row.id) != 0; }),
              rows_.end());
  return rows_.size() != before;
}

void RipOutputs::select_rows(const std::set<std::string>& ids) {
  for (auto& row : rows_) row.selected = ids.count(row.id) != 0;
}

// Job numbers 3, 0, 1, 3 come out as 1, 3, 3, 0, and the two 3s keep their earlier order.
void RipOutputs::sort_rows() {
  const auto key = [](const Row& row) {
    return row.job_number == 0 ? std::numeric_limits<std::uint64_t>::max() : row.job_number;
  };
  std::stable_sort(rows_.begin(), rows_.end(), [&](const Row& a, const Row& b) { return key(a) < key(b); });
}

void RipOutputs::set_row_title(const std::string& id, std::string title) {
  if (Row* row = row_to_edit(id)) row->title = std::move(title);
}

void RipOutputs::set_row_detail(const std::string& id, std::string detail) {
  if (Row* row = row_to_edit(id)) row->detail = std::move(detail);
}

void RipOutputs::set_row_file_count(const std::string& id, std::int32_t count) {
  if (Row* row = row_to_edit(id)) row->file_count = count;
}

bool RipOutputs::toggle_group(const std::string& id) {
  Row* row = row_to_edit(id);
  if (row == nullptr || row->kind != "rip_output_group") return false;
  row->expanded = !row->expanded;
  return true;
}

bool RipOutputs::refresh_send_flags(bool tcp_target) {
  bool changed = false;
  bool any_sendable = false;
  for (auto& row : rows_) {
    const auto found = records_.find(row.id);
    if (found == records_.end()) continue;
    auto& record = found->second;
    const bool sendable = record.prepared_for_tcp && !record.output_paths.empty();
    const bool to_folder = sendable && !tcp_target;
    // The comparison must come before the assignments below, and it covers the record as well as
    // the row, so a mismatch in either counts as a change.
    if (sendable != row.sendable || to_folder != row.file_mode_sendable || sendable != record.sendable ||
        to_folder != record.save_to_folder) {
      changed = true;
    }
    row.sendable = record.sendable = sendable;
    row.file_mode_sendable = record.save_to_folder = to_folder;
    any_sendable = any_sendable || sendable;
  }
  if (has_ready_ != any_sendable) changed = true;
  has_ready_ = any_sendable;
  return changed;
}

void RipOutputs::mark_sheets_sent_before() {
  for (auto& row : rows_) {
    if (row.kind != "rip_output_child") continue;
    const auto group = records_.find(row.parent_id);
    const auto child = records_.find(row.id);
    // Only a child with exactly one file can be matched; its path must equal an entry of the
    // group's sent files character for character.
    if (group == records_.end() || child == records_.end() || child->second.output_paths.size() != 1) continue;
    const auto& sent = group->second.sent_files;
    if (std::find(sent.begin(), sent.end(), child->second.output_paths.front()) == sent.end()) continue;
    row.status = output_send_state_text(OutputSendState::sent);
    row.status_reason.clear();
    row.progress_percent = 100;
  }
}

void RipOutputs::set_send_state(const std::vector<std::string>& ids, const std::string& state, std::int32_t progress,
                                bool sendable, bool set_progress, bool in_flight) {
  for (const auto& id : ids) {
    if (Row* row = row_to_edit(id)) {
      row->status = state;
      if (set_progress) row->progress_percent = progress;
      row->in_progress = in_flight;
      row->sendable = sendable;
      row->status_reason.clear();
    }
    // Looked up apart from the row, so a record without a row is still updated.
    const auto record = records_.find(id);
    if (record != records_.end()) {
      record->second.sendable = sendable;
      if (!output_send_state_is(state, OutputSendState::queued)) record->second.auto_send = false;
    }
  }
}

// Call it after set_send_state, which would otherwise clear the reason again.
void RipOutputs::set_send_failure(const std::vector<std::string>& ids, const std::string& reason) {
  for (const auto& id : ids) {
    if (Row* row = row_to_edit(id)) row->status_reason = reason;
  }
}

bool RipOutputs::send_running() const {
  // A zero wait only polls. A deferred task would never report ready here, so the send has to run
  // on its own.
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
  // The slot's other fields are stored before the task starts; the valid future is what marks the
  // slot as held.
  send_.completion = start();
  return true;
}

RuntimeTcpOutputSendSlot RipOutputs::take_finished_send() {
  if (!send_finished()) return {};
  RuntimeTcpOutputSendSlot taken = std::move(send_);
  // A move can leave plain values such as applied_revision behind, so the slot is reset for the
  // next send.
  send_ = RuntimeTcpOutputSendSlot{};
  return taken;
}

std::future<RuntimeTcpOutputSendCompletion> RipOutputs::abandon_send() {
  // The future is moved out before the reset, since dropping one from std::async would block until
  // its task ends; that wait now falls to the caller.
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
