#pragma once

// The runtime state hub: the status line, the message ring, the selections of
// the preparation and output lists, the queue rows of the last snapshot (the
// output rows are the RIP outputs', rip_jobs/rip_outputs.h), the last notice, update status and history entry. Every change made
// through its operations is published as an event into a bounded queue and
// handed to observers after the queue lock is released.
//
// Two mutexes: one over the status line and the message ring, one over the
// events and observers; no operation holds both. The other fields, and the
// record of changes between the areas (changes(), runtime_changes.h), belong
// to the UI thread and are not locked.

#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/runtime_changes.h"
#include "nesting/vector/preview_image.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qor::gui::runtime {

// A message for the operator that is more than a status line.
struct RuntimeNotice {
  std::string code;  // a result key
  std::string title;
  std::string message;
  std::string detail;
  bool flag_a = false;
  bool flag_b = false;
};

// Empty detail, both flags false.
RuntimeNotice make_runtime_notice(std::string code, std::string title, std::string message);

// The preview part of an event. Reserved for preview publishers; nothing in
// the hub fills it.
struct RuntimeEventPreviewImage {
  std::string text_a;
  std::string text_b;
  qtui::PreviewImage image;
  std::uint32_t value = 0;
};

struct RuntimeEventPreviewEffect {
  std::string text_a;
  std::string text_b;
  std::string text_c;
  std::string text_d;
  bool flag_a = false;
  bool flag_b = false;
};

struct RuntimeEventPreview {
  std::string text;
  RuntimeEventPreviewImage image;
  RuntimeEventPreviewEffect effect;
  bool flag_a = false;
  bool flag_b = false;
};

// Kinds published by the hub.
inline constexpr std::int32_t kRuntimeEventMessage = 0;
inline constexpr std::int32_t kRuntimeEventStatus = 1;  // also a notice, with has_notice
inline constexpr std::int32_t kRuntimeEventRows = 9;
inline constexpr std::int32_t kRuntimeEventUpdateStatus = 12;
inline constexpr std::int32_t kRuntimeEventHistory = 13;
inline constexpr std::int32_t kRuntimeEventAiPackInstall = 15;

struct ProductGuiRuntimeEvent {
  std::int32_t kind = 1;
  std::string key;
  std::string text;
  std::string detail;
  std::vector<std::string> lines;
  RuntimeEventPreview preview;
  RuntimeNotice notice;
  std::uint64_t reserved_value = 0;
  std::uint64_t sequence = 0;  // assigned by publish, from 1
  bool reserved_flag = false;
  bool has_notice = false;
};

using RuntimeEventObserver = std::function<void(const ProductGuiRuntimeEvent&)>;

class ProductGuiRuntimeState {
 public:
  static constexpr std::size_t kMaxMessages = 800;
  static constexpr std::size_t kMaxEvents = 512;

  ProductGuiRuntimeState() = default;
  ProductGuiRuntimeState(const ProductGuiRuntimeState&) = delete;
  ProductGuiRuntimeState& operator=(const ProductGuiRuntimeState&) = delete;

  std::set<std::string> selected_preparation_ids;
  std::string selection_first_nest_id;
  std::string selection_first_id;
  std::string selection_extra_id;
  std::string current_output_id;
  std::set<std::string> selected_output_ids;
  bool selection_empty = false;
  std::string default_nesting_mode_name;
  std::string output_target_text;
  std::string display_units_text;
  bool tcp_auto_send = true;
  bool hotfolder_pdf_auto_nest_pages = false;
  bool hotfolder_archive_auto_rip = false;
  std::string update_status_text;
  bool update_in_progress = false;
  bool ai_pack_install_inflight = false;
  bool state_flag_b = false;
  bool state_flag_c = true;
  std::string history_extra_text;
  std::string history_message;
  std::string history_subject;
  std::string history_detail;
  std::uint64_t history_count = 0;
  std::vector<qtui::QueueRow> queue_rows;
  std::uint64_t rows_revision = 0;
  // What the last snapshot showed, recorded on the snapshot road: the output
  // target, whether the current output was sendable, the preview's title and
  // its first sheet. Nothing else writes them.
  std::string recorded_output_target;
  std::string rows_extra_text;
  bool recorded_output_sendable = false;
  std::string recorded_preview_title;
  std::string recorded_first_sheet_text;
  std::string recorded_first_sheet_caption;
  std::uint64_t recorded_first_sheet_value = 0;
  bool recorded_has_preview_sheets = false;
  RuntimeNotice notice;
  bool notice_pending = false;

  // Status line and message ring; safe from any thread.
  void set_status_text(std::string text);
  std::string status_text() const;
  void push_message(std::string message);
  // push_message for the first message of `key` in this state's life only
  // (warnings that each RIP would otherwise repeat); false when already said.
  bool push_message_once(const std::string& key, std::string message);
  // The ring, oldest first.
  std::vector<std::string> messages() const;

  void post_notice(RuntimeNotice notice);
  void set_update_status(std::string state_word, std::string status_text, bool in_progress);
  void record_history(std::string message, std::string subject, std::string detail);
  void set_ai_pack_install_inflight(bool inflight);

  void set_preparation_selection(std::set<std::string> ids, std::string first_nest_id, std::string first_id,
                                 bool empty);
  void clear_preparation_selection();
  void clear_output_selection();

  // The snapshot road of the router: record the rows first, then fill.
  void record_snapshot_rows(const qtui::MainWindowSnapshot& snapshot);
  void fill_snapshot(qtui::MainWindowSnapshot& snapshot) const;

  // Numbers the event, keeps it (the newest 512) and calls the observers in id
  // order on this thread after the lock is released, so an observer may
  // publish itself. An observer that throws ends the round there.
  ProductGuiRuntimeEvent publish(ProductGuiRuntimeEvent event);
  // Returns the observer's id (from 1).
  std::uint64_t subscribe(RuntimeEventObserver observer);
  // False when no observer has that id.
  bool unsubscribe(std::uint64_t id);
  // The retained events, oldest first.
  std::vector<ProductGuiRuntimeEvent> events() const;

  // What one area changed that another answers: noted where it happens,
  // taken once per turn by the snapshot poll. UI thread only.
  RuntimeChanges& changes() { return changes_; }

 private:
  RuntimeChanges changes_;
  mutable std::mutex state_mutex_;
  std::string status_text_;
  std::deque<std::string> messages_;
  std::set<std::string> said_once_;
  mutable std::mutex event_mutex_;
  std::deque<ProductGuiRuntimeEvent> events_;
  std::map<std::uint64_t, RuntimeEventObserver> observers_;
  std::uint64_t next_observer_id_ = 1;
  std::uint64_t next_event_sequence_ = 1;
};

// The class of a status line ("empty", "reading_files", "ripping",
// "preview_or_nest", "tcp_output", "update", "hotfolder", "ready", "other").
std::string status_class_name(std::string status_line);

}  // namespace qor::gui::runtime
