// The printer send queue: which ids a request sends, the items built from
// the records, the queue of waiting requests and the start of the send task.

#include "core/file_paths.h"
#include "core/logger.h"
#include "gui/runtime/hotfolder_link.h"
#include "gui/runtime/main_window_link.h"
#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/rip_jobs/tcp_send/printer_send_operations.h"
#include "gui/runtime/rip_jobs/tcp_send/tcp_send_task.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_folders.h"
#include "gui/runtime/runtime_seams.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <utility>

namespace qor::gui::runtime {
namespace {

// Once per held output, in its row's reason and in the log: why its
// automatic send waits in the queue.
void tell_automatic_send_waits(RuntimeAreas& areas, const std::string& id, const std::string& hold) {
  const qtui::QueueRow* row = areas.rip_outputs().find_row(id);
  const std::string reason = "The automatic send waits: " + hold + "; it goes once that is written.";
  if (row != nullptr && row->status_reason == reason) return;
  areas.rip_outputs().set_send_reason(id, reason);
  ++areas.runtime_state().rows_revision;
  areas.runtime_state().push_message("[WARN] The automatic send of " + (row != nullptr ? row->title : id) +
                                       " waits: " + hold + "; it goes once that is written.");
}

// A new send of the items has not connected: what an earlier send of them
// reached is forgotten, but for the files of a group that it sent whole.
void note_send_start_in_records(RipOutputs& outputs, const std::vector<TcpOutputSendItem>& items) {
  for (const auto& item : items) {
    for (const auto& id : item.output_ids) {
      RuntimeRipOutputRecord* record = outputs.edit_record(id);
      if (record == nullptr) continue;
      record->send_connected_at.clear();
      record->send_taken_bytes = 0;
      record->send_total_bytes = 0;
    }
    for (std::size_t j = 0; j < item.files.size(); ++j) {
      const std::uint64_t size = file_size_or_zero(item.files[j]);
      if (j < item.file_output_ids.size()) {
        for (const auto& id : item.file_output_ids[j]) {
          RuntimeRipOutputRecord* record = id != item.id ? outputs.edit_record(id) : nullptr;
          if (record != nullptr) record->send_total_bytes = size;
        }
      }
    }
    if (RuntimeRipOutputRecord* record = outputs.edit_record(item.id)) {
      record->send_total_bytes = item.total_bytes;
      // Sent whole again: what an earlier send delivered no longer counts.
      if (item.files.size() >= record->output_paths.size()) record->sent_files.clear();
    }
  }
}

std::vector<std::string> expansion_or_self(const RipOutputs& outputs, const std::string& id) {
  std::vector<std::string> expanded = outputs.expand_output_ids_with_groups({id});
  if (expanded.empty()) expanded.push_back(id);
  return expanded;
}

}  // namespace

void queue_rip_output_send(RuntimeAreas& areas, std::vector<std::string> output_ids, bool automatic) {
  const std::vector<std::string> ids = areas.rip_outputs().collect_rip_output_rows_for_send(output_ids);
  if (ids.empty()) {
    if (!automatic) areas.runtime_state().push_message("[WARN] No RIP output selected for TCP/IP send.");
    return;
  }
  std::set<std::string> busy = areas.rip_outputs().queued_or_sending_output_ids();
  std::vector<std::string> accepted;
  std::vector<std::string> to_mark;
  std::set<std::string> marked;
  for (const auto& id : ids) {
    const std::vector<std::string> expansion = expansion_or_self(areas.rip_outputs(), id);
    const bool in_use =
        std::any_of(expansion.begin(), expansion.end(), [&](const std::string& e) { return !e.empty() && busy.count(e); });
    if (in_use) continue;
    accepted.push_back(id);
    for (const auto& e : expansion) {
      if (e.empty()) continue;
      busy.insert(e);
      if (marked.insert(e).second) to_mark.push_back(e);
    }
  }
  if (accepted.empty()) {
    areas.runtime_state().push_message(automatic ? "[INFO] TCP/IP auto-send is already queued or sending."
                                                   : "[INFO] RIP output send is already queued or sending.");
    return;
  }
  set_output_rows_send_state(areas.rip_outputs(), to_mark, OutputSendState::queued, 0, false, true, true);
  areas.rip_outputs().queue_send(std::move(accepted));
  areas.runtime_state().set_status_text("RIP output send queued.");
  areas.runtime_state().push_message(automatic ? "[INFO] TCP/IP auto-send queued."
                                                 : "[INFO] RIP output send queued.");
  ++areas.runtime_state().rows_revision;
  save_rip_outputs_state(areas);
  qtui::request_main_window_refresh(1);
}

void start_next_queued_output_send(RuntimeAreas& areas) {
  // A send whose task has just finished is applied first, and its
  // completion starts the next queued send.
  if (areas.rip_outputs().send_in_slot()) {
    if (areas.rip_outputs().send_finished()) apply_tcp_send_completion(areas);
    return;
  }
  // A printer that cannot be reached is tried again at its interval only.
  if (areas.rip_outputs().printer_away() &&
      std::chrono::steady_clock::now() < areas.rip_outputs().printer_retry_at()) {
    return;
  }
  while (!areas.rip_outputs().send_queue().empty()) {
    const std::vector<std::string> ids =
        areas.rip_outputs().collect_rip_output_rows_for_send(areas.rip_outputs().take_queued_send());
    if (ids.empty()) continue;
    // What the start did is its answer, not the slot afterwards: the window
    // may have redrawn inside it and its poll applied the very send.
    if (start_output_send(areas, ids)) return;
    // Nothing of the entry could be sent: its rows leave "Queued" instead of
    // staying in flight for good.
    std::vector<std::string> rows;
    for (const auto& id : ids) {
      for (auto& e : expansion_or_self(areas.rip_outputs(), id)) rows.push_back(std::move(e));
    }
    set_output_rows_send_state(areas.rip_outputs(), rows, OutputSendState::ready, 0, false, true, false);
    refresh_rip_output_send_flags(areas, false);
    ++areas.runtime_state().rows_revision;
  }
}

void retry_queued_send_when_due(RuntimeAreas& areas) {
  if (!areas.rip_outputs().printer_away() || areas.rip_outputs().send_in_slot() ||
      areas.rip_outputs().send_queue().empty()) {
    return;
  }
  if (std::chrono::steady_clock::now() < areas.rip_outputs().printer_retry_at()) return;
  start_next_queued_output_send(areas);
}

void note_printer_reachability(RuntimeAreas& areas, bool unreachable, const std::string& endpoint_text,
                               const RuntimeTcpOutputSendCompletion& completion) {
  const bool reached = std::any_of(completion.results.begin(), completion.results.end(),
                                   [](const TcpOutputSendItemResult& r) { return !r.unreachable; });
  if (!unreachable) {
    if (reached && areas.rip_outputs().printer_away()) {
      areas.rip_outputs().note_printer_back();
      areas.runtime_state().push_message("[INFO] The printer at " + endpoint_text +
                                           " answers again; the waiting outputs are sent in their order.");
    }
    return;
  }
  const std::chrono::milliseconds interval = areas.rip_outputs().printer_retry_interval();
  const bool told = areas.rip_outputs().printer_away();
  areas.rip_outputs().note_printer_away(std::chrono::steady_clock::now() + interval);
  // The window polls when asked; the try is due then.
  qtui::request_main_window_refresh(static_cast<int>(interval.count()) + 50);
  if (told) return;
  std::size_t waiting = 0;
  for (const auto& entry : areas.rip_outputs().send_queue()) waiting += entry.size();
  const std::string clock = format_local_time(
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() +
                                           std::chrono::duration_cast<std::chrono::system_clock::duration>(interval)),
      "%H:%M:%S");
  const std::string text = "The printer at " + endpoint_text + " cannot be reached. " + std::to_string(waiting) +
                           " RIP output(s) wait in the queue; the next try is at " + clock +
                           " and every " + std::to_string((interval.count() + 999) / 1000) +
                           " s after. Cancel them in RIP Output to stop.";
  areas.runtime_state().push_message("[WARN] " + text);
  if (waiting > 0) {
    areas.runtime_state().post_notice(
        make_runtime_notice("product_gui_runtime.printer_unreachable", "Printer cannot be reached", text));
  }
}

void resume_restored_auto_sends(RuntimeAreas& areas) {
  if (!areas.rip_outputs().auto_sends_to_resume()) return;
  areas.rip_outputs().note_auto_sends_to_resume(false);
  const bool on =
      areas.settings().rip_settings().output_tcp_auto_send && output_target_is_tcp(areas.settings().rip_settings());
  std::vector<std::string> ids;
  for (const auto& row : areas.rip_outputs().rows()) {
    RuntimeRipOutputRecord* record = areas.rip_outputs().edit_record(row.id);
    if (record == nullptr || !record->auto_send) continue;
    ids.push_back(row.id);
    if (!on) record->auto_send = false;
  }
  if (ids.empty()) return;
  if (!on) {
    save_rip_outputs_state(areas);
    return;
  }
  areas.runtime_state().push_message(
      "[INFO] " + std::to_string(ids.size()) +
      " RIP output(s) whose automatic send had not begun before the restart are sent now.");
  for (const auto& id : ids) queue_rip_output_send(areas, {id}, true);
  start_next_queued_output_send(areas);
}

void enqueue_rip_output_for_print(RuntimeAreas& areas, const std::vector<std::string>& output_ids,
                                  std::uintptr_t /*native_window*/) {
  (void)start_output_send(areas, output_ids);
}

bool start_output_send(RuntimeAreas& areas, const std::vector<std::string>& output_ids) {
  const TcpOutputEndpoint endpoint = tcp_output_endpoint_from_settings(areas.settings().rip_settings());
  const std::string endpoint_text = endpoint.host + ":" + std::to_string(endpoint.port);
  apply_tcp_send_completion(areas);
  // The slot stays taken until its completion is applied: a task that
  // finished after the look above still has rows to set, and a new send in
  // its place would leave them "Sending" for good.
  if (areas.rip_outputs().send_in_slot()) {
    queue_rip_output_send(areas, output_ids, false);
    return true;
  }
  areas.rip_outputs().rebuild_rip_output_rows(rip_output_sheet_sizes(areas));
  std::vector<TcpOutputSendItem> items =
      areas.rip_outputs().build_tcp_send_items(areas.rip_outputs().collect_rip_output_rows_for_send(output_ids));

  std::vector<std::string> sending;
  std::set<std::string> seen;
  std::size_t files = 0;
  for (const auto& item : items) {
    files += item.files.size();
    for (const auto& id : item.output_ids) {
      if (!id.empty() && seen.insert(id).second) sending.push_back(id);
    }
  }
  if (items.empty() || files == 0) {
    areas.runtime_state().push_message("[WARN] No RIP output selected for TCP/IP send.");
    return false;
  }

  // An automatic send starts only once the state file says "Sending": after
  // a kill, a start it does not record would be sent again by the next one.
  // Until a write succeeds it waits at the head of the queue.
  const auto& records = areas.rip_outputs().records();
  const bool automatic = std::any_of(sending.begin(), sending.end(), [&](const std::string& id) {
    const auto record = records.find(id);
    return record != records.end() && record->second.auto_send;
  });
  if (const std::string hold = automatic ? areas.hotfolder_link().records_hold() : std::string(); !hold.empty()) {
    areas.rip_outputs().requeue_send_front(output_ids);
    tell_automatic_send_waits(areas, sending.front(), hold);
    return true;
  }
  std::map<std::string, RuntimeRipOutputRecord> before;
  if (automatic) {
    for (const auto& id : sending) {
      if (const auto record = records.find(id); record != records.end()) before.emplace(id, record->second);
    }
  }

  RuntimeTcpOutputSendSlot send;
  send.endpoint_text = endpoint_text;
  send.items = items;
  send.delete_after_send = areas.settings().rip_settings().output_tcp_delete_after_send;
  send.cancel_state = std::make_shared<RuntimeTcpOutputSendCancelState>();
  send.progress_state = std::make_shared<RuntimeTcpOutputSendProgressState>();
  TcpOutputSendJob job;
  job.endpoint = endpoint;
  job.endpoint_text = endpoint_text;
  job.items = std::move(items);
  job.capture.enabled = areas.settings().rip_settings().output_tcp_printexp_diagnostics_enabled &&
                        !areas.settings().rip_settings().output_tcp_printexp_folder.empty();
  job.capture.capture_folder = areas.settings().rip_settings().output_tcp_printexp_folder;
  job.cancel_state = send.cancel_state;
  job.progress_state = send.progress_state;
  job.connection_record_wait = areas.rip_outputs().connection_record_wait();
  // The rows read "Sending" in the state file before the task can put a
  // byte on the wire: a start after a kill from here on never sends them
  // again by itself, as the printer may have them. Nothing has gone out yet:
  // the row's 100 % of the RIP goes.
  set_output_rows_send_state(areas.rip_outputs(), sending, OutputSendState::sending, 0, false, true, true);
  note_send_start_in_records(areas.rip_outputs(), job.items);
  ++areas.runtime_state().rows_revision;
  save_rip_outputs_state(areas);
  if (automatic && areas.rip_outputs().state_save_failed()) {
    set_output_rows_send_state(areas.rip_outputs(), sending, OutputSendState::queued, 0, false, true, true);
    for (auto& [id, record] : before) areas.rip_outputs().put_record(id, std::move(record));
    areas.rip_outputs().requeue_send_front(output_ids);
    tell_automatic_send_waits(areas, sending.front(), areas.hotfolder_link().records_hold());
    qtui::request_main_window_refresh(1);
    return true;
  }
  // The slot is taken and the rows marked before anything can call out (the
  // window redraws inside notify, and its poll may start sends of its own):
  // a send asked for from there finds the slot taken and queues.
  const bool started = areas.rip_outputs().begin_send(std::move(send), [&job, ops = areas.seams().tcp_delivery] {
    return std::async(std::launch::async, [job = std::move(job), ops]() mutable {
      return run_tcp_output_send_task(std::move(job), *ops);
    });
  });
  if (!started) {
    set_output_rows_send_state(areas.rip_outputs(), sending, OutputSendState::ready, 0, true, true, false);
    queue_rip_output_send(areas, output_ids, false);
    return true;
  }
  areas.runtime_state().set_status_text("Sending RIP output to printer...");
  qtui::notify_main_window_changed();
  return true;
}

}  // namespace qor::gui::runtime
