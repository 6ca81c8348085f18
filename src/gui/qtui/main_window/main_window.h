#pragma once

// The operator's main window. It owns no engine state: it draws every
// MainWindowSnapshot it pulls from the runtime (every 750 ms and after each
// hand-off) and sends every gesture back as a command, a row action or a
// callback of its MainWindowCallbacks. Other threads reach the live window
// only through the runtime's main-window link (gui/runtime/main_window_link.h:
// notify, request a refresh, refresh now, append a log line, close), which the
// window installs while it lives; everything else here runs on the UI thread.

#include "gui/qtui/preparation/preparation_list_view.h"
#include "gui/qtui/preview/preview_canvas.h"
#include "gui/runtime/main_window_callbacks.h"
#include "gui/runtime/main_window_link.h"
#include "gui/text/ui_text_id.h"

#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QIcon>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QListWidget>
#include <QMainWindow>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class QAbstractItemView;
class QAction;
class QButtonGroup;
class QComboBox;
class QContextMenuEvent;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QMimeData;
class QMouseEvent;
class QFormLayout;
class QFrame;
class QItemSelection;
class QLabel;
class QListWidgetItem;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSplitter;
class QToolButton;
class QWidget;

namespace qor::qtui {

class ElidedLabel;
class RipOutputListView;
class RipOutputListWidget;

// Runs the window over the application's event loop and answers its exit
// code; 2 without a QApplication (the callbacks are then destroyed unused).
int run_main_window(const MainWindowSnapshot& initial, MainWindowCallbacks callbacks);

// Foreground of one log line (the first matching rule wins).
QColor log_line_color(const QString& line);

// The preview details line: the first three sheet titles, then "+n more".
QString preview_caption_text(const std::string& title, const std::vector<PreviewSheet>& sheets,
                             UiLanguage language = UiLanguage::english);
// A key that changes whenever the preview shows another context.
std::string preview_selection_key(const MainWindowSnapshot& snapshot);
// ZELVO_PREVIEW_DIAG trimmed and lower-cased: unset, "", "0", "false", "off", "no" are off.
bool preview_diagnostics_enabled();

// A first start's placement: the window fitted into the available area less
// 80 pixels (floors 900 x 620), 40 pixels from its corner.
QRect initial_window_geometry(const QSize& current, const QRect& available);

// The QSettings of the window state live in the configuration root
// (ZELVO_CONFIG_HOME keeps tests in their own folder). Needs the application.
void point_window_settings_into_config_root();

// A label aligned right and centred for a form row, parented to the layout's widget.
QLabel* add_form_row_label(QFormLayout* layout, const QString& text, QWidget* field);

// Records of the main window's self-test probe. A point is [x, y], a
// rectangle [x, y, width, height]; a widget is described by its class name
// ("<unknown>" without a meta-object) and "#" and its object name when it has
// one, or "" for none.
QJsonArray point_json(const QPoint& point);
QJsonArray rect_json(const QRect& rect);
QString widget_description(const QWidget* widget);
// The space above and below the fitted grid of `sheet_count` sheet cells in a
// canvas of `canvas` size: 0 with no sheets or a side of 20 pixels or less.
int fitted_sheet_grid_vertical_margin(const QSize& canvas, const SheetExtents& extents, std::size_t sheet_count);
// Buttons (global rectangles, in button order) form one row: their centres
// lie within 1 pixel of the first one's height and, sorted by left edge, none
// overlaps the one before (touching is allowed). False with no rectangle.
bool overlay_rects_form_single_row(const QList<QRect>& rects);

class QtMainWindowPreview : public QMainWindow {
 public:
  QtMainWindowPreview(const MainWindowSnapshot& initial, MainWindowCallbacks callbacks);
  ~QtMainWindowPreview() override;
  QtMainWindowPreview(const QtMainWindowPreview&) = delete;
  QtMainWindowPreview& operator=(const QtMainWindowPreview&) = delete;

  // The window applies a runtime's snapshots and keeps its state in QSettings.
  bool has_runtime() const;

  // Snapshots. A snapshot handed over whole gives the list its rows to
  // keep rather than copies of them.
  void apply_snapshot(const MainWindowSnapshot& snapshot);
  void apply_snapshot(MainWindowSnapshot&& snapshot);
  void refresh_from_runtime();
  void pull_and_apply_snapshot(bool timer_driven);
  MainWindowSnapshot fetch_snapshot();

  // Log.
  void append_log_line_on_gui_thread(const std::string& line);
  // A command's answer as a line of the window's own, unless the runtime's
  // log already holds it (as it is or after its "[LEVEL] " tag): a window
  // line stays below every later runtime line, so a copy would keep showing
  // up under newer lines.
  void append_answer_line_unless_logged(const std::string& answer);
  const QString& log_text() const { return log_text_; }
  void apply_splitter_layout(bool log_visible);
  bool log_visible() const { return log_visible_; }
  int remembered_log_height() const { return last_log_height_; }

  // Closing (main_window_close.cpp). A close while a printer send is in
  // flight asks the operator to wait or to cancel the send; a cancelled
  // send's outputs stay in RIP Output for a resend. The window then goes at
  // once and ends the event loops itself when the sends have stopped, after
  // kCloseSendWaitMs at the latest: it never waits on a socket.
  static constexpr int kCloseSendWaitMs = 5000;
  // The close in progress, and a later one, asks nothing: the sends are
  // cancelled (a close request of the system, SIGTERM).
  void skip_close_questions() { close_questions_skipped_ = true; }
  // The close is being asked about, or waits for the sends to stop.
  bool close_pending() const { return close_stage_ == CloseStage::asking || close_stage_ == CloseStage::waiting; }
  bool closing_after_sends() const { return close_stage_ == CloseStage::waiting; }

  // Window state.
  void restore_window_state();
  void save_window_state();
  void ensure_initial_geometry();

  // Commands and row actions.
  void run_command(MainWindowCommand command);
  void send_row_action(const std::string& row_id, const std::string& action, bool refresh);
  void send_row_action_text(const std::string& row_id, const char* action);
  void commit_pending_quantities();
  void set_pending_quantity(const QString& row_id, int quantity);
  void set_card_quantity(const QString& row_id, int quantity);
  int displayed_quantity(const PreparationRow& row) const;
  void reconcile_pending_quantities(const MainWindowSnapshot& snapshot, bool skip);
  const QHash<QString, int>& pending_quantities() const;
  int send_selection_to_rip();

  // Preparation list.
  PreparationListView* preparation_view() const { return prep_view_; }
  PreparationListWidget* preparation_list() const { return prep_list_; }
  void rebuild_preparation_list(const std::vector<PreparationRow>& rows, bool select_first);
  // The snapshot's rows into the list: items of rows that came are inserted,
  // of rows that went removed, moved ones moved, and only the cards of
  // changed rows made again; the other items, their cards and selection stay.
  // A snapshot carrying the whole list is compared row by row; one carrying
  // changes is applied as they stand. True when the list changed.
  // `movable` (the snapshot's own rows, or null) may be taken from.
  bool update_preparation_cards(const MainWindowSnapshot& snapshot,
                                std::vector<PreparationRow>* movable = nullptr);
  // The list no longer shows what its records say (a local hand-off took
  // items out, the language changed): the next snapshot rebuilds it whole.
  void forget_preparation_rows();
  std::vector<std::string> selected_preparation_ids() const;
  std::vector<std::string> selected_rip_source_ids() const;
  // Whether any row with an id is selected, and how many rows the RIP would
  // take: kept from every selection change, not read from the list.
  bool has_preparation_selection() const;
  int selected_rip_source_count() const;
  QListWidgetItem* find_preparation_item(const QString& row_id) const;
  QListWidgetItem* current_preparation_item() const;
  void select_preparation_ids(const std::vector<std::string>& ids);
  // Empties the list's selection and current item without reporting it.
  void clear_preparation_selection();
  void apply_preparation_selection(const std::vector<std::string>& ids, bool select_first);
  void sync_preparation_card_states();
  void update_action_button();
  // Shows or hides the status bar's note of `held` hot-folder files.
  void sync_hotfolder_held_note(std::size_t held);
  void fit_item_widgets_to_viewport(QListWidget* list);
  void schedule_item_widget_fit();
  // Reports the rows in view that lack a thumbnail, once the list settles.
  void schedule_rows_in_view_report();
  // Builds the next batch of a long list's cards.
  void build_pending_cards();
  void report_rows_in_view();

  // What the list's gestures ask of the window (the gestures themselves are
  // the list view's), drags and drops.
  void select_preparation_row(const QString& row_id, Qt::KeyboardModifiers modifiers);
  void show_preparation_context_menu(const QPoint& viewport_pos);
  void on_preparation_item_double_clicked(QListWidgetItem* item);
  void forward_preparation_drop(std::vector<std::string> ids, std::string target);
  void handle_dropped_paths(const std::vector<std::string>& paths);
  // The ids of the last card drag of the list.
  const std::vector<std::string>& last_drag_ids() const;
  // Milliseconds for the list's double-click rule (the wall clock unless a test sets one).
  void set_click_clock(std::function<qint64()> clock);

  // Texts in the window's language.
  UiLanguage language() const;
  QString ui_text(UiTextId id) const;
  QString ui_text_with_count(UiTextId id, long long count) const;
  QString ui_text_with_title(UiTextId id, const QString& title) const;
  QString ui_text_bilingual(const char* english, const char* russian) const;
  void retranslate_if_language_changed();
  void retranslate();
  void register_tooltip(QWidget* widget, UiTextId id);
  // Runs `apply` now and again whenever the language changes, while `owner` lives.
  void keep_translated(QObject* owner, std::function<void()> apply);
  QMenu* find_top_menu_by_text(UiTextId id) const;

  // Preview.
  PreviewCanvas* preview_canvas() const { return canvas_; }
  void copy_effect_state(const MainWindowSnapshot& snapshot);
  void sync_effect_buttons(const MainWindowSnapshot& snapshot);
  void sync_ai_upscale_button(const MainWindowSnapshot& snapshot);
  void sync_preview_toolbar(const MainWindowSnapshot& snapshot);
  void update_preview_toolbar_width();
  void sync_hint_brush();
  void turn_hint_brush_off();
  void set_brush_size(int size);
  void set_preview_background(const std::string& kind, std::uint32_t rgb);

  // Effect panels and the brush menu; none opens without its target (and anchor).
  void open_background_menu();
  void open_halftone_menu();
  void open_knockout_menu();
  void open_brush_menu(const QPoint& global);
  QToolButton* background_settings_arrow() const { return background_arrow_; }
  QToolButton* halftone_settings_arrow() const { return halftone_arrow_; }
  QToolButton* knockout_settings_arrow() const { return knockout_arrow_; }

  // Effect actions: each goes to its effect's target row, nothing without one.
  void send_background_action(const QString& action);
  void send_halftone_action(const QString& action);
  void send_knockout_action(const QString& action);
  void toggle_background_effect(bool on);
  void toggle_halftone_effect(bool on);
  void toggle_knockout_effect(bool on);
  void toggle_ai_upscale();
  // The canvas's eyedropper and hint brush.
  void start_color_pick(int target);
  void on_color_picked(unsigned int rgb);
  void on_hint_point(double x, double y, bool final);
  void on_hint_stroke(const std::string& mode, int size, const std::vector<PreviewCanvas::HintStrokePoint>& points,
                      bool final);
  // A status message for `ms` milliseconds; snapshots leave it standing until then.
  void show_timed_status(const QString& text, int ms);
  // Hints need a background target with background removal on.
  bool hints_available() const { return !targets_.background.empty() && effects_.background_enabled; }
  // Window-only brush settings of the panel and the brush menu.
  void set_brush_mode(const std::string& mode);
  void set_fill_tolerance(int tolerance);
  void toggle_show_mask();
  // Control handlers of the panels.
  void select_background_mode(QComboBox* combo, int index);
  void choose_manual_background_color(QPushButton* button);
  void select_halftone_pattern(const QString& key, QButtonGroup* group);
  void choose_knockout_color(QPushButton* button, const QList<QToolButton*>& swatches);
  void set_knockout_color(std::uint32_t rgb, QPushButton* button, const QList<QToolButton*>& swatches);
  void refresh_knockout_color_controls(QPushButton* button, const QList<QToolButton*>& swatches);
  void log_preview_render_diagnostics(const MainWindowSnapshot& snapshot);

  // The RIP output list (right-hand pane): a view of its own, whose
  // callbacks the window answers.
  RipOutputListView* rip_output_view() const { return rip_output_view_; }
  RipOutputListWidget* rip_output_list() const;
  void report_queue_selection();
  // The snapshot's output selection into the view, then the action button.
  void apply_output_selection(const MainWindowSnapshot& snapshot);
  // Empties the view's selection and drops a pending report of it.
  void clear_output_selection();
  void clear_all_selections();
  QTimer* queue_selection_timer() { return &queue_selection_timer_; }

  // Output actions: each answers how many ids it handed to the runtime.
  bool toggle_output_group(const std::string& group_id);
  int save_outputs_to_folder(const std::vector<std::string>& ids);
  int send_outputs_to_printer(const std::vector<std::string>& ids);
  int cancel_outputs(const std::vector<std::string>& ids);
  int delete_outputs(const std::vector<std::string>& ids);
  void run_tool_strip_send_action();

  // The window has no queue table beside its output list: a row appended to
  // it answers -1. Hands the selected preparation rows (the first row when
  // none is selected) to the queue, takes them out of the list until the next
  // snapshot and answers how many moved.
  int append_queue_row(const QString& title, const QString& status, int progress);
  int hand_off_selection_to_queue();

  // Queries and gestures of the self-test probe of the main window
  // (zelvo_gui --probe-qt-main-shell-json); nothing else calls them. Each
  // answers the stated value for a missing part: 0, -1, false, null or "".
  std::string preparation_title_for_probe() const;
  int queue_row_count_for_probe() const;
  int queue_selected_count_for_probe() const;
  std::vector<std::string> queue_row_ids_for_probe() const;
  std::vector<std::string> sendable_rip_output_ids_for_probe();
  std::string primary_action_text_for_probe() const;
  bool primary_action_enabled_for_probe() const;
  bool preparation_selection_rect_visible_for_probe() const;
  // Control-click on the second card after a click on the first: the number
  // of selected ids (0 with fewer than two cards).
  int preparation_ctrl_add_selected_count_for_probe();
  // Shift-click on the third card after a click on the first (0 with fewer than three).
  int preparation_shift_range_selected_count_for_probe();
  // A drag from the unselected second card carries that card alone and
  // leaves the first one selected.
  bool preparation_drag_unselected_source_keeps_selection_for_probe();
  // A card press hides the selection rectangle; ending the gesture shows it again.
  bool preparation_card_gesture_restores_selection_rect_for_probe();
  // The context menu over a card ends a drag-select of the view and the card gesture.
  bool preparation_context_menu_cancels_view_gesture_for_probe();
  void set_queue_row_progress_for_probe(int row, int value);
  void set_queue_row_text_for_probe(int row, const std::string& text);

  double preview_zoom_for_probe() const;
  bool preview_fit_for_probe() const;
  void preview_zoom_in_for_probe();
  void preview_zoom_fit_for_probe();
  int preview_fit_vertical_margin_for_probe() const;
  // A wheel step sent to the details label zooms the canvas out of fit mode.
  bool preview_wheel_over_details_zooms_for_probe();
  std::string preview_details_text_for_probe() const;
  bool status_bar_visible_for_probe() const;
  bool central_drop_filter_installed_for_probe() const { return drop_filter_installed_; }
  int horizontal_splitter_cursor_for_probe() const;
  int vertical_splitter_cursor_for_probe() const;
  // 6 (horizontal) or 5 (vertical) when the middle of handle 1 lies on an
  // enabled handle; -1 otherwise and over a collapsed log panel.
  int resize_zone_cursor_for_probe(const QSplitter* splitter) const;
  int preview_panel_cursor_for_probe() const;
  int preview_details_cursor_for_probe() const;
  int preview_canvas_cursor_for_probe() const;
  QJsonValue preview_canvas_center_widget_for_probe() const;
  QJsonValue preview_panel_center_widget_for_probe() const;
  QJsonObject widget_at_json_for_probe(const QPoint& global) const;
  QJsonArray preview_splitter_handles_for_probe() const;
  int preview_overlay_visible_count_for_probe() const;
  QJsonArray preview_overlay_button_rects_for_probe() const;
  bool preview_overlay_single_row_for_probe() const;
  int preview_stack_min_width_for_probe() const;
  int preview_overlay_shell_width_for_probe() const;
  int horizontal_splitter_handle_width_for_probe() const;
  int log_handle_width_for_probe() const;
  bool log_handle_enabled_for_probe() const;

  bool trigger_menu_command_for_probe(MainWindowCommand command);
  bool drop_paths_for_probe(const std::vector<std::string>& paths);
  // Selects the first card and hands it to the context-menu callback at (0, 0).
  bool context_menu_callback_for_probe();
  // One pull and apply as the refresh timer runs it; false without a runtime
  // or with fallback polling off.
  bool trigger_refresh_timer_for_probe();
  QJsonObject refresh_metrics_json_for_probe() const;

  // The effect state: the last snapshot's effect values (overwritten by each
  // applied snapshot) and the values only the window keeps.
  struct EffectState : PreviewEffectValues {
    std::string brush_mode = "off";
    int brush_size = 36;
    int fill_tolerance = 24;
    bool show_mask = true;
    std::string preview_background = "checkerboard";
    std::uint32_t preview_solid_rgb = 0x111820;
    int color_pick_target = 0;  // 0 none, 1 background colour, 2 knockout colour
  };
  struct EffectTargets {
    std::string ai_upscale;
    std::string background;
    std::string halftone;
    std::string knockout;
    std::string crop;
    std::string save_png;
  };
  const EffectState& effect_state() const { return effects_; }
  const EffectTargets& effect_targets() const { return targets_; }

  // Refresh counters of the snapshot pull.
  struct RefreshStats {
    std::uint64_t timer_pulls = 0;
    std::uint64_t skipped_pulls = 0;
    qint64 last_interval_ms = 0;
    qint64 max_interval_ms = 0;
    std::uint64_t applies = 0;
    qint64 last_apply_ns = 0;
    qint64 total_apply_ns = 0;
    qint64 max_apply_ns = 0;
  };
  const RefreshStats& refresh_stats() const { return stats_; }
  QTimer* periodic_refresh_timer() const { return refresh_timer_; }
  QTimer* quantity_commit_timer() { return &quantity_timer_; }

  // The panes, for the event filter and for tests.
  QPlainTextEdit* log_view() const { return log_view_; }
  QLabel* preparation_header() const { return prep_header_; }
  QPushButton* action_button() const { return action_button_; }
  QSplitter* content_splitter() const { return content_splitter_; }
  QSplitter* main_splitter() const { return main_splitter_; }
  QWidget* log_pane() const { return log_pane_; }
  QToolButton* log_toggle_button() const { return log_toggle_; }
  // The status bar's lasting note of held hot-folder files (hidden while none is held).
  QPushButton* hotfolder_held_button() const { return hotfolder_held_; }
  const QList<QToolButton*>& overlay_buttons() const { return overlay_buttons_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  class Link;
  friend class Link;

  // Either apply_snapshot; `movable_rows` (the snapshot's own rows, or
  // null) may be taken from by the list.
  void apply_snapshot_rows(const MainWindowSnapshot& snapshot, std::vector<PreparationRow>* movable_rows);

  // Layout.
  void build_menu_bar();
  QAction* add_command_action(QMenu* menu, UiTextId id, MainWindowCommand command);
  void build_main_layout(const MainWindowSnapshot& initial);
  QWidget* build_log_panel(const std::string& log_text);
  QWidget* build_preparation_panel(const std::vector<PreparationRow>& rows);
  QWidget* build_preview_panel(const MainWindowSnapshot& initial);
  QWidget* build_queue_panel(const std::vector<QueueRow>& rows);
  QToolButton* make_overlay_button(QWidget* bar, const QString& style, int glyph, UiTextId tooltip,
                                   const QString& text, bool arrow);
  void sync_effect_button(QToolButton* button, QToolButton* arrow, std::string& stored_target,
                          const std::string& target, const std::string& tooltip, bool offered, bool on, bool busy,
                          int glyph, UiTextId default_tooltip);

  void run_startup_requests(std::vector<MainWindowCommandRequest> requests);
  void on_preparation_selection_changed(bool reported);
  void on_rip_output_selection_changed();
  // The window's filter is installed on the preview pane and its widgets
  // (a wheel over any of them zooms the canvas, the stack's width sets the
  // tool bar's) and on the log's viewport (files dropped on it are imported).
  void install_own_event_filters();
  void on_rip_output_released();
  // The list's selection, picked by a click, to the runtime.
  void report_preparation_selection(bool refresh);
  std::uintptr_t native_window_id();

  enum class CloseStage { open, asking, waiting, ended };
  // True when the operator chose to cancel the sends and close.
  bool ask_to_cancel_sends_for_close();
  void close_after_sends();
  void end_close();

  MainWindowCallbacks callbacks_;
  std::shared_ptr<Link> link_;
  CloseStage close_stage_ = CloseStage::open;
  bool close_questions_skipped_ = false;
  QTimer close_wait_timer_;
  QElapsedTimer close_wait_clock_;
  bool poll_snapshots_ = true;
  std::string output_target_ = "file";
  bool tcp_auto_send_ = true;

  QTimer quantity_timer_;
  QTimer queue_selection_timer_;
  QTimer* refresh_timer_ = nullptr;
  QElapsedTimer refresh_clock_;
  bool refresh_clock_started_ = false;
  RefreshStats stats_;

  bool log_visible_ = true;
  int last_log_height_ = 170;
  bool drop_filter_installed_ = false;
  bool committing_quantities_ = false;
  bool language_applied_ = false;
  UiLanguage applied_language_ = UiLanguage::english;

  QString log_text_;
  QString runtime_log_text_;  // the runtime's part of log_text_
  // The window's own lines (newest last, at most 200), shown under the runtime's log.
  QStringList window_log_lines_;
  std::string last_diag_key_;
  EffectState effects_;
  EffectTargets targets_;
  QString timed_status_text_;

  std::vector<std::pair<MainWindowCommand, QPointer<QAction>>> command_actions_;
  std::vector<std::pair<QPointer<QMenu>, UiTextId>> menu_texts_;
  std::vector<std::pair<QPointer<QAction>, UiTextId>> action_texts_;
  std::vector<std::pair<QPointer<QWidget>, UiTextId>> tooltip_texts_;
  std::vector<std::pair<QPointer<QObject>, std::function<void()>>> translated_texts_;

  RipOutputListView* rip_output_view_ = nullptr;
  PreparationListView* prep_view_ = nullptr;
  QLabel* prep_header_ = nullptr;  // the view's
  PreparationListWidget* prep_list_ = nullptr;  // the view's
  QPushButton* action_button_ = nullptr;
  QSplitter* content_splitter_ = nullptr;
  QSplitter* main_splitter_ = nullptr;
  QWidget* log_pane_ = nullptr;
  QPlainTextEdit* log_view_ = nullptr;
  QToolButton* log_toggle_ = nullptr;
  QPushButton* hotfolder_held_ = nullptr;
  PreviewCanvas* canvas_ = nullptr;
  QWidget* preview_pane_ = nullptr;
  QWidget* preview_stack_ = nullptr;
  QWidget* overlay_bar_ = nullptr;
  ElidedLabel* preview_details_ = nullptr;
  QList<QToolButton*> overlay_buttons_;
  QList<QToolButton*> sheet_buttons_;
  QToolButton* fit_button_ = nullptr;
  QToolButton* ai_button_ = nullptr;
  QToolButton* background_button_ = nullptr;
  QToolButton* background_arrow_ = nullptr;
  QToolButton* knockout_button_ = nullptr;
  QToolButton* knockout_arrow_ = nullptr;
  QToolButton* halftone_button_ = nullptr;
  QToolButton* halftone_arrow_ = nullptr;
  QToolButton* crop_button_ = nullptr;
  QToolButton* save_png_button_ = nullptr;
};

}  // namespace qor::qtui
