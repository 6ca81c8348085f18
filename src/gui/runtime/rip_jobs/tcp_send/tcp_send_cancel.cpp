// Cancelling printer sends by output id: the outputs of the running send
// that are not sent yet, and the ids of waiting requests.

#include "gui/runtime/main_window_link.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/rip_jobs/tcp_send/printer_send_operations.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

namespace qor::gui::runtime {
namespace {

// Keeps the order of first appearance and drops empty ids. Each list needs a `seen` set of its
// own, used for no other list.
void add_once(std::vector<std::string>& list, std::set<std::string>& seen, const std::string& id) {
  if (!id.empty() && seen.insert(id).second) list.push_back(id);
}

}  // namespace

// Walks the send's items against a copy of the newest progress and marks what is not yet sent.
// `count` counts files, not rows. When nothing matches, it returns false before any shared state
// or row changes.
bool cancel_active_output_send(RuntimeAreas& areas, const std::vector<std::string>& ids,
                               std::uint64_t& count) {
  count = 0;
  const RuntimeTcpOutputSendSlot& send = areas.rip_outputs().send();
  if (!areas.rip_outputs().send_running() || !send.cancel_state || ids.empty()) return false;
  const std::set<std::string> requested(ids.begin(), ids.end());

  std::optional<RuntimeTcpOutputSendProgress> progress;
  if (send.progress_state) {
    const std::lock_guard lock(send.progress_state->mutex);
    // Revision 0 means nothing has been reported yet, so `progress` stays empty. Copying it under
    // the lock lets the loop below run without holding up the sending task.
    if (send.progress_state->progress.revision != 0) progress = send.progress_state->progress;
  }

  std::vector<std::string> to_cancel;
  std::vector<std::string> show_cancelling;
  std::vector<std::string> show_ready;
  std::set<std::string> seen_cancelling;
  std::set<std::string> seen_ready;
  for (std::size_t n = 0; n < send.items.size(); ++n) {
    const TcpOutputSendItem& item = send.items[n];
    const bool in_progress = progress && item.id == progress->item_id;
    if (requested.count(item.id) != 0) {
      // An item already sent has nothing left to skip; one not reached yet
      // is skipped as a whole and shows "Ready" at once.
      if (progress && n + 1 < progress->item_number) continue;
      to_cancel.push_back(item.id);
      // An item that lists no files still counts as one.
      count += std::max<std::uint64_t>(1, item.files.size());
      for (const auto& id : item.output_ids) {
        // Without progress it is unknown which item is being sent, so the rows show the cancelling
        // state rather than "Ready".
        if (!progress || in_progress) {
          add_once(show_cancelling, seen_cancelling, id);
        } else {
          add_once(show_ready, seen_ready, id);
        }
      }
      continue;
    }
    // The item itself was not named, so its files are matched one by one through the rows each
    // belongs to.
    for (std::size_t m = 0; m < item.file_output_ids.size(); ++m) {
      const auto& file_ids = item.file_output_ids[m];
      if (std::none_of(file_ids.begin(), file_ids.end(), [&](const std::string& id) { return requested.count(id); })) {
        continue;
      }
      // With file_number 2 in the current item, m = 0 has been passed, m = 1 is being sent and m =
      // 2 is still ahead.
      if (progress && (n + 1 < progress->item_number || (in_progress && m + 1 < progress->file_number))) continue;
      ++count;
      const bool being_sent = !progress || (in_progress && m + 1 == progress->file_number);
      for (const auto& id : file_ids) {
        if (id.empty()) continue;
        // A file goes out or is skipped as a whole, so all its rows are cancelled with it,
        // including those the caller did not name.
        to_cancel.push_back(id);
        if (being_sent) {
          add_once(show_cancelling, seen_cancelling, id);
        } else {
          add_once(show_ready, seen_ready, id);
        }
      }
    }
  }
  if (to_cancel.empty()) return false;
  {
    // The ids and the request counter change under one lock, so a reader holding the mutex sees
    // both or neither.
    const std::lock_guard lock(send.cancel_state->mutex);
    send.cancel_state->cancelled_ids.insert(to_cancel.begin(), to_cancel.end());
    ++send.cancel_state->requests;
  }
  // Rows being cancelled keep the progress they show, as `set_progress` is false; rows not reached
  // yet are set back to 0.
  set_output_rows_send_state(areas.rip_outputs(), show_cancelling, OutputSendState::cancelling, 0, false, false, false);
  set_output_rows_send_state(areas.rip_outputs(), show_ready, OutputSendState::ready, 0, false, true, false);
  areas.runtime_state().set_status_text("Cancelling RIP output send...");
  ++areas.runtime_state().rows_revision;
  qtui::request_main_window_refresh(100);
  return true;
}

bool cancel_queued_output_send(RuntimeAreas& areas, const std::vector<std::string>& ids,
                               std::uint64_t& count) {
  count = 0;
  if (ids.empty() || areas.rip_outputs().send_queue().empty()) return false;
  // Edits a copy, which replaces the queue only if an id was removed.
  RipOutputs::SendQueue queue = areas.rip_outputs().send_queue();
  const std::set<std::string> requested(ids.begin(), ids.end());
  std::vector<std::string> cancelled;
  std::set<std::string> seen;
  for (auto entry = queue.begin(); entry != queue.end();) {
    std::vector<std::string> staying;
    for (const auto& id : *entry) {
      // A queued id can stand for a group. If G expands to A and B, cancelling B takes G out of
      // its request, adds 1 to `count` and sets both A and B to "Ready". An empty expansion falls
      // back to the id itself.
      std::vector<std::string> expansion = areas.rip_outputs().expand_output_ids_with_groups({id});
      if (expansion.empty()) expansion.push_back(id);
      const bool hit = requested.count(id) != 0 ||
                       std::any_of(expansion.begin(), expansion.end(),
                                   [&](const std::string& e) { return !e.empty() && requested.count(e) != 0; });
      if (!hit) {
        staying.push_back(id);
        continue;
      }
      ++count;
      for (const auto& e : expansion) add_once(cancelled, seen, e);
    }
    // A request left without ids is dropped from the queue. Erasing already yields the next entry,
    // so only the other branch advances.
    if (staying.empty()) {
      entry = queue.erase(entry);
    } else {
      *entry = std::move(staying);
      ++entry;
    }
  }
  if (count == 0) return false;
  areas.rip_outputs().replace_send_queue(std::move(queue));
  set_output_rows_send_state(areas.rip_outputs(), cancelled, OutputSendState::ready, 0, true, true, false);
  areas.runtime_state().set_status_text("Queued RIP output send cancelled.");
  areas.runtime_state().push_message("[INFO] Queued RIP output send cancelled.");
  ++areas.runtime_state().rows_revision;
  // Saved after the queue and the rows have both changed, so the stored state includes the cancel.
  save_rip_outputs_state(areas);
  qtui::request_main_window_refresh(1);
  return true;
}

}  // namespace qor::gui::runtime
