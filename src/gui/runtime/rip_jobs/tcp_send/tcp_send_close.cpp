// The printer sends when the program closes: a close never waits for a
// printer that reads slowly or not at all. Every send is cancelled through
// the queue's own cancel operations, so the outputs end "Ready" and stay in
// the list for a resend.

#include "core/logger.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/rip_jobs/tcp_send/printer_send_operations.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"

#include <algorithm>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qor::gui::runtime {
namespace {

// The states of a row whose file has not gone out ("Sending 2/3" included).
bool still_on_its_way(const std::string& text) {
  const auto state = parse_output_send_state(text);
  return state && (*state == OutputSendState::queued || output_send_state_in_flight(*state));
}

}  // namespace

void report_sends_ended_by_close(RuntimeAreas& areas) {
  const std::vector<std::string> ids = areas.rip_outputs().cancelled_for_close();
  if (ids.empty()) return;
  areas.rip_outputs().note_cancelled_for_close({});
  std::size_t sent = 0;
  std::size_t kept = 0;
  for (const auto& id : ids) {
    const qtui::QueueRow* row = areas.rip_outputs().find_row(id);
    if (row == nullptr) continue;
    const auto state = parse_output_send_state(row->status);
    if (state == OutputSendState::sent || state == OutputSendState::sent_verified) {
      ++sent;
    } else {
      ++kept;
    }
  }
  if (sent > 0) {
    areas.runtime_state().push_message("[INFO] " + std::to_string(sent) +
                                         " RIP output(s) had reached the printer whole before the close could "
                                         "stop the send; they read Sent.");
  }
  if (kept > 0) {
    areas.runtime_state().push_message(
        "[INFO] RIP output send cancelled for the close; the output stays in RIP Output for a resend.");
  }
}

bool output_send_in_flight(RuntimeAreas& areas) {
  if (areas.rip_outputs().send_finished()) apply_tcp_send_completion(areas);
  return areas.rip_outputs().send_in_slot() || !areas.rip_outputs().send_queue().empty();
}

bool cancel_output_sends_for_close(RuntimeAreas& areas) {
  bool cancelled = false;
  std::uint64_t count = 0;
  // The waiting requests go first: the running send's completion would
  // start the next one.
  std::vector<std::string> queued;
  for (const auto& entry : areas.rip_outputs().send_queue()) queued.insert(queued.end(), entry.begin(), entry.end());
  if (!queued.empty()) cancelled = cancel_queued_output_send(areas, queued, count) || cancelled;
  if (areas.rip_outputs().send_finished()) apply_tcp_send_completion(areas);
  const RuntimeTcpOutputSendSlot& send = areas.rip_outputs().send();
  if (areas.rip_outputs().send_running() && send.cancel_state) {
    std::vector<std::string> items;
    {
      const std::lock_guard lock(send.cancel_state->mutex);
      for (const auto& item : send.items) {
        if (send.cancel_state->cancelled_ids.count(item.id) == 0) items.push_back(item.id);
      }
    }
    if (!items.empty() && cancel_active_output_send(areas, items, count)) {
      cancelled = true;
      // The send may still end whole (its last bytes were out): the line
      // waits for its completion and says what became of the rows.
      areas.rip_outputs().note_cancelled_for_close(std::move(items));
    }
  }
  if (!cancelled) return false;
  if (areas.rip_outputs().cancelled_for_close().empty()) {
    areas.runtime_state().push_message(
        "[INFO] RIP output send cancelled for the close; the output stays in RIP Output for a resend.");
  }
  // A row still "Cancelling send" reads "Ready" at the next start.
  save_rip_outputs_state(areas);
  return true;
}

void end_output_sends_at_teardown(RuntimeAreas& areas, std::chrono::milliseconds limit) {
  (void)cancel_output_sends_for_close(areas);
  if (!areas.rip_outputs().send_in_slot()) return;
  // The sender looks at its cancel check at least once a second, between
  // socket calls that each wait a second at most.
  if (areas.rip_outputs().wait_for_send(std::chrono::steady_clock::now() + limit)) {
    apply_tcp_send_completion(areas);
    return;
  }
  // Only a call that takes no cancel can hold the task this long (a connect
  // or a name lookup the system keeps waiting on). The task owns copies of
  // all it uses, so it may outlive the areas; it is kept where nothing
  // waits for it, and the process ends without it.
  Logger::warn("ProductGuiRuntime: the printer send did not stop within ", limit.count(),
               " ms of the close; the program ends without waiting for it. Its outputs stay listed for a resend.");
  // No completion will say so: the rows that were still on their way read
  // "Ready" now, as the next start would read them.
  std::set<std::string> ids;
  for (const auto& item : areas.rip_outputs().send().items) {
    ids.insert(item.id);
    ids.insert(item.output_ids.begin(), item.output_ids.end());
  }
  std::vector<std::string> unsent;
  for (const auto& row : areas.rip_outputs().rows()) {
    if (ids.count(row.id) != 0 && still_on_its_way(row.status)) unsent.push_back(row.id);
  }
  set_output_rows_send_state(areas.rip_outputs(), unsent, OutputSendState::ready, 0, true, true, false);
  ++areas.runtime_state().rows_revision;
  save_rip_outputs_state(areas);
  report_sends_ended_by_close(areas);
  static auto* const unfinished = new std::vector<std::future<RuntimeTcpOutputSendCompletion>>();
  unfinished->push_back(areas.rip_outputs().abandon_send());
}

}  // namespace qor::gui::runtime
