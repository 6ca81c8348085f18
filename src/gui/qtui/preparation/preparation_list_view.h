#pragma once

// The preparation list pane: the count line over the list of cards, an
// item per preparation row and a card for each row near the view. The view
// is told what changed in the rows (apply), keeps its own input (the card
// gestures: clicks, Ctrl and Shift, double clicks, drags, the nest rename,
// the right button, the Delete and menu keys, row tool tips, files dragged
// onto it) and reports it through its callbacks; it never writes the
// runtime's rows and knows nothing of the window that holds it. UI thread
// only.

#include "gui/qtui/preparation/preparation_list_widget.h"
#include "gui/runtime/main_window_snapshot.h"
#include "gui/text/ui_language.h"

#include <QFrame>
#include <QHash>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class QDropEvent;
class QItemSelection;
class QKeyEvent;
class QLabel;
class QListWidgetItem;

namespace qor::qtui {

// What changed in the rows since the list state the view shows. It refers
// to the vectors it was made from, which must outlive the call it is given to.
struct PreparationRowsDelta {
  // The whole list in order, or, when changes_since is not 0, the rows that
  // changed since that revision of the list.
  const std::vector<PreparationRow>* rows = nullptr;
  std::uint64_t changes_since = 0;
  // The list state the rows bring the view to.
  PreparationListVersion version;
  // With changes: every row's id in list order, when the order changed.
  bool order_changed = false;
  const std::vector<std::string>* order = nullptr;
  // The same vector as `rows` when its owner gives the rows up: the view
  // keeps the rows it records by moving them out (left empty but for their
  // scalars) instead of copying them.
  std::vector<PreparationRow>* movable_rows = nullptr;
};
// What a snapshot hands over of the rows.
PreparationRowsDelta preparation_rows_delta(const MainWindowSnapshot& snapshot);

// What the view asks of its owner and tells it. Every member may be empty.
struct PreparationListCallbacks {
  // A card button's row action ("delete", "toggle", "set_nest_mode:box", ...).
  std::function<void(const std::string& row_id, const std::string& action)> row_action;
  // Copies typed or stepped on a card (1..999); the view shows them until
  // the rows confirm them (see pending_quantities).
  std::function<void(const QString& row_id, int quantity)> copies_typed;
  // Cards of the owner's making in place of the view's own.
  std::function<QFrame*(const PreparationRow& row)> make_card;
  // The list's selection changed; `reported` is false while the view or
  // its owner changes it (see mute_selection_reports).
  std::function<void(bool reported)> selection_changed;
  // The selection was applied anew without a change of its own: what it
  // stands for (the rows the RIP would take) may still have changed.
  std::function<void()> selection_settled;
  // A click or a double click on a row made the selection the operator's
  // choice: the owner reports it (and refreshes after it with `refresh`).
  std::function<void(bool refresh)> selection_picked;
  // The rows in view that lack a thumbnail, once the list settles (and only
  // when this member is set).
  std::function<void(std::vector<std::string> ids)> rows_in_view;
  // Rows dragged onto a nest (the target) or out of nests (an empty target).
  std::function<void(std::vector<std::string> ids, std::string target)> rows_dropped;
  // Local files dragged from the desktop onto the list or a card.
  std::function<void(std::vector<std::string> paths)> files_dropped;
  // A double click acts on the row of a file or a nest (a nest's name asks
  // for its rename in the view itself).
  std::function<void(QListWidgetItem* item)> double_clicked;
  // A right click on a row, the menu key or Shift+F10: the row's menu at a
  // point of the list's viewport (the click, or the middle of the row).
  std::function<void(const QPoint& viewport_pos)> context_menu;
  // A left press on the list outside every row (it starts a rubber band).
  std::function<void()> empty_pressed;
};

// "FILES (n)  |  NESTS (m)": top-level file rows and nest rows.
QString preparation_summary_text(const MainWindowSnapshot& snapshot, UiLanguage language = UiLanguage::english);
QString preparation_summary_text(int files, int nests, UiLanguage language);
// The list item's own text behind the card.
QString preparation_item_text(const PreparationRow& row);

// Change signature of the rows (64-bit FNV-1a style from 0x14650fb0739d0383).
// Pending quantities count as the quantity a card shows.
std::uint64_t preparation_rows_signature(const std::vector<PreparationRow>& rows,
                                         const QHash<QString, int>& pending_quantities);

class PreparationCards;

class PreparationListView : public QFrame {
 public:
  PreparationListView(PreparationListCallbacks callbacks, UiLanguage language, QWidget* parent = nullptr);
  ~PreparationListView() override;
  PreparationListView(const PreparationListView&) = delete;
  PreparationListView& operator=(const PreparationListView&) = delete;

  PreparationListWidget* list() const { return list_; }
  QLabel* header() const { return header_; }
  // Item, card and tool-tip texts follow it from the next rows on.
  void set_language(UiLanguage language);
  // The count line says what the list holds now.
  void update_header();

  // Rows.
  // The whole list anew: every item and card made again, the selection
  // emptied (the first row selected with `select_first`).
  void rebuild(const std::vector<PreparationRow>& rows, bool select_first);
  // The rows into the list: items of rows that came are inserted, of rows
  // that went removed, moved ones moved, and only the cards of changed rows
  // made again; the other items, their cards and selection stay. A whole
  // list is compared row by row; changes are applied as they stand. True
  // when the list changed.
  bool apply(const PreparationRowsDelta& delta);
  // The list no longer shows what its records say (items were taken out,
  // the language changed): the next rows rebuild it whole.
  void forget_rows();
  // The list state shown; a poll asks for what changed since.
  const PreparationListVersion& version() const { return version_; }
  void set_version(const PreparationListVersion& version) { version_ = version; }
  std::size_t row_count() const { return order_.size(); }
  int file_count() const { return file_count_; }
  int nest_count() const { return nest_count_; }

  // Selection.
  std::vector<std::string> selected_ids() const;
  // The selected rows the RIP takes on their own (nests, files outside nests), each once.
  std::vector<std::string> selected_rip_source_ids() const;
  // Whether any row with an id is selected, and how many rows the RIP would
  // take: kept from every selection change, not read from the list.
  bool has_selection() const { return !selected_.empty(); }
  int selected_rip_source_count() const { return selected_sources_; }
  QListWidgetItem* find_item(const QString& row_id) const;
  // The first item with an id.
  QListWidgetItem* first_item() const;
  // Selects exactly these rows, touching only those that enter or leave the selection.
  void select_ids(const std::vector<std::string>& ids);
  // select_ids, or with none the first row when `select_first`.
  void apply_selection(const std::vector<std::string>& ids, bool select_first);
  // Selects the row alone, with Ctrl added to the selection, with Shift the
  // range from the current row; the row becomes current. Reports muted.
  void select_row(const QString& row_id, Qt::KeyboardModifiers modifiers);
  // Empties the list's selection and current item.
  void clear_selection();
  void sync_card_states();
  // While muted, selection changes reach selection_changed with `reported`
  // false. Answers the previous state.
  bool mute_selection_reports(bool muted);
  bool selection_reports_muted() const { return selection_muted_; }

  // Copies typed on cards and not yet confirmed by the rows.
  const QHash<QString, int>& pending_quantities() const { return pending_quantities_; }
  void set_pending_quantity(const QString& row_id, int quantity);
  void clear_pending_quantities();
  int displayed_quantity(const PreparationRow& row) const;
  // Drops the pending copies the rows now confirm, and those of rows gone
  // for four rows in a row. Nothing with `skip`.
  void reconcile_pending_quantities(const PreparationRowsDelta& delta, bool skip);
  // The card of the row shows `quantity`.
  void set_card_quantity(const QString& row_id, int quantity);
  void show_pending_quantities();

  // Cards get the viewport's width; the rows in view are reported again.
  void fit_cards_to_viewport();
  void schedule_card_fit();
  void schedule_rows_in_view_report();
  // Builds the next batch of the cards the rows near the view lack, and lets
  // go of the cards of rows far from it.
  void build_pending_cards();
  void report_rows_in_view();

  // Card gestures (preparation_card_gestures.cpp).
  // Milliseconds for the double-click rule (the wall clock unless a test sets one).
  void set_click_clock(std::function<qint64()> clock);
  // The rows a card drag from `pressed_row_id` carries: the selection in
  // list order, or the pressed card alone when it is not part of it.
  std::vector<std::string> drag_ids(const std::string& pressed_row_id) const;
  // The ids of the last card drag.
  const std::vector<std::string>& last_drag_ids() const { return last_drag_ids_; }
  // A left press on a card, pending until its release, a drag or a menu;
  // the selection rectangle hides meanwhile.
  void press_card(const std::string& row_id, const QPoint& global, Qt::KeyboardModifiers modifiers);
  // Forgets the pending card press; with `show_rubber_band` the selection
  // rectangle shows again.
  void end_card_press(bool show_rubber_band);
  const std::string& pressed_row_id() const { return pressed_row_id_; }
  bool card_drag_started() const { return drag_started_; }
  void set_rubber_band_visible(bool visible);
  // The menu keys: the menu of the current row, else of the first selected
  // one, else of the first row, at the middle of the row.
  void open_current_row_menu();

 protected:
  // The card gestures, the right button and the presses outside the rows,
  // the Delete key, row tool tips, the cards' width and file drags on the
  // list and its cards.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool handle_viewport_event(QEvent* event);
  void install_gestures();
  // Every widget of a card is watched: its events are the row's gestures.
  void watch_card(QWidget* card);
  bool handle_card_event(QWidget* widget, QEvent* event);
  bool handle_list_double_click(QEvent* event);
  bool handle_key(QWidget* widget, QKeyEvent* key);
  bool handle_file_drag(QDropEvent* drop);
  qint64 click_time() const;
  bool is_double_click(const QString& row_id, const QPoint& global) const;
  void remember_click(const QString& row_id, const QPoint& global);
  void forget_last_click();
  void pick_selection(bool refresh);
  bool start_card_drag();
  bool begin_nest_rename(const std::string& row_id);
  // The double click's action on a file or nest row; false for other rows.
  bool act_on_row(QListWidgetItem* item);
  bool activate_card(const std::string& row_id, const QString& kind, QWidget* clicked);
  // rebuild, moving the rows out of `movable` when it is `rows`.
  void rebuild_rows(const std::vector<PreparationRow>& rows, std::vector<PreparationRow>* movable, bool select_first);
  // Each row of the list by id, with what its card was built from, and the
  // ids in list order.
  struct Card {
    QListWidgetItem* item = nullptr;
    PreparationRow row;  // as the rows last gave it
    std::uint64_t signature = 0;
    bool signature_later = false;  // the signature is made when first asked for
    bool card_pending = false;  // its card is still to be built
  };
  // Inserts, removes and moves the items into `order`; false (nothing
  // changed) when it names a row neither listed nor among `changed`.
  bool place_items(const std::vector<std::string>& order,
                   const std::unordered_map<std::string_view, const PreparationRow*>& changed,
                   std::vector<std::string>& rebuild);
  void build_or_queue_cards(const std::vector<std::string>& ids, const std::unordered_set<std::string_view>& arrived,
                            bool first_fill);
  // The rows [first, end) in view; around them, `around` rows above and below.
  std::pair<int, int> rows_in_view() const;
  std::pair<int, int> rows_around(std::pair<int, int> in_view, int around) const;
  void note_card_row(int row);
  // Lets go of the cards outside the rows [first, end) of `keep`.
  void release_far_cards(std::pair<int, int> keep);
  // The owner's card for the row, else the view's own.
  QFrame* make_card(const PreparationRow& row);
  QListWidgetItem* make_separator(int row);
  QWidget* make_separator_line();
  // Puts the items of `order` into the list while it holds none; a row
  // is the one among `changed` with its id, else the one recorded.
  void fill_empty_list(const std::vector<std::string>& order,
                       const std::unordered_map<std::string_view, const PreparationRow*>& changed);
  // An item put into the emptied list, with the row it shows and its
  // record (none for a repeated id's item).
  struct FilledRow {
    QListWidgetItem* item = nullptr;
    const PreparationRow* row = nullptr;
    Card* record = nullptr;
  };
  // Puts the rows into the emptied list in one pass, unannounced and then
  // reset at once: an item and a record for each row (its row moved in when
  // `movable` is `rows`; a repeated id keeps its first row's record, and
  // gets an item of its own with `repeated_items`), the line before the
  // loose files, the counts.
  std::vector<FilledRow> fill_rows(const std::vector<PreparationRow>& rows, std::vector<PreparationRow>* movable,
                                   bool repeated_items);
  // Adds the row's item at the end of the emptied list, unannounced, after
  // the line before the loose files where that falls (`nest_seen`: a nest
  // row stands above).
  QListWidgetItem* add_filled_item(const PreparationRow& row, bool& nest_seen);
  // Tells the view at once of the items added unannounced (`blocked`: the
  // model's signal state before them).
  void announce_filled_items(bool blocked);
  // fill_rows for a whole list arriving in an empty one, then its first
  // cards now or from the batches.
  void fill_list(const std::vector<PreparationRow>& rows, std::vector<PreparationRow>* movable);
  void record_card(Card& card, QListWidgetItem* item, const PreparationRow& row, std::uint64_t signature);
  void record_card(Card& card, QListWidgetItem* item, PreparationRow&& row, std::uint64_t signature);
  // The card's signature, made from its row when it was recorded without one.
  std::uint64_t recorded_signature(Card& card) const;
  // The file and nest counts follow each recorded row (`sign` 1 as it is
  // recorded, -1 as it goes).
  void count_row(const PreparationRow& row, int sign);
  void note_selection(const QItemSelection& selected, const QItemSelection& deselected);
  // A selected row whose kind or nest changed counts for the RIP anew.
  void renote_selected_row(const QListWidgetItem* item);
  void forget_selection();
  void settle_selection();

  PreparationListCallbacks callbacks_;
  UiLanguage language_;
  // The view's own cards, whose buttons answer through the callbacks.
  std::unique_ptr<PreparationCards> card_maker_;
  QLabel* header_ = nullptr;
  PreparationListWidget* list_ = nullptr;
  bool selection_muted_ = false;

  QHash<QString, int> pending_quantities_;
  QHash<QString, int> pending_quantity_misses_;
  int file_count_ = 0;
  int nest_count_ = 0;
  // Rows of the list without a thumbnail yet, and the ids last reported in view.
  QSet<QString> rows_lacking_thumbnail_;
  std::vector<std::string> reported_in_view_;
  QTimer in_view_timer_;
  std::unordered_map<std::string, Card> cards_;
  std::vector<std::string> order_;
  // The list's selection by row id (and whether the row goes to the RIP on
  // its own), kept from each change the list reports, so that neither a
  // poll nor the action button reads every item.
  struct SelectedRow {
    bool source = false;
  };
  std::unordered_map<std::string, SelectedRow> selected_;
  int selected_sources_ = 0;
  // The ids select_ids last applied; while the selection and the items
  // stayed as they were since, the same ids again change nothing.
  std::vector<std::string> applied_selection_;
  bool selection_as_applied_ = false;
  QListWidgetItem* separator_ = nullptr;
  bool records_valid_ = false;
  int list_items_ = 0;  // items (cards and separator) the records account for
  PreparationListVersion version_;
  // The rows [first, end) outside which no card stands.
  std::pair<int, int> card_rows_{0, 0};
  QTimer card_timer_;

  // The pending card press, from a left press on a card to its release, a
  // drag or a menu.
  std::string pressed_row_id_;
  QPoint press_point_;
  Qt::KeyboardModifiers press_modifiers_;
  bool drag_started_ = false;
  // The last plain click on a row, for the double-click rule.
  QString last_click_row_id_;
  QPoint last_click_point_;
  qint64 last_click_time_ = 0;
  std::function<qint64()> click_clock_;
  std::vector<std::string> last_drag_ids_;
};

}  // namespace qor::qtui
