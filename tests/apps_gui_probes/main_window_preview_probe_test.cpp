// The main-window preview probe over real main windows: its report and
// verdict, a screenshot of its sample window, the verdict over reports with
// one fault each, its runtime service and its menu and layout records.
#include "apps/gui/probes/main_window_preview_probe.h"

#include "apps/gui/probes/sample_runtime.h"
#include "gui/qtui/main_window/main_window.h"
#include "support/qt/screenshot.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <QAction>
#include <QJsonArray>
#include <QJsonObject>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>

#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace qor::app_gui {
namespace {

using json = nlohmann::json;

// One run of the probe for the whole suite; the screenshot is taken at the
// end of its script, with the sample content shown again.
struct ProbeRun {
  // The probe's own JSON text, parsed. Tests that need to alter it work on a copy.
  json report;
  // Filled by the end-of-script hook, so it stays empty if the probe never calls that hook.
  test::RgbImage sample;
};

// The static local runs the probe on the first call and hands the same result to later callers,
// whichever test comes first. Should the probe's text not parse, the exception leaves the static
// unset and the next caller runs the probe again.
const ProbeRun& probe_run() {
  static const ProbeRun run = [] {
    ProbeRun result;
    MainWindowPreviewProbeHooks hooks;
    // The capture by reference holds because the probe calls the hook while it runs, and result is
    // still alive in the enclosing lambda at that time.
    hooks.sample_window_at_end = [&result](qtui::QtMainWindowPreview& window) {
      window.apply_snapshot(make_sample_runtime());
      // Pending layout and paint events are handled before the grab; otherwise the picture could
      // still show the window as the script left it.
      QCoreApplication::processEvents();
      result.sample = test::grab_widget(window, "main_window_preview_probe_sample");
    };
    result.report = json::parse(ProbeQtMainWindowPreviewJson(hooks));
    return result;
  }();
  return run;
}

// What the probe measured on the real windows, fact by fact: the test states
// each value itself instead of reading the probe's own verdict, so a failure
// names the fact. How long a refresh takes is left to the benchmarks: a
// loaded machine is slower, not wrong.
const json& measured_facts() {
  // Every entry must stay a pair that begins with a string: that is how the JSON library takes the
  // outer list for an object, and one odd entry would turn it into an array. Cursor values are Qt
  // cursor shapes: 0 arrow, 5 vertical resize, 6 horizontal resize, 17 open hand. Values that may
  // vary, such as widths and zoom steps, are compared by range in the test instead.
  static const json facts = {
      // Resources.
      {"resource_zv_logo_small_exists", true}, {"embedded_zv_logo_loaded", true}, {"resource_zv_icon_loaded", true},
      // Lists.
      {"preparation_first_id_initial", "nests"},
      {"preparation_drag_unselected_source_keeps_selection", true},
      {"preparation_title_after_snapshot", "FILES (1)  |  NESTS (0)"},
      {"preparation_selected_after_snapshot", "file:replacement"},
      {"preview_fit_before_ready_output_selection", false},
      {"preparation_nested_child_raw_selected_count", 2}, {"preparation_nested_child_rip_target_count", 0},
      {"preparation_nested_child_rip_target_id", ""},
      {"preparation_nested_child_send_button_text", "Send to RIP"},
      {"preparation_nested_child_send_button_enabled", false},
      {"ready_output_preview_fit_after_selection", true}, {"ready_output_preparation_selected_count", 0},
      {"ready_output_sendable_selected_count", 1}, {"ready_output_context_save_selected_count", 1},
      {"ready_output_send_button_text", "Send to Printer"}, {"ready_output_save_selected_count", 1},
      {"ready_output_file_mode_sendable_selected_count", 0},
      {"ready_output_save_button_text", "Save to Folder"}, {"ready_output_group_collapsed_row_count", 1},
      {"ready_output_group_expanded_row_count", 4},
      {"ready_output_group_expanded_send_button_text", "Send 3 to Printer"},
      {"ready_output_group_expanded_send_job_count", 3},
      {"ready_output_group_expanded_visible_selected_count", 4}, {"ready_output_multi_selected_count", 2},
      {"ready_output_multi_send_job_count", 2}, {"ready_output_multi_send_button_text", "Send 2 to Printer"},
      {"ready_output_live_order_ids", {"ripout:early", "queue:middle", "ripout:late"}},
      {"preparation_selection_rect_visible", true}, {"preparation_card_gesture_restores_selection_rect", true},
      {"preparation_context_menu_cancels_view_gesture", true},
      // Preview and layout.
      {"preview_fit_after_in", false}, {"preview_fit_after_fit", true},
      {"preview_wheel_over_details_zooms", true}, {"central_drop_filter_installed", true},
      {"status_bar_visible", true}, {"horizontal_splitter_cursor", 0}, {"vertical_splitter_cursor", 0},
      {"horizontal_resize_zone_cursor", 6}, {"vertical_resize_zone_cursor", 5},
      {"preview_panel_cursor", 0}, {"preview_details_cursor", 0}, {"preview_canvas_cursor", 17},
      {"preview_overlay_single_row_initial", true}, {"preview_overlay_single_row_many", true},
      {"horizontal_splitter_handle_width", 1}, {"expanded_log_handle_width", 1},
      {"collapsed_log_handle_width", 0}, {"collapsed_log_handle_enabled", false},
      // Callback seams.
      {"callback_send_count", 1}, {"callback_send_return", 1}, {"menu_callback_count", 22},
      {"menu_actions_triggered", 22}, {"drop_callback_invoked", true}, {"drop_callback_count", 1},
      {"context_menu_callback_invoked", true}, {"context_menu_callback_count", 1},
      {"context_menu_multi_callback_invoked", true}, {"context_menu_multi_callback_count", 1},
      {"context_menu_multi_selected_count", 2},
      // Runtime service, explicit updates, polling.
      {"runtime_service_command_triggered", true}, {"runtime_service_command_count", 1},
      {"runtime_service_command_last", "about"}, {"runtime_service_send_return", 1},
      {"runtime_service_send_command", "send_to_rip"}, {"runtime_service_send_id_count", 1},
      {"runtime_service_send_first_id", "file:replacement"}, {"explicit_log_update_delivered", true},
      {"explicit_log_update_seen", true}, {"explicit_log_update_snapshot_queries", 0},
      {"explicit_snapshot_update_delivered", true}, {"explicit_snapshot_update_snapshot_queries", 1},
      {"explicit_snapshot_update_title", "FILES (2)  |  NESTS (0)"}, {"polling_cost_probe_triggered", true},
      {"polling_disabled_explicit_update_polling_trigger", false},
      {"polling_disabled_explicit_update_delivered", true},
      {"polling_disabled_explicit_update_snapshot_queries", 1},
      {"polling_disabled_explicit_update_title", "FILES (2)  |  NESTS (0)"},
      // Menus.
      {"settings_menu_has_filename_copies", true},
  };
  return facts;
}

// A number the report holds under `key` (or `object`.`key`); NaN when none.
double number_at(const json& r, const char* key, const char* member = nullptr) {
  // The key is looked up before it is read, because reading an absent key of a const object is not
  // allowed.
  const json* v = r.contains(key) ? &r[key] : nullptr;
  if (v != nullptr && member != nullptr) v = v->is_object() && v->contains(member) ? &(*v)[member] : nullptr;
  // NaN makes each comparison with ==, < or >= false, so a missing or non-numeric value fails the
  // expectation instead of throwing. It would pass an inequality check, so this helper does not
  // suit EXPECT_NE.
  return v != nullptr && v->is_number() ? v->get<double>() : std::numeric_limits<double>::quiet_NaN();
}

TEST(MainWindowPreviewProbe, RealWindowsPassEveryStepOfTheScript) {
  const json& r = probe_run().report;
  for (const auto& [key, want] : measured_facts().items()) {
    // A missing key reads as null, which equals none of the wanted values, so it is reported under
    // its name and the loop goes on. The types must match as well: the text "true" is not the
    // boolean true.
    EXPECT_EQ(r.value(key, json()), want) << key;
  }
  // The counts after a ctrl or shift gesture are lower bounds: at least two cards for an added
  // one, at least three for a range.
  EXPECT_GE(number_at(r, "preparation_ctrl_add_selected_count"), 2);
  EXPECT_GE(number_at(r, "preparation_shift_range_selected_count"), 3);
  EXPECT_LT(number_at(r, "preview_zoom_initial"), number_at(r, "preview_zoom_after_in"));
  EXPECT_GE(number_at(r, "preview_fit_vertical_padding"), 1);
  EXPECT_FALSE(r.value("preview_details_text", std::string()).empty());
  EXPECT_LT(number_at(r, "preview_overlay_visible_count_initial"), number_at(r, "preview_overlay_visible_count_many"));
  // The pane's minimum width has to hold the overlay with many buttons shown, even while few are
  // visible. The next check adds that hiding buttons does not change that minimum, so the pane
  // does not jump.
  EXPECT_GE(number_at(r, "preview_stack_min_width_initial"), number_at(r, "preview_overlay_shell_width_many"));
  EXPECT_EQ(number_at(r, "preview_stack_min_width_initial"), number_at(r, "preview_stack_min_width_after_hidden"));
  EXPECT_GE(number_at(r, "context_menu_selected_count"), 1);
  EXPECT_EQ(number_at(r, "polling_cost_probe", "interval_ms"), 750);
  EXPECT_GE(number_at(r, "polling_cost_probe", "refresh_count"), 2);
  const json metrics = r.value("polling_disabled_metrics", json::object());
  // The default is null, not false, so metrics that lack the flag fail here rather than pass as
  // "polling off".
  EXPECT_EQ(metrics.value("fallback_enabled", json()), false) << metrics.dump();
  // With polling off the timer must not even try: zero attempts, not just zero refreshes.
  EXPECT_EQ(number_at(r, "polling_disabled_metrics", "timer_attempt_count"), 0) << metrics.dump();
  EXPECT_EQ(number_at(r, "polling_disabled_metrics", "refresh_count"), 0) << metrics.dump();
  EXPECT_EQ(r["preparation_title_after_snapshot"], "FILES (1)  |  NESTS (0)");
  EXPECT_EQ(r["ready_output_group_expanded_send_button_text"], "Send 3 to Printer");
  EXPECT_EQ(r["ready_output_live_order_ids"], json({"ripout:early", "queue:middle", "ripout:late"}));
  EXPECT_EQ(r["menu_callback_expected"], 22);
  EXPECT_EQ(r["menu_callback_first"], "add_files");
  EXPECT_EQ(r["menu_callback_last"], "about");
  EXPECT_EQ(r["callback_first_id"], "file:replacement");
  EXPECT_EQ(r["drop_callback_first_path"], "C:/probe/file.png");
  EXPECT_EQ(r["context_menu_multi_clicked_id"], "file:multi-2");
  EXPECT_EQ(r["settings_menu_long_string_ok"], true) << r["settings_menu_long_string_layout"].dump();
  // The window has no queue table: the probe row goes nowhere.
  EXPECT_EQ(r["queue_columns"], 0);
  EXPECT_EQ(r["queue_probe_row"], -1);
  // The selected nest went to the queue and left the list.
  EXPECT_EQ(r["handoff_moved"], 1);
  // Compared with the count before the handoff, so the check holds for any number of sample items:
  // one moved means one fewer in the list.
  EXPECT_EQ(r["prep_items_after_handoff"].get<int>(), r["prep_items_before_handoff"].get<int>() - 1);
  EXPECT_EQ(r["resource_zv_small_loaded"], true);
  EXPECT_EQ(r["resource_zv_small_error"], "");
  EXPECT_EQ(r["polling_cost_probe"]["measurement_policy"], "probe_only_no_hot_path_logs");
  const json& handles = r["preview_splitter_handles"];
  // Fatal, because the lines below index into the array.
  ASSERT_EQ(handles.size(), 2u);
  // A Qt splitter keeps handle 0 hidden in front of its first pane, so the first handle that can
  // be dragged has index 1.
  EXPECT_EQ(handles[0]["index"], 1);
  EXPECT_EQ(handles[0]["geometry"].size(), 4u);
  const std::string stamp = r["generated_at_utc"].get<std::string>();
  // Ten characters of date, the T, eight of time and the closing Z make 20; fractions of a second
  // or a numeric offset would change the length.
  EXPECT_EQ(stamp.size(), 20u) << stamp;
  EXPECT_EQ(stamp.back(), 'Z');
}

TEST(MainWindowPreviewProbe, TheSampleWindowAtTheEndShowsTheSampleRaster) {
  const test::RgbImage& shot = probe_run().sample;
  // Fatal, because the colour checks below mean nothing on an empty picture.
  ASSERT_GT(shot.width, 0);
  EXPECT_FALSE(test::is_single_colour(shot));
  // One pixel of the colour is enough: how much of the window the raster covers depends on its
  // size and zoom.
  EXPECT_GT(test::colour_fraction(shot, 0x0A7FD7), 0.0);
}

TEST(MainWindowPreviewProbe, TheReportIsOneLineWithSortedKeys) {
  // Bytes that are not valid UTF-8 are replaced instead of throwing, so a bad string in the report
  // cannot end this test early.
  const std::string text = probe_run().report.dump(-1, ' ', false, json::error_handler_t::replace);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  std::string previous;
  for (const auto& [key, value] : probe_run().report.items()) {
    EXPECT_LT(previous, key);
    previous = key;
  }
}

// Each case breaks one recorded value the way a faulty window would.
TEST(MainWindowPreviewProbe, OneFailedPassConditionFailsTheVerdict) {
  // The real report with its refresh time set within the limit: the verdict
  // over a loaded machine's slow refresh is the "slow timer refresh" case.
  json real = probe_run().report;
  real["polling_cost_probe"]["max_refresh_ms"] = 0.0;
  // The starting report has to pass. If it failed already, each faulty copy would fail too and the
  // cases would prove nothing.
  ASSERT_TRUE(main_window_preview_verdict(real, true));
  // The second argument is a separate condition: when false, it rejects a report that passes with
  // true.
  EXPECT_FALSE(main_window_preview_verdict(real, false)) << "the structure verdict alone";

  struct Case {
    const char* what;
    // Changes the report in place, and is handed a copy of its own for that.
    std::function<void(json&)> fault;
  };
  // Faults sit close to the limit where there is one: 21 callbacks instead of 22, a pane one pixel
  // narrower than its buttons, a refresh 50 ms above the limit. The limit is asked from the code
  // under test, so the case follows it when it changes. Erased members show that absent data
  // counts as a failure.
  const std::vector<Case> cases = {
      {"a reload that reorders the outputs",
       [](json& r) { r["ready_output_live_order_ids"] = {"ripout:late", "queue:middle", "ripout:early"}; }},
      {"a missing member", [](json& r) { r.erase("callback_send_count"); }},
      {"a menu action that does not reach the callback", [](json& r) { r["menu_callback_count"] = 21; }},
      {"a log line that asks for a snapshot", [](json& r) { r["explicit_log_update_snapshot_queries"] = 1; }},
      {"a slow timer refresh", [](json& r) { r["polling_cost_probe"]["max_refresh_ms"] = main_window_refresh_limit_ms() + 50; }},
      {"metrics without the polling flag (read as on)",
       [](json& r) { r["polling_disabled_metrics"].erase("fallback_enabled"); }},
      {"metrics without attempts (read as -1)",
       [](json& r) { r["polling_disabled_metrics"].erase("timer_attempt_count"); }},
      {"a preview pane narrower than all its buttons",
       [](json& r) { r["preview_stack_min_width_initial"] = r["preview_overlay_shell_width_many"].get<int>() - 1; }},
      {"a collapsed log handle still enabled", [](json& r) { r["collapsed_log_handle_enabled"] = true; }},
      {"a nest child counted as a RIP target", [](json& r) { r["preparation_nested_child_rip_target_count"] = 1; }},
      {"a missing logo resource", [](json& r) { r["resource_zv_logo_small_exists"] = false; }},
      {"a boolean recorded as text", [](json& r) { r["status_bar_visible"] = "true"; }},
  };
  for (const Case& c : cases) {
    // A fresh copy per case, so faults do not add up and a rejection can be put down to the one
    // change.
    json faulty = real;
    c.fault(faulty);
    EXPECT_FALSE(main_window_preview_verdict(faulty, true)) << c.what;
  }
}

// Commands arrive by two ways, execute and dispatch, and both must feed the same counter and the
// same "last command" record.
TEST(MainWindowPreviewProbe, TheRuntimeServiceRecordsWhatReachesIt) {
  const auto service = make_probe_runtime_service(make_probe_replacement_snapshot());
  EXPECT_TRUE(service->command_availability({qtui::MainWindowCommand::quit, {}}).enabled);
  const qtui::CommandResult result =
      service->execute({qtui::MainWindowCommand::send_to_rip, {"file:a", "file:b"}}, qtui::UiWindowContext{});
  EXPECT_EQ(result.status, 0);
  // Still one: asking for the availability of quit above is not counted as a command.
  EXPECT_EQ(service->command_count(), 1);
  EXPECT_EQ(service->last_command_name(), "send_to_rip");
  EXPECT_EQ(service->last_argument_count(), 2);
  EXPECT_EQ(service->last_first_argument(), "file:a");
  service->dispatch({qtui::MainWindowCommand::about, {}}, 0);
  EXPECT_EQ(service->command_count(), 2);
  EXPECT_EQ(service->last_command_name(), "about");
  EXPECT_EQ(service->last_argument_count(), 0);
  // A command without arguments clears the record; "file:a" from the earlier command must not
  // linger.
  EXPECT_EQ(service->last_first_argument(), "");

  EXPECT_EQ(service->snapshot().preparation_rows.size(), 1u);
  service->replace_snapshot(make_probe_two_file_snapshot("file:x", "X"));
  EXPECT_EQ(service->snapshot().preparation_rows.size(), 2u);
  // Each call of snapshot() counts, and the expectations above evaluate it once apiece, which
  // makes two. Replacing the snapshot is no query.
  EXPECT_EQ(service->snapshot_query_count(), 2);
}

// The layout record of a window whose menus were changed after it was built.
json layout_after(const std::function<void(qtui::QtMainWindowPreview&)>& change) {
  // A new window for each call, so a menu changed in one case cannot affect the next.
  qtui::QtMainWindowPreview window(make_probe_replacement_snapshot(), qtui::MainWindowCallbacks{});
  change(window);
  return settings_menu_long_string_layout_json(window);
}

// Compares with the window's own text for the id instead of a fixed string, so the lookup does not
// depend on the interface language. Returns null when no top-level menu carries that title.
QAction* top_menu_action(qtui::QtMainWindowPreview& window, qtui::UiTextId title) {
  for (QAction* action : window.menuBar()->actions()) {
    if (action->text() == window.ui_text(title)) return action;
  }
  return nullptr;
}

// The intact menus give the base of 12 matched entries. Each later case damages one thing, and the
// count must drop by exactly the entries that depended on it.
TEST(MainWindowPreviewProbe, TheSettingsMenuRecordFindsEveryEntryInItsMenu) {
  const json real = layout_after([](qtui::QtMainWindowPreview&) {});
  EXPECT_EQ(real["ok"], true) << real.dump();
  EXPECT_EQ(real["expected_count"], 12);
  EXPECT_EQ(real["matched_count"], 12);
  EXPECT_GT(real["max_text_width_px"].get<int>(), 0);
  EXPECT_EQ(real["has_newline"], false);
  EXPECT_FALSE(real["longest_key"].get<std::string>().empty());

  // A title that differs by one "&" is another menu: its entries go unmatched.
  const json renamed = layout_after([](qtui::QtMainWindowPreview& w) {
    QAction* workflow = top_menu_action(w, qtui::UiTextId::MenuWorkflow);
    // A fatal check needs a function without a return value, which this lambda is. It leaves the
    // lambda alone: layout_after still goes on and returns a record.
    ASSERT_NE(workflow, nullptr);
    workflow->setText(workflow->text() + u'&');
  });
  EXPECT_EQ(renamed["ok"], false);
  // Five entries belong to the workflow menu, so 12 - 5 = 7 remain matched.
  EXPECT_EQ(renamed["matched_count"], 7);

  // A separator carrying an entry's text is no entry.
  const json separator = layout_after([](qtui::QtMainWindowPreview& w) {
    QMenu* help = top_menu_action(w, qtui::UiTextId::MenuHelp)->menu();
    // actions() returns a list by value, so removing an action from the menu does not disturb the
    // loop.
    for (QAction* action : help->actions()) {
      if (action->text() == w.ui_text(qtui::UiTextId::MenuSettingsAbout)) help->removeAction(action);
    }
    help->addSeparator()->setText(w.ui_text(qtui::UiTextId::MenuSettingsAbout));
  });
  // The real entry is gone and the separator with the same text does not replace it: 12 - 1 = 11.
  EXPECT_EQ(separator["matched_count"], 11);
  EXPECT_EQ(separator["ok"], false);

  // Without the printer menu the metrics come from the settings menu; without both there are none.
  const json no_printer = layout_after([](qtui::QtMainWindowPreview& w) {
    w.menuBar()->removeAction(top_menu_action(w, qtui::UiTextId::MenuPrinter));
  });
  EXPECT_FALSE(no_printer.contains("reason"));
  // The three entries of the printer menu are lost, 12 - 3 = 9, but the record is still measured
  // and gives no reason for stopping.
  EXPECT_EQ(no_printer["matched_count"], 9);
  const json no_metric = layout_after([](qtui::QtMainWindowPreview& w) {
    w.menuBar()->removeAction(top_menu_action(w, qtui::UiTextId::MenuPrinter));
    w.menuBar()->removeAction(top_menu_action(w, qtui::UiTextId::MenuSettings));
  });
  // With no menu left to measure text with, the record stops early: a reason, an expected count of
  // 0 and no longest entry.
  EXPECT_EQ(no_metric["reason"], "missing_metric_menu");
  EXPECT_EQ(no_metric["expected_count"], 0);
  EXPECT_FALSE(no_metric.contains("longest_key"));
}

// Each gesture needs a minimum of cards and must report 0 or false below it. One card allows none
// of them, two allow the ctrl-add and the drag, and the range needs the multi-file sample.
TEST(MainWindowPreviewProbe, CardGesturesNeedEnoughCards) {
  struct Case {
    qtui::MainWindowSnapshot snapshot;
    int ctrl_add;
    bool drag_keeps_selection;
    int shift_range;
  };
  const std::vector<Case> cases = {
      {make_probe_replacement_snapshot(), 0, false, 0},
      {make_probe_two_file_snapshot("file:second", "Second"), 2, true, 0},
      {make_probe_multi_file_snapshot(), 2, true, 3},
  };
  for (const Case& c : cases) {
    const std::size_t rows = c.snapshot.preparation_rows.size();
    // Built anew for each case, so no selection carries over; within a case the three probes run
    // in turn on the same window.
    qtui::QtMainWindowPreview window(c.snapshot, qtui::MainWindowCallbacks{});
    EXPECT_EQ(window.preparation_ctrl_add_selected_count_for_probe(), c.ctrl_add) << rows << " card(s)";
    EXPECT_EQ(window.preparation_drag_unselected_source_keeps_selection_for_probe(), c.drag_keeps_selection)
        << rows << " card(s)";
    EXPECT_EQ(window.preparation_shift_range_selected_count_for_probe(), c.shift_range) << rows << " card(s)";
  }
}

TEST(MainWindowPreviewProbe, HitTestsAndHandlesOfAShownWindow) {
  qtui::QtMainWindowPreview window(make_probe_replacement_snapshot(), qtui::MainWindowCallbacks{});
  window.show();
  // Hit tests ask for the widget at a screen position, so the window has to be shown and laid out
  // first.
  QCoreApplication::processEvents();
  // Far off every window: no widget, and no rectangle for it.
  const QJsonObject nothing = window.widget_at_json_for_probe(QPoint(-20000, -20000));
  EXPECT_EQ(nothing.value("widget").toString(), QString());
  EXPECT_EQ(nothing.value("cursor").toInt(), -1);
  for (const char* flag : {"is_splitter_handle", "is_preview_panel", "is_preview_canvas", "is_preview_details",
                           "is_preview_descendant"}) {
    EXPECT_FALSE(nothing.value(flag).toBool()) << flag;
  }
  // The rectangle is left out rather than given as zeros, so a reader can tell "no widget" from an
  // empty one.
  EXPECT_FALSE(nothing.contains("widget_rect_global"));

  const QJsonObject canvas = window.preview_canvas_center_widget_for_probe().toObject();
  // The form is the class name, a hash sign and the object name, so renaming the canvas object
  // changes this record.
  EXPECT_EQ(canvas.value("widget").toString(), "QWidget#previewCanvas");
  EXPECT_TRUE(canvas.value("is_preview_descendant").toBool());
  EXPECT_EQ(canvas.value("widget_rect_global").toArray().size(), 4);

  EXPECT_EQ(window.resize_zone_cursor_for_probe(window.main_splitter()), 5);
  // Collapsing the log takes away its handle and its resize zone together: width 0, disabled, and
  // -1 for the cursor. Expanding it again below must restore width and state, which shows that the
  // collapse leaves nothing behind.
  window.apply_splitter_layout(false);
  EXPECT_EQ(window.resize_zone_cursor_for_probe(window.main_splitter()), -1) << "over a collapsed log panel";
  EXPECT_EQ(window.log_handle_width_for_probe(), 0);
  EXPECT_FALSE(window.log_handle_enabled_for_probe());
  window.apply_splitter_layout(true);
  EXPECT_EQ(window.log_handle_width_for_probe(), 1);
  EXPECT_TRUE(window.log_handle_enabled_for_probe());
  // No splitter gives the same -1 as no resize zone, instead of a crash.
  EXPECT_EQ(window.resize_zone_cursor_for_probe(nullptr), -1);
}

// The margin is the space left above the sheet grid once it is centred in the canvas. It falls to
// 0 whenever the grid does not fit or there is nothing to show.
TEST(MainWindowPreviewProbe, TheFittedGridMarginFollowsTheCanvasAndTheSheets) {
  qtui::SheetExtents extents;
  extents.reference_width_in = 23.0;
  extents.tallest_length_in = 12.0;
  // Inches times scale give pixels: 23 x 20 = 460 wide and 12 x 20 = 240 high. Two columns need
  // 920 plus a gap, so they fit in 1000 but not in 600, where the sheets stack to more than 400
  // high.
  extents.fit_scale = 20.0;  // cells 460 x 240
  struct Case {
    QSize canvas;
    std::size_t sheets;
    int margin;
  };
  for (const Case& c : std::vector<Case>{
           {{600, 400}, 1, 80},    // (400 - 240) / 2
           {{600, 400}, 2, 0},     // two rows of 240 and a gap do not fit
           {{1000, 400}, 2, 80},   // two columns
           {{600, 20}, 1, 0},      // too low
           {{20, 400}, 1, 0},      // too narrow
           {{600, 400}, 0, 0},     // no sheets
       }) {
    EXPECT_EQ(qtui::fitted_sheet_grid_vertical_margin(c.canvas, extents, c.sheets), c.margin)
        << c.canvas.width() << " x " << c.canvas.height() << ", " << c.sheets << " sheet(s)";
  }
}

// Two conditions make a row: no two buttons share a pixel column, and their centres differ by at
// most one pixel in height. An empty list is no row, a single button is one.
TEST(MainWindowPreviewProbe, OverlayButtonsFormOneRowOnlyWithoutOverlapOrStep) {
  struct Case {
    QList<QRect> rects;
    bool single_row;
  };
  // A button at x = 0 with width 38 covers columns 0 to 37, so a neighbour at 38 touches it and
  // one at 37 shares a column. With height 34 the whole-number centres for y = 0, 1 and 2 are 16,
  // 17 and 18, so a shift of 1 is accepted and a shift of 2 is not.
  for (const Case& c : std::vector<Case>{
           {{}, false},
           {{QRect(0, 0, 38, 34)}, true},
           {{QRect(43, 0, 38, 34), QRect(0, 0, 38, 34)}, true},   // order does not matter
           {{QRect(0, 0, 38, 34), QRect(38, 0, 38, 34)}, true},   // touching
           {{QRect(0, 0, 38, 34), QRect(37, 0, 38, 34)}, false},  // one pixel of overlap
           {{QRect(0, 0, 38, 34), QRect(50, 1, 38, 34)}, true},   // centre one pixel lower
           {{QRect(0, 0, 38, 34), QRect(50, 2, 38, 34)}, false},  // two pixels lower
       }) {
    EXPECT_EQ(qtui::overlay_rects_form_single_row(c.rects), c.single_row) << c.rects.size() << " button(s)";
  }
}

}  // namespace
}  // namespace qor::app_gui
