// Row gestures on the preparation list's cards and on the RIP output list,
// the row drag payload and its drop rules, files dropped on the window, and
// the preparation context menu: what the operator's clicks, keys and drags
// hand to the runtime.

#include "gui_qtui/main_window_harness.h"
#include "gui_qtui/popup_driver.h"

#include "gui/qtui/main_window/main_window_parts.h"
#include "gui/qtui/outputs/rip_output_list.h"
#include "support/qt/modal_driver.h"

#include <QDropEvent>
#include <QHelpEvent>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSpinBox>
#include <QToolTip>
#include <QUrl>

namespace qor::test {
namespace {

using namespace std::chrono_literals;
using Ids = std::vector<std::string>;

// A shown window over a nest with one file and three loose files; the
// double-click clock is the test's.
struct Gestures : WindowHarness {
  // Passing false builds the window without the runtime's context menu, for the test of the
  // window's own menu.
  explicit Gestures(bool with_context_menu = true) : WindowHarness(true, false, with_context_menu) {
    snapshot.preparation_rows = {prep_row("nest:1", "nest", "", "Nest One"), prep_row("nestfile:2", "nest_file", "nest:1"),
                                 prep_row("file:3", "file", "", "", 1), prep_row("file:4", "file", "", "", 1),
                                 prep_row("file:5", "file", "", "", 1)};
    // The nest is open so that nestfile:2 has a place in the list to be clicked and dropped on.
    snapshot.preparation_rows[0].expanded = true;
    // The window reads `now` through this callback, so a test sets the time between two clicks by
    // adding to it and does not have to sleep.
    window->set_click_clock([this] { return now; });
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    refresh();
    // The cards take their width from the viewport on the next turn of the loop.
    EXPECT_TRUE(wait_with_events([&] { return card("file:5") != nullptr && card("file:5")->width() > 100; }, 5s));
  }

  // Null when the row has no item or the item has no card yet. The constructor's wait relies on
  // this to poll until the last card is there.
  QWidget* card(const char* id) const {
    QListWidgetItem* item = window->find_preparation_item(id);
    return item == nullptr ? nullptr : window->preparation_list()->itemWidget(item);
  }
  // A point on the card's body, away from its buttons.
  QPoint body(QWidget* c) const { return QPoint(c->width() / 2, 6); }
  // Clicks the card widget itself, not the list's viewport. `offset` moves the point away from the
  // usual one, for tests of how far apart two clicks may be.
  void click(const char* id, Qt::KeyboardModifiers modifiers = {}, QPoint offset = {}) {
    QWidget* c = card(id);
    QTest::mouseClick(c, Qt::LeftButton, modifiers, body(c) + offset);
  }
  void right_click(const char* id) {
    QWidget* c = card(id);
    QTest::mouseClick(c, Qt::RightButton, {}, body(c));
  }
  // In milliseconds, as the tests step it by QApplication::doubleClickInterval().
  qint64 now = 1'000'000;
};

// As a drag does: the enter makes its accepting widget the drop's target.
void drop_on(QWidget* target, const QPoint& pos, const QMimeData* mime);
// make_preparation_ids_mime() hands over ownership. The drag events only point at the data, so it
// is held here until both have been delivered.
void drop_ids_on(QWidget* target, const QPoint& pos, const std::vector<std::string>& ids) {
  const std::unique_ptr<QMimeData> mime(qtui::make_preparation_ids_mime(ids));
  drop_on(target, pos, mime.get());
}
void drop_on(QWidget* target, const QPoint& pos, const QMimeData* mime) {
  QDragEnterEvent enter(pos, Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  // ASSERT leaves this helper but not the calling test. After a refused enter no drop is sent, and
  // the test goes on to its own checks.
  ASSERT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(pos), Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  EXPECT_TRUE(drop.isAccepted());
}

TEST(RowDragPayload, IdsJoinedByLineFeedsAndEmptyPartsSkipped) {
  QMimeData mime;
  mime.setData(qtui::kPreparationIdsMimeType, "file:1\n\nfile:2");
  // The double line feed leaves an empty part between the two ids, and it is dropped.
  EXPECT_EQ(qtui::preparation_ids_from_mime(&mime), Ids({"file:1", "file:2"}));
  EXPECT_FALSE(qtui::has_preparation_ids(nullptr));
  QMimeData empty;
  empty.setData(qtui::kPreparationIdsMimeType, "\n");
  // The format is present but holds two empty parts, so the result is no ids rather than two blank
  // ones.
  EXPECT_TRUE(qtui::preparation_ids_from_mime(&empty).empty());
  std::unique_ptr<QMimeData> made(qtui::make_preparation_ids_mime({"nest:1", "", "file:3"}));
  // Writing skips empty ids as reading does, so no double line feed gets into the payload.
  EXPECT_EQ(made->data(qtui::kPreparationIdsMimeType), QByteArray("nest:1\nfile:3"));
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/tmp/a b.png"), QUrl("https://example.com/c.png"), QUrl::fromLocalFile("/tmp/d.png")});
  // The web address is left out, the order of the others is kept, and the space in the first path
  // comes through as a plain space.
  EXPECT_EQ(qtui::local_paths_from_mime(&files), Ids({"/tmp/a b.png", "/tmp/d.png"}));
}

TEST(RowDragAndDrop, DropsOnTheListTargetNestsLooseFilesOrNothing) {
  Gestures g;
  QListWidget* list = g.window->preparation_list();
  const auto centre = [&](const char* id) { return list->visualItemRect(g.window->find_preparation_item(id)).center(); };
  const Ids rows = {"file:3", "file:4", "file:5"};
  // A drop on the nest's own row names that nest as the target.
  drop_ids_on(list->viewport(), centre("nest:1"), rows);
  // A drop on a file inside a nest goes to the nest: the target is nest:1, not nestfile:2.
  drop_ids_on(list->viewport(), centre("nestfile:2"), rows);
  // Loose file on loose file: the target is the row under the pointer, file:4.
  drop_ids_on(list->viewport(), centre("file:4"), {"file:3"});
  // Four pixels above the bottom edge, below the last row. The target text is then empty, which
  // the runtime receives along with the nest file's id.
  drop_ids_on(list->viewport(), QPoint(20, list->viewport()->height() - 4), {"nestfile:2"});
  ASSERT_EQ(g.drops.size(), 4u);
  EXPECT_EQ(g.drops[0].ids, rows);
  EXPECT_EQ(g.drops[0].text, "nest:1");
  EXPECT_EQ(g.drops[1].text, "nest:1");
  EXPECT_EQ(g.drops[2].text, "file:4");
  EXPECT_EQ(g.drops[3].ids, Ids({"nestfile:2"}));
  EXPECT_EQ(g.drops[3].text, "");
  // The list holds six items for the snapshot's five preparation rows, so an item's index is not
  // its row's index in the snapshot.
  EXPECT_EQ(list->count(), 6) << "a drop changes no row before the runtime does";
}

TEST(RowDragAndDrop, CardDragsCarryTheSelectionOrThePressedCardAlone) {
  Gestures g;
  // The selection leaves out file:3, the card about to be dragged.
  g.window->select_preparation_ids({"file:4", "file:5"});
  QWidget* c = g.card("file:3");
  const QPoint from = g.body(c);
  QTest::mousePress(c, Qt::LeftButton, {}, from);
  // Exactly the drag distance, not one pixel more: reaching it is enough to start the drag.
  QTest::mouseMove(c, from + QPoint(QApplication::startDragDistance(), 0));
  EXPECT_EQ(g.window->last_drag_ids(), Ids({"file:3"}));
  EXPECT_EQ(g.window->selected_preparation_ids(), Ids({"file:4", "file:5"})) << "a drag selects nothing";
  // Ends the first press before the second drag begins.
  QTest::mouseRelease(c, Qt::LeftButton, {}, from + QPoint(QApplication::startDragDistance(), 0));

  g.window->select_preparation_ids({"file:3", "file:4", "file:5"});
  c = g.card("file:4");
  QTest::mousePress(c, Qt::LeftButton, {}, from);
  QTest::mouseMove(c, from + QPoint(0, QApplication::startDragDistance()));
  // The pressed card is part of the selection this time, so the whole selection travels, in list
  // order. The move was vertical, so either direction counts towards the distance.
  EXPECT_EQ(g.window->last_drag_ids(), Ids({"file:3", "file:4", "file:5"}));
  QTest::mouseRelease(c, Qt::LeftButton, {}, from);
}

TEST(RowDragAndDrop, AListDragLeavesItsRowsInTheList) {
  // startDrag() is protected in the list class; the using declaration makes it callable from the
  // test.
  struct Probe : qtui::PreparationListWidget {
    using qtui::PreparationListWidget::startDrag;
  };
  // Comes before the list, because Qt needs its application object before a widget is built.
  styled_app();
  Probe list;
  for (const char* id : {"file:1", "file:2"}) {
    // Passing the list as parent both appends the item and gives the list ownership of it.
    auto* item = new QListWidgetItem(id, &list);
    item->setData(qtui::kPrepRoleId, id);
    item->setSelected(true);
  }
  // Qt's item views remove the selected rows after a drag that ends as a move. Both rows are
  // selected and a move is requested, so a loss would show in the count.
  list.startDrag(Qt::MoveAction);
  EXPECT_EQ(list.count(), 2);
}

TEST(FileDrops, LocalFilesDroppedOnTheWindowAreImported) {
  Gestures g;
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile("/tmp/one.png"), QUrl("http://example.com/two.png"), QUrl::fromLocalFile("/tmp/three.png")});
  // The drop lands on the log's viewport, a child deep in the window, and still counts as a drop
  // on the window.
  drop_on(g.window->log_view()->viewport(), QPoint(5, 5), &mime);
  ASSERT_EQ(g.imports.size(), 1u);
  EXPECT_EQ(g.imports[0], Ids({"/tmp/one.png", "/tmp/three.png"}));
  // No answer message has been set yet, so the window writes a line of its own. It counts 2,
  // without the web address.
  EXPECT_TRUE(g.window->log_view()->toPlainText().endsWith("Dropped 2 path(s) into ZELVO."));
  g.import_answer.message = "Imported 2 file(s).";
  // Dropped on the window itself this time. The answer now has a message, and that becomes the
  // last log line.
  drop_on(g.window.get(), QPoint(50, 50), &mime);
  EXPECT_TRUE(g.window->log_view()->toPlainText().endsWith("Imported 2 file(s)."));
  // An answer the runtime's log already holds is not repeated below it.
  g.import_answer.message = "Imported 3 file(s).";
  g.snapshot.log_text = "[INFO] Imported 3 file(s).";
  drop_on(g.window.get(), QPoint(50, 50), &mime);
  // The snapshot's line has "[INFO] " in front of the message, so the repeat is recognised by the
  // text within the line and not by equal lines.
  EXPECT_EQ(g.window->log_view()->toPlainText().count(QStringLiteral("Imported 3 file(s).")), 1);

  QMimeData web;
  web.setUrls({QUrl("https://example.com/x.png")});
  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &web, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(g.window.get(), &enter);
  // With nothing local in the payload the enter itself is refused, so no drop would follow.
  EXPECT_FALSE(enter.isAccepted());
  QDragEnterEvent local(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // The preparation list takes rows dragged as ids, and here it accepts files from outside as
  // well.
  QApplication::sendEvent(g.window->preparation_list()->viewport(), &local);
  EXPECT_TRUE(local.isAccepted());
}

TEST(CardGestures, ClicksSelectWithCtrlAndShiftAndReportTheSelection) {
  Gestures g;
  g.click("file:3");
  EXPECT_EQ(g.window->selected_preparation_ids(), Ids({"file:3"}));
  // A second between clicks keeps each one a click of its own by the test's clock.
  g.now += 1000;
  g.click("file:5", Qt::ControlModifier);
  EXPECT_EQ(g.window->selected_preparation_ids(), Ids({"file:3", "file:5"}));
  g.now += 1000;
  g.click("nest:1");
  g.now += 1000;
  g.click("file:4", Qt::ShiftModifier);
  // The range runs from nest:1, the last plain click, to file:4 and takes in the nest's file
  // between them. file:5 from the earlier selection is gone.
  EXPECT_EQ(g.window->selected_preparation_ids(), Ids({"nest:1", "nestfile:2", "file:3", "file:4"}));
  // One report for each of the four clicks, with the whole selection and not the change: the
  // second holds both file:3 and file:5.
  ASSERT_EQ(g.selections.size(), 4u);
  EXPECT_EQ(g.selections[1], Ids({"file:3", "file:5"}));
  // Selecting rows sends the runtime no command.
  EXPECT_TRUE(g.commands.empty());
}

TEST(CardGestures, TwoQuickClicksActOnTheRow) {
  Gestures g;
  g.click("file:3");
  g.now += 200;
  // 200 ms later and two pixels to the side is near enough for the pair to count as a double
  // click.
  g.click("file:3", {}, QPoint(2, 0));
  EXPECT_EQ(g.actions(), Ids({"file:3 edit_size"}));
  // Too slow or too far is two clicks.
  g.now += 5000;
  g.click("file:4");
  // One millisecond past the interval, so this click does not pair with the one before it.
  g.now += QApplication::doubleClickInterval() + 1;
  g.click("file:4");
  g.now += 100;
  // Soon enough, 100 ms after the previous click, but one pixel beyond the drag distance. The
  // single action is still the one from file:3.
  g.click("file:4", {}, QPoint(QApplication::startDragDistance() + 1, 0));
  EXPECT_EQ(g.actions().size(), 1u);

  g.now += 5000;
  g.click("nest:1");
  g.now += 200;
  g.click("nest:1");
  // The same gesture means something else by row: edit_size on a loose file, toggle on a nest's
  // body, and rename on the nest's title below.
  EXPECT_EQ(g.actions().back(), "nest:1 toggle");

  auto* title = g.card("nest:1")->findChild<QLabel*>("prepNestTitle");
  ASSERT_NE(title, nullptr);
  QString dialog_title;
  // Set up before the clicks, because the rename dialog opens inside the second one and has to be
  // answered there.
  ModalDriver driver([&](QWidget* modal) {
    dialog_title = modal->windowTitle();
    auto* edit = modal->findChild<QLineEdit*>();
    // Inside the lambda this returns from the lambda alone, not from the test.
    ASSERT_NE(edit, nullptr);
    edit->setText("A\tB\n");
    click_button(modal, "OK");
  });
  g.now += 5000;
  QTest::mouseClick(title, Qt::LeftButton, {}, QPoint(3, 3));
  g.now += 200;
  QTest::mouseClick(title, Qt::LeftButton, {}, QPoint(5, 3));
  EXPECT_TRUE(driver.ran());
  EXPECT_EQ(dialog_title, "Rename nest");
  // The name is tidied before it is sent: the tab in "A\tB\n" becomes a space and the trailing
  // line feed goes, giving "A B".
  EXPECT_EQ(g.actions().back(), "nest:1 rename_nest:A B");
}

TEST(CardGestures, DeleteKeyDeletesTheSelectedRowsButNotInsideTheQuantityBox) {
  Gestures g;
  g.window->select_preparation_ids({"file:3", "file:5"});
  QTest::keyClick(g.card("file:3"), Qt::Key_Delete);
  // One action per selected row, in list order, although the key went to one card.
  EXPECT_EQ(g.actions(), Ids({"file:3 delete", "file:5 delete"}));
  auto* spin = g.card("file:4")->findChild<QSpinBox*>("prepQtySpin");
  ASSERT_NE(spin, nullptr);
  // file:3 and file:5 were selected for the first key press. The key now belongs to the box being
  // edited, so the count stays at two.
  QTest::keyClick(spin, Qt::Key_Delete);
  EXPECT_EQ(g.actions().size(), 2u);
}

// Over a card, the list's tool tip holds the whole of the title its card cuts.
TEST(CardGestures, ARowsToolTipHoldsTheTitleItsCardCuts) {
  Gestures g;
  const std::string title = "a design with a name far too long for any preparation card at all.png";
  // Index 2 is file:3: the nest and its file come first in the snapshot.
  g.snapshot.preparation_rows[2].title = title;
  g.snapshot.preparation_rows[2].subtitle = "/orders/a.png";
  g.refresh();
  QListWidget* list = g.window->preparation_list();
  ASSERT_TRUE(wait_with_events([&] { return g.card("file:3") != nullptr; }, 5s));
  const QPoint at = list->visualItemRect(g.window->find_preparation_item("file:3")).center();
  // Sent by hand, so the test does not depend on hover timing. The event carries the point twice,
  // in viewport and in screen coordinates.
  QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
  QApplication::sendEvent(list->viewport(), &help);
  EXPECT_TRUE(QToolTip::text().startsWith("/orders/a.png")) << QToolTip::text().toStdString();
  EXPECT_TRUE(QToolTip::text().contains(QString::fromStdString(title))) << QToolTip::text().toStdString();
  // The tool tip is shared by the whole application, so it is hidden before the next test.
  QToolTip::hideText();
}

TEST(PreparationContextMenu, RightClicksSettleTheSelectionAndPassTheRowCentre) {
  Gestures g;
  g.window->select_preparation_ids({"file:4", "file:5"});
  // file:3 is outside the selection, so the right click makes it the selection before the menu is
  // asked for.
  g.right_click("file:3");
  ASSERT_EQ(g.context_menus.size(), 1u);
  EXPECT_EQ(g.context_menus[0].row_id, "file:3");
  EXPECT_EQ(g.context_menus[0].ids, Ids({"file:3"}));
  QListWidget* list = g.window->preparation_list();
  // The expected point is the middle of the row, not where the click landed, which was six pixels
  // below the card's top.
  const QPoint centre = list->viewport()->mapToGlobal(list->visualItemRect(g.window->find_preparation_item("file:3")).center());
  EXPECT_EQ(g.context_menus[0].physical, centre) << "the offscreen screen has a pixel ratio of 1";

  g.window->select_preparation_ids({"file:3", "file:4", "file:5"});
  g.right_click("file:4");
  ASSERT_EQ(g.context_menus.size(), 2u);
  // A right click inside the selection keeps all of it, so the menu acts on the three rows.
  EXPECT_EQ(g.context_menus[1].ids, Ids({"file:3", "file:4", "file:5"}));

  // Below the last row: no menu, no selection change.
  const QPoint below(20, list->viewport()->height() - 3);
  QTest::mouseClick(list->viewport(), Qt::RightButton, {}, below);
  EXPECT_EQ(g.context_menus.size(), 2u);
  EXPECT_EQ(g.window->selected_preparation_ids().size(), 3u);

  // Shift+F10 with nothing current opens the menu of the first row.
  g.window->clear_all_selections();
  // The current item is separate from the selection in Qt, so it is cleared as well.
  list->setCurrentItem(nullptr);
  QTest::keyClick(list, Qt::Key_F10, Qt::ShiftModifier);
  ASSERT_EQ(g.context_menus.size(), 3u);
  EXPECT_EQ(g.context_menus[2].row_id, "nest:1");
}

// Run with QT_SCALE_FACTOR=1.5 (its own ctest entry); skipped at ratio 1.
TEST(ScaledScreen, TheRowCentreReachesTheRuntimeInPhysicalPixels) {
  Gestures g;
  const QScreen* screen = g.window->screen();
  // The ratio is a floating point number, hence the tolerance. The check needs the window's
  // screen, so it comes after the fixture is built.
  if (screen == nullptr || std::abs(screen->devicePixelRatio() - 1.5) > 1e-6) GTEST_SKIP() << "needs QT_SCALE_FACTOR=1.5";
  g.right_click("file:4");
  ASSERT_EQ(g.context_menus.size(), 1u);
  QListWidget* list = g.window->preparation_list();
  const QPoint centre = list->viewport()->mapToGlobal(list->visualItemRect(g.window->find_preparation_item("file:4")).center());
  // Each coordinate is scaled and rounded separately: a centre at x = 101 gives 151.5 and so 152.
  EXPECT_EQ(g.context_menus[0].physical, QPoint(qRound(centre.x() * 1.5), qRound(centre.y() * 1.5)))
      << centre.x() << "," << centre.y();
}

TEST(PreparationContextMenu, WithoutTheRuntimesMenuTheWindowOffersSendToRip) {
  Gestures g(false);
  g.window->select_preparation_ids({"nest:1", "nestfile:2"});
  // Made before the right click, so that it is ready to choose the entry when the menu opens.
  PopupDriver driver({"Send to RIP"});
  g.right_click("nest:1");
  ASSERT_EQ(driver.menus().size(), 1u);
  EXPECT_EQ(driver.menus()[0], QStringList({"Send to RIP"}));
  // Without a runtime service or a RIP callback the window hands the selected
  // rows to its own output list.
  EXPECT_TRUE(g.window->log_text().endsWith("Moved 2 item(s) to RIP output.")) << g.window->log_text().toStdString();
  // Both rows leave the preparation list without the test refreshing the window.
  EXPECT_EQ(g.window->find_preparation_item("nest:1"), nullptr);
  EXPECT_EQ(g.window->find_preparation_item("nestfile:2"), nullptr);
}

TEST(OutputListGestures, TheMarkerStripTogglesAndEmptyClicksClearBothLists) {
  Gestures g;
  qtui::QueueRow group;
  group.id = "ripout:g";
  group.title = "Nest One";
  group.kind = "rip_output_group";
  group.file_count = 2;
  group.sendable = true;
  // A copy of the group, with its title and counts. Only the id and the cleared kind differ, which
  // makes it an ordinary output row.
  qtui::QueueRow single = group;
  single.id = "ripout:s";
  single.kind.clear();
  g.snapshot.ready_output_rows = {group, single};
  g.refresh();
  QListWidget* list = g.window->rip_output_list();
  const QRect row = list->visualItemRect(list->item(0));
  // Twenty pixels from the row's left edge is on the marker's strip: the group toggles and stays
  // unselected. The click at 120 pixels is past the strip, so it selects the row and adds no
  // action.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 20, row.center().y()));
  ASSERT_EQ(g.queue_actions.size(), 1u);
  EXPECT_EQ(g.queue_actions[0].text, "toggle_group");
  EXPECT_FALSE(list->item(0)->isSelected());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(row.left() + 120, row.center().y()));
  EXPECT_EQ(g.queue_actions.size(), 1u);
  EXPECT_TRUE(list->item(0)->isSelected());

  // A press on empty space followed by a move beyond the drag distance clears nothing for the runtime.
  const auto reports = g.selections.size();
  const QPoint empty(30, list->viewport()->height() - 5);
  // Straight up from the empty point, two pixels beyond the drag distance.
  const QPoint far = empty - QPoint(0, QApplication::startDragDistance() + 2);
  QTest::mousePress(list->viewport(), Qt::LeftButton, {}, empty);
  // Built by hand to say that the left button is held while moving, so that the list sees a drag
  // and not a hover.
  QMouseEvent move(QEvent::MouseMove, QPointF(far), list->viewport()->mapToGlobal(QPointF(far)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &move);
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, far);
  EXPECT_EQ(g.selections.size(), reports);
  // Selected again so that the plain click below has something to clear.
  list->item(0)->setSelected(true);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, empty);
  EXPECT_TRUE(list->selectedItems().isEmpty());
  // One more report for the preparation list, and it is empty. The output list's last report is
  // empty too, so the runtime hears of both.
  ASSERT_EQ(g.selections.size(), reports + 1);
  EXPECT_TRUE(g.selections.back().empty());
  ASSERT_FALSE(g.queue_selections.empty());
  EXPECT_TRUE(g.queue_selections.back().empty());
}

}  // namespace
}  // namespace qor::test
