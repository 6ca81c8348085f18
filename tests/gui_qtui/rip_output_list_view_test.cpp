// The RIP output list view on its own, with no main window: built from a
// callbacks record and fed output rows, it rebuilds only when the rows
// change, keeps the operator's selection across a rebuild, and answers the
// operator's gestures and menu choices through its callbacks.

#include "gui/qtui/outputs/rip_output_list_view.h"

#include "gui/text/ui_catalogue.h"
#include "support/qt/event_wait.h"
#include "support/qt/shown_texts.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QListWidgetItem>
#include <QMenu>
#include <QTest>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qor::test::output_view {
namespace {

using Ids = std::vector<std::string>;
using qtui::QueueRow;
using qtui::RipOutputListCallbacks;
using qtui::RipOutputListView;

// Builds a row with no kind, which the tests below use as a single finished output. `ready` sets
// sendable and `to_folder` sets file_mode_sendable.
QueueRow output(std::string id, bool ready = true, bool to_folder = false) {
  QueueRow r;
  r.id = std::move(id);
  // Copied from r.id because the parameter has already been moved from.
  r.title = r.id;
  r.sendable = ready;
  r.file_mode_sendable = to_folder;
  return r;
}

// Starts from output(), so a group is sendable too. `sheets` only sets file_count; the caller adds
// that many sheet() rows itself, with the group's id as their parent.
QueueRow group(std::string id, int sheets) {
  QueueRow r = output(std::move(id));
  r.kind = "rip_output_group";
  r.file_count = sheets;
  r.expanded = true;
  return r;
}

QueueRow sheet(std::string id, std::string parent) {
  QueueRow r = output(std::move(id));
  r.kind = "rip_output_child";
  r.parent_id = std::move(parent);
  return r;
}

// Not built on output(): a running job keeps the default sendable flags and is marked in_progress
// instead.
QueueRow job(std::string id) {
  QueueRow r;
  r.id = std::move(id);
  r.title = r.id;
  r.status = "Running";
  r.in_progress = true;
  return r;
}

// What the view called back.
struct OutputViewCalls {
  int selection_changes = 0;
  int empty_clicks = 0;
  Ids toggled;
  // The four menu actions share this vector, so a test can check their order as well as their ids.
  // Each entry is the name given to `record` and the ids the view passed.
  std::vector<std::pair<std::string, Ids>> actions;
};

// A shown view whose callbacks record into `calls`; `with_actions` false
// leaves the action members empty.
std::unique_ptr<RipOutputListView> make_view(OutputViewCalls& calls, bool with_actions = true) {
  RipOutputListCallbacks cb;
  // The lambdas hold `calls` by reference, so each test declares it before the view and it
  // outlives the view.
  cb.selection_changed = [&calls] { ++calls.selection_changes; };
  cb.empty_clicked = [&calls] { ++calls.empty_clicks; };
  cb.toggle_group = [&calls](const std::string& id) { calls.toggled.push_back(id); };
  if (with_actions) {
    // Makes one callback per action. `name` is captured as a bare pointer, which is fine for
    // string literals because they live as long as the program.
    const auto record = [&calls](const char* name) {
      return [&calls, name](const Ids& ids) { calls.actions.emplace_back(name, ids); };
    };
    cb.save_to_folder = record("save");
    cb.send_to_printer = record("send");
    cb.cancel = record("cancel");
    cb.remove = record("delete");
  }
  auto view = std::make_unique<RipOutputListView>(std::move(cb), qtui::UiLanguage::english);
  view->resize(640, 360);
  view->show();
  // Waits for the window to be on screen, since the tests take click points from the laid-out
  // rows. EXPECT is used because ASSERT cannot return from a function that yields a value.
  EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  return view;
}

// The point is in the coordinates of the list's viewport, the same ones that make_menu() and the
// mouse clicks are given here. A missing item fails the test and yields a default point instead of
// a null dereference.
QPoint centre(const RipOutputListView& view, const char* id) {
  QListWidgetItem* item = view.find_item(QString::fromLatin1(id));
  EXPECT_NE(item, nullptr) << id;
  return item == nullptr ? QPoint() : view.list()->visualItemRect(item).center();
}

// Marks a disabled action with " (off)", so one list comparison checks wording, order and enabled
// state together.
QStringList texts(const QMenu& menu) {
  QStringList out;
  for (const QAction* action : menu.actions()) out << action->text() + (action->isEnabled() ? "" : " (off)");
  return out;
}

// Matches the whole text, so a count in the label is part of the name: "Delete 2" is found,
// "Delete" is not.
QAction* action_named(const QMenu& menu, const QString& text) {
  for (QAction* action : menu.actions()) {
    if (action->text() == text) return action;
  }
  return nullptr;
}

TEST(RipOutputListView, RebuildsOnlyForChangedRowsAndKeepsTheOperatorsSelection) {
  OutputViewCalls calls;
  auto view = make_view(calls);
  std::vector<QueueRow> rows = {group("ripout:g", 2), sheet("ripout:g/1", "ripout:g"),
                                sheet("ripout:g/2", "ripout:g"), output("ripout:a")};
  rows[3].selected = true;  // the rows' own selection, taken while the operator has none
  ASSERT_TRUE(view->apply(rows));
  EXPECT_EQ(view->list()->count(), 4);
  // Four rows but three outputs: the group's two sheets and the single row. The group and its
  // sheets are not both counted.
  EXPECT_EQ(view->header()->text(), "3 RIP output(s).");
  EXPECT_EQ(view->selected_ids(true, false), Ids({"ripout:a"}));
  EXPECT_EQ(calls.selection_changes, 0) << "the view's own selection is not reported";
  EXPECT_FALSE(view->apply(rows)) << "the same rows leave the list alone";

  QListWidgetItem* before = view->find_item("ripout:g/2");
  // Replaces ripout:a with one sheet, as an operator's click would. Deselecting one row and
  // selecting another gives a single report.
  view->list()->setCurrentItem(before, QItemSelectionModel::ClearAndSelect);
  EXPECT_EQ(calls.selection_changes, 1);
  EXPECT_EQ(view->remembered_ids(), Ids({"ripout:g/2"}));

  // A new status alone is enough for a rebuild. rows[3].selected is still true, so the rows' own
  // selection now competes with the operator's sheet.
  rows[3].status = "Sent";
  ASSERT_TRUE(view->apply(rows));
  EXPECT_EQ(calls.selection_changes, 1);
  EXPECT_EQ(view->selected_ids(true, false), Ids({"ripout:g/2"})) << "the operator's choice wins over the rows'";
  // A selected group stands for its sheets, counted one by one.
  view->list()->setCurrentItem(view->find_item("ripout:g"), QItemSelectionModel::ClearAndSelect);
  // The ids name the group itself, while the count below gives 2 for its sheets.
  EXPECT_EQ(view->selected_ids(true, false), Ids({"ripout:g"}));
  EXPECT_EQ(view->selected_count(false), 2);

  view->clear_selection();
  EXPECT_TRUE(view->remembered_ids().empty());
  EXPECT_TRUE(view->list()->selectedItems().isEmpty());
  view->select_ids({"ripout:a"});
  EXPECT_EQ(view->current_id(), "ripout:a");
  EXPECT_TRUE(view->selection_actionable());
  // One report came from choosing the sheet and one from choosing the group. Neither
  // clear_selection() nor select_ids() added to the count.
  EXPECT_EQ(calls.selection_changes, 2);
}

TEST(RipOutputListView, MenuChoicesAndGesturesReachTheCallbacks) {
  OutputViewCalls calls;
  auto view = make_view(calls);
  view->apply({group("ripout:g", 2), sheet("ripout:g/1", "ripout:g"), sheet("ripout:g/2", "ripout:g"),
               output("ripout:f", true, true), job("queue:7")});
  // Row rectangles are needed for the menu points and clicks below, so this waits until the layout
  // gives the group a height.
  ASSERT_TRUE(process_events_until([&] { return view->list()->visualItemRect(view->find_item("ripout:g")).height() > 0; }));

  auto menu = view->make_menu(centre(*view, "ripout:g"));
  ASSERT_NE(menu, nullptr);
  // The labels count the group's two sheets, yet the callback checked below receives the group's
  // id once.
  EXPECT_EQ(texts(*menu), QStringList({"Save 2 to Folder", "Send 2 to Printer", "Delete 2"}));
  action_named(*menu, "Delete 2")->trigger();
  auto job_menu = view->make_menu(centre(*view, "queue:7"));
  ASSERT_NE(job_menu, nullptr);
  action_named(*job_menu, "Cancel RIP Job")->trigger();
  ASSERT_EQ(calls.actions.size(), 2u);
  EXPECT_EQ(calls.actions[0], (std::pair<std::string, Ids>{"delete", {"ripout:g"}}));
  EXPECT_EQ(calls.actions[1], (std::pair<std::string, Ids>{"cancel", {"queue:7"}}));

  // A double click toggles a group and saves a folder output.
  view->activate(view->find_item("ripout:g"));
  // The row was built with `to_folder` set, so activating it lands in "save". The group before it
  // goes to toggle_group and leaves `actions` alone, which is why there are three entries and not
  // four.
  view->activate(view->find_item("ripout:f"));
  EXPECT_EQ(calls.toggled, Ids({"ripout:g"}));
  ASSERT_EQ(calls.actions.size(), 3u);
  EXPECT_EQ(calls.actions[2], (std::pair<std::string, Ids>{"save", {"ripout:f"}}));

  // The marker's strip toggles the group without selecting it; a click
  // below the rows asks for every selection to go.
  view->clear_selection();
  const QPoint marker(view->list()->visualItemRect(view->find_item("ripout:g")).left() + 20,
                      centre(*view, "ripout:g").y());
  QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, marker);
  // The first entry is from activate() above, the second from this click.
  EXPECT_EQ(calls.toggled, Ids({"ripout:g", "ripout:g"}));
  EXPECT_TRUE(view->list()->selectedItems().isEmpty());
  // Five pixels above the bottom edge. The point is empty as long as the five rows end higher up
  // in the 360 pixel view.
  QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, QPoint(100, view->list()->viewport()->height() - 5));
  EXPECT_EQ(calls.empty_clicks, 1);
}

TEST(RipOutputListView, ActionsWithoutACallbackAreOfferedDisabled) {
  OutputViewCalls calls;
  auto view = make_view(calls, false);
  view->apply({output("ripout:a")});
  auto menu = view->make_menu(centre(*view, "ripout:a"));
  ASSERT_NE(menu, nullptr);
  // With one output the labels carry no count, and this row, not marked for a folder, is offered a
  // file to save to.
  EXPECT_EQ(texts(*menu), QStringList({"Save to File (off)", "Send to Printer (off)", "Delete (off)"}));
  EXPECT_EQ(view->make_menu(QPoint(5, view->list()->viewport()->height() - 5)), nullptr) << "no row, no menu";
}

// A failed row's tool tip reads in the window's language where the language
// files have its words: the state and a damaged file's cause.
TEST(RipOutputListView, AFailedRowsToolTipReadsInTheWindowsLanguage) {
  ScopedEnv lang("QOR_UI_LANG_DIR", committed_lang_dir().string().c_str());
  // Drops a catalogue that an earlier test may have loaded, so that the Spanish words come from
  // the directory just set. It has to run after the variable is set and before the view asks for
  // texts.
  qtui::ui_catalogue_reset_for_tests();
  // The view is not shown and has no callbacks; the tool tip is read straight from the item.
  RipOutputListView view(RipOutputListCallbacks{}, qtui::UiLanguage::spanish);
  QueueRow failed = output("ripout:f", false);
  failed.title = "half.png";
  failed.status = "Failed";
  failed.detail = "the file ends early";
  // The same cause stands in both fields, so the check for "ends early" below fails if either
  // reaches the tip untranslated.
  failed.status_reason = "the file ends early";
  ASSERT_TRUE(view.apply({failed}));
  const QString tip = view.find_item("ripout:f")->toolTip();
  EXPECT_TRUE(tip.contains(QString::fromUtf8("el archivo termina antes de tiempo"))) << tip.toStdString();
  EXPECT_TRUE(tip.contains(QString::fromUtf8("Error: "))) << tip.toStdString();
  EXPECT_FALSE(tip.contains("ends early")) << tip.toStdString();
  EXPECT_FALSE(tip.contains("Failed")) << tip.toStdString();
  // Leaves no Spanish texts from this directory behind for the next test in the process.
  qtui::ui_catalogue_reset_for_tests();
}

}  // namespace
}  // namespace qor::test::output_view
