// The RIP output list: state texts and colours, the column borders the
// operator drags, the rows' texts, the group/sheet selection rule and what a
// selection stands for, rebuilding that keeps the operator's selection, the
// summary, the delayed selection report, the list's own menu, double click,
// the send button and its label.

#include "gui/qtui/outputs/rip_output_list_view.h"
#include "gui_qtui/main_window_harness.h"

#include "gui/qtui/outputs/rip_output_list.h"
#include "gui/runtime/runtime_telemetry.h"
#include "support/qt/modal_driver.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>

#include <fstream>

namespace qor::test {
namespace {

using namespace std::chrono_literals;
using Ids = std::vector<std::string>;

// Leaves the kind and parent at their defaults, which makes this a standalone output. The title
// repeats the id, so a test that cares about the title column has to set its own.
qtui::QueueRow output_row(std::string id, std::string status = {}, bool ready = false, int progress = 0) {
  qtui::QueueRow r;
  r.id = std::move(id);
  r.title = r.id;
  r.status = std::move(status);
  r.sendable = ready;
  r.progress_percent = progress;
  return r;
}

// Groups are always ready and expanded here. The sheet count is only a number on the row: no child
// rows are added, so a test can have a group of 2 sheets with no sheets listed beneath it.
qtui::QueueRow group_row(std::string id, int sheets, bool save_to_folder = false) {
  qtui::QueueRow r = output_row(std::move(id), "", true);
  r.kind = "rip_output_group";
  r.file_count = sheets;
  r.expanded = true;
  r.file_mode_sendable = save_to_folder;
  return r;
}

// The parent id is what ties a sheet to its group; it must equal the group's id exactly. The
// "ripout:g/1" form used by the tests only keeps the ids distinct and readable.
qtui::QueueRow child_row(std::string id, std::string parent, bool save_to_folder = false) {
  qtui::QueueRow r = output_row(std::move(id), "", true);
  r.kind = "rip_output_child";
  r.parent_id = std::move(parent);
  r.file_mode_sendable = save_to_folder;
  return r;
}

// A ready nest output with three sheets, then `extra`.
std::vector<qtui::QueueRow> nest_with_sheets(bool save_to_folder = false, std::vector<qtui::QueueRow> extra = {}) {
  // The group comes first, followed by its sheets in order. Tests that compare id lists depend on
  // this order, and extra rows land below the nest.
  std::vector<qtui::QueueRow> rows = {group_row("ripout:g", 3, save_to_folder),
                                      child_row("ripout:g/1", "ripout:g", save_to_folder),
                                      child_row("ripout:g/2", "ripout:g", save_to_folder),
                                      child_row("ripout:g/3", "ripout:g", save_to_folder)};
  rows.insert(rows.end(), extra.begin(), extra.end());
  return rows;
}

// Finds the item by the row id stored under role 256, which is Qt::UserRole, and gives nullptr
// when no row has that id. Tests look items up again after a refresh instead of keeping a pointer
// across it.
QListWidgetItem* output_item(qtui::QtMainWindowPreview& w, const QString& id) {
  QListWidget* list = w.rip_output_list();
  for (int i = 0; i < list->count(); ++i) {
    if (list->item(i)->data(256).toString() == id) return list->item(i);
  }
  return nullptr;
}

// Reads a column's text through the label's object name. The two placeholder texts turn a missing
// item or label into a readable mismatch in the failing expectation.
QString row_label(qtui::QtMainWindowPreview& w, const QString& id, const char* name) {
  QListWidgetItem* item = output_item(w, id);
  if (item == nullptr) return "<no item>";
  auto* label = w.rip_output_list()->itemWidget(item)->findChild<QLabel*>(name);
  return label == nullptr ? "<no label>" : label->text();
}

// Disabled entries get " (off)" appended, so one list comparison checks the texts, their order and
// whether each entry can be used.
QStringList menu_texts(const QMenu& menu) {
  QStringList texts;
  for (QAction* action : menu.actions()) texts << action->text() + (action->isEnabled() ? "" : " (off)");
  return texts;
}

// The match is on the whole text, count included: "Delete" does not find "Delete 3".
QAction* menu_action(const QMenu& menu, const QString& text) {
  for (QAction* action : menu.actions()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

// The point is in the list viewport's coordinates, as visualItemRect gives them, and that is what
// the tests hand to make_menu.
QPoint item_centre(qtui::QtMainWindowPreview& w, const QString& id) {
  return w.rip_output_list()->visualItemRect(output_item(w, id)).center();
}

// Delivers the event synchronously, so its effect can be checked as soon as this returns. A move
// names no button as its cause, as Qt does, and carries the held ones in `buttons` only.
void send_mouse(QWidget* widget, QEvent::Type type, int x, Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(x, 10), widget->mapToGlobal(QPointF(x, 10)),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(widget, &event);
}

// Drags a header border from `from` by `dx` pixels.
void drag_border(QWidget* header, int from, int dx) {
  // The three events form one complete drag. The release passes NoButton because `buttons`
  // describes the state after the event, when the left button is already up.
  send_mouse(header, QEvent::MouseButtonPress, from, Qt::LeftButton);
  send_mouse(header, QEvent::MouseMove, from + dx, Qt::LeftButton);
  send_mouse(header, QEvent::MouseButtonRelease, from + dx, Qt::NoButton);
}

TEST(RipOutputRows, StateTextAndColourFollowTheStatusProgressAndKind) {
  struct Case {
    qtui::QueueRow row;
    QString text;
    QString colour;
  };
  // A ready sheet has the same text as a ready standalone output but a duller colour, so the table
  // below needs one row of each.
  auto child = child_row("ripout:c", "ripout:g");
  auto interrupted_child = child_row("ripout:c2", "ripout:g");
  interrupted_child.status = "Send interrupted";
  auto running = output_row("queue:1", "", false, 40);
  running.in_progress = true;
  // The percentage is added only while work is under way: progress 40 gives "Running 40%" or
  // "Waiting printer 40%", whereas a ready row at 100 reads plain "Ready". An empty status falls
  // back to the running or ready state.
  const std::vector<Case> cases = {
      {output_row("ripout:1", "Send failed", true), "Failed", "#ff9b9b"},
      {output_row("ripout:1", "Sending", true), "Sending", "#c2ccd6"},
      {output_row("ripout:1", "Sent \u2713", true), "Sent \u2713", "#a8b2bd"},
      {output_row("ripout:1", "", true, 100), "Ready", "#71beff"},
      {child, "Ready", "#5f8da8"},
      {running, "Running 40%", "#c2ccd6"},
      {output_row("ripout:1", "Waiting printer", true, 40), "Waiting printer 40%", "#71beff"},
      {output_row("ripout:1", "Partially sent", true), "Partially sent", "#cfe8a8"},
      {output_row("queue:2", "Queued"), "Queued", "#c2ccd6"},
      // A decision waits: short, so the column keeps its width, and not grey.
      {output_row("ripout:1", "Send interrupted", true), "Interrupted", "#ffc46b"},
      {interrupted_child, "Interrupted", "#ffc46b"},
  };
  // Both values are compared as std::string so that a failure prints readable text. The row's
  // status is added to the message to tell the cases apart.
  for (const Case& c : cases) {
    EXPECT_EQ(qtui::rip_output_state_text(c.row).toStdString(), c.text.toStdString()) << c.row.status;
    EXPECT_EQ(qtui::rip_output_state_colour(c.row).name().toStdString(), c.colour.toStdString()) << c.row.status;
  }
  // An interrupted send colours the row's other labels as well as its state, so the whole row
  // stands out.
  EXPECT_EQ(qtui::rip_output_label_colour(output_row("ripout:1", "Send interrupted", true)).name(), "#ffc46b");
  // The row's labels have no colour of their own for a partial send.
  EXPECT_EQ(qtui::rip_output_label_colour(output_row("ripout:1", "Partially sent", true)).name(), "#a8b2bd");
}

// A title ending in "sheet" and a number is cut to that part, so "Job sheet 12" becomes "Sheet
// 12". "Job page two" has no such ending and stays whole.
TEST(RipOutputRows, TitleAndDetailColumns) {
  auto child = child_row("ripout:c", "ripout:g");
  child.title = "Job sheet 12";
  EXPECT_EQ(qtui::rip_output_title_text(child), "Sheet 12");
  child.title = "Job page two";
  EXPECT_EQ(qtui::rip_output_title_text(child), "Job page two");
  // The group still has its id as title here, so the detail column drops the leading "Nest A" and
  // keeps "2 sheets | 1.2 m".
  auto group = group_row("ripout:g", 2);
  group.detail = "Nest A | 2 sheets | 1.2 m";
  EXPECT_EQ(qtui::rip_output_detail_text(group), "2 sheets | 1.2 m");
  // With no title, the full detail text moves into the title column and the detail column goes
  // empty, so the same words are not shown twice.
  group.title.clear();
  EXPECT_EQ(qtui::rip_output_title_text(group), "Nest A | 2 sheets | 1.2 m");
  EXPECT_EQ(qtui::rip_output_detail_text(group), "");
}

// At 50 percent the gradient has stops at 0.499 and 0.500. The colour changes within a thousandth
// of the width, which looks like a sharp edge and not a fade.
TEST(RipOutputRows, QueueCardStyleFillsTheProgressWithAHardEdge) {
  const QString half = qtui::queue_card_style(false, true, 50);
  EXPECT_TRUE(half.contains("stop:0.499")) << half.toStdString();
  EXPECT_TRUE(half.contains("stop:0.500")) << half.toStdString();
  EXPECT_TRUE(half.contains("#294e70")) << half.toStdString();
  // At either end there is nothing to divide, so the style must be a plain background without a
  // gradient.
  for (int p : {0, 100}) {
    const QString plain = qtui::queue_card_style(false, false, p);
    EXPECT_FALSE(plain.contains("qlineargradient")) << p;
    EXPECT_TRUE(plain.contains("background: #14171c;")) << plain.toStdString();
  }
  EXPECT_TRUE(qtui::queue_card_style(true, false, 0).contains("background: #1f2c3b;"));
}

TEST(RipOutputHeader, DraggedBordersStopAtTheirLimitsAndResizeTheRows) {
  WindowHarness h;
  h.snapshot.ready_output_rows = {output_row("ripout:1", "", true)};
  // The preview pane keeps room for its whole button row: a wide window
  // leaves the output pane its usual width.
  h.window->resize(1600, 900);
  h.window->show();
  // The window has to be on screen before positions are read, since the drags below work from the
  // header's laid-out width.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(h.window.get()));
  h.refresh();
  auto* header = h.window->rip_output_view()->header();
  ASSERT_NE(header, nullptr);
  ASSERT_GE(header->width(), 300);
  // The borders sit where the columns are drawn: the operator's widths,
  // or what the rows' texts and room made of them.
  const auto borders = [&] {
    // Works from the right edge: 24 pixels and the status column, then 8 pixels and the detail
    // column. A header 500 wide with columns of 100 and 200 has its borders at 376 and 168. The
    // clamp at 0 keeps a narrow header from giving negative positions.
    const int status_border = std::max(header->width() - header->shown_status_width() - 24, 0);
    return std::pair{std::max(status_border - header->shown_detail_width() - 8, 0), status_border};
  };
  // The hit test answers 1 near the detail border, 2 near the status border and 0 elsewhere. The
  // probes sit a few pixels off the border because the grab area is wider than the line itself.
  EXPECT_EQ(qtui::rip_output_header_hit_test(*header, borders().first + 4), 1);
  EXPECT_EQ(qtui::rip_output_header_hit_test(*header, borders().second - 5), 2);
  EXPECT_EQ(qtui::rip_output_header_hit_test(*header, borders().second + 20), 0);

  // The column lies to the right of its border, so dragging left widens it. A pull of 500 goes far
  // past the limit and must stop at 180; the borders are worked out afresh for each drag because
  // the last one moved them.
  drag_border(header, borders().second, -500);
  EXPECT_EQ(header->status_width(), 180);
  EXPECT_EQ(h.window->rip_output_view()->status_column_width(), 180);
  // The row was built before the drag, so this shows that existing rows are resized at once,
  // without a refresh.
  auto* status = h.window->rip_output_list()->itemWidget(h.window->rip_output_list()->item(0))->findChild<QLabel*>(
      "ripOutputStatusText");
  EXPECT_EQ(status->width(), 180);
  drag_border(header, borders().second, 500);
  EXPECT_EQ(header->status_width(), 84);
  // The detail column has its own limits, 320 and 136. Its border also depends on the status
  // width, which the drag before this one left at 84.
  drag_border(header, borders().first, -400);
  EXPECT_EQ(header->detail_width(), 320);
  drag_border(header, borders().first, 400);
  EXPECT_EQ(header->detail_width(), 136);
  EXPECT_EQ(h.window->rip_output_view()->detail_column_width(), 136);
  // Rows built later take the window's widths.
  h.snapshot.ready_output_rows.push_back(output_row("ripout:2", "", true));
  h.refresh();
  auto* detail = h.window->rip_output_list()->itemWidget(output_item(*h.window, "ripout:2"))->findChild<QLabel*>(
      "ripOutputDetailText");
  // Equal minimum and maximum widths fix the label's size, so a long text cannot push the column
  // out of line with the header.
  EXPECT_EQ(detail->minimumWidth(), 136);
  EXPECT_EQ(detail->maximumWidth(), 136);
}

TEST(RipOutputList, ItemsCarryTheRowAndShowItsColumns) {
  WindowHarness h;
  auto running = output_row("queue:7", "", false, 40);
  running.in_progress = true;
  running.job_number = 7;
  auto sheet = child_row("ripout:g/1", "ripout:g");
  sheet.title = "Nest sheet 1";
  // Running jobs and ready outputs arrive in separate snapshot lists but are shown in the same
  // list widget.
  h.snapshot.queue_rows = {running};
  h.snapshot.ready_output_rows = {group_row("ripout:g", 1), sheet};
  h.refresh();
  QListWidgetItem* job = output_item(*h.window, "queue:7");
  ASSERT_NE(job, nullptr);
  // Role 265 holds the in-progress flag and role 264 the job number, next to the id in role 256.
  EXPECT_TRUE(job->data(265).toBool());
  EXPECT_EQ(job->data(264).toULongLong(), 7u);
  EXPECT_EQ(job->sizeHint().height(), 32);
  EXPECT_EQ(row_label(*h.window, "queue:7", "ripOutputStatusText"), "Running 40%");
  QListWidgetItem* child = output_item(*h.window, "ripout:g/1");
  // Roles 260 and 261 hold the row's kind and its parent id, the two values that mark an item as a
  // sheet of a particular group.
  EXPECT_EQ(child->data(260).toString(), "rip_output_child");
  EXPECT_EQ(child->data(261).toString(), "ripout:g");
  EXPECT_EQ(child->sizeHint().height(), 28);
  EXPECT_EQ(child->background().color().name(), "#11151a");
  EXPECT_EQ(row_label(*h.window, "ripout:g/1", "ripOutputTitleText"), "Sheet 1");
  EXPECT_FALSE(child->flags() & Qt::ItemIsEditable);
  EXPECT_NE(h.window->rip_output_list()->itemWidget(output_item(*h.window, "ripout:g"))->findChild<QWidget*>(
                "ripOutputToggleMarker"),
            nullptr);
  // A group of one output counts one; an empty list says so.
  EXPECT_EQ(h.window->rip_output_view()->header()->text(), "2 RIP output(s).");
  h.snapshot.queue_rows.clear();
  h.snapshot.ready_output_rows.clear();
  h.refresh();
  EXPECT_EQ(h.window->rip_output_view()->header()->text(), "No RIP outputs yet.");
  // An empty list remains visible; the header text alone tells the operator that there is nothing
  // in it.
  EXPECT_FALSE(h.window->rip_output_list()->isHidden());
}

TEST(RipOutputSelection, AGroupAndItsSheetsSelectTogether) {
  WindowHarness h;
  h.snapshot.ready_output_rows = nest_with_sheets(false, {output_row("ripout:x", "", true)});
  h.refresh();
  auto& w = *h.window;
  // Selecting the group takes its sheets along. The ids then name just the group, which stands for
  // all of them, while the count still gives its 3 sheets.
  output_item(w, "ripout:g")->setSelected(true);
  EXPECT_EQ(w.rip_output_view()->selected_ids(true, false), Ids({"ripout:g"}));
  EXPECT_TRUE(output_item(w, "ripout:g/2")->isSelected());
  EXPECT_EQ(w.rip_output_view()->selected_count(false), 3);
  EXPECT_EQ(w.rip_output_view()->selected_count(true), 3);

  // A group may be selected only while all its sheets are. Dropping sheet 2 therefore drops the
  // group too, and the remaining sheets 1 and 3 are named one by one.
  output_item(w, "ripout:g/2")->setSelected(false);
  EXPECT_EQ(w.rip_output_view()->selected_ids(true, false), Ids({"ripout:g/1", "ripout:g/3"}));
  EXPECT_FALSE(output_item(w, "ripout:g")->isSelected());
  EXPECT_EQ(w.rip_output_view()->selected_count(false), 2);

  w.rip_output_list()->clearSelection();
  // The rule also works upwards: once the last of the three sheets is selected, the group becomes
  // selected. The ids are read after each step, so the partly selected states are passed through
  // as well.
  for (const char* id : {"ripout:g/1", "ripout:g/2", "ripout:g/3"}) {
    output_item(w, id)->setSelected(true);
    (void)w.rip_output_view()->selected_ids(true, false);
  }
  EXPECT_TRUE(output_item(w, "ripout:g")->isSelected());

  // The current item's id comes first, even below the others.
  output_item(w, "ripout:x")->setSelected(true);
  // NoUpdate moves the current item without touching the selection; the default command could
  // replace what was selected above.
  w.rip_output_list()->setCurrentItem(output_item(w, "ripout:x"), QItemSelectionModel::NoUpdate);
  EXPECT_EQ(w.rip_output_view()->selected_ids(true, false), Ids({"ripout:x", "ripout:g"}));
  // Three sheets through their group plus one standalone output make 4, though only two ids are
  // returned.
  EXPECT_EQ(w.rip_output_view()->selected_count(false), 4);
}

TEST(RipOutputSelection, CountsAndFlagsOfEachKindOfOutput) {
  WindowHarness h;
  auto empty_group = group_row("ripout:e", 0);
  auto folder = output_row("ripout:f", "", true);
  folder.file_mode_sendable = true;
  auto job = output_row("queue:1", "Queued");
  job.in_progress = true;
  h.snapshot.ready_output_rows = {empty_group, folder, job};
  h.refresh();
  auto& w = *h.window;
  output_item(w, "ripout:e")->setSelected(true);
  // A group that reports 0 sheets still counts as one output, so a selected row never adds nothing
  // to the count.
  EXPECT_EQ(w.rip_output_view()->selected_count(false), 1);
  w.rip_output_list()->clearSelection();
  output_item(w, "ripout:f")->setSelected(true);
  // With true, the count covers printer outputs only, so a folder output gives 0. In the same way
  // the second flag of selected_ids leaves folder outputs out, which empties the list checked
  // below.
  EXPECT_EQ(w.rip_output_view()->selected_count(true), 0);
  EXPECT_EQ(w.rip_output_view()->selected_saveable_ids(), Ids({"ripout:f"}));
  EXPECT_TRUE(w.rip_output_view()->selected_ids(true, true).empty());
  output_item(w, "queue:1")->setSelected(true);
  // The queued job is in progress and not sendable. It therefore appears among the ids to cancel
  // and in the unrestricted id list, but not when only sendable ids are asked for.
  EXPECT_EQ(w.rip_output_view()->selected_cancel_ids(), Ids({"queue:1"}));
  EXPECT_EQ(w.rip_output_view()->selected_ids(false, false), Ids({"ripout:f", "queue:1"}));
  EXPECT_EQ(w.rip_output_view()->selected_ids(true, false), Ids({"ripout:f"}));
}

TEST(RipOutputSelection, ARebuildKeepsTheOperatorsSelectionOverTheSnapshots) {
  WindowHarness h;
  h.snapshot.ready_output_rows = {output_row("ripout:1", "", true), output_row("ripout:2", "", true),
                                  output_row("ripout:3", "", true)};
  h.snapshot.ready_output_rows[2].selected = true;
  h.refresh();
  auto& w = *h.window;
  // Nothing selected yet: the snapshot's flag applies.
  EXPECT_TRUE(output_item(w, "ripout:3")->isSelected());
  // The operator now picks row 2 while the snapshot goes on flagging row 3. The refresh below has
  // to keep row 2 and ignore the flag.
  w.rip_output_list()->setCurrentItem(output_item(w, "ripout:2"), QItemSelectionModel::ClearAndSelect);
  h.snapshot.ready_output_rows.push_back(output_row("ripout:4", "", true));
  h.refresh();
  EXPECT_TRUE(output_item(w, "ripout:2")->isSelected());
  EXPECT_FALSE(output_item(w, "ripout:3")->isSelected());
  EXPECT_EQ(w.rip_output_list()->currentItem(), output_item(w, "ripout:2"));

  // With nothing selected and no current item the remembered selection comes back.
  w.clear_output_selection();
  // Clearing the selection is not enough: the current item has to go too, otherwise this would not
  // be the state in which the snapshot's ids are taken up.
  w.rip_output_list()->setCurrentItem(nullptr);
  ASSERT_TRUE(w.rip_output_view()->remembered_ids().empty());
  // Row 3 still carries its selected flag, yet the remembered ids end up as row 1 alone: the
  // snapshot's explicit id list wins over the flags on its rows.
  h.snapshot.selected_ready_output_ids = {"ripout:1"};
  h.snapshot.ready_output_rows.push_back(output_row("ripout:5", "", true));
  h.refresh();
  EXPECT_TRUE(output_item(w, "ripout:1")->isSelected());
  EXPECT_EQ(w.rip_output_view()->remembered_ids(), Ids({"ripout:1"}));
}

TEST(RipOutputSelection, SeventyFiveRowsLeaveOneTelemetryLine) {
  WindowHarness h;
  const auto count_lines = [] {
    std::ifstream in(gui::runtime::runtime_perf_telemetry_log_path());
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      // All the counts are matched as one piece of text, so a line written for a list of another
      // size is not counted.
      if (line.find("event=qt_apply_queue_list list=rip_output") != std::string::npos &&
          line.find(" rows=75 logical_count=75 previous_selected=0 explicit_selected=0") != std::string::npos) {
        ++n;
      }
    }
    return n;
  };
  // The log may already hold matching lines from earlier runs, so only the increase is checked:
  // one refresh adds exactly one line, whatever the number of rows.
  const int before = count_lines();
  for (int i = 0; i < 75; ++i) h.snapshot.ready_output_rows.push_back(output_row("ripout:" + std::to_string(i)));
  h.refresh();
  EXPECT_EQ(count_lines(), before + 1);
}

TEST(RipOutputSelection, TheOperatorsSelectionIsReportedOnceAfterTheButtonIsReleased) {
  WindowHarness h;
  h.snapshot.ready_output_rows = {output_row("ripout:1", "", true), output_row("ripout:2", "", true)};
  h.snapshot.preparation_rows = {prep_row("file:1", "file")};
  h.window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(h.window.get()));
  h.refresh();
  auto& w = *h.window;
  // Gives the preparation list a selection to lose: choosing outputs must clear it, and do so at
  // once, not when the delayed report goes out.
  h.window->select_preparation_ids({"file:1"});
  // The left button held (as during a rubber band) while the selection grows.
  QWindow* handle = w.windowHandle();
  // Pressing on the window handle makes the application itself see the button as held. The spot
  // lies over the log, so the output list gets no click that would change its selection.
  QTest::mousePress(handle, Qt::LeftButton, {}, w.log_view()->mapTo(&w, QPoint(5, 5)));
  output_item(w, "ripout:1")->setSelected(true);
  output_item(w, "ripout:2")->setSelected(true);
  EXPECT_TRUE(w.selected_preparation_ids().empty()) << "the preparation selection stays";
  ASSERT_TRUE(w.queue_selection_timer()->isActive());
  // The timer's own firing is the moment a report could go out: after it the
  // held button has kept the report back and started the timer again.
  QSignalSpy fired(w.queue_selection_timer(), &QTimer::timeout);
  ASSERT_TRUE(fired.wait(3000));
  EXPECT_TRUE(h.queue_selections.empty()) << "reported while the button is held";
  EXPECT_TRUE(w.queue_selection_timer()->isActive());
  QTest::mouseRelease(handle, Qt::LeftButton, {}, w.log_view()->mapTo(&w, QPoint(5, 5)));
  ASSERT_TRUE(wait_with_events([&] { return !h.queue_selections.empty(); }, 3s));
  // Nothing is left that could report again: the timer is stopped and the
  // queued calls have run.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(w.queue_selection_timer()->isActive());
  // Two selection changes end in a single report holding the final ids, not one report for each
  // change.
  ASSERT_EQ(h.queue_selections.size(), 1u);
  EXPECT_EQ(h.queue_selections[0], Ids({"ripout:1", "ripout:2"}));
}

TEST(RipOutputMenu, OffersWhatTheClickedSelectionCanDo) {
  struct Case {
    std::string target;
    QStringList texts;
  };
  // Each case runs in a lambda called on the spot. A failed ASSERT returns from that lambda only,
  // so the other target is still tested, and each case gets a fresh window.
  for (const Case& c : {Case{"tcp", {"Save 3 to Folder", "Send 3 to Printer", "Delete 3"}},
                        Case{"file", {"Save 3 to Folder", "Delete 3"}}}) [&] {
    WindowHarness h;
    const bool folder = c.target == "file";
    h.snapshot.output_target = c.target;
    auto a = output_row("ripout:a", "", true);
    auto b = output_row("ripout:b", "", true);
    auto d = output_row("ripout:d", "", true);
    // Printer and folder outputs differ in this flag alone; with it set, the menu no longer offers
    // sending to the printer.
    for (auto* r : {&a, &b, &d}) r->file_mode_sendable = folder;
    h.snapshot.ready_output_rows = {a, b, d};
    h.refresh();
    auto& w = *h.window;
    for (const char* id : {"ripout:a", "ripout:b", "ripout:d"}) output_item(w, id)->setSelected(true);
    // make_menu returns the menu without showing it, so the test can read and trigger entries
    // without an open popup blocking it.
    auto menu = w.rip_output_view()->make_menu(item_centre(w, "ripout:b"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu_texts(*menu), c.texts) << c.target;
    EXPECT_EQ(w.rip_output_view()->selected_ids(true, false).size(), 3u) << "the selection stays";
    if (!folder) {
      menu_action(*menu, "Send 3 to Printer")->trigger();
      ASSERT_EQ(h.sends.size(), 1u);
      // The clicked row leads and the others follow in list order, which is why b comes before a.
      EXPECT_EQ(h.sends[0], Ids({"ripout:b", "ripout:a", "ripout:d"}));
    } else {
      menu_action(*menu, "Save 3 to Folder")->trigger();
      ASSERT_EQ(h.queue_actions.size(), 1u);
      EXPECT_EQ(h.queue_actions[0].text, "save_to_folder");
    }
  }();
}

TEST(RipOutputMenu, RunningRowsOfferOnlyTheirCancel) {
  WindowHarness h;
  // This row is sendable and in progress at once. Progress wins: the menu offers cancelling and
  // neither sending nor deleting.
  auto sending = output_row("ripout:s", "Sending", true, 30);
  sending.in_progress = true;
  auto job = output_row("queue:9", "Queued");
  job.in_progress = true;
  h.snapshot.ready_output_rows = {sending, job, output_row("queue:10", "Queued"), output_row("ripout:r", "", true)};
  h.refresh();
  auto& w = *h.window;
  output_item(w, "ripout:r")->setSelected(true);
  // The clicked row is outside the selection, so the selection moves to it before the menu is
  // built. Otherwise the entries would act on a row the operator did not click.
  auto send_menu = w.rip_output_view()->make_menu(item_centre(w, "ripout:s"));
  ASSERT_NE(send_menu, nullptr);
  EXPECT_EQ(menu_texts(*send_menu), QStringList({"Cancel Send"}));
  EXPECT_TRUE(output_item(w, "ripout:s")->isSelected());
  EXPECT_FALSE(output_item(w, "ripout:r")->isSelected()) << "an unselected row is selected alone";
  auto job_menu = w.rip_output_view()->make_menu(item_centre(w, "queue:9"));
  ASSERT_NE(job_menu, nullptr);
  EXPECT_EQ(menu_texts(*job_menu), QStringList({"Cancel RIP Job"}));
  job_menu->actions().front()->trigger();
  ASSERT_EQ(h.queue_actions.size(), 1u);
  EXPECT_EQ(h.queue_actions[0].ids, Ids({"queue:9"}));
  EXPECT_EQ(h.queue_actions[0].text, "cancel");
  // Being queued is not enough for a menu: unlike queue:9, this row is not in progress and has
  // nothing to cancel.
  EXPECT_EQ(w.rip_output_view()->make_menu(item_centre(w, "queue:10")), nullptr);
  // A point just above the viewport's bottom edge lies below the last row. With no item under it
  // there is no menu.
  EXPECT_EQ(w.rip_output_view()->make_menu(QPoint(5, w.rip_output_list()->viewport()->height() - 2)), nullptr);
}

TEST(RipOutputMenu, EntriesWithoutTheirCallbackAreOff) {
  WindowHarness h;
  h.snapshot.output_target = "tcp";
  h.snapshot.ready_output_rows = {output_row("ripout:a", "", true)};
  h.refresh();
  auto& w = *h.window;
  // A window whose runtime takes no printer sends.
  qtui::MainWindowCallbacks none;
  none.snapshot = [&] { return h.snapshot; };
  none.auto_refresh = false;
  qtui::QtMainWindowPreview bare(h.snapshot, std::move(none));
  auto menu = bare.rip_output_view()->make_menu(bare.rip_output_list()->visualItemRect(bare.rip_output_list()->item(0)).center());
  ASSERT_NE(menu, nullptr);
  // For a single output the entries carry no count, and a printer output offers "Save to File"
  // where folder outputs have "Save to Folder".
  EXPECT_EQ(menu_texts(*menu), QStringList({"Save to File (off)", "Send to Printer (off)", "Delete (off)"}));
  // The harness window shows the same row with its callbacks in place, so here the Delete entry
  // works and reaches the runtime as "delete".
  auto live = w.rip_output_view()->make_menu(item_centre(w, "ripout:a"));
  menu_action(*live, "Delete")->trigger();
  ASSERT_EQ(h.queue_actions.size(), 1u);
  EXPECT_EQ(h.queue_actions[0].text, "delete");
}

TEST(RipOutputActions, DoubleClicksToggleGroupsAndSaveFolderOutputs) {
  WindowHarness h;
  auto tcp = output_row("ripout:t", "", true);
  auto folder = output_row("ripout:f", "", true);
  folder.file_mode_sendable = true;
  h.snapshot.ready_output_rows = {group_row("ripout:g", 2), tcp, folder};
  h.refresh();
  auto& w = *h.window;
  // Three activations must give just two actions: the group toggles, the folder output is saved,
  // and the printer output does nothing, so a stray double click never prints.
  w.rip_output_view()->activate(output_item(w, "ripout:g"));
  w.rip_output_view()->activate(output_item(w, "ripout:t"));
  w.rip_output_view()->activate(output_item(w, "ripout:f"));
  ASSERT_EQ(h.queue_actions.size(), 2u);
  EXPECT_EQ(h.queue_actions[0].ids, Ids({"ripout:g"}));
  EXPECT_EQ(h.queue_actions[0].text, "toggle_group");
  EXPECT_EQ(h.queue_actions[1].ids, Ids({"ripout:f"}));
  EXPECT_EQ(h.queue_actions[1].text, "save_to_folder");
  EXPECT_TRUE(h.sends.empty());
  // An id from the preparation list is no output, so nothing is cancelled and the count is 0.
  EXPECT_EQ(w.cancel_outputs({"file:1"}), 0);
  // The return value is the number of outputs acted on: the queue id is left out and the repeated
  // id counts once, which leaves 1.
  EXPECT_EQ(w.delete_outputs({"queue:1", "ripout:t", "ripout:t"}), 1);
  EXPECT_EQ(h.queue_actions.back().ids, Ids({"ripout:t"}));
}

// The printer has a row that reads "Sent": sending it again asks first, and
// only "Send Again" sends; rows not sent yet go without a question.
TEST(RipOutputActions, ASecondSendOfASentRowAsksFirst) {
  struct Case {
    const char* state;
    const char* answer;  // the button clicked; nullptr: no question expected
    bool sent;
  };
  // Both "Sent" and its form with a check mark bring up the question. "Send interrupted" also
  // begins with "Send" but must go out directly, so it guards against matching the status too
  // loosely.
  const Case cases[] = {
      {"Sent", "Cancel", false},
      {"Sent \u2713", "Send Again", true},
      {"Send interrupted", nullptr, true},
      {"Ready", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    WindowHarness h;
    h.snapshot.ready_output_rows = {output_row("ripout:t", c.state, true)};
    h.refresh();
    auto& w = *h.window;
    // The driver has to exist before the send, because the question blocks the call until a button
    // is clicked. Without an expected question no driver is made.
    std::unique_ptr<ModalDriver> driver;
    if (c.answer != nullptr) {
      driver = std::make_unique<ModalDriver>([&](QWidget* modal) { click_button(modal, c.answer); });
    }
    w.send_outputs_to_printer({"ripout:t"});
    if (driver) {
      EXPECT_TRUE(driver->ran());
    }
    // "Cancel" must leave the sends empty; every other case sends exactly once.
    EXPECT_EQ(h.sends.size(), c.sent ? 1u : 0u);
  }
}

TEST(RipOutputActions, TheSendButtonSavesSendsOrRipsWhatIsSelected) {
  WindowHarness h;
  auto tcp = output_row("ripout:t", "", true);
  auto folder = output_row("ripout:f", "", true);
  folder.file_mode_sendable = true;
  h.snapshot.ready_output_rows = {tcp, folder};
  h.refresh();
  auto& w = *h.window;
  // With neither list selected the button only writes a line to the log and calls nothing.
  w.run_tool_strip_send_action();
  EXPECT_TRUE(w.log_view()->toPlainText().endsWith("Nothing selected to send."));
  EXPECT_TRUE(h.queue_actions.empty());
  EXPECT_TRUE(h.sends.empty());

  output_item(w, "ripout:f")->setSelected(true);
  w.run_tool_strip_send_action();
  ASSERT_EQ(h.queue_actions.size(), 1u);
  EXPECT_EQ(h.queue_actions[0].ids, Ids({"ripout:f"}));
  EXPECT_EQ(h.queue_actions[0].text, "save_to_folder");

  // The folder output has to be deselected first, so that the printer output alone decides what
  // the button does.
  w.rip_output_list()->clearSelection();
  output_item(w, "ripout:t")->setSelected(true);
  w.run_tool_strip_send_action();
  ASSERT_EQ(h.sends.size(), 1u);
  EXPECT_EQ(h.sends[0], Ids({"ripout:t"}));
}

TEST(RipOutputActions, TheButtonLabelFollowsBothLists) {
  WindowHarness h;
  auto tcp1 = output_row("ripout:t1", "", true);
  auto tcp2 = output_row("ripout:t2", "", true);
  auto folder = output_row("ripout:f", "", true);
  folder.file_mode_sendable = true;
  h.snapshot.ready_output_rows = {tcp1, tcp2, folder};
  h.snapshot.preparation_rows = {prep_row("file:1", "file"), prep_row("file:2", "file"), prep_row("file:3", "file")};
  h.snapshot.output_target = "tcp";
  h.snapshot.tcp_auto_send = true;
  h.refresh();
  auto& w = *h.window;
  QPushButton* button = w.action_button();
  EXPECT_EQ(button->text(), "Send to RIP");
  EXPECT_FALSE(button->isEnabled());
  w.select_preparation_ids({"file:1", "file:2", "file:3"});
  // Qt reads a single "&" in a button text as a shortcut marker, so it has to be doubled. The
  // label names both steps because the target is the printer and automatic sending is on.
  EXPECT_EQ(button->text(), "RIP 3 && Send to Printer");  // shown with one "&"
  for (const char* id : {"ripout:t1", "ripout:t2"}) output_item(w, id)->setSelected(true);
  EXPECT_EQ(button->text(), "Send 2 to Printer");
  EXPECT_TRUE(w.selected_preparation_ids().empty()) << "choosing outputs clears the preparation selection";
  // The two printer outputs are still selected. Adding one folder output switches the label to
  // saving, and it shows no count because only one output can be saved.
  output_item(w, "ripout:f")->setSelected(true);
  EXPECT_EQ(button->text(), "Save to Folder");
  EXPECT_TRUE(button->isEnabled());
}

}  // namespace
}  // namespace qor::test
