// Applying snapshots: unchanged rows rebuild nothing, the telemetry line of
// large applications, the order and signature of the output rows, the status
// bar, the log, the preview texts and the effect buttons.

#include "gui_qtui/main_window_harness.h"
#include "gui/qtui/outputs/rip_output_list_view.h"

#include "gui/qtui/preview/preview_canvas.h"
#include "gui/runtime/runtime_telemetry.h"

#include <QListWidget>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QToolButton>

#include <fstream>
#include <sstream>

namespace qor::test {
namespace {

// Reads the log afresh on each call, so tests compare counts from before and after a step. The
// match is on part of the line, so an event whose name merely begins with `event` would count as
// well. A file that cannot be opened gives an empty list.
std::vector<std::string> telemetry_lines(const std::string& event) {
  std::ifstream in(gui::runtime::runtime_perf_telemetry_log_path());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.find("event=" + event) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// `order` goes into job_number, which the output list sorts by; 0 stands for no place and sorts
// last.
qtui::QueueRow queue_row(std::string id, std::uint64_t order, std::string kind = {}, int files = 0) {
  qtui::QueueRow r;
  r.id = std::move(id);
  r.job_number = order;
  r.kind = std::move(kind);
  r.file_count = files;
  return r;
}

TEST(SnapshotApply, AnUnchangedSnapshotKeepsItemsAndALargeOneWritesOneLine) {
  WindowHarness h;
  for (int i = 0; i < 75; ++i) h.snapshot.preparation_rows.push_back(prep_row("file:" + std::to_string(i), "file"));
  h.refresh();
  // Counted after the first refresh, so lines from that one and from earlier tests in the same log
  // do not matter.
  const auto before = telemetry_lines("qt_apply_snapshot").size();
  QListWidgetItem* first = h.window->preparation_list()->item(0);
  QListWidgetItem* last = h.window->preparation_list()->item(74);
  h.refresh();
  // The same pointers after the second refresh show that the items were kept and not replaced by
  // equal ones.
  EXPECT_EQ(h.window->preparation_list()->item(0), first);
  EXPECT_EQ(h.window->preparation_list()->item(74), last);
  const auto lines = telemetry_lines("qt_apply_snapshot");
  ASSERT_EQ(lines.size(), before + 1);
  const std::string& line = lines.back();
  // Searching backwards from position 0 can match only at the start, so this checks how the line
  // begins.
  EXPECT_EQ(line.rfind("ts_ms=", 0), 0u) << line;
  EXPECT_NE(line.find(" source=qt event=qt_apply_snapshot ms="), std::string::npos) << line;
  // The three applied flags are 0 because the second refresh brought nothing new. The counts still
  // describe the whole snapshot.
  EXPECT_NE(line.find(" prep_rows=75 rip_rows=0 preview_sheets=0 prep_applied=0 rip_applied=0 log_applied=0 "
                      "preview_recalculating=0"),
            std::string::npos)
      << line;

}

TEST(SnapshotApply, OutputRowsSortByOrderKeyWithZeroLast) {
  qtui::MainWindowSnapshot s;
  s.queue_rows = {queue_row("queue:a", 0), queue_row("queue:b", 7)};
  s.ready_output_rows = {queue_row("ripout:c", 0), queue_row("ripout:d", 3), queue_row("ripout:e", 7)};
  std::vector<std::string> order;
  for (const auto& row : qtui::combined_output_rows(s)) order.push_back(row.id);
  // 3 comes first, then the two sevens with the queue row ahead of the ready output, then the two
  // zeros in the same way: queue:a before ripout:c.
  EXPECT_EQ(order, (std::vector<std::string>{"ripout:d", "queue:b", "ripout:e", "queue:a", "ripout:c"}));

  const auto rows = qtui::combined_output_rows(s);
  auto changed = rows;
  // Progress is part of the signature, so a running job's new percentage counts as a change to the
  // rows.
  changed[2].progress_percent = 50;
  auto clamped = rows;
  // Out of range on purpose. It is taken as 100, so 150 and 100 give the same signature and a
  // rebuild is not caused by a difference that cannot be seen.
  clamped[2].progress_percent = 150;
  auto clamped_more = rows;
  clamped_more[2].progress_percent = 100;
  // The rows are combined a second time here, so equal content gives an equal signature even from
  // separate vectors.
  EXPECT_EQ(qtui::output_rows_signature(rows), qtui::output_rows_signature(qtui::combined_output_rows(s)));
  EXPECT_NE(qtui::output_rows_signature(rows), qtui::output_rows_signature(changed));
  EXPECT_EQ(qtui::output_rows_signature(clamped), qtui::output_rows_signature(clamped_more));
}

TEST(SnapshotApply, TheStatusBarCountsJobsAndTheLogFollowsTheSnapshot) {
  WindowHarness h;
  h.snapshot.ready_output_rows = {queue_row("ripout:g", 1, "rip_output_group", 3),
                                  queue_row("ripout:c1", 1, "rip_output_child"),
                                  queue_row("ripout:single", 2, "rip_output_group", 1), queue_row("queue:9", 9)};
  h.snapshot.log_text = "[info] one\n[warn] two";
  h.refresh();
  // The group counts its 3 files, its child row adds none, the group of one file adds 1 and the
  // queue row 1: 3 + 0 + 1 + 1 = 5.
  EXPECT_EQ(h.window->statusBar()->currentMessage(), "5 RIP output job(s).");
  EXPECT_EQ(h.window->log_view()->toPlainText(), "[info] one\n[warn] two");
  h.snapshot.ready_output_rows.clear();
  h.snapshot.log_text.clear();
  h.refresh();
  // With no output rows left the bar shows this text instead of a count of 0.
  EXPECT_EQ(h.window->statusBar()->currentMessage(), "Ready.");
  EXPECT_TRUE(h.window->log_view()->toPlainText().isEmpty());
}

TEST(SnapshotApply, AnOutputSelectionClearsThePreparationSelection) {
  WindowHarness h;
  h.snapshot.preparation_rows = {prep_row("file:1", "file"), prep_row("file:2", "file")};
  h.snapshot.selected_preparation_ids = {"file:2"};
  h.refresh();
  EXPECT_EQ(h.window->selected_preparation_ids(), std::vector<std::string>{"file:2"});
  // From here the snapshot selects nothing in preparation, and below it names ripout:5 among the
  // outputs.
  h.snapshot.selected_preparation_ids.clear();
  h.snapshot.ready_output_rows = {queue_row("ripout:4", 4), queue_row("ripout:5", 5)};
  h.snapshot.selected_ready_output_ids = {"ripout:5"};
  h.refresh();
  EXPECT_TRUE(h.window->selected_preparation_ids().empty());
  EXPECT_EQ(h.window->rip_output_view()->remembered_ids(), std::vector<std::string>{"ripout:5"});
  EXPECT_EQ(h.window->rip_output_view()->current_id(), "ripout:5");
  // The window's own selection changes are not reported back as the operator's.
  EXPECT_TRUE(h.selections.empty());
  // selected_ready_output_ids still holds ripout:5. The preparation selection that has just
  // arrived wins over it, and the output list forgets its own.
  h.snapshot.selected_preparation_ids = {"file:1"};
  h.refresh();
  EXPECT_TRUE(h.window->rip_output_view()->remembered_ids().empty());
}

TEST(PreviewTexts, CaptionKeyAndDiagnosticsSwitch) {
  std::vector<qtui::PreviewSheet> sheets(5);
  for (std::size_t i = 0; i < sheets.size(); ++i) sheets[i].title = "S" + std::to_string(i + 1);
  // Three titles are shown and the rest are counted: 5 - 3 = 2. With no sheets, the caption is the
  // title that was passed in.
  EXPECT_EQ(qtui::preview_caption_text("T", sheets), "S1   |   S2   |   S3   |   +2 more");
  EXPECT_EQ(qtui::preview_caption_text("T", {}), "T");

  qtui::MainWindowSnapshot s;
  s.preview_title = "T";
  s.preview_sheets = {sheets[0]};
  s.preview_sheets[0].id = "sheet:1";
  // The key takes the first source that applies: the current output, then the selected preparation
  // rows, then the title and sheet ids. Earlier fields stay set as the test goes on, so each later
  // check also proves that order.
  EXPECT_EQ(qtui::preview_selection_key(s), "preview\nT\nsheet:1");
  s.selected_preparation_ids = {"file:1", "file:2"};
  EXPECT_EQ(qtui::preview_selection_key(s), "prep\nfile:1\nfile:2");
  s.current_ready_output_id = "ripout:3";
  EXPECT_EQ(qtui::preview_selection_key(s), "ripout\nripout:3");

  // Blanks around the value and its case do not matter: " Off " and "NO" are both off. So are "0"
  // and an empty value, while "2" counts as on.
  for (const auto& [value, on] : std::vector<std::pair<const char*, bool>>{
           {" Off ", false}, {"yes", true}, {"2", true}, {"0", false}, {"", false}, {"NO", false}}) {
    // Declared inside the loop, so each value is set by an object of its own that ends with the
    // turn.
    ScopedEnv env;
    env.set("ZELVO_PREVIEW_DIAG", std::string(value));
    EXPECT_EQ(qtui::preview_diagnostics_enabled(), on) << '"' << value << '"';
  }
}

TEST(PreviewTexts, DiagnosticsWriteOneLinePerFirstItem) {
  ScopedEnv env;
  // Set before the window is built, so the switch is on for the first refresh.
  env.set("ZELVO_PREVIEW_DIAG", std::string("1"));
  WindowHarness h;
  qtui::PreviewSheet sheet;
  sheet.id = "sheet:1";
  sheet.title = "Sheet 1";
  qtui::PreviewSheetItem item;
  // The item has a title but no path, so the expected line shows `<empty>` for the path, and zero
  // sizes.
  item.title = "logo";
  sheet.items = {item};
  h.snapshot.preview_sheets = {sheet};
  h.refresh();
  // The same sheet is applied again. One matching line in total means the second pass did not
  // repeat it.
  h.refresh();
  const QStringList lines = h.window->log_view()->toPlainText().split('\n');
  EXPECT_EQ(lines.filter("[DIAG] Preview render: sheet=").size(), 1);
  EXPECT_TRUE(lines.filter("[DIAG] Preview render: sheet=Sheet 1 item=logo path=<empty> exists=false bytes=0 "
                           "pixmap=false pixmap_size=0x0 reader_size=0x0 thumb=0x0")
                  .size() == 1)
      << h.window->log_view()->toPlainText().toStdString();
}

TEST(EffectButtons, FollowTheSnapshotsTargetsAndStates) {
  WindowHarness h;
  auto& w = *h.window;
  h.snapshot.background_row_id = "file:1";
  h.snapshot.background_visible = true;
  // Busy greys the button out but leaves it visible and checked.
  h.snapshot.background_busy = true;
  h.snapshot.halftone_pattern = "";
  h.snapshot.preview_sheets.resize(1);
  h.refresh();
  // Finds a button by its tool tip, the one thing here that tells them apart. Null if there is
  // none.
  const auto find = [&](const char* tooltip) -> QToolButton* {
    for (QToolButton* b : w.overlay_buttons()) {
      if (b->toolTip() == tooltip) return b;
    }
    return nullptr;
  };
  QToolButton* bg = find("Remove background preview");
  ASSERT_NE(bg, nullptr);
  EXPECT_TRUE(bg->isVisibleTo(&w));
  EXPECT_TRUE(bg->isChecked());
  EXPECT_FALSE(bg->isEnabled());
  QToolButton* arrow = find("Background removal settings");
  ASSERT_NE(arrow, nullptr);
  EXPECT_TRUE(arrow->isVisibleTo(&w));
  // No row is set as the halftone target, so its button stays hidden even though a sheet is shown.
  EXPECT_FALSE(find("Halftone preview")->isVisibleTo(&w));
  EXPECT_TRUE(find("Fit preview")->isVisibleTo(&w));
  // The snapshot's pattern was empty, and the window puts "grid" in its place.
  EXPECT_EQ(w.effect_state().halftone_pattern, "grid");
  EXPECT_EQ(w.effect_targets().background, "file:1");

  // No sheets: the sheet buttons go; the effect buttons follow their targets.
  h.snapshot.preview_sheets.clear();
  h.snapshot.background_busy = false;
  h.refresh();
  EXPECT_FALSE(find("Fit preview")->isVisibleTo(&w));
  EXPECT_FALSE(find("Checkerboard background")->isEnabled());
  // The pointer found before the refresh still serves: the button was updated in place. It has
  // lost its sheet but still has its target row, and nothing is busy any more.
  EXPECT_TRUE(bg->isEnabled());
  QTest::mouseClick(bg, Qt::LeftButton);
  EXPECT_EQ(h.actions(), std::vector<std::string>{"file:1 set_background_enabled:1"});
}

}  // namespace
}  // namespace qor::test
