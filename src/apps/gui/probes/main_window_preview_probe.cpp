/*
 * Drives real main windows through a fixed sequence of snapshots, gestures and callbacks, writes
 * what the windows report into one flat JSON object, and judges that object against a table of
 * conditions. The snapshot builders supply the input. One sample window goes through the long
 * first part and comes back for the closing steps, while separate windows in between test the
 * callbacks and the runtime service. Steps on the same window build on the state left by earlier
 * ones, so their order matters. The caller receives the report as JSON text, including when a step
 * throws.
 */
#include "apps/gui/probes/main_window_preview_probe.h"

#include "apps/gui/probes/sample_runtime.h"
#include "gui/common/app_icon_xpm.h"
#include "gui/common/application_style.h"
#include "gui/qtui/main_window/main_window.h"
#include "gui/qtui/outputs/rip_output_list_view.h"
#include "gui/qtui/preparation/preparation_list_widget.h"
#include "gui/runtime/main_window_link.h"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QSplitter>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qor::app_gui {
namespace {

using json = nlohmann::json;
using qtui::MainWindowSnapshot;
using qtui::PreparationRow;
using qtui::QtMainWindowPreview;
using qtui::QueueRow;

constexpr const char* kValidDetails = "Qt main shell structure and callback seams are valid";
// Used both for a failed condition and for an exception, so the recorded members have to show
// which of the two happened.
constexpr const char* kInvalidDetails = "Qt main shell structure or callback seam is incomplete";
// The title expected once the snapshot with two file rows and no nest row has reached a window;
// steps 32 and 33 both compare against it.
constexpr const char* kTwoFilesTitle = "FILES (2)  |  NESTS (0)";

// Writes compact text without line breaks. Invalid UTF-8 in a recorded string is replaced instead
// of making dump throw, so one odd widget text cannot cost the whole report.
std::string preview_report_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Delivers the events that are pending now, such as posted layout work, so that sizes and states
// read afterwards reflect the last change.
void process_events() { QCoreApplication::processEvents(); }

// Converts by writing Qt JSON as text and parsing it again. Objects and arrays come through; a
// plain number, string, bool or null becomes null. Parsing runs with exceptions off, so bad text
// gives a discarded value rather than a throw.
json from_qt(const QJsonValue& value) {
  QByteArray text;
  if (value.isObject()) {
    text = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
  } else if (value.isArray()) {
    text = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
  } else {
    return nullptr;
  }
  return json::parse(text.toStdString(), nullptr, false);
}

// Kind and copies text are fixed, so file rows differ only in id, title and subtitle.
PreparationRow file_row(const std::string& id, const std::string& title, const std::string& subtitle) {
  PreparationRow row;
  row.id = id;
  row.kind = "file";
  row.title = title;
  row.subtitle = subtitle;
  row.copies_text = "1 copy";
  return row;
}

// A replacement snapshot without selections, queue rows and outputs.
MainWindowSnapshot cleared_replacement() {
  MainWindowSnapshot snapshot = make_probe_replacement_snapshot();
  // The file row, preview sheet and log text stay. With the selection emptied, a selected output
  // added by a caller is the only selection in the snapshot, which step 13 relies on when it
  // expects zero selected preparation rows.
  snapshot.selected_preparation_ids.clear();
  snapshot.queue_rows.clear();
  snapshot.ready_output_rows.clear();
  return snapshot;
}

// Builds a finished output: ready, at 100 percent and sendable. It is not marked as selected,
// expanded or file-mode here; callers set those on the returned row.
QueueRow ready_output(const std::string& id, const std::string& title, const std::string& detail,
                      const std::string& kind) {
  QueueRow row;
  row.id = id;
  row.title = title;
  row.status = "Ready";
  row.detail = detail;
  row.kind = kind;
  row.progress_percent = 100;
  row.sendable = true;
  return row;
}

// One nest row with two child rows tied to it by parent_id. Only the children are selected, not
// the nest, so step 12 can expect two selected ids but zero RIP targets and a disabled send
// button.
MainWindowSnapshot nested_children_snapshot() {
  MainWindowSnapshot snapshot;
  PreparationRow nest;
  nest.id = "nest:probe";
  nest.kind = "nest";
  nest.title = "GangSheet Probe";
  nest.subtitle = "2 files";
  snapshot.preparation_rows.push_back(nest);
  for (int i = 1; i <= 2; ++i) {
    PreparationRow child;
    child.id = "nestfile:probe:" + std::to_string(i);
    child.kind = "nest_file";
    child.parent_id = "nest:probe";
    child.title = "Probe child " + std::to_string(i);
    child.subtitle = "23.00 x 12.00 in";
    child.quantity = 1;
    // The id has to be copied before the row is moved into the snapshot on the next statement;
    // after the move child.id no longer has a dependable value.
    snapshot.selected_preparation_ids.push_back(child.id);
    snapshot.preparation_rows.push_back(std::move(child));
  }
  return snapshot;
}

// The row is marked as selected and also named as the current output. Both must refer to the same
// id, which is why the current id is copied from the row and not typed again.
MainWindowSnapshot printer_output_snapshot() {
  MainWindowSnapshot snapshot = cleared_replacement();
  QueueRow row = ready_output("ripout:file:replacement", "Replacement file", "TCP output waiting for manual send", "");
  row.selected = true;
  snapshot.ready_output_rows.push_back(row);
  snapshot.current_ready_output_id = row.id;
  snapshot.current_ready_output_sendable = true;
  return snapshot;
}

MainWindowSnapshot folder_output_snapshot() {
  MainWindowSnapshot snapshot = printer_output_snapshot();
  // front() is valid because printer_output_snapshot adds exactly one output row. The id and texts
  // stay the same, so the file-mode flag is what makes this snapshot differ from the printer one.
  snapshot.ready_output_rows.front().sendable = true;
  snapshot.ready_output_rows.front().file_mode_sendable = true;
  return snapshot;
}

// Collapsed, the list gets the group row alone; expanded, it gets the group plus three sheets, so
// 1 + 3 = 4 rows. Only the group is marked as selected. The checks still expect four selected rows
// in the window when expanded, so the window has to extend the selection to the sheets.
MainWindowSnapshot group_snapshot(bool expanded) {
  MainWindowSnapshot snapshot = cleared_replacement();
  QueueRow group = ready_output("ripout:group", "Probe nest", "12.00 x 8.00 in", "rip_output_group");
  group.file_count = 3;
  group.selected = true;
  group.expanded = expanded;
  snapshot.ready_output_rows.push_back(group);
  if (expanded) {
    for (int j = 1; j <= 3; ++j) {
      QueueRow sheet = ready_output("ripout:group:sheet:" + std::to_string(j), "Probe nest sheet " + std::to_string(j),
                                    "12.00 x 8.00 in", "rip_output_child");
      // Must equal the id of the group row above, since this is the link between a sheet and its
      // group.
      sheet.parent_id = "ripout:group";
      snapshot.ready_output_rows.push_back(std::move(sheet));
    }
  }
  snapshot.current_ready_output_id = "ripout:group";
  snapshot.current_ready_output_sendable = true;
  return snapshot;
}

MainWindowSnapshot multiple_outputs_snapshot() {
  MainWindowSnapshot snapshot = cleared_replacement();
  for (int k = 1; k <= 3; ++k) {
    QueueRow row = ready_output("ripout:multi:" + std::to_string(k), "Ready output " + std::to_string(k),
                                "12.00 x 8.00 in", "rip_output");
    // Selects outputs 1 and 2 and leaves 3 unselected, so a count of two proves that the window
    // follows the selection and not the length of the list. The id list set below names the same
    // two rows.
    row.selected = k <= 2;
    snapshot.ready_output_rows.push_back(std::move(row));
  }
  snapshot.current_ready_output_id = "ripout:multi:1";
  snapshot.selected_ready_output_ids = {"ripout:multi:1", "ripout:multi:2"};
  snapshot.current_ready_output_sendable = true;
  return snapshot;
}

json ids_json(const std::vector<std::string>& ids) { return json(ids); }

std::string first_or_empty(const std::vector<std::string>& ids) { return ids.empty() ? std::string() : ids.front(); }

int list_count(const QListWidget* list) { return list == nullptr ? 0 : list->count(); }

// Returns exactly the wanted number of entries: missing ones become 0 and surplus ones are
// dropped. Sizes of 240 and 640 with three wanted give 240, 640, 0.
json sizes_json(const QList<int>& sizes, int wanted) {
  json values = json::array();
  for (int i = 0; i < wanted; ++i) values.push_back(i < sizes.size() ? sizes[i] : 0);
  return values;
}

// Existence and decoding are recorded under separate keys, so a resource that is absent can be
// told apart from one that is present but cannot be read as an image.
void record_resource(json& report, const char* key, const QString& path) {
  const std::string base = std::string("resource_") + key;
  report[base + "_exists"] = QFile::exists(path);
  QImageReader reader(path);
  // The image format is taken from the data and not from the file suffix, so a wrong suffix alone
  // does not make the load fail.
  reader.setDecideFormatFromContent(true);
  const QImage image = reader.read();
  report[base + "_loaded"] = !image.isNull();
  report[base + "_error"] = image.isNull() ? reader.errorString().toStdString() : std::string();
}

// Steps 6 to 25 on the sample window.
void run_sample_window_steps(QtMainWindowPreview& w, json& r) {
  // 6. Splitters.
  QSplitter* horizontal = w.content_splitter();
  QSplitter* vertical = w.main_splitter();
  r["horizontal_splitter_widgets"] = horizontal != nullptr ? horizontal->count() : 0;
  r["vertical_splitter_widgets"] = vertical != nullptr ? vertical->count() : 0;
  if (horizontal != nullptr) {
    // These are requested sizes. The splitter distributes its real width in proportion and
    // respects minimum sizes, so the values are read back after an event pass and recorded as the
    // actual sizes.
    horizontal->setSizes({240, 640, 300});
    process_events();
    const QList<int> sizes = horizontal->sizes();
    r["horizontal_splitter_sizes"] = sizes.size();
    r["horizontal_splitter_actual_sizes"] = sizes_json(sizes, 3);
  }
  if (vertical != nullptr) {
    vertical->setSizes({560, 160});
    process_events();
    const QList<int> sizes = vertical->sizes();
    r["vertical_splitter_sizes"] = sizes.size();
    r["vertical_splitter_actual_sizes"] = sizes_json(sizes, 2);
  }

  // 7. Initial lists.
  const QListWidget* prep = w.preparation_list();
  // A missing list counts as 0 here, and the steps go on; the structure test in run_probe is what
  // turns a missing widget into a failure.
  r["prep_items"] = list_count(prep);
  r["preparation_first_id_initial"] =
      prep != nullptr && prep->count() > 0 ? prep->item(0)->data(qor::qtui::kPrepRoleId).toString().toStdString() : std::string();
  r["preparation_title_initial"] = w.preparation_title_for_probe();
  // The window shows queue jobs in its output list; it has no queue table.
  r["queue_columns"] = 0;
  r["queue_rows_initial"] = w.queue_row_count_for_probe();
  // Holds the same count as prep_items, under a key that pairs with prep_items_after_handoff, so
  // the report shows the change caused by step 9 side by side.
  r["prep_items_before_handoff"] = list_count(prep);

  // 8. Selection gestures.
  r["preparation_ctrl_add_selected_count"] = w.preparation_ctrl_add_selected_count_for_probe();
  r["preparation_drag_unselected_source_keeps_selection"] =
      w.preparation_drag_unselected_source_keeps_selection_for_probe();

  // 9. Hand-off to the queue.
  r["handoff_moved"] = w.hand_off_selection_to_queue();
  r["prep_items_after_handoff"] = list_count(w.preparation_list());
  r["queue_rows_after_handoff"] = w.queue_row_count_for_probe();

  // 10. Snapshot refresh.
  w.apply_snapshot(make_probe_replacement_snapshot());
  // Expected to read one file and no nests, with file:replacement selected. That shows the new
  // snapshot replaced the sample rows and did not add to them.
  r["preparation_title_after_snapshot"] = w.preparation_title_for_probe();
  r["preparation_selected_after_snapshot"] = first_or_empty(w.selected_preparation_ids());

  // 11. Zoomed in before an output is selected.
  w.preview_zoom_in_for_probe();
  // Expected to be false, because zooming in leaves fit mode. This prepares step 13: without it,
  // fit being on after an output is selected would prove nothing.
  r["preview_fit_before_ready_output_selection"] = w.preview_fit_for_probe();

  // 12. Nested children: selected, but no RIP target.
  w.apply_snapshot(nested_children_snapshot());
  process_events();
  const std::vector<std::string> targets = w.selected_rip_source_ids();
  // The raw count and the target count are kept apart on purpose: two children are selected, and
  // none of them may be offered to the RIP. The first target id is then the empty string.
  r["preparation_nested_child_raw_selected_count"] = w.selected_preparation_ids().size();
  r["preparation_nested_child_rip_target_count"] = targets.size();
  r["preparation_nested_child_rip_target_id"] = first_or_empty(targets);
  r["preparation_nested_child_send_button_text"] = w.primary_action_text_for_probe();
  r["preparation_nested_child_send_button_enabled"] = w.primary_action_enabled_for_probe();

  // 13. A ready output for the printer.
  w.apply_snapshot(printer_output_snapshot());
  process_events();
  // Expected to be true although step 11 left fit mode, so selecting an output has to bring the
  // preview back to fit.
  r["ready_output_preview_fit_after_selection"] = w.preview_fit_for_probe();
  r["ready_output_preparation_selected_count"] = w.selected_preparation_ids().size();
  r["ready_output_sendable_selected_count"] = w.sendable_rip_output_ids_for_probe().size();
  r["ready_output_context_save_selected_count"] = w.rip_output_view()->selected_ready_ids().size();
  r["ready_output_send_button_text"] = w.primary_action_text_for_probe();

  // 14. The same output saved to a folder.
  w.apply_snapshot(folder_output_snapshot());
  process_events();
  // The one selected output must now be counted as saveable and no longer as sendable to the
  // printer: 1 here and 0 on the next line, where step 13 had 1 sendable. The button text changes
  // from Send to Printer to Save to Folder accordingly.
  r["ready_output_save_selected_count"] = w.rip_output_view()->selected_saveable_ids().size();
  r["ready_output_file_mode_sendable_selected_count"] = w.sendable_rip_output_ids_for_probe().size();
  r["ready_output_save_button_text"] = w.primary_action_text_for_probe();

  // 15 and 16. A nest group, collapsed and expanded.
  w.apply_snapshot(group_snapshot(false));
  process_events();
  r["ready_output_group_collapsed_row_count"] = w.queue_row_count_for_probe();
  r["ready_output_group_collapsed_send_button_text"] = w.primary_action_text_for_probe();
  w.apply_snapshot(group_snapshot(true));
  process_events();
  r["ready_output_group_expanded_row_count"] = w.queue_row_count_for_probe();
  r["ready_output_group_expanded_send_button_text"] = w.primary_action_text_for_probe();
  // Counts jobs, not rows. The expanded group shows four selected rows, but the group row itself
  // is no job, so three are expected here and in the button text Send 3 to Printer.
  r["ready_output_group_expanded_send_job_count"] = w.rip_output_view()->selected_count(true);
  r["ready_output_group_expanded_visible_selected_count"] = w.queue_selected_count_for_probe();

  // 17. Several outputs.
  w.apply_snapshot(multiple_outputs_snapshot());
  process_events();
  // Two of the three outputs are selected, and the id list, the job count and the button text must
  // agree on 2.
  r["ready_output_multi_selected_count"] = w.sendable_rip_output_ids_for_probe().size();
  r["ready_output_multi_send_job_count"] = w.rip_output_view()->selected_count(true);
  r["ready_output_multi_send_button_text"] = w.primary_action_text_for_probe();

  // 18. Jobs and outputs in one list by order key.
  w.apply_snapshot(make_probe_live_order_snapshot());
  process_events();
  r["ready_output_live_order_ids"] = ids_json(w.queue_row_ids_for_probe());

  // 19. Zoom and fit.
  r["preview_zoom_initial"] = w.preview_zoom_for_probe();
  r["preview_fit_initial"] = w.preview_fit_for_probe();
  w.preview_zoom_in_for_probe();
  r["preview_zoom_after_in"] = w.preview_zoom_for_probe();
  r["preview_fit_after_in"] = w.preview_fit_for_probe();
  // Returns to fit after the zoom above, so the report shows the mode going off and on again
  // within one step.
  w.preview_zoom_fit_for_probe();
  r["preview_fit_after_fit"] = w.preview_fit_for_probe();
  r["preview_fit_vertical_padding"] = w.preview_fit_vertical_margin_for_probe();

  // 20. A wheel step over the details line.
  r["preview_wheel_over_details_zooms"] = w.preview_wheel_over_details_zooms_for_probe();

  // 21. Drop filter and card gestures.
  r["central_drop_filter_installed"] = w.central_drop_filter_installed_for_probe();
  r["preparation_selection_rect_visible"] = w.preparation_selection_rect_visible_for_probe();
  r["preparation_card_gesture_restores_selection_rect"] = w.preparation_card_gesture_restores_selection_rect_for_probe();
  r["preparation_context_menu_cancels_view_gesture"] = w.preparation_context_menu_cancels_view_gesture_for_probe();

  // 22. Texts, cursors and hit tests.
  r["preview_details_text"] = w.preview_details_text_for_probe();
  r["status_bar_visible"] = w.status_bar_visible_for_probe();
  // The splitter handles are expected to give cursor 0, while the resize zones read below must
  // give 6 and 5. Handle and zone are checked separately so that a cursor set on the wrong one
  // shows up.
  r["horizontal_splitter_cursor"] = w.horizontal_splitter_cursor_for_probe();
  r["vertical_splitter_cursor"] = w.vertical_splitter_cursor_for_probe();
  r["horizontal_resize_zone_cursor"] = w.resize_zone_cursor_for_probe(w.content_splitter());
  r["vertical_resize_zone_cursor"] = w.resize_zone_cursor_for_probe(w.main_splitter());
  r["preview_panel_cursor"] = w.preview_panel_cursor_for_probe();
  r["preview_details_cursor"] = w.preview_details_cursor_for_probe();
  r["preview_canvas_cursor"] = w.preview_canvas_cursor_for_probe();
  // The two center-widget entries and the handle list are for a reader of the report; the verdict
  // does not look at them.
  r["preview_canvas_center_widget"] = from_qt(w.preview_canvas_center_widget_for_probe());
  r["preview_panel_center_widget"] = from_qt(w.preview_panel_center_widget_for_probe());
  r["preview_splitter_handles"] = from_qt(w.preview_splitter_handles_for_probe());
  process_events();

  // 23. Overlay buttons: the current ones, all six effects, and back.
  const auto record_overlay = [&w, &r](const std::string& suffix) {
    r["preview_overlay_visible_count_" + suffix] = w.preview_overlay_visible_count_for_probe();
    r["preview_overlay_button_rects_" + suffix] = from_qt(w.preview_overlay_button_rects_for_probe());
    r["preview_overlay_single_row_" + suffix] = w.preview_overlay_single_row_for_probe();
    r["preview_stack_min_width_" + suffix] = w.preview_stack_min_width_for_probe();
    r["preview_overlay_shell_width_" + suffix] = w.preview_overlay_shell_width_for_probe();
  };
  // Measured with the live-order snapshot of step 18 still applied. The many state must show more
  // visible buttons than this one, while both must keep the buttons in a single row.
  record_overlay("initial");
  w.apply_snapshot(make_probe_many_buttons_snapshot());
  process_events();
  record_overlay("many");
  w.apply_snapshot(make_probe_replacement_snapshot());
  process_events();
  // Must equal the initial minimum width. Together with the check that the initial width already
  // covers the shell width of the many state, this proves that room is reserved for all buttons
  // and the preview does not jump when some appear or vanish.
  r["preview_stack_min_width_after_hidden"] = w.preview_stack_min_width_for_probe();
  r["preview_overlay_shell_width_after_hidden"] = w.preview_overlay_shell_width_for_probe();

  // 24. Handles and the log panel.
  r["horizontal_splitter_handle_width"] = w.horizontal_splitter_handle_width_for_probe();
  // Has to be read before the log is collapsed: the expected handle width is 1 now and 0, with the
  // handle disabled, after the next call.
  r["expanded_log_handle_width"] = w.log_handle_width_for_probe();
  w.apply_splitter_layout(false);
  r["collapsed_log_handle_width"] = w.log_handle_width_for_probe();
  r["collapsed_log_handle_enabled"] = w.log_handle_enabled_for_probe();
  // Expands the log again, so the closing steps on this window do not start from the collapsed
  // layout.
  w.apply_splitter_layout(true);

  // 25. Lists after the snapshot refresh.
  r["prep_items_after_snapshot"] = list_count(w.preparation_list());
  r["queue_rows_after_snapshot"] = w.queue_row_count_for_probe();
  r["snapshot_log_text"] = w.log_view() != nullptr ? w.log_view()->toPlainText().toStdString() : std::string();
}

// What the callback windows' recorders keep; it outlives the windows.
struct ContextMenuRecord {
  int calls = 0;
  std::string clicked;
  int selected = 0;
};

// The callbacks write into these members through references, so an instance must stay alive for as
// long as a window holding such a callback. Id and path lists keep the latest call, while the
// counters and the command list add up over all calls.
struct Recorders {
  int send_calls = 0;
  std::vector<std::string> send_ids;
  std::vector<std::string> commands;
  int drop_calls = 0;
  std::vector<std::string> drop_paths;
  ContextMenuRecord context;
  ContextMenuRecord multi;
};

// The returned callback keeps a reference to the record, so the caller must keep the record alive.
// Calls are counted; the clicked id and the selection size are overwritten by each new call. The
// remaining arguments are ignored.
qtui::MainWindowCallbacks context_menu_recorder(ContextMenuRecord& record) {
  qtui::MainWindowCallbacks callbacks;
  callbacks.context_menu = [&record](std::string clicked, std::vector<std::string> selected, int, int,
                                     std::uintptr_t) {
    ++record.calls;
    record.clicked = std::move(clicked);
    record.selected = static_cast<int>(selected.size());
  };
  return callbacks;
}

using Windows = std::vector<std::unique_ptr<QtMainWindowPreview>>;

// Each window lives on the heap and the vector owns it through a pointer. The returned reference
// therefore stays valid when later calls make the vector grow, which the sample window depends on
// during all following steps.
QtMainWindowPreview& add_window(Windows& windows, const MainWindowSnapshot& snapshot,
                                qtui::MainWindowCallbacks callbacks) {
  windows.push_back(std::make_unique<QtMainWindowPreview>(snapshot, std::move(callbacks)));
  return *windows.back();
}

// Steps 26 to 33: one window per seam.
void run_callback_window_steps(Windows& windows, Recorders& rec, json& r) {
  const MainWindowSnapshot replacement = make_probe_replacement_snapshot();

  // 26. Send to RIP through the RIP-selection callback.
  {
    qtui::MainWindowCallbacks callbacks;
    callbacks.rip_selection = [&rec](std::vector<std::string> ids, std::uintptr_t) {
      ++rec.send_calls;
      rec.send_ids = std::move(ids);
    };
    QtMainWindowPreview& w = add_window(windows, replacement, std::move(callbacks));
    // The replacement snapshot has one selected file, so the call is expected to return 1. The
    // counter is read right after it without an event pass, so the callback must have run by the
    // time the call returns.
    r["callback_send_return"] = w.send_selection_to_rip();
    r["callback_send_count"] = rec.send_calls;
    r["callback_first_id"] = first_or_empty(rec.send_ids);
  }

  // 27. Shift range on a second sample window.
  {
    // The first sample window has been given other snapshots by now, so the range gesture needs a
    // fresh window with the sample rows. At least three selected rows are expected.
    QtMainWindowPreview& w = add_window(windows, make_sample_runtime(), qtui::MainWindowCallbacks{});
    r["preparation_shift_range_selected_count"] = w.preparation_shift_range_selected_count_for_probe();
  }

  // 28. The settings-menu layout and every menu command.
  {
    qtui::MainWindowCallbacks callbacks;
    callbacks.execute_command = [&rec](qtui::MainWindowCommand command, std::uintptr_t) {
      rec.commands.emplace_back(qtui::main_window_command_name(command));
    };
    QtMainWindowPreview& w = add_window(windows, replacement, std::move(callbacks));
    const json layout = settings_menu_long_string_layout_json(w);
    r["settings_menu_long_string_layout"] = layout;
    // A layout without an ok member is recorded as false. The layout and this flag are for the
    // reader; the verdict does not use them.
    r["settings_menu_long_string_ok"] = layout.value("ok", false);
    unsigned triggered = 0;
    for (const qtui::MainWindowCommand command : probe_menu_commands()) {
      // Counts the commands for which the window reported a trigger, while the callback separately
      // logs the commands that arrived. Both counts must equal the number of probe commands, so an
      // action that fires without reaching the callback is noticed.
      if (w.trigger_menu_command_for_probe(command)) ++triggered;
    }
    r["menu_callback_expected"] = static_cast<unsigned>(probe_menu_commands().size());
    r["menu_callback_count"] = static_cast<unsigned>(rec.commands.size());
    r["menu_actions_triggered"] = triggered;
    r["menu_callback_first"] = first_or_empty(rec.commands);
    r["menu_callback_last"] = rec.commands.empty() ? std::string() : rec.commands.back();
  }

  // 29. A dropped path reaches the import callback.
  {
    qtui::MainWindowCallbacks callbacks;
    callbacks.import_paths = [&rec](std::vector<std::string> paths, std::uintptr_t) {
      // Counting calls as well as keeping the paths lets the verdict demand exactly one import per
      // drop, so a doubled callback fails too.
      ++rec.drop_calls;
      rec.drop_paths = std::move(paths);
      return qtui::CommandResult{};
    };
    QtMainWindowPreview& w = add_window(windows, replacement, std::move(callbacks));
    r["drop_callback_invoked"] = w.drop_paths_for_probe({"C:/probe/file.png"});
    r["drop_callback_count"] = rec.drop_calls;
    r["drop_callback_first_path"] = first_or_empty(rec.drop_paths);
  }

  // 30. The context-menu callback over one card.
  {
    QtMainWindowPreview& w = add_window(windows, replacement, context_menu_recorder(rec.context));
    r["context_menu_callback_invoked"] = w.context_menu_callback_for_probe();
    r["context_menu_callback_count"] = rec.context.calls;
    r["context_menu_clicked_id"] = rec.context.clicked;
    r["context_menu_selected_count"] = rec.context.selected;
  }

  // 31. The context menu over a selection of two cards.
  {
    QtMainWindowPreview& w = add_window(windows, make_probe_multi_file_snapshot(), context_menu_recorder(rec.multi));
    bool invoked = false;
    QListWidget* list = w.preparation_list();
    // With fewer than two rows the step is skipped; invoked then stays false and the verdict
    // fails, without reaching for a missing item.
    if (list != nullptr && list->count() > 1) {
      w.clear_preparation_selection();
      std::vector<QListWidgetItem*> items;
      for (int i = 0; i < list->count() && items.size() < 2; ++i) {
        // Rows with an empty id are passed over, and the loop stops as soon as two usable rows
        // have been found.
        if (!list->item(i)->data(qor::qtui::kPrepRoleId).toString().isEmpty()) items.push_back(list->item(i));
      }
      if (items.size() == 2) {
        items[0]->setSelected(true);
        items[1]->setSelected(true);
        // NoUpdate moves the current item without touching the selection. Another selection
        // command could drop one of the two items selected just above.
        list->setCurrentItem(items[0], QItemSelectionModel::NoUpdate);
        // Opens the menu over the second selected card while the first one is current. The
        // callback must still report two ids, so a click on a selected card may not shrink the
        // selection to that card.
        w.show_preparation_context_menu(list->visualItemRect(items[1]).center());
        // Says that the menu was requested, not that the callback ran; the call count recorded
        // below shows the latter.
        invoked = true;
      }
    }
    r["context_menu_multi_callback_invoked"] = invoked;
    r["context_menu_multi_callback_count"] = rec.multi.calls;
    r["context_menu_multi_clicked_id"] = rec.multi.clicked;
    r["context_menu_multi_selected_count"] = rec.multi.selected;
  }

  // 32. A window driven by a runtime service: commands, explicit updates and refresh cost.
  {
    // The window and this step share the same service object, which lets the step change the
    // snapshot and read the counters while the window is using it.
    const std::shared_ptr<ProbeRuntimeService> service = make_probe_runtime_service(replacement);
    qtui::MainWindowCallbacks callbacks;
    callbacks.runtime = service;
    QtMainWindowPreview& w = add_window(windows, replacement, std::move(callbacks));
    r["runtime_service_command_triggered"] = w.trigger_menu_command_for_probe(qtui::MainWindowCommand::about);
    // Read before the send below, because the send also goes through the service as a command. At
    // this point exactly one command, about, is expected.
    r["runtime_service_command_count"] = service->command_count();
    r["runtime_service_command_last"] = service->last_command_name();

    r["runtime_service_send_return"] = w.send_selection_to_rip();
    r["runtime_service_send_command"] = service->last_command_name();
    r["runtime_service_send_id_count"] = service->last_argument_count();
    r["runtime_service_send_first_id"] = service->last_first_argument();

    const std::string line = "Explicit runtime log update";
    // Baseline for the difference taken after the log update. A single log line must reach the
    // window with 0 snapshot queries, which means without a full refresh.
    int queries = service->snapshot_query_count();
    r["explicit_log_update_delivered"] = qtui::append_main_window_log_line(line);
    r["explicit_log_update_seen"] =
        w.log_view() != nullptr && w.log_view()->toPlainText().contains(QString::fromStdString(line));
    r["explicit_log_update_snapshot_queries"] = service->snapshot_query_count() - queries;

    service->replace_snapshot(make_probe_two_file_snapshot("file:explicit-update", "Explicit update"));
    // The baseline is taken again after the replacement, so that only the refresh is measured. It
    // must cost exactly one query and bring the title for two files.
    queries = service->snapshot_query_count();
    r["explicit_snapshot_update_delivered"] = qtui::refresh_main_window_now();
    r["explicit_snapshot_update_snapshot_queries"] = service->snapshot_query_count() - queries;
    r["explicit_snapshot_update_title"] = w.preparation_title_for_probe();

    const bool first = w.trigger_refresh_timer_for_probe();
    // The second trigger runs only if the first one succeeded. Two successes give the metrics read
    // below the refresh count of at least 2 that the verdict asks for.
    const bool second = first && w.trigger_refresh_timer_for_probe();
    r["polling_cost_probe_triggered"] = first && second;
    r["polling_cost_probe"] = from_qt(w.refresh_metrics_json_for_probe());
  }

  // 33. The same with fallback polling off.
  {
    const std::shared_ptr<ProbeRuntimeService> service = make_probe_runtime_service(replacement);
    qtui::MainWindowCallbacks callbacks;
    callbacks.runtime = service;
    // With polling off, the service already holds a newer snapshot that the timer may not fetch;
    // the window must get it through the explicit refresh instead.
    callbacks.auto_refresh = false;
    QtMainWindowPreview& w = add_window(windows, replacement, std::move(callbacks));
    service->replace_snapshot(make_probe_two_file_snapshot("file:polling-disabled-update", "Polling disabled update"));
    // Expected to return false. It comes before the baseline query count, so whatever this attempt
    // does is not charged to the explicit refresh.
    r["polling_disabled_explicit_update_polling_trigger"] = w.trigger_refresh_timer_for_probe();
    const int queries = service->snapshot_query_count();
    r["polling_disabled_explicit_update_delivered"] = qtui::refresh_main_window_now();
    r["polling_disabled_explicit_update_snapshot_queries"] = service->snapshot_query_count() - queries;
    r["polling_disabled_explicit_update_title"] = w.preparation_title_for_probe();
    // Read after the explicit refresh on purpose: the timer attempts and the refresh count must
    // both still be 0, so an explicit update may not be booked as a polling refresh.
    r["polling_disabled_metrics"] = from_qt(w.refresh_metrics_json_for_probe());
  }
}

// Steps 34 to 36, back on the sample window.
void run_closing_steps(QtMainWindowPreview& w, json& r) {
  // 34. A probe row in the queue table.
  const int row = w.append_queue_row(QStringLiteral("Probe job"), QStringLiteral("Running"), 12);
  w.set_queue_row_progress_for_probe(row, 100);
  w.set_queue_row_text_for_probe(row, "Done");
  r["queue_rows_after_probe"] = w.queue_row_count_for_probe();
  r["queue_probe_row"] = row;

  // 35. Window flags.
  const QListWidget* prep = w.preparation_list();
  r["log_read_only"] = w.log_view() != nullptr && w.log_view()->isReadOnly();
  r["accepts_drops"] = w.acceptDrops();
  // A missing list is written as -1, a value that no Qt context menu policy has.
  r["prep_context_menu_policy"] = prep != nullptr ? static_cast<int>(prep->contextMenuPolicy()) : -1;
  // Only a direct child of the window counts, under any object name, so a menu bar placed inside
  // some nested widget is not mistaken for the window's own.
  const auto* bar = w.findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
  r["native_menu_bar"] = bar != nullptr && bar->isNativeMenuBar();

  // 36. The filename-copies entry is offered.
  bool filename_copies = false;
  if (bar != nullptr) {
    for (const QAction* top : bar->actions()) {
      // A top-level action without a menu has no entries to search, and calling actions() through
      // its null menu pointer would crash.
      if (top->menu() == nullptr) continue;
      for (const QAction* action : top->menu()->actions()) {
        // Ampersands mark keyboard mnemonics and can stand anywhere in the text: Filename &Copies
        // matches only once the mark is removed. The search covers the direct entries of each
        // top-level menu, whatever that menu is called.
        if (QString(action->text()).remove(u'&').contains(QLatin1String("Filename Copies"))) filename_copies = true;
      }
    }
  }
  r["settings_menu_has_filename_copies"] = filename_copies;
}

// Pass conditions over recorded values; a member missing from the report fails.
using Check = std::function<bool(const json&)>;

// The value must be a real JSON boolean; a number 1 or the text true fails. contains comes first
// because operator[] on a const object may not be used with a missing key. The key is kept as a
// bare pointer, so it must outlive the check, as a string literal does.
Check is_true(const char* key) {
  return [key](const json& r) { return r.contains(key) && r[key].is_boolean() && r[key].get<bool>(); };
}
Check is_false(const char* key) {
  return [key](const json& r) { return r.contains(key) && r[key].is_boolean() && !r[key].get<bool>(); };
}
Check equals_number(const char* key, std::int64_t value) {
  return [key, value](const json& r) { return r.contains(key) && r[key].is_number() && r[key].get<std::int64_t>() == value; };
}
// The bound is inclusive: with a minimum of 2, a recorded 2 passes and 1 fails.
Check at_least(const char* key, std::int64_t value) {
  return [key, value](const json& r) { return r.contains(key) && r[key].is_number() && r[key].get<std::int64_t>() >= value; };
}
Check equals_text(const char* key, const char* value) {
  return [key, value](const json& r) { return r.contains(key) && r[key].is_string() && r[key].get<std::string>() == value; };
}
// Compares two recorded members with each other and not with a constant. Both are read as double,
// so signed, unsigned and floating values can be mixed.
Check same_number(const char* key, const char* other) {
  return [key, other](const json& r) {
    return r.contains(key) && r.contains(other) && r[key].is_number() && r[other].is_number() &&
           r[key].get<double>() == r[other].get<double>();
  };
}
// Strictly less: two equal values fail, so a zoom that did not change does not pass as a zoom in.
Check less_than(const char* key, const char* other) {
  return [key, other](const json& r) {
    return r.contains(key) && r.contains(other) && r[key].is_number() && r[other].is_number() &&
           r[key].get<double>() < r[other].get<double>();
  };
}
// Reads a member of a nested object and returns the fallback if the object or the member is
// missing or the value has the wrong type. Callers that need a missing value to fail must choose a
// fallback that breaks their condition.
template <typename T>
T member_or(const json& r, const char* object, const char* key, T fallback) {
  if (!r.contains(object) || !r[object].is_object()) return fallback;
  const json& o = r[object];
  if (!o.contains(key)) return fallback;
  try {
    return o[key].get<T>();
  } catch (...) {
    return fallback;
  }
}

// Built once on first use and shared by later calls. Keys must match the names written by the
// steps letter for letter, since an unknown key counts as a failure. To make a newly recorded
// value count, add a condition here; without one it only appears in the report.
const std::vector<Check>& pass_conditions() {
  static const std::vector<Check> checks = {
      // Resources.
      is_true("resource_zv_logo_small_exists"), is_true("embedded_zv_logo_loaded"), is_true("resource_zv_icon_loaded"),
      // Lists.
      equals_text("preparation_first_id_initial", "nests"), at_least("preparation_ctrl_add_selected_count", 2),
      is_true("preparation_drag_unselected_source_keeps_selection"),
      equals_text("preparation_title_after_snapshot", "FILES (1)  |  NESTS (0)"),
      equals_text("preparation_selected_after_snapshot", "file:replacement"),
      is_false("preview_fit_before_ready_output_selection"),
      equals_number("preparation_nested_child_raw_selected_count", 2), equals_number("preparation_nested_child_rip_target_count", 0),
      equals_text("preparation_nested_child_rip_target_id", ""),
      equals_text("preparation_nested_child_send_button_text", "Send to RIP"),
      is_false("preparation_nested_child_send_button_enabled"),
      is_true("ready_output_preview_fit_after_selection"), equals_number("ready_output_preparation_selected_count", 0),
      equals_number("ready_output_sendable_selected_count", 1), equals_number("ready_output_context_save_selected_count", 1),
      equals_text("ready_output_send_button_text", "Send to Printer"), equals_number("ready_output_save_selected_count", 1),
      equals_number("ready_output_file_mode_sendable_selected_count", 0),
      equals_text("ready_output_save_button_text", "Save to Folder"), equals_number("ready_output_group_collapsed_row_count", 1),
      equals_number("ready_output_group_expanded_row_count", 4),
      equals_text("ready_output_group_expanded_send_button_text", "Send 3 to Printer"),
      equals_number("ready_output_group_expanded_send_job_count", 3),
      equals_number("ready_output_group_expanded_visible_selected_count", 4), equals_number("ready_output_multi_selected_count", 2),
      equals_number("ready_output_multi_send_job_count", 2), equals_text("ready_output_multi_send_button_text", "Send 2 to Printer"),
      [](const json& r) {
        // Compares the whole array, so order and length count as well as the ids. A missing member
        // becomes null, which is not equal to the array.
        return r.value("ready_output_live_order_ids", json()) == json({"ripout:early", "queue:middle", "ripout:late"});
      },
      is_true("preparation_selection_rect_visible"), is_true("preparation_card_gesture_restores_selection_rect"),
      is_true("preparation_context_menu_cancels_view_gesture"), at_least("preparation_shift_range_selected_count", 3),
      // Preview and layout.
      less_than("preview_zoom_initial", "preview_zoom_after_in"), is_false("preview_fit_after_in"),
      is_true("preview_fit_after_fit"), at_least("preview_fit_vertical_padding", 1),
      is_true("preview_wheel_over_details_zooms"), is_true("central_drop_filter_installed"),
      [](const json& r) { return r.contains("preview_details_text") && r["preview_details_text"].is_string() &&
                                 !r["preview_details_text"].get<std::string>().empty(); },
      is_true("status_bar_visible"), equals_number("horizontal_splitter_cursor", 0), equals_number("vertical_splitter_cursor", 0),
      equals_number("horizontal_resize_zone_cursor", 6), equals_number("vertical_resize_zone_cursor", 5),
      equals_number("preview_panel_cursor", 0), equals_number("preview_details_cursor", 0), equals_number("preview_canvas_cursor", 17),
      less_than("preview_overlay_visible_count_initial", "preview_overlay_visible_count_many"),
      is_true("preview_overlay_single_row_initial"), is_true("preview_overlay_single_row_many"),
      [](const json& r) {
        // The minimum width measured with few buttons must already hold the shell that shows the
        // many buttons. Equal widths are enough.
        return r.contains("preview_stack_min_width_initial") && r.contains("preview_overlay_shell_width_many") &&
               r["preview_stack_min_width_initial"].is_number() && r["preview_overlay_shell_width_many"].is_number() &&
               r["preview_stack_min_width_initial"].get<double>() >= r["preview_overlay_shell_width_many"].get<double>();
      },
      same_number("preview_stack_min_width_initial", "preview_stack_min_width_after_hidden"),
      equals_number("horizontal_splitter_handle_width", 1), equals_number("expanded_log_handle_width", 1),
      equals_number("collapsed_log_handle_width", 0), is_false("collapsed_log_handle_enabled"),
      // Callback seams.
      equals_number("callback_send_count", 1), equals_number("callback_send_return", 1),
      same_number("menu_callback_count", "menu_callback_expected"),
      same_number("menu_actions_triggered", "menu_callback_expected"), is_true("drop_callback_invoked"),
      equals_number("drop_callback_count", 1), is_true("context_menu_callback_invoked"),
      equals_number("context_menu_callback_count", 1), at_least("context_menu_selected_count", 1),
      is_true("context_menu_multi_callback_invoked"), equals_number("context_menu_multi_callback_count", 1),
      equals_number("context_menu_multi_selected_count", 2),
      // Runtime service, explicit updates, refresh cost.
      is_true("runtime_service_command_triggered"), equals_number("runtime_service_command_count", 1),
      equals_text("runtime_service_command_last", "about"), equals_number("runtime_service_send_return", 1),
      equals_text("runtime_service_send_command", "send_to_rip"), equals_number("runtime_service_send_id_count", 1),
      equals_text("runtime_service_send_first_id", "file:replacement"), is_true("explicit_log_update_delivered"),
      is_true("explicit_log_update_seen"), equals_number("explicit_log_update_snapshot_queries", 0),
      is_true("explicit_snapshot_update_delivered"), equals_number("explicit_snapshot_update_snapshot_queries", 1),
      equals_text("explicit_snapshot_update_title", kTwoFilesTitle), is_true("polling_cost_probe_triggered"),
      [](const json& r) {
        // A missing metrics object gives an interval of 0, which is not 750, so the condition
        // fails. The slowest refresh must stay strictly below the limit.
        return member_or<std::int64_t>(r, "polling_cost_probe", "interval_ms", 0) == 750 &&
               member_or<std::int64_t>(r, "polling_cost_probe", "refresh_count", 0) >= 2 &&
               member_or<double>(r, "polling_cost_probe", "max_refresh_ms", 0.0) < main_window_refresh_limit_ms();
      },
      is_false("polling_disabled_explicit_update_polling_trigger"),
      is_true("polling_disabled_explicit_update_delivered"),
      equals_number("polling_disabled_explicit_update_snapshot_queries", 1),
      equals_text("polling_disabled_explicit_update_title", kTwoFilesTitle),
      [](const json& r) {
        // The fallbacks are the failing values: true for the enabled flag and -1 for the counts.
        // Missing metrics can therefore not pass for switched-off polling.
        return !member_or<bool>(r, "polling_disabled_metrics", "fallback_enabled", true) &&
               member_or<std::int64_t>(r, "polling_disabled_metrics", "timer_attempt_count", -1) == 0 &&
               member_or<std::int64_t>(r, "polling_disabled_metrics", "refresh_count", -1) == 0;
      },
      // Menus.
      is_true("settings_menu_has_filename_copies"),
  };
  return checks;
}

std::string run_probe(const MainWindowPreviewProbeHooks& hooks) {
  json report = {{"ok", false}};
  // Widgets cannot be created without a QApplication, so the probe stops before building a window.
  // This report holds only ok and the details, with no time stamp.
  if (qtui::qt_application() == nullptr) {
    report["details"] = "QApplication is unavailable";
    return preview_report_text(report);
  }
  // Declared before the windows and therefore destroyed after them, because callbacks stored in
  // the windows refer to these members.
  Recorders recorders;
  Windows windows;
  try {
    // The first entry in the vector. The reference stays usable for the closing steps although
    // more windows are added in between.
    QtMainWindowPreview& sample = add_window(windows, make_sample_runtime(), qtui::MainWindowCallbacks{});

    record_resource(report, "zv_small", QStringLiteral(":/zelvo/ZV-small.png"));
    record_resource(report, "zv_logo_small", QStringLiteral(":/zelvo/ZV-logo-small.png"));
    // This image comes from data compiled into the code, so it tests the XPM loading independently
    // of the resource files checked above.
    report["embedded_zv_logo_loaded"] = !QPixmap(qtui::detail::kAppIconXpm).isNull();
    const QIcon icon = sample.windowIcon();
    // An icon can be non-null and still have no image to show, so at least one available size is
    // required too.
    report["resource_zv_icon_loaded"] = !icon.isNull() && !icon.availableSizes(QIcon::Normal, QIcon::Off).isEmpty();

    // All five widgets must exist. The steps tolerate some missing widgets and carry on, but the
    // verdict is false in that case whatever else was recorded.
    const bool structure = sample.content_splitter() != nullptr && sample.main_splitter() != nullptr &&
                           sample.preparation_list() != nullptr && sample.rip_output_list() != nullptr &&
                           sample.log_view() != nullptr;
    // A provisional value: it is replaced by the verdict at the end or by false in the handler
    // below.
    report["ok"] = structure;

    // The window is shown and its events are delivered before anything is measured, since splitter
    // sizes and visibility mean little before the first layout.
    sample.show();
    process_events();
    run_sample_window_steps(sample, report);
    run_callback_window_steps(windows, recorders, report);
    run_closing_steps(sample, report);
    // Runs after the last step and before the verdict, while all windows are still open. An
    // exception from the hook ends in the handler below and makes the probe fail.
    if (hooks.sample_window_at_end) hooks.sample_window_at_end(sample);

    const bool ok = main_window_preview_verdict(report, structure);
    report["ok"] = ok;
    report["generated_at_utc"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    report["details"] = ok ? kValidDetails : kInvalidDetails;
  } catch (...) {
    // Members recorded before the exception stay in the report, so the last key present hints at
    // how far the steps got; ok, the time and the details are overwritten.
    report["ok"] = false;
    report["generated_at_utc"] = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    report["details"] = kInvalidDetails;
  }
  // The text is complete before any window closes. The windows are then removed from the back, so
  // the newest goes first and the sample window last.
  std::string text = preview_report_text(report);
  while (!windows.empty()) windows.pop_back();
  return text;
}

}  // namespace

// The base for most other probe snapshots: one selected file, one running job, one sheet of 23 by
// 12 inches with a 4 by 3 item on it, and a log text. Conditions compare against file:replacement
// and the resulting title, so changing the id or the number of files here means changing those
// too.
MainWindowSnapshot make_probe_replacement_snapshot() {
  MainWindowSnapshot snapshot;
  snapshot.preparation_rows.push_back(file_row("file:replacement", "Replacement file", "Snapshot refresh"));
  snapshot.selected_preparation_ids = {"file:replacement"};
  QueueRow queue;
  queue.id = "queue:replacement";
  queue.title = "Replacement job";
  queue.status = "Running";
  queue.progress_percent = 44;
  snapshot.queue_rows.push_back(queue);
  qtui::PreviewSheet sheet;
  sheet.title = "Probe sheet";
  sheet.width_in = 23.0;
  sheet.height_in = 12.0;
  qtui::PreviewSheetItem item;
  item.title = "Probe item";
  item.x_in = 1.0;
  item.y_in = 1.0;
  item.width_in = 4.0;
  item.height_in = 3.0;
  sheet.items.push_back(item);
  snapshot.preview_sheets.push_back(sheet);
  snapshot.preview_title = "Snapshot refresh applied";
  snapshot.preview_sheets_present = true;
  snapshot.log_text = "Replacement log";
  return snapshot;
}

// Adds a second file row after the replacement file, which turns the title count from 1 to 2. The
// selection stays on file:replacement.
MainWindowSnapshot make_probe_two_file_snapshot(const std::string& id, const std::string& title) {
  MainWindowSnapshot snapshot = make_probe_replacement_snapshot();
  snapshot.preparation_rows.push_back(file_row(id, title, "Runtime notification"));
  return snapshot;
}

// Three file rows with nothing selected, because step 31 makes its own selection of two; the third
// row shows that the menu reports the selection and not the whole list.
MainWindowSnapshot make_probe_multi_file_snapshot() {
  MainWindowSnapshot snapshot;
  for (int i = 1; i <= 3; ++i) {
    snapshot.preparation_rows.push_back(
        file_row("file:multi-" + std::to_string(i), "Multi " + std::to_string(i), "Context probe"));
  }
  return snapshot;
}

MainWindowSnapshot make_probe_many_buttons_snapshot() {
  MainWindowSnapshot s = make_probe_replacement_snapshot();
  const std::string row = "file:replacement";
  // Each of the six effects needs its row id here and its flag below. The id must belong to a row
  // in this snapshot, so all six point to the one file row the replacement has.
  s.ai_upscale_row_id = s.halftone_row_id = s.knockout_row_id = s.background_row_id = s.crop_row_id =
      s.save_png_row_id = row;
  s.ai_upscale_available = s.halftone_visible = s.knockout_visible = s.background_visible = s.crop_available =
      s.save_png_available = true;
  return s;
}

MainWindowSnapshot make_probe_live_order_snapshot() {
  MainWindowSnapshot snapshot = cleared_replacement();
  QueueRow middle;
  middle.id = "queue:middle";
  middle.title = "Middle active job";
  middle.status = "Running";
  middle.detail = "50%";
  middle.job_number = 20;
  middle.progress_percent = 50;
  middle.in_progress = true;
  snapshot.queue_rows.push_back(middle);
  QueueRow late = ready_output("ripout:late", "Late ready job", "12.00 x 8.00 in", "");
  late.job_number = 30;
  QueueRow early = ready_output("ripout:early", "Early ready job", "12.00 x 8.00 in", "");
  early.job_number = 10;
  // Deliberately stored in the wrong order, late (30) before early (10), with the running job (20)
  // in the other list. The expected order early, middle, late can thus come only from sorting both
  // lists together by job number.
  snapshot.ready_output_rows = {late, early};
  return snapshot;
}

double main_window_refresh_limit_ms() {
#ifdef ZELVO_SANITIZED
  // Builds that define this macro get eight times the usual limit, 8 * 250 = 2000 ms, since
  // instrumented code runs more slowly.
  return 8 * 250.0;
#else
  return 250.0;
#endif
}

// Needs nothing but the report and the structure flag, so it can judge a report without any
// window. A value that is not an object is refused first, because the checks look members up by
// key. It stops at the first failing condition.
bool main_window_preview_verdict(const json& report, bool structure_ok) {
  if (!structure_ok || !report.is_object()) return false;
  for (const Check& check : pass_conditions()) {
    if (!check(report)) return false;
  }
  return true;
}

// Uses empty hooks; run_probe tests the hook before calling it, so nothing extra happens at the
// end.
std::string ProbeQtMainWindowPreviewJson() { return ProbeQtMainWindowPreviewJson(MainWindowPreviewProbeHooks{}); }

std::string ProbeQtMainWindowPreviewJson(const MainWindowPreviewProbeHooks& hooks) {
  try {
    return run_probe(hooks);
  } catch (...) {
    // Reached when something throws outside the inner handler, for example while the text is
    // written or the windows are closed. The recorded members are lost then, and the caller gets a
    // minimal failed report instead of an exception.
    return preview_report_text({{"ok", false}, {"details", kInvalidDetails}});
  }
}

}  // namespace qor::app_gui
