// The UI thread's side of a running printer send: the newest progress into
// the rows and the status line, and, once the task has finished, the final
// row states, the failure report, the deletion of confirmed outputs and the
// start of the next queued send.

#include "core/file_paths.h"
#include "core/logger.h"
#include "gui/runtime/main_window_link.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/rip_jobs/rip_output_preparation.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/rip_jobs/tcp_send/printer_send_operations.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_seams.h"
#include "gui/runtime/runtime_state.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <map>
#include <set>
#include <utility>

namespace qor::gui::runtime {
namespace {

// A whole of zero gives 0 instead of a division by zero. The product is formed as a double, so
// part times 100 cannot wrap as an integer would. With 2 of 3 files sent, about 66.67 goes into
// the clamp.
std::int32_t share_percent(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return 0;
  return clamp_progress_percent(static_cast<float>(static_cast<double>(part) * 100.0 / static_cast<double>(whole)));
}

// The leading space is part of the result and a missing name gives an empty string, so callers
// append it straight after a title and never print empty parentheses.
std::string failed_file_suffix(const std::string& failed_file) {
  const std::string name = file_name_utf8(failed_file);
  return name.empty() ? std::string() : " (" + name + ")";
}

std::string verify_flag_text(bool value) { return value ? "true" : "false"; }

// The reason a failed item's rows give: the file and the sender's message.
std::string failure_text(const TcpOutputSendItemResult& result) {
  // An empty error gets a general text, so a failed row is not left without a reason. The file
  // name goes in front only when there is one.
  const std::string error = result.error.empty() ? std::string("TCP/IP output send failed.") : result.error;
  const std::string name = file_name_utf8(result.failed_file);
  return name.empty() ? error : name + ": " + error;
}

// How far the running send got, into the records and, when the connection
// came up, a file finished or a while passed, into "state.json": a start
// after a kill then knows whether bytes went and how many the printer took.
void note_send_progress_in_records(RuntimeAreas& areas, const RuntimeTcpOutputSendProgress& p) {
  RipOutputs& outputs = areas.rip_outputs();
  const auto& items = areas.rip_outputs().send().items;
  const auto item =
      std::find_if(items.begin(), items.end(), [&](const TcpOutputSendItem& i) { return i.id == p.item_id; });
  // Progress for an item that is not in the slot, or from before the connection came up, leaves
  // the records alone. It also returns before the notify at the end, so it does not raise the
  // count of recorded connections.
  if (item == items.end() || !p.connected) return;
  bool changed = false;
  const std::string now = format_local_time(std::time(nullptr), "%Y-%m-%dT%H:%M:%S");
  // The connection time is written only while it is empty, so later progress keeps the first time.
  // Only that stamp sets the changed flag here; new byte counts alone wait for the save interval.
  // A total of 0 keeps the total recorded earlier.
  const auto note = [&](const std::string& id, std::uint64_t taken, std::uint64_t total) {
    RuntimeRipOutputRecord* record = outputs.edit_record(id);
    if (record == nullptr) return;
    if (record->send_connected_at.empty()) {
      record->send_connected_at = now;
      changed = true;
    }
    record->send_taken_bytes = taken;
    if (total != 0) record->send_total_bytes = total;
  };
  note(item->id, p.item_taken_bytes, p.item_total_bytes);
  // The file number counts from 1, and 0 maps to the first file as well. With file number 3, index
  // 2 is the current file and indexes 0 and 1 are done.
  const std::size_t current = p.file_number == 0 ? 0 : static_cast<std::size_t>(p.file_number - 1);
  RuntimeRipOutputRecord* group = outputs.edit_record(item->id);
  for (std::size_t k = 0; k < item->files.size() && k <= current; ++k) {
    const bool done = k < current;
    if (k < item->file_output_ids.size()) {
      for (const auto& id : item->file_output_ids[k]) {
        // The item's own record already took the item's totals above; the numbers of a single file
        // would overwrite them.
        if (id == item->id) continue;
        if (done) {
          // The progress carries byte counts for the current file only, so a finished file is
          // filled up to the total that its own earlier progress recorded.
          if (RuntimeRipOutputRecord* record = outputs.edit_record(id)) record->send_taken_bytes = record->send_total_bytes;
        } else {
          note(id, p.file_taken_bytes, p.file_total_bytes);
        }
      }
    }
    // Each progress step walks all finished files again, so the search keeps a path from being
    // listed twice. It also means that only a newly finished file sets the changed flag and forces
    // a save, not every step after it.
    if (done && group != nullptr && group->record_kind == "rip_output_group") {
      auto& sent = group->sent_files;
      if (std::find(sent.begin(), sent.end(), item->files[k]) == sent.end()) {
        sent.push_back(item->files[k]);
        changed = true;
      }
    }
  }
  const auto at = std::chrono::steady_clock::now();
  if (changed || at - areas.rip_outputs().progress_saved_at() >= areas.rip_outputs().progress_save_interval()) {
    areas.rip_outputs().note_progress_saved(at);
    save_rip_outputs_state(areas);
  }
  // The connection is in the file: the task may send its first byte.
  if (const auto& state = areas.rip_outputs().send().progress_state) {
    {
      const std::lock_guard lock(state->mutex);
      // The maximum keeps the count from going back. This must stay after the save above, because
      // raising the count is what lets the task send. The notify follows outside the lock, so a
      // woken thread does not run straight into a held mutex.
      state->connections_recorded = std::max(state->connections_recorded, p.connection_number);
    }
    state->recorded.notify_all();
  }
}

// The send stopped at the connect of its first file: nothing went out.
bool found_printer_away(const RuntimeTcpOutputSendCompletion& completion) {
  // The unreachable flag is read from the first result only, but then no result may hold a sent
  // file. One file that went out makes this false, so the completion takes the normal path and
  // that file is not queued a second time with its item. No results at all also gives false.
  if (completion.results.empty() || !completion.results.front().unreachable) return false;
  return std::all_of(completion.results.begin(), completion.results.end(), [](const TcpOutputSendItemResult& r) {
    return std::find(r.file_sent.begin(), r.file_sent.end(), true) == r.file_sent.end();
  });
}

// The items' outputs wait at the front of the queue again, in their order.
void requeue_for_printer(RipOutputs& outputs, const std::vector<TcpOutputSendItem>& items) {
  // All item ids go back as one queue entry, in the order of the send. The rows restart at 0
  // percent, not sendable and marked in flight. Without items no empty entry is queued.
  std::vector<std::string> ids;
  for (const auto& item : items) {
    ids.push_back(item.id);
    set_output_rows_send_state(outputs, item.output_ids, OutputSendState::queued, 0, false, true, true);
  }
  if (!ids.empty()) outputs.requeue_send_front(std::move(ids));
}

// An index past the end of the list counts as not unconfirmed, so a result that carries no such
// list is handled as a plain failure.
bool unconfirmed(const TcpOutputSendItemResult& result, std::size_t j) {
  return j < result.file_unconfirmed.size() && result.file_unconfirmed[j];
}

bool any_unconfirmed(const TcpOutputSendItemResult& result) {
  return std::find(result.file_unconfirmed.begin(), result.file_unconfirmed.end(), true) !=
         result.file_unconfirmed.end();
}

std::string unconfirmed_reason(const TcpOutputSendItemResult& result, std::size_t j) {
  // The bytes taken come from the result, but the total is read from the file on disk at this
  // moment, so call this while the file is still in place. An index outside either list gives 0
  // for that number.
  const std::uint64_t taken = j < result.file_taken_bytes.size() ? result.file_taken_bytes[j] : 0;
  const std::uint64_t total = j < result.item.files.size() ? file_size_or_zero(result.item.files[j]) : 0;
  return interrupted_send_reason(taken, total,
                                 "the whole file went out, but the connection ended before the printer "
                                 "acknowledged its last bytes.");
}

// Each file's end into the records: what the printer took, and for a group
// which of its files it has whole.
void note_send_result_in_records(RipOutputs& outputs, const TcpOutputSendItemResult& result) {
  const TcpOutputSendItem& item = result.item;
  RuntimeRipOutputRecord* group = outputs.edit_record(item.id);
  // Sums the bytes over all files for the item's own record: files with 1000 and 400 bytes taken
  // give 1400. The loop skips the item's id for this reason, since a per-file count there would be
  // wrong for the whole.
  std::uint64_t taken = 0;
  for (std::size_t j = 0; j < item.files.size(); ++j) {
    const std::uint64_t file_taken = j < result.file_taken_bytes.size() ? result.file_taken_bytes[j] : 0;
    taken += file_taken;
    const bool whole = j < result.file_sent.size() && result.file_sent[j];
    if (j < item.file_output_ids.size()) {
      for (const auto& id : item.file_output_ids[j]) {
        RuntimeRipOutputRecord* record = id != item.id ? outputs.edit_record(id) : nullptr;
        if (record != nullptr) record->send_taken_bytes = file_taken;
      }
    }
    if (whole && group != nullptr && group->record_kind == "rip_output_group") {
      auto& sent = group->sent_files;
      if (std::find(sent.begin(), sent.end(), item.files[j]) == sent.end()) sent.push_back(item.files[j]);
    }
  }
  if (group != nullptr) group->send_taken_bytes = taken;
}

}  // namespace

// The three flags are easy to mix up at a call: sendable, set_progress, in_flight. Rows at their
// end pass true, true, false; rows still being sent pass false, true, true. The text form exists
// for states that carry file numbers, such as "Sending 2/3".
void set_output_rows_send_state(RipOutputs& outputs, const std::vector<std::string>& ids,
                                const std::string& state, std::int32_t progress, bool sendable, bool set_progress,
                                bool in_flight) {
  outputs.set_send_state(ids, state, progress, sendable, set_progress, in_flight);
}

// For states whose text needs no file numbers; it makes the text from the state and hands over to
// the form above.
void set_output_rows_send_state(RipOutputs& outputs, const std::vector<std::string>& ids, OutputSendState state,
                                std::int32_t progress, bool sendable, bool set_progress, bool in_flight) {
  set_output_rows_send_state(outputs, ids, output_send_state_text(state), progress, sendable, set_progress, in_flight);
}

// Copies the newest progress under the lock and applies it after the lock is released, so the
// sending task is not held up by row updates or a file save. Returns true only when new progress
// reached the rows; false means there was nothing to show.
bool refresh_tcp_send_status(RuntimeAreas& areas) {
  const RuntimeTcpOutputSendSlot& send = areas.rip_outputs().send();
  if (!send.progress_state) return false;
  RuntimeTcpOutputSendProgress p;
  {
    const std::lock_guard lock(send.progress_state->mutex);
    const auto& current = send.progress_state->progress;
    // Revision 0 or the revision applied last changes nothing, so repeated calls between two
    // progress steps do not touch the rows or the state file.
    if (current.revision == 0 || current.revision == send.applied_revision) return false;
    p = current;
  }
  // Noted before the check for outputs, so progress that names none is passed over once and not
  // looked at again.
  areas.rip_outputs().note_applied_revision(p.revision);
  if (p.output_ids.empty()) return false;

  // One cancelled id in the list is enough. The cancel state's mutex is taken anew on each call,
  // so it must not be held already by the caller.
  const auto is_cancelled = [&send](const std::vector<std::string>& ids) {
    if (!send.cancel_state) return false;
    const std::lock_guard lock(send.cancel_state->mutex);
    return std::any_of(ids.begin(), ids.end(),
                       [&](const std::string& id) { return send.cancel_state->cancelled_ids.count(id) != 0; });
  };
  // A cancel of the item's id covers all its files. A cancel of a single file's output is found in
  // the loop below and changes only that file's rows.
  const bool cancelling = !p.item_id.empty() && is_cancelled({p.item_id});

  // Cancelling wins over waiting for the printer, and waiting wins over sending.
  const std::string text = output_send_state_text(
      cancelling ? OutputSendState::cancelling : p.waiting ? OutputSendState::waiting_printer : OutputSendState::sending,
      p.file_number, p.file_count);
  set_output_rows_send_state(areas.rip_outputs(), {p.item_id}, text, p.item_percent, false, true, true);

  // With a single file, or no lists per file, the item's row set above already tells everything.
  // The outputs are set directly only when the progress names no item.
  if (p.file_output_ids.empty() || p.file_count < 2) {
    if (p.item_id.empty()) {
      set_output_rows_send_state(areas.rip_outputs(), p.output_ids, text, p.item_percent, false, true, true);
    }
  } else {
    // Counts the files before the current one. For file 2 of 3 this is 1: index 0 reads sent,
    // index 1 is the current file and index 2 waits.
    const std::uint64_t done = p.file_number == 0 ? 0 : p.file_number - 1;
    for (std::uint64_t k = 0; k < p.file_output_ids.size(); ++k) {
      const auto& ids = p.file_output_ids[k];
      if (ids.empty()) continue;
      const bool cancelled = cancelling || is_cancelled(ids);
      // Tested before the cancel, so a file that is already out stays sent even if its cancel came
      // later. It is not sendable yet, because the item's send still runs.
      if (k < done) {
        set_output_rows_send_state(areas.rip_outputs(), ids, OutputSendState::sent, 100, false, true, true);
      } else if (cancelled) {
        // The current file reads cancelling until the sender has stopped. A later file has not
        // been started and can read ready at once.
        set_output_rows_send_state(areas.rip_outputs(), ids,
                                   k == done ? OutputSendState::cancelling : OutputSendState::ready, 0, false, true,
                                   false);
      } else if (k == done) {
        set_output_rows_send_state(areas.rip_outputs(), ids,
                                   p.waiting ? OutputSendState::waiting_printer : OutputSendState::sending,
                                   p.file_percent, false, true, true);
      } else {
        set_output_rows_send_state(areas.rip_outputs(), ids, OutputSendState::waiting, 0, false, true, true);
      }
    }
  }

  // This can write the state file, so the rows get their new states first.
  note_send_progress_in_records(areas, p);

  std::string status = "Sending RIP output";
  if (!p.title.empty()) status += " " + p.title;
  // For the second of three files at 40 percent with the title "Poster" the line reads "Sending
  // RIP output Poster file 2/3 40%...". Parts that are empty, zero or about a single file are left
  // out.
  if (p.file_count > 1) status += " file " + std::to_string(p.file_number) + "/" + std::to_string(p.file_count);
  if (p.item_percent > 0) status += " " + std::to_string(p.item_percent) + "%";
  if (p.waiting) status += " (waiting for printer response)";
  status += "...";
  areas.runtime_state().set_status_text(std::move(status));
  ++areas.runtime_state().rows_revision;
  return true;
}

void queue_tcp_print_diagnostic_report(const RuntimeSeams& seams, const TcpOutputVerificationRecord& record,
                                       const std::string& endpoint_text) {
  const PrintExpCaptureVerification& v = record.verification;
  DiagnosticsReportRequest report;
  report.kind = "tcp_print_diagnostic";
  report.reason = v.result.empty() ? std::string("printexp_capture_verify_failed") : v.result;
  report.log_path = Logger::instance().current_log_path();
  report.details = {{"endpoint", endpoint_text},
                    {"job_title", record.item.title},
                    {"source_name", v.source_name},
                    {"candidate_name", v.candidate_name},
                    {"candidate_kind", v.candidate_kind},
                    {"session_name", v.session_name},
                    {"source_size", std::to_string(v.source_size)},
                    {"candidate_size", std::to_string(v.candidate_size)},
                    {"mismatch_offset", std::to_string(v.mismatch_offset)},
                    {"section_count", std::to_string(v.section_count)},
                    {"found_candidate", verify_flag_text(v.found_candidate)},
                    {"exact_match", verify_flag_text(v.exact_match)},
                    {"size_match", verify_flag_text(v.size_match)}};
  // The two totals are added only when they are known, so a missing entry in the report is not
  // mistaken for a total of 0.
  if (v.has_receive_total) report.details.emplace_back("receive_total", std::to_string(v.receive_total));
  if (v.has_saved_total) report.details.emplace_back("saved_total", std::to_string(v.saved_total));
  seams.diagnostics->queue_diagnostics_report(report);
}

// May be called at any time: with no send in the slot it does nothing, with a running one it only
// refreshes the rows, and with a finished one it takes the result and settles everything. A
// finished send is settled once, since taking it empties the slot.
void apply_tcp_send_completion(RuntimeAreas& areas) {
  if (!areas.rip_outputs().send_in_slot()) return;
  if (areas.rip_outputs().send_running()) {
    refresh_tcp_send_status(areas);
    return;
  }
  // The last progress must be applied while the slot still holds the items and the progress state.
  // The final states below then overwrite what it set.
  refresh_tcp_send_status(areas);
  RuntimeTcpOutputSendSlot finished = areas.rip_outputs().take_finished_send();
  RuntimeTcpOutputSendCompletion completion = finished.completion.get();
  const std::vector<TcpOutputSendItem> items = std::move(finished.items);
  const std::string endpoint_text = finished.endpoint_text;
  const bool delete_after_send = finished.delete_after_send;

  // While the printer is away, a try that found it away again fails
  // nothing: its outputs go back to the front of the queue.
  if (areas.rip_outputs().printer_away() && found_printer_away(completion)) {
    // This path returns early: no failure report, no notice and no start of the next queued send.
    // The rows read queued until the next try.
    requeue_for_printer(areas.rip_outputs(), items);
    const auto interval = areas.rip_outputs().printer_retry_interval();
    areas.rip_outputs().note_printer_away(std::chrono::steady_clock::now() + interval);
    // The refresh is asked for slightly later than the retry time noted above, so that time has
    // passed when it comes.
    qtui::request_main_window_refresh(static_cast<int>(interval.count()) + 50);
    ++areas.runtime_state().rows_revision;
    save_rip_outputs_state(areas);
    qtui::notify_main_window_changed();
    return;
  }

  std::set<std::string> with_result;
  std::vector<std::string> sent_titles;
  std::vector<TcpOutputSendItemResult> confirmed_items;
  std::vector<std::string> paths_to_delete;
  std::vector<std::string> ids_to_delete;
  std::vector<std::string> kept_files;
  std::string last_error;
  std::string failed_title;
  std::string failed_file;
  bool any_failure = false;
  bool any_interrupted = false;
  bool unreachable = false;
  std::vector<std::string> interrupted_lines;

  // The lines and reports on the results go out after the results are in
  // the state file, so none tells of a result a kill could still lose.
  std::vector<std::string> reports;
  // These point into the completion's verifications. That vector must not change until the
  // diagnostic reports have been queued below.
  std::vector<const TcpOutputVerificationRecord*> failed_checks;
  for (const auto& result : completion.results) {
    const TcpOutputSendItem& item = result.item;
    with_result.insert(item.id);
    const std::size_t n = item.files.size();
    // States per file need all three lists to match the number of files. Otherwise the item is
    // judged as a whole by its ok flag in the else branch.
    if (n > 0 && item.file_output_ids.size() == n && result.file_sent.size() == n &&
        result.file_cancelled.size() == n) {
      std::uint64_t sent = 0;
      std::uint64_t cancelled = 0;
      std::size_t interrupted_file = n;  // the file whose end the printer may not have
      // Keeps the index inside the list; n is above 0 here, so n - 1 cannot wrap.
      const std::size_t failed_index = std::min<std::size_t>(result.failed_file_index, n - 1);
      for (std::size_t j = 0; j < n; ++j) {
        const auto& ids = item.file_output_ids[j];
        // The order of the tests decides: sent, then cancelled, then the rest. In a failed item
        // only the file at the failed index is marked interrupted or failed; the others that were
        // not sent go back to ready. With four files and a failure at index 1 after one success,
        // the rows read sent, failed, ready, ready.
        if (result.file_sent[j]) {
          set_output_rows_send_state(areas.rip_outputs(), ids, OutputSendState::sent, 100, true, true, false);
          ++sent;
        } else if (result.file_cancelled[j]) {
          set_output_rows_send_state(areas.rip_outputs(), ids, OutputSendState::ready, 0, true, true, false);
          ++cancelled;
        } else if (result.ok || j != failed_index) {
          set_output_rows_send_state(areas.rip_outputs(), ids,
                                     result.ok ? OutputSendState::sent : OutputSendState::ready, result.ok ? 100 : 0,
                                     true, true, false);
          if (result.ok) ++sent;
        } else if (unconfirmed(result, j)) {
          set_output_rows_send_state(areas.rip_outputs(), ids, OutputSendState::interrupted, 0, true, true, false);
          areas.rip_outputs().set_send_failure(ids, unconfirmed_reason(result, j));
          interrupted_file = j;
        } else {
          set_output_rows_send_state(areas.rip_outputs(), ids, OutputSendState::send_failed, 0, true, true, false);
          if (!result.ok) areas.rip_outputs().set_send_failure(ids, failure_text(result));
        }
      }
      OutputSendState state;
      if (interrupted_file < n) {
        // An interrupted file outranks everything else, even files that were sent. Without one, an
        // ok item with 2 files sent and 1 cancelled is partially sent, and with all files
        // cancelled it is ready again. A failed item is partially sent as soon as one file went
        // out.
        state = OutputSendState::interrupted;
      } else if (result.ok) {
        state = cancelled == 0 ? OutputSendState::sent
                : sent > 0     ? OutputSendState::partially_sent
                               : OutputSendState::ready;
      } else {
        state = sent > 0 ? OutputSendState::partially_sent : OutputSendState::send_failed;
      }
      // Comes after the file loop because a file's list may hold the item's own id; the state of
      // the whole item then wins over that of one file.
      set_output_rows_send_state(areas.rip_outputs(), {item.id}, state, share_percent(sent, n), true, true, false);
      if (interrupted_file < n) {
        areas.rip_outputs().set_send_failure({item.id}, unconfirmed_reason(result, interrupted_file));
      } else if (!result.ok) {
        areas.rip_outputs().set_send_failure({item.id}, failure_text(result));
      }
      note_send_result_in_records(areas.rip_outputs(), result);
    } else {
      set_output_rows_send_state(areas.rip_outputs(), item.output_ids,
                                 result.ok ? OutputSendState::sent : OutputSendState::send_failed,
                                 result.ok ? 100 : 0, true, true, false);
      if (!result.ok) areas.rip_outputs().set_send_failure(item.output_ids, failure_text(result));
    }
    // An ok item can have sent nothing when all its files were cancelled; its title must not
    // appear in the success line.
    if (result.ok && result.sent_files > 0 && !item.title.empty()) sent_titles.push_back(item.title);

    if (result.ok) {
      // Only files the controller confirmed may go; an output goes only when
      // every one of its files in this item was confirmed.
      if (result.file_confirmed.size() == n && result.file_sent.size() == n) {
        // The copy passes the confirmed flags off as the sent flags, so the collecting call sees
        // only confirmed files as sent and an unconfirmed one does not reach the delete list.
        TcpOutputSendItemResult confirmed = result;
        confirmed.file_sent = result.file_confirmed;
        collect_sent_output_files(confirmed_items, paths_to_delete, confirmed);
        std::map<std::string, bool> all_confirmed;
        bool item_confirmed = n > 0;
        for (std::size_t j = 0; j < n; ++j) {
          const bool ok = result.file_confirmed[j];
          item_confirmed = item_confirmed && ok;
          if (result.file_sent[j] && !ok) kept_files.push_back(item.files[j]);
          if (j < item.file_output_ids.size()) {
            for (const auto& id : item.file_output_ids[j]) {
              // One output can stand under several files, and its flags are joined with "and". An
              // output confirmed for file 0 but not for file 2 ends false and is kept.
              const auto [it, fresh] = all_confirmed.emplace(id, ok);
              if (!fresh) it->second = it->second && ok;
            }
          }
        }
        if (item_confirmed) ids_to_delete.push_back(item.id);
        for (const auto& [id, ok] : all_confirmed) {
          // The item's own id was decided above from all files; leaving it out here keeps it from
          // being listed twice or on fewer files.
          if (ok && id != item.id) ids_to_delete.push_back(id);
        }
      } else {
        // Without a full set of confirmations nothing of this item is deleted, and all its files
        // count as kept.
        kept_files.insert(kept_files.end(), item.files.begin(), item.files.end());
      }
    } else if (any_unconfirmed(result)) {
      // The printer may have it whole: said as an interruption, not as a
      // failure that invites a second print.
      any_interrupted = true;
      // The tag with its space is seven characters long, and the notice below cuts off exactly
      // that many. Change both together.
      interrupted_lines.push_back("[WARN] RIP output send interrupted for " + item.title +
                                  failed_file_suffix(result.failed_file) + " to " + endpoint_text + ": " +
                                  unconfirmed_reason(result, result.failed_file_index));
    } else {
      any_failure = true;
      if (result.unreachable) unreachable = true;
      const std::string error = result.error.empty() ? std::string("TCP/IP output send failed.") : result.error;
      // With several failed items the last one supplies the notice, while each gets its own line
      // in the reports.
      last_error = error;
      failed_title = item.title;
      failed_file = result.failed_file;
      reports.push_back("[ERROR] RIP output send failed for " + item.title + failed_file_suffix(result.failed_file) +
                        " to " + endpoint_text + ": " + error);
    }
  }

  for (const auto& item : items) {
    // An item without a result was not reached by the send, so its outputs become ready for
    // another send.
    if (with_result.count(item.id) == 0) {
      set_output_rows_send_state(areas.rip_outputs(), item.output_ids, OutputSendState::ready, 0, true, true, false);
    }
  }

  // Runs after the results, so verified or verify failed replaces the sent state set above.
  // Records with the check switched off change nothing.
  for (const auto& record : completion.verifications) {
    const PrintExpCaptureVerification& v = record.verification;
    if (!v.enabled) continue;
    const TcpOutputSendItem& item = record.item;
    const std::string path = record.file_index < item.files.size() ? item.files[record.file_index] : std::string();
    const std::string name = file_name_utf8(path);
    std::string label = item.title.empty() ? name : item.title;
    if (!item.title.empty() && !name.empty() && item.title != name) label = item.title + " (" + name + ")";
    std::vector<std::string> ids = item.output_ids;
    // The item's own row must show the outcome too, and it is added only if the outputs do not
    // already name it.
    if (std::find(ids.begin(), ids.end(), item.id) == ids.end()) ids.push_back(item.id);
    if (v.ok) {
      set_output_rows_send_state(areas.rip_outputs(), ids, OutputSendState::sent_verified, 100, true, true, false);
      reports.push_back("[OK] PrintExp received file verified: " + label);
      continue;
    }
    const std::string reason = v.result.empty() ? std::string("capture verification failed") : v.result;
    std::string details = reason + " session=" + v.session_name + " source_size=" + std::to_string(v.source_size) +
                          " candidate_size=" + std::to_string(v.candidate_size) +
                          " mismatch_offset=" + std::to_string(v.mismatch_offset) +
                          " sections=" + std::to_string(v.section_count);
    if (v.has_receive_total) details += " receive_total=" + std::to_string(v.receive_total);
    if (v.has_saved_total) details += " saved_total=" + std::to_string(v.saved_total);
    set_output_rows_send_state(areas.rip_outputs(), ids, OutputSendState::verify_failed, 0, true, true, false);
    areas.rip_outputs().set_send_failure(ids, "PrintExp receive verification failed: " + details);
    // Clearing this skips the whole success branch below, including the deletion. Files and
    // outputs already collected for deletion therefore stay when a check fails.
    completion.ok = false;
    // A failed send keeps its place in the notice. Among failed checks the first one is shown,
    // because the flag is set right after it.
    if (!any_failure) {
      last_error = details;
      failed_title = item.title.empty() ? name : item.title;
      failed_file = path;
    }
    any_failure = true;
    reports.push_back("[ERROR] PrintExp receive verification failed for " + label + ": " + details);
    failed_checks.push_back(&record);
  }

  refresh_rip_output_send_flags(areas, false);
  ++areas.runtime_state().rows_revision;
  save_rip_outputs_state(areas);
  for (auto& line : reports) areas.runtime_state().push_message(std::move(line));
  for (const auto& line : interrupted_lines) areas.runtime_state().push_message(line);
  for (const auto* record : failed_checks) queue_tcp_print_diagnostic_report(areas.seams(), *record, endpoint_text);

  if (completion.ok) {
    if (delete_after_send) {
      // The warning belongs to the delete option: without that option nothing would have been
      // removed, so a kept file is no news.
      for (const auto& file : kept_files) {
        areas.runtime_state().push_message(
            "[WARN] RIP output kept after TCP/IP send: the printer did not confirm receipt (" + file_name_utf8(file) +
            ").");
      }
      if (!paths_to_delete.empty() || !ids_to_delete.empty()) {
        remove_listed_files(paths_to_delete);
        if (!ids_to_delete.empty()) remove_rip_outputs(areas, ids_to_delete);
        areas.runtime_state().push_message("[INFO] Deleted RIP output after successful TCP/IP send.");
      }
    }
    areas.runtime_state().set_status_text("RIP output sent to printer.");
    // The line names what went, so a log of many sends says which job each was.
    std::string sent = "[OK] RIP output sent to printer: " + endpoint_text;
    // The first title opens the parenthesis and later ones follow a comma, as in " (A, B)". The
    // closing one is added only if there was a title.
    for (std::size_t i = 0; i < sent_titles.size(); ++i) sent += (i == 0 ? " (" : ", ") + sent_titles[i];
    if (!sent_titles.empty()) sent += ")";
    // A cancel is reported as such only if nothing failed or was interrupted. A failure outranks
    // an interruption: when both happened, the notice tells of the failure and the interruption
    // shows only in its message line.
    areas.runtime_state().push_message(std::move(sent));
  } else if (completion.cancelled && !any_failure && !any_interrupted) {
    areas.runtime_state().set_status_text("RIP output send cancellation applied.");
  } else if (!any_failure) {
    areas.runtime_state().set_status_text("RIP output send interrupted.");
    // Cuts the seven characters "[WARN] " off the first line. The list can be empty here, when the
    // send ended neither ok nor cancelled and no result gave a reason, hence the general text.
    areas.runtime_state().post_notice(make_runtime_notice(
        "product_gui_runtime.output_send_interrupted", "RIP output send interrupted",
        interrupted_lines.empty() ? std::string("RIP output send interrupted.") : interrupted_lines.front().substr(7)));
  } else {
    std::string message;
    if (!failed_title.empty()) {
      message = "TCP/IP output send failed for " + failed_title + failed_file_suffix(failed_file) + ": " + last_error;
    } else {
      message = last_error.empty() ? std::string("TCP/IP output send failed.") : last_error;
    }
    areas.runtime_state().set_status_text("RIP output send failed.");
    areas.runtime_state().post_notice(
        make_runtime_notice("product_gui_runtime.output_send_failed", "Cannot send RIP output", std::move(message)));
  }
  // Counts sent and kept outputs from the row states, so it must come after those are final.
  report_sends_ended_by_close(areas);
  note_printer_reachability(areas, unreachable, endpoint_text, completion);
  qtui::notify_main_window_changed();
  // Last on purpose: the slot is empty, the finished send's states are saved and the printer's
  // reachability is noted before another send may begin.
  start_next_queued_output_send(areas);
}

}  // namespace qor::gui::runtime
