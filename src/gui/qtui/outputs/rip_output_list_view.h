#pragma once

// The RIP output pane's list: the column header over the list of queued and
// running RIP jobs and finished outputs. The view is given the output rows
// (apply), keeps the operator's selection across rebuilds, works out what a
// selection stands for, and reports every gesture it handles and every
// action its menu offers through its callbacks; it never acts on outputs
// itself and knows nothing of the window that holds it. UI thread only.

#include "gui/qtui/outputs/rip_output_list.h"
#include "gui/runtime/main_window_snapshot.h"
#include "gui/text/ui_language.h"

#include <QFrame>
#include <QList>
#include <QPoint>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QListWidgetItem;
class QMenu;

namespace qor::qtui {

// Queue rows then output rows, stably by order key, 0 last.
std::vector<QueueRow> combined_output_rows(const MainWindowSnapshot& snapshot);
// Change signature of the output list (64-bit FNV-1a style from 0x14650fb0739d0383).
std::uint64_t output_rows_signature(const std::vector<QueueRow>& sorted_rows);

// What the view asks of its owner and tells it. Every member may be empty;
// a menu action whose member is empty is shown disabled.
struct RipOutputListCallbacks {
  // The operator changed the list's selection (never while the view
  // applies rows or a selection of its own).
  std::function<void()> selection_changed;
  // A group row's marker was clicked or the row double-clicked.
  std::function<void(const std::string& group_id)> toggle_group;
  std::function<void(const std::vector<std::string>& ids)> save_to_folder;
  std::function<void(const std::vector<std::string>& ids)> send_to_printer;
  std::function<void(const std::vector<std::string>& ids)> cancel;
  std::function<void(const std::vector<std::string>& ids)> remove;
  // A click on the list where it shows no row.
  std::function<void()> empty_clicked;
  // The left button was released over the list.
  std::function<void()> released;
};

class RipOutputListView : public QFrame {
 public:
  RipOutputListView(RipOutputListCallbacks callbacks, UiLanguage language, QWidget* parent = nullptr);
  ~RipOutputListView() override;
  RipOutputListView(const RipOutputListView&) = delete;
  RipOutputListView& operator=(const RipOutputListView&) = delete;

  RipOutputListWidget* list() const { return list_; }
  RipOutputColumnHeaderLabel* header() const { return header_; }
  // Row and menu texts follow it from the next rows on.
  void set_language(UiLanguage language) { language_ = language; }

  // Rows.
  // The rows into the list, rebuilt when they differ from those shown
  // (by signature); the operator's selection survives, the rows' own
  // selection counts only when there is none. True when rebuilt.
  bool apply(const std::vector<QueueRow>& rows);
  // The next rows rebuild the list whatever they hold (their texts changed).
  void forget_rows() { rows_signature_ = 0; }

  // Columns.
  int detail_column_width() const { return detail_width_; }
  int status_column_width() const { return status_width_; }
  // The operator's widths (clamped) into the header and every row.
  void set_column_widths(int detail_width, int status_width);
  // The rows' widgets take the viewport's width and the columns are fitted.
  void fit_rows_to_viewport();

  // What the selection stands for: a selected group stands for its sheets,
  // the current item comes first, each id once.
  std::vector<std::string> selected_ids(bool outputs_only, bool sendable_only);
  std::vector<std::string> selected_ready_ids();
  std::vector<std::string> selected_saveable_ids();
  std::vector<std::string> selected_cancel_ids();
  // Outputs selected, a group counting its sheets.
  int selected_count(bool sendable_only);
  bool has_selected_items() const;

  // The selection remembered across rebuilds: the output ids selected, the
  // first of them, and whether any of them can be sent or saved.
  const std::vector<std::string>& remembered_ids() const { return remembered_ids_; }
  const std::string& current_id() const { return current_id_; }
  bool selection_actionable() const { return actionable_; }
  // Remembers the list's selection; true when it holds an output.
  bool remember_selection();
  // Remembers these ids while the list shows no selection of its own.
  void remember_ids(std::vector<std::string> ids, std::string current, bool actionable);
  // Selects the rows of these ids (the first current), quietly; without any
  // of them listed the memory is emptied. Nothing when `ids` is empty.
  void select_ids(const std::vector<std::string>& ids);
  // Empties the list's selection, its current item and the memory, quietly.
  void clear_selection();

  // The list's own menu at a viewport point (none where it offers nothing).
  std::unique_ptr<QMenu> make_menu(const QPoint& viewport_pos);
  // A double click: a group toggles, an output saved to a folder is saved.
  void activate(QListWidgetItem* item);
  QListWidgetItem* find_item(const QString& id) const;

 protected:
  // The presses on the list's viewport, the rows' tool tips and their width.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void rebuild(const std::vector<QueueRow>& rows);
  void append_row(const QueueRow& row);
  QWidget* make_row_widget(const QueueRow& row);
  void fit_columns();
  void select_items(const QList<QListWidgetItem*>& items, QListWidgetItem* current);
  void sync_group_selection();
  std::vector<std::string> collect_selected(const std::function<bool(const QListWidgetItem*)>& test);
  bool handle_viewport_event(QEvent* event);
  void on_selection_changed();
  QString bilingual(const char* english, const char* russian) const;

  RipOutputListCallbacks callbacks_;
  UiLanguage language_;
  RipOutputColumnHeaderLabel* header_ = nullptr;
  RipOutputListWidget* list_ = nullptr;
  int detail_width_ = 152;
  int status_width_ = 96;
  std::uint64_t rows_signature_ = 0;
  // While set, selection changes are the view's own and reach no callback.
  bool quiet_ = false;
  bool empty_press_ = false;
  QPoint press_point_;
  std::vector<std::string> remembered_ids_;
  std::string current_id_;
  bool actionable_ = false;
};

}  // namespace qor::qtui
