#pragma once

// The RIP outputs of the runtime service: the output list's rows (each group
// followed by its children), the output records, the flags of their state
// file "state.json", the copy failure of the last registration, the
// preview-store writes still running, and the printer send (the send in
// progress and the queue of waiting requests) with the send state of the
// output rows.
//
// UI thread only: the service's thread builds it, calls it and destroys it.
// Nothing of it is shared with a task but the send's cancel and progress
// states, which the task reaches through their own mutexes.
//
// The rows and records are this object's: they come, go, move and change
// only through the doors below; the snapshot copies the rows, and nothing
// writes them back.
//
// One rule for a row's send state: it changes only through set_send_state,
// on the UI thread, and a send holds the slot from begin_send until
// take_finished_send has handed its completion over. begin_send refuses
// while the slot is held, so no send can take the place of another whose
// rows still wait for their completion (a poll run inside a send's start,
// as a redraw of the window runs one, queues its send instead).

#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/rip_jobs/rip_job_records.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qor::gui::runtime {

// How an output row writes the sizes of its sheets, in the display units and
// language in force: "N sheets | W x L", or the one sheet's size.
using SheetSizeText = std::function<std::string(const std::vector<qtui::PreviewSheet>& sheets)>;

// The detail text of an output's row: its sheet sizes, and for the output
// of a job that ended early which sheets were written.
std::string rip_output_row_detail(const RuntimeRipOutputRecord& record, const SheetSizeText& sheet_sizes);

class RipOutputs {
 public:
  using Records = std::map<std::string, RuntimeRipOutputRecord>;
  using SendQueue = std::deque<std::vector<std::string>>;
  using Row = qtui::QueueRow;
  using Rows = std::vector<Row>;

  RipOutputs() = default;
  RipOutputs(const RipOutputs&) = delete;
  RipOutputs& operator=(const RipOutputs&) = delete;
  // Waits for the running send and the preview-store writes.
  ~RipOutputs() = default;

  // The rows of the output list in order, each group followed by its
  // children (a collapsed group's too: the snapshot leaves those out).
  const Rows& rows() const { return rows_; }
  // The row with the id, or null.
  const Row* find_row(const std::string& id) const;
  // The row goes at the end; sort_rows puts it in its place.
  void add_row(Row row) { rows_.push_back(std::move(row)); }
  // The list becomes `rows` (a restore, a regrouping).
  void assign_rows(Rows rows) { rows_ = std::move(rows); }
  // Removes the rows with these ids; true when one went.
  bool remove_rows(const std::set<std::string>& ids);
  // A row is selected when its id is among `ids`, else not.
  void select_rows(const std::set<std::string>& ids);
  // Stable sort by order index (the row's job number), 0 counting as the largest.
  void sort_rows();
  // The shown texts and the group's facts of one row; an unknown id is skipped.
  void set_row_title(const std::string& id, std::string title);
  void set_row_detail(const std::string& id, std::string detail);
  void set_row_file_count(const std::string& id, std::int32_t count);
  // Places every child row after its group, making the children of a group
  // that lists several files and has none (their details written with
  // `sheet_sizes`); true when the list or a group's child ids changed (else
  // the rows stay exactly as they were). In rip_output_records.cpp.
  bool rebuild_rip_output_rows(const SheetSizeText& sheet_sizes);
  // Opens or closes a group; false (and nothing changes) when `id` names no group row.
  bool toggle_group(const std::string& id);
  // Sendable = prepared for TCP with files; save to folder = sendable and
  // `tcp_target` is off; rows mirror their records, and has_ready follows.
  // True when a flag changed.
  bool refresh_send_flags(bool tcp_target);
  // After a restore: a child whose file its group's interrupted send had
  // delivered whole reads "Sent".
  void mark_sheets_sent_before();

  // Every known output by id (groups, children, standalone outputs).
  const Records& records() const { return records_; }
  // The record with the id to edit in place, or null.
  RuntimeRipOutputRecord* edit_record(const std::string& id);
  // The record of `id` becomes `record` (a registration, a regrouping, a restore).
  void put_record(const std::string& id, RuntimeRipOutputRecord record) { records_[id] = std::move(record); }
  // True when a record went.
  bool erase_record(const std::string& id) { return records_.erase(id) != 0; }
  // Every record and row go: a restore starts from an empty list.
  void clear_outputs() {
    records_.clear();
    rows_.clear();
  }

  // Lookups over the records (rip_output_lookups.cpp).
  // The ids to deliver: each once, known records only, a child dropped when
  // its group is among them; order kept.
  std::vector<std::string> collect_rip_output_rows_for_send(const std::vector<std::string>& ids) const;
  // The print files of the named outputs, each path once, in order: unknown
  // ids and later repeats are skipped, and so is a child whose group is
  // named too (the group brings its files).
  std::vector<std::string> collect_rip_output_paths(const std::vector<std::string>& ids) const;
  // The ids with the members of their groups, and a group whose children are
  // all named. Also serves as `expand_rip_output_row_ids`: one function.
  std::vector<std::string> expand_output_ids_with_groups(const std::vector<std::string>& ids) const;
  // One item per output that has print files left to send, in order; a file
  // goes with the first output that lists it, and a group's file an earlier,
  // unfinished send delivered whole is left out.
  std::vector<TcpOutputSendItem> build_tcp_send_items(const std::vector<std::string>& ids) const;
  // The output ids of the running send's items and of every queued request:
  // the busy set (`output_ids_in_send`), one function.
  std::set<std::string> queued_or_sending_output_ids() const;

  // Some output is sendable or saved to a folder.
  bool has_ready() const { return has_ready_; }
  void set_has_ready(bool ready) { has_ready_ = ready; }

  // The state file: read from a usable file at start, absent at start, the
  // last write failed (told once until a write succeeds).
  bool state_restored() const { return state_restored_; }
  bool state_absent() const { return state_absent_; }
  bool state_save_failed() const { return state_save_failed_; }
  void note_state_restored() { state_restored_ = true; }
  void note_state_absent(bool absent) { state_absent_ = absent; }
  void note_state_save_failed(bool failed) { state_save_failed_ = failed; }

  // Set by a registration that could not keep every file; the completion
  // shows it on the status line in place of "RIP completed.".
  const std::string& copy_failure_text() const { return copy_failure_text_; }
  void set_copy_failure_text(std::string text) { copy_failure_text_ = std::move(text); }

  // The preview-store writes, each on a thread of its own, oldest first
  // (rip_output_records.cpp). Starts writing the output's preview store at once.
  void schedule_runtime_rip_output_preview_store_materialize(const std::string& output_id,
                                                             std::vector<qtui::PreviewSheet> preview_sheets);
  // Drops the finished writes, keeping the order.
  void prune_finished_preview_store_tasks();
  // Waits for every running write, each for at most `limit` (as long as it
  // takes without one), then drops the finished; true when none runs then.
  bool wait_for_preview_store_writes(std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // The writes not dropped yet.
  std::size_t preview_store_writes_held() const { return preview_store_writes_.size(); }

  // The rows with these ids get the state text, the progress (with
  // `set_progress`), the in-flight and sendable flags; their records the
  // sendable flag. Unknown ids are skipped.
  // The reason of a row is cleared with it; set_send_failure gives the rows
  // of a failed send theirs. Every state but "Queued" clears the record's
  // automatic-send mark: the send has begun, ended, or was called off.
  void set_send_state(const std::vector<std::string>& ids, const std::string& state, std::int32_t progress,
                      bool sendable, bool set_progress, bool in_flight);
  void set_send_failure(const std::vector<std::string>& ids, const std::string& reason);
  // The reason of one row (an automatic send held back), its state kept.
  void set_send_reason(const std::string& id, const std::string& reason) { set_send_failure({id}, reason); }

  // The send in the slot (empty when none): its items, endpoint, shared states.
  const RuntimeTcpOutputSendSlot& send() const { return send_; }
  // A send holds the slot (running, or finished with its completion not applied).
  bool send_in_slot() const { return send_.completion.valid(); }
  // A send holds the slot and its task has not finished.
  bool send_running() const;
  // A send holds the slot and its task has finished.
  bool send_finished() const { return send_in_slot() && !send_running(); }
  // Waits until the send's task has finished or `deadline` passed; true when
  // no send is running then.
  bool wait_for_send(std::chrono::steady_clock::time_point deadline) const;
  // The slot takes the send and `start` starts its task; false, and nothing
  // starts or changes, while the slot is held.
  bool begin_send(RuntimeTcpOutputSendSlot send,
                  const std::function<std::future<RuntimeTcpOutputSendCompletion>()>& start);
  // Hands the finished send over and empties the slot; an empty slot when
  // no finished send holds it.
  RuntimeTcpOutputSendSlot take_finished_send();
  // Empties the slot of a send whose task did not stop and hands its task
  // over, so nothing here waits for it; the rows keep their state.
  std::future<RuntimeTcpOutputSendCompletion> abandon_send();
  // The revision of the last progress record applied to the rows.
  void note_applied_revision(std::uint64_t revision) { send_.applied_revision = revision; }

  // Waiting requests, oldest first; each the output ids of one request.
  const SendQueue& send_queue() const { return send_queue_; }
  void queue_send(std::vector<std::string> ids) { send_queue_.push_back(std::move(ids)); }
  // The oldest request, taken out; empty when none waits.
  std::vector<std::string> take_queued_send();
  // After a cancellation took ids out of the waiting requests.
  void replace_send_queue(SendQueue queue) { send_queue_ = std::move(queue); }

  // The restore found outputs marked for the automatic send whose send had
  // not begun; the first poll queues them (or, with the automatic send off,
  // leaves them to the operator).
  bool auto_sends_to_resume() const { return auto_sends_to_resume_; }
  void note_auto_sends_to_resume(bool pending) { auto_sends_to_resume_ = pending; }

  // The printer could not be reached: the waiting requests stay queued and
  // the queue tries its oldest again once `printer_retry_at` has come. The
  // interval is fixed for the program; tests shorten it.
  bool printer_away() const { return printer_away_; }
  std::chrono::steady_clock::time_point printer_retry_at() const { return printer_retry_at_; }
  void note_printer_away(std::chrono::steady_clock::time_point retry_at) {
    printer_away_ = true;
    printer_retry_at_ = retry_at;
  }
  void note_printer_back() { printer_away_ = false; }
  std::chrono::milliseconds printer_retry_interval() const { return printer_retry_interval_; }
  void set_printer_retry_interval(std::chrono::milliseconds interval) { printer_retry_interval_ = interval; }
  // A request that found the printer away goes back to the front.
  void requeue_send_front(std::vector<std::string> ids) { send_queue_.push_front(std::move(ids)); }

  // The items of the running send the close cancelled: its completion says
  // what became of their rows.
  const std::vector<std::string>& cancelled_for_close() const { return cancelled_for_close_; }
  void note_cancelled_for_close(std::vector<std::string> ids) { cancelled_for_close_ = std::move(ids); }

  // The longest the first byte of a file waits for its connection to be in
  // "state.json": a window that polls later than this does not hold the
  // printer. Tests that poll seldom shorten it.
  std::chrono::milliseconds connection_record_wait() const { return connection_record_wait_; }
  void set_connection_record_wait(std::chrono::milliseconds wait) { connection_record_wait_ = wait; }
  // How often a running send's progress is written to "state.json" at most.
  std::chrono::milliseconds progress_save_interval() const { return progress_save_interval_; }
  void set_progress_save_interval(std::chrono::milliseconds interval) { progress_save_interval_ = interval; }

  // When the running send's progress was last written to "state.json".
  std::chrono::steady_clock::time_point progress_saved_at() const { return progress_saved_at_; }
  void note_progress_saved(std::chrono::steady_clock::time_point at) { progress_saved_at_ = at; }

 private:
  Row* row_to_edit(const std::string& id);

  Rows rows_;
  Records records_;
  bool has_ready_ = false;
  bool state_restored_ = false;
  bool state_absent_ = false;
  bool state_save_failed_ = false;
  bool auto_sends_to_resume_ = false;
  bool printer_away_ = false;
  std::chrono::steady_clock::time_point printer_retry_at_{};
  std::chrono::milliseconds printer_retry_interval_{30000};
  std::chrono::steady_clock::time_point progress_saved_at_{};
  std::chrono::milliseconds connection_record_wait_{2000};
  std::chrono::milliseconds progress_save_interval_{2000};
  std::vector<std::string> cancelled_for_close_;
  std::string copy_failure_text_;
  SendQueue send_queue_;
  // Last, so they go first: a running send and the store writes are waited for.
  RuntimeTcpOutputSendSlot send_;
  std::vector<std::future<void>> preview_store_writes_;
};

}  // namespace qor::gui::runtime
