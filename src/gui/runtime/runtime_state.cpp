/*
 * Keeps the GUI's shared state and tells observers about changes to it. Most setters store their
 * values first and then build an event for publish, which numbers it, queues it and calls the
 * observers, so an observer that reads the hub back finds the new state. The selection setters
 * only change fields. Messages also go to the log file before they enter the ring. On the snapshot
 * road, record_snapshot_rows copies what is shown into the hub, and fill_snapshot writes the hub's
 * share back into the snapshot.
 */
#include "gui/runtime/runtime_state.h"

#include "gui/runtime/operator_words.h"

#include "core/logger.h"

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qor::gui::runtime {

RuntimeNotice make_runtime_notice(std::string code, std::string title, std::string message) {
  RuntimeNotice notice;
  notice.code = std::move(code);
  notice.title = std::move(title);
  notice.message = std::move(message);
  return notice;
}

void ProductGuiRuntimeState::set_status_text(std::string text) {
  ProductGuiRuntimeEvent event;
  event.kind = kRuntimeEventStatus;
  {
    // The block ends the lock before publish: an observer may call status_text(), and std::mutex
    // cannot be locked twice by one thread.
    const std::lock_guard<std::mutex> lock(state_mutex_);
    status_text_ = text;
  }
  event.text = std::move(text);
  publish(std::move(event));
}

std::string ProductGuiRuntimeState::status_text() const {
  const std::lock_guard<std::mutex> lock(state_mutex_);
  return status_text_;
}

namespace {

// A pane line names its level by its prefix; the log writes its own level
// tag, so "[INFO] ", "[WARN] " and "[ERROR] " give way to it ("[OK] " stays).
void log_pane_message(const std::string& message) {
  static constexpr struct {
    std::string_view prefix;
    LogLevel level;
  } kLevels[] = {{"[ERROR] ", LogLevel::error}, {"[WARN] ", LogLevel::warn}, {"[INFO] ", LogLevel::info}};
  for (const auto& level : kLevels) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // "[WARN] low ink" is logged as "low ink" at warn level; "[OK] done" matches no entry and is
    // logged whole at info level.
    if (message.rfind(level.prefix, 0) == 0) {
      Logger::log(level.level, std::string_view(message).substr(level.prefix.size()));
      return;
    }
  }
  Logger::log(LogLevel::info, message);
}

}  // namespace

bool ProductGuiRuntimeState::push_message_once(const std::string& key, std::string message) {
  {
    const std::lock_guard<std::mutex> lock(state_mutex_);
    // Test and insert happen under one lock, so of two threads with the same key only one goes on.
    // The key stays after its message has dropped out of the ring. The lock must end before
    // push_message, which takes the same mutex.
    if (!said_once_.insert(key).second) return false;
  }
  push_message(std::move(message));
  return true;
}

void ProductGuiRuntimeState::push_message(std::string message) {
  // The log file keeps what the pane shows: the pane holds the newest 800
  // lines only, and support reads the file.
  log_pane_message(message);
  ProductGuiRuntimeEvent event;
  event.kind = kRuntimeEventMessage;
  // Copied, because the ring takes the string itself below.
  event.text = message;
  {
    const std::lock_guard<std::mutex> lock(state_mutex_);
    messages_.push_back(std::move(message));
    while (messages_.size() > kMaxMessages) messages_.pop_front();
  }
  publish(std::move(event));
}

std::vector<std::string> ProductGuiRuntimeState::messages() const {
  const std::lock_guard<std::mutex> lock(state_mutex_);
  return {messages_.begin(), messages_.end()};
}

void ProductGuiRuntimeState::post_notice(RuntimeNotice posted) {
  // The parameter is moved from here, so the event below is filled from the member. A later notice
  // replaces this one in the field, while queued events keep their own copies.
  notice = std::move(posted);
  notice_pending = true;
  ProductGuiRuntimeEvent event;
  event.kind = kRuntimeEventStatus;
  event.text = notice.message;
  event.notice = notice;
  event.has_notice = true;
  publish(std::move(event));
}

void ProductGuiRuntimeState::set_update_status(std::string state_word, std::string status_text, bool in_progress) {
  update_status_text = status_text;
  update_in_progress = in_progress;
  ProductGuiRuntimeEvent event;
  event.kind = kRuntimeEventUpdateStatus;
  // The state word travels only in the event; the hub's fields keep just the text and the progress
  // flag.
  event.detail = std::move(state_word);
  event.text = std::move(status_text);
  publish(std::move(event));
}

void ProductGuiRuntimeState::record_history(std::string message, std::string subject, std::string detail) {
  history_message = message;
  history_subject = subject;
  history_detail = detail;
  ++history_count;
  ProductGuiRuntimeEvent event;
  event.kind = kRuntimeEventHistory;
  event.text = std::move(message);
  event.key = std::move(subject);
  // The event's detail is a fixed word here, so the entry's own detail goes into lines, which
  // stays empty when there is none. The fields hold the latest entry only.
  event.detail = "history";
  if (!detail.empty()) event.lines.push_back(std::move(detail));
  publish(std::move(event));
}

void ProductGuiRuntimeState::set_ai_pack_install_inflight(bool inflight) {
  // Repeating the current value publishes nothing, so observers see only real changes.
  if (inflight == ai_pack_install_inflight) return;
  ai_pack_install_inflight = inflight;
  ProductGuiRuntimeEvent event;
  event.kind = kRuntimeEventAiPackInstall;
  event.detail = inflight ? "background_ai_pack_install_inflight" : "background_ai_pack_install_idle";
  publish(std::move(event));
}

void ProductGuiRuntimeState::set_preparation_selection(std::set<std::string> ids, std::string first_nest_id,
                                                       std::string first_id, bool empty) {
  selected_preparation_ids = std::move(ids);
  selection_first_nest_id = std::move(first_nest_id);
  selection_first_id = std::move(first_id);
  // Stored as the caller gives it, not worked out from the ids.
  selection_empty = empty;
}

void ProductGuiRuntimeState::clear_preparation_selection() {
  selected_preparation_ids.clear();
  selection_first_nest_id.clear();
  selection_first_id.clear();
  selection_extra_id.clear();
  selection_empty = true;
}

void ProductGuiRuntimeState::clear_output_selection() {
  current_output_id.clear();
  selected_output_ids.clear();
}

void ProductGuiRuntimeState::record_snapshot_rows(const qtui::MainWindowSnapshot& snapshot) {
  std::vector<std::string> ids;
  ids.reserve(snapshot.queue_rows.size() + snapshot.ready_output_rows.size());
  // Queue ids come first, then output ids: 3 queue rows and 2 outputs give 5 lines, with the
  // outputs from index 3.
  for (const auto& row : snapshot.queue_rows) ids.push_back(row.id);
  for (const auto& row : snapshot.ready_output_rows) ids.push_back(row.id);
  queue_rows = snapshot.queue_rows;

  // Rises on each call, even when the rows are the same as before.
  ++rows_revision;
  recorded_output_target = output_target_text;
  recorded_output_sendable = snapshot.current_ready_output_sendable;
  recorded_preview_title = snapshot.preview_title;
  recorded_has_preview_sheets = !snapshot.preview_sheets.empty();
  if (snapshot.preview_sheets.empty()) {
    // Reset so that no values of an earlier snapshot's sheet remain.
    recorded_first_sheet_text.clear();
    recorded_first_sheet_caption.clear();
    recorded_first_sheet_value = 0;
  } else {
    const qtui::PreviewSheet& first = snapshot.preview_sheets.front();
    recorded_first_sheet_text = first.id;
    // A sheet without an anchor key is told by its first item.
    recorded_first_sheet_caption = first.source_anchor_key;
    if (recorded_first_sheet_caption.empty() && !first.items.empty()) recorded_first_sheet_caption = first.items.front().id;
    recorded_first_sheet_value = first.content_signature;
  }

  ProductGuiRuntimeEvent event;
  event.kind = kRuntimeEventRows;
  event.lines = std::move(ids);
  publish(std::move(event));
}

void ProductGuiRuntimeState::fill_snapshot(qtui::MainWindowSnapshot& snapshot) const {
  // An empty hub value leaves the snapshot's own current id and selected marks untouched; a
  // non-empty selection overwrites the mark of each output row.
  if (!current_output_id.empty()) snapshot.current_ready_output_id = current_output_id;
  if (!selected_output_ids.empty()) {
    for (auto& row : snapshot.ready_output_rows) row.selected = selected_output_ids.count(row.id) != 0;
  }
  // The operator reads the plain words; the log file keeps the fixed ones.
  for (auto& row : snapshot.ready_output_rows) {
    row.detail = operator_words(std::move(row.detail));
    row.status_reason = operator_words(std::move(row.status_reason));
  }
  // A log text that is already set wins over the ring.
  if (!snapshot.log_text.empty()) return;
  std::string joined;
  {
    const std::lock_guard<std::mutex> lock(state_mutex_);
    for (const auto& message : messages_) {
      // Leading empty messages leave no line breaks; later ones add one each.
      if (!joined.empty()) joined += '\n';
      joined += operator_words(message);
    }
  }
  snapshot.log_text = std::move(joined);
}

ProductGuiRuntimeEvent ProductGuiRuntimeState::publish(ProductGuiRuntimeEvent event) {
  std::vector<RuntimeEventObserver> callees;
  {
    const std::lock_guard<std::mutex> lock(event_mutex_);
    // Numbering and queueing share one lock, so the queue is in sequence order. Delivery happens
    // outside it: with two publishing threads, an observer may get event 8 before event 7.
    event.sequence = next_event_sequence_++;
    events_.push_back(event);
    while (events_.size() > kMaxEvents) events_.pop_front();
    callees.reserve(observers_.size());
    // Calling copies lets an observer subscribe or unsubscribe during the round without disturbing
    // the loop. One removed after this point can still receive this event.
    for (const auto& [id, observer] : observers_) callees.push_back(observer);
  }
  for (const auto& observer : callees) {
    if (observer) observer(event);
  }
  return event;
}

std::uint64_t ProductGuiRuntimeState::subscribe(RuntimeEventObserver observer) {
  const std::lock_guard<std::mutex> lock(event_mutex_);
  const std::uint64_t id = next_observer_id_++;
  // An empty function is accepted and gets an id; publish skips it. Ids are not reused after
  // unsubscribe.
  observers_.emplace(id, std::move(observer));
  return id;
}

bool ProductGuiRuntimeState::unsubscribe(std::uint64_t id) {
  const std::lock_guard<std::mutex> lock(event_mutex_);
  // Erasing destroys the stored function under the event lock, so destructors of its captures must
  // not call publish, subscribe or events.
  return observers_.erase(id) != 0;
}

std::vector<ProductGuiRuntimeEvent> ProductGuiRuntimeState::events() const {
  const std::lock_guard<std::mutex> lock(event_mutex_);
  return {events_.begin(), events_.end()};
}

}  // namespace qor::gui::runtime
