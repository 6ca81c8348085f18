// The preparation list view on its own, with no main window: built from a
// callbacks record, fed what changed in the rows, it shows the rows (its own
// cards or its owner's, the line before loose files), keeps what it was not
// told changed, and answers the operator's gestures through its callbacks.

#include "gui/qtui/preparation/preparation_list_view.h"

#include "support/qt/event_wait.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QMimeData>
#include <QPointer>
#include <QScrollBar>
#include <QSpinBox>
#include <QToolButton>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qor::test {
namespace {

using qtui::PreparationListView;
using qtui::PreparationRow;
using qtui::PreparationRowsDelta;

PreparationRow make_row(const std::string& id, const std::string& kind, const std::string& title,
                        const std::string& parent = {}) {
  PreparationRow row;
  row.id = id;
  row.kind = kind;
  row.title = title;
  row.parent_id = parent;
  row.quantity = 1;
  row.warning = true;  // no thumbnail is asked for
  return row;
}

// What the view called back, and the card maker it was given.
struct Calls {
  std::map<std::string, int> cards_made;
  std::vector<bool> selection_reports;
  int settled = 0;
  std::vector<std::pair<std::vector<std::string>, std::string>> drops;
  std::vector<QPoint> menus;
  std::vector<QString> double_clicks;
  int empty_presses = 0;

  qtui::PreparationListCallbacks record() {
    qtui::PreparationListCallbacks calls;
    calls.make_card = [this](const PreparationRow& row) {
      ++cards_made[row.id];
      auto* card = new QFrame;
      card->setObjectName(QStringLiteral("prepCard"));
      card->setProperty("rowId", QString::fromStdString(row.id));
      card->setProperty("rowKind", QString::fromStdString(row.kind));
      card->setProperty("rowTitle", QString::fromStdString(row.title));
      auto* title = new QLabel(QString::fromStdString(row.title), card);
      title->setObjectName(QStringLiteral("cardTitle"));
      return card;
    };
    calls.selection_changed = [this](bool reported) { selection_reports.push_back(reported); };
    calls.selection_settled = [this] { ++settled; };
    calls.rows_dropped = [this](std::vector<std::string> ids, std::string target) {
      drops.emplace_back(std::move(ids), std::move(target));
    };
    calls.context_menu = [this](const QPoint& pos) { menus.push_back(pos); };
    calls.empty_pressed = [this] { ++empty_presses; };
    calls.double_clicked = [this](QListWidgetItem* item) { double_clicks.push_back(item->data(qtui::kPrepRoleId).toString()); };
    return calls;
  }
};

// The list as ids in order, "-" for the line before loose files.
QStringList shown_ids(const PreparationListView& view) {
  QStringList out;
  for (int i = 0; i < view.list()->count(); ++i) {
    const QString id = view.list()->item(i)->data(qtui::kPrepRoleId).toString();
    out << (id.isEmpty() ? QStringLiteral("-") : id);
  }
  return out;
}

QString card_title(const PreparationListView& view, const QString& id) {
  QListWidgetItem* item = view.find_item(id);
  QWidget* card = item != nullptr ? view.list()->itemWidget(item) : nullptr;
  auto* title = card != nullptr ? card->findChild<QLabel*>(QStringLiteral("cardTitle")) : nullptr;
  return title != nullptr ? title->text() : QString();
}

PreparationRowsDelta whole(const std::vector<PreparationRow>& rows, std::uint64_t revision) {
  PreparationRowsDelta delta;
  delta.rows = &rows;
  delta.version = {7, revision};
  return delta;
}

PreparationRowsDelta changes(const std::vector<PreparationRow>& rows, std::uint64_t since,
                             const std::vector<std::string>* order = nullptr) {
  PreparationRowsDelta delta;
  delta.rows = &rows;
  delta.changes_since = since;
  delta.version = {7, since + 1};
  delta.order_changed = order != nullptr;
  delta.order = order;
  return delta;
}

class PreparationListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view = std::make_unique<PreparationListView>(calls.record(), qtui::UiLanguage::english);
    view->resize(320, 480);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  }

  Calls calls;
  std::unique_ptr<PreparationListView> view;
  const std::vector<PreparationRow> rows = {
      make_row("nest:1", "nest", "Nest one"),
      make_row("file:1", "nest_file", "In the nest", "nest:1"),
      make_row("file:2", "file", "Loose"),
      make_row("file:3", "file", "Also loose"),
  };
};

TEST_F(PreparationListViewTest, DrawsTheRowsItIsToldOfAndRenewsOnlyChangedCards) {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    EXPECT_EQ(qobject_cast<QMainWindow*>(top), nullptr) << "the view needs no window";
  }
  ASSERT_TRUE(view->apply(whole(rows, 1)));
  EXPECT_EQ(shown_ids(*view), QStringList({"nest:1", "file:1", "-", "file:2", "file:3"}));
  EXPECT_EQ(view->version(), (qtui::PreparationListVersion{7, 1}));
  EXPECT_EQ(view->file_count(), 2);
  EXPECT_EQ(view->nest_count(), 1);
  view->update_header();
  EXPECT_EQ(view->header()->text(), qtui::preparation_summary_text(2, 1, qtui::UiLanguage::english));
  EXPECT_EQ(card_title(*view, "file:2"), "Loose");
  for (const auto& row : rows) EXPECT_EQ(calls.cards_made[row.id], 1) << row.id;

  // The same whole list again changes nothing and makes no card.
  EXPECT_FALSE(view->apply(whole(rows, 2)));
  for (const auto& row : rows) EXPECT_EQ(calls.cards_made[row.id], 1) << row.id;

  // One row renamed, one new row placed first: only their cards are made.
  const std::vector<PreparationRow> changed = {make_row("file:2", "file", "Renamed"),
                                               make_row("file:9", "file", "New")};
  const std::vector<std::string> order = {"file:9", "nest:1", "file:1", "file:2", "file:3"};
  ASSERT_TRUE(view->apply(changes(changed, 2, &order)));
  EXPECT_EQ(shown_ids(*view), QStringList({"file:9", "nest:1", "file:1", "-", "file:2", "file:3"}));
  EXPECT_EQ(card_title(*view, "file:2"), "Renamed");
  EXPECT_EQ(card_title(*view, "file:9"), "New");
  EXPECT_EQ(calls.cards_made["file:2"], 2);
  EXPECT_EQ(calls.cards_made["file:9"], 1);
  EXPECT_EQ(calls.cards_made["file:3"], 1);
  EXPECT_EQ(calls.cards_made["file:1"], 1);

  // Changes since a revision the view does not show: nothing applied, and
  // the view asks for the whole list next.
  const std::vector<PreparationRow> stale = {make_row("file:3", "file", "Stale")};
  EXPECT_FALSE(view->apply(changes(stale, 1)));
  EXPECT_EQ(card_title(*view, "file:3"), "Also loose");
  EXPECT_EQ(view->version(), qtui::PreparationListVersion{});

  // A row gone from the whole list leaves it, with the line when no loose file follows a nest.
  const std::vector<PreparationRow> fewer = {rows[0], rows[1]};
  ASSERT_TRUE(view->apply(whole(fewer, 5)));
  EXPECT_EQ(shown_ids(*view), QStringList({"nest:1", "file:1"}));
  EXPECT_EQ(view->find_item("file:2"), nullptr);
}

// A list filled whole in one step answers every role as a list rebuilt row
// by row does, also after a row changed; rows handed over are kept, not
// copied; and a list emptied whole drops its selection.
TEST_F(PreparationListViewTest, AFilledListAnswersAsARebuiltOneAndAnEmptiedOneDropsItsSelection) {
  std::vector<PreparationRow> full = rows;
  full[0].nest_mode = "vector";
  full[2].subtitle = "/designs/loose.png";
  full[3].quantity = 0;
  full[3].copies_text = "3 copies";
  std::vector<PreparationRow> handed = full;
  PreparationRowsDelta given = whole(handed, 1);
  given.movable_rows = &handed;
  ASSERT_TRUE(view->apply(given));
  EXPECT_TRUE(handed[2].subtitle.empty()) << "the rows were moved into the view";

  Calls other_calls;
  PreparationListView rebuilt(other_calls.record(), qtui::UiLanguage::english);
  rebuilt.rebuild(full, false);
  const auto same_roles = [&](const char* when) {
    ASSERT_EQ(view->list()->count(), rebuilt.list()->count()) << when;
    for (int i = 0; i < view->list()->count(); ++i) {
      for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::SizeHintRole), int(qtui::kPrepRoleId),
                       int(qtui::kPrepRoleTitle), int(qtui::kPrepRoleKind), int(qtui::kPrepRoleParent),
                       int(qtui::kPrepRolePath), int(qtui::kPrepRoleQuantity)}) {
        EXPECT_EQ(view->list()->item(i)->data(role), rebuilt.list()->item(i)->data(role))
            << when << ": row " << i << ", role " << role;
      }
    }
  };
  same_roles("filled");
  EXPECT_EQ(view->list()->item(0)->toolTip().count(u'\n'), 1) << "a nest names its nesting";
  // The records hold the whole rows: the same list again changes nothing.
  EXPECT_FALSE(view->apply(whole(full, 2)));

  full[2].title = "Renamed";
  full[2].quantity = 4;
  ASSERT_TRUE(view->apply(whole(full, 3)));
  rebuilt.rebuild(full, false);
  same_roles("after a change");

  const bool before = view->mute_selection_reports(true);
  view->select_ids({"nest:1", "file:2"});
  view->mute_selection_reports(before);
  ASSERT_TRUE(view->has_selection());
  calls.selection_reports.clear();
  ASSERT_TRUE(view->apply(whole({}, 4)));
  EXPECT_EQ(view->list()->count(), 0);
  EXPECT_EQ(view->row_count(), 0u);
  EXPECT_FALSE(view->has_selection());
  EXPECT_EQ(view->selected_rip_source_count(), 0);
  EXPECT_FALSE(calls.selection_reports.empty()) << "the owner hears the selection go";
  EXPECT_EQ(view->file_count(), 0);
  EXPECT_EQ(view->nest_count(), 0);
  ASSERT_TRUE(view->apply(whole(rows, 5)));
  EXPECT_EQ(shown_ids(*view), QStringList({"nest:1", "file:1", "-", "file:2", "file:3"}));
}

// Thousands of rows into an empty list: the apply makes no card, the next
// turns make the cards of the rows in view.
TEST_F(PreparationListViewTest, ThousandsOfRowsGetTheirCardsInViewFromTheNextTurns) {
  std::vector<PreparationRow> many;
  for (int i = 0; i < 1500; ++i) many.push_back(make_row("file:" + std::to_string(i), "file", "Design"));
  ASSERT_TRUE(view->apply(whole(many, 1)));
  EXPECT_TRUE(calls.cards_made.empty());
  ASSERT_TRUE(process_events_until([&] { return calls.cards_made.count("file:0") != 0; }));
  const QRect viewport = view->list()->viewport()->rect();
  EXPECT_TRUE(process_events_until([&] {
    for (int i = 0; i < view->list()->count(); ++i) {
      QListWidgetItem* item = view->list()->item(i);
      if (!view->list()->visualItemRect(item).intersects(viewport)) break;
      if (view->list()->itemWidget(item) == nullptr) return false;
    }
    return true;
  }));
  EXPECT_LT(calls.cards_made.size(), 200u) << "only the rows near the view have cards";
}

// One row of 10,000 changing, as a poll hands it over with the whole
// selection: its card shows the change, no other card is made again, and the
// selection and the scroll position stay.
TEST_F(PreparationListViewTest, AChangedRowOfTenThousandRenewsItsCardAndKeepsSelectionAndScroll) {
  std::vector<PreparationRow> many;
  std::vector<std::string> ids;
  for (int i = 0; i < 10000; ++i) {
    many.push_back(make_row("file:" + std::to_string(i), "file", "Design " + std::to_string(i)));
    ids.push_back(many.back().id);
  }
  ASSERT_TRUE(view->apply(whole(many, 1)));
  view->select_ids(ids);
  QScrollBar* scroll = view->list()->verticalScrollBar();
  QListWidget* list = view->list();
  const auto row_in_middle = [&] { return list->indexAt(list->viewport()->rect().center()); };
  ASSERT_TRUE(process_events_until([&] { return scroll->maximum() > 0; }));
  scroll->setValue(scroll->maximum() / 2);
  ASSERT_TRUE(process_events_until([&] {
    const QModelIndex middle = row_in_middle();
    return middle.isValid() && list->indexWidget(middle) != nullptr;
  }));
  const int scrolled = scroll->value();
  const QString id = row_in_middle().data(qtui::kPrepRoleId).toString();
  const std::map<std::string, int> made_before = calls.cards_made;
  calls.selection_reports.clear();

  PreparationRow renamed = make_row(id.toStdString(), "file", "Renamed in the middle");
  const std::vector<PreparationRow> changed = {renamed};
  ASSERT_TRUE(view->apply(changes(changed, 1)));
  view->select_ids(ids);
  EXPECT_EQ(card_title(*view, id), "Renamed in the middle") << "the card in view shows the change at once";
  EXPECT_EQ(view->find_item(id)->data(qtui::kPrepRoleTitle).toString(), "Renamed in the middle");
  EXPECT_EQ(scroll->value(), scrolled);
  EXPECT_EQ(view->selected_ids().size(), ids.size());
  EXPECT_TRUE(view->find_item(id)->isSelected());
  EXPECT_TRUE(calls.selection_reports.empty()) << "the selection did not change";
  ASSERT_TRUE(process_events_until([&] { return !list->indexWidget(row_in_middle())->property("rowId").isNull(); }));
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  EXPECT_EQ(scroll->value(), scrolled);
  EXPECT_EQ(row_in_middle().data(qtui::kPrepRoleId).toString(), id);
  for (const auto& [row, made] : calls.cards_made) {
    const auto before = made_before.find(row);
    const int was = before != made_before.end() ? before->second : 0;
    if (row == id.toStdString()) {
      EXPECT_EQ(made, was + 1) << row;
    } else if (was > 0) {
      EXPECT_EQ(made, was) << row << ": its card was made again";
    }
  }
  EXPECT_EQ(view->row_count(), 10000u);
  EXPECT_EQ(view->file_count(), 10000);
}

TEST_F(PreparationListViewTest, SelectionIsReportedAsTheOperatorsOrTheOwners) {
  ASSERT_TRUE(view->apply(whole(rows, 1)));
  calls.selection_reports.clear();

  // Selected on the owner's behalf while muted: reported as not the operator's.
  const bool before = view->mute_selection_reports(true);
  view->select_ids({"nest:1", "file:1", "file:3"});
  view->mute_selection_reports(before);
  ASSERT_FALSE(calls.selection_reports.empty());
  for (bool reported : calls.selection_reports) EXPECT_FALSE(reported);
  EXPECT_EQ(view->selected_ids().size(), 3u);
  // The nest and the loose file go to the RIP on their own, the nest's file does not.
  EXPECT_EQ(view->selected_rip_source_count(), 2);
  EXPECT_EQ(view->selected_rip_source_ids().size(), 2u);

  // The same selection again: no change, but the owner hears it settle.
  const int settled = calls.settled;
  calls.selection_reports.clear();
  view->select_ids({"nest:1", "file:1", "file:3"});
  EXPECT_TRUE(calls.selection_reports.empty());
  EXPECT_EQ(calls.settled, settled + 1);

  // A click on a row is the operator's.
  const QRect rect = view->list()->visualItemRect(view->find_item("file:2"));
  QTest::mouseClick(view->list()->viewport(), Qt::LeftButton, {}, rect.center());
  ASSERT_FALSE(calls.selection_reports.empty());
  EXPECT_TRUE(calls.selection_reports.back());
  EXPECT_EQ(view->selected_ids(), std::vector<std::string>{"file:2"});
  EXPECT_EQ(view->selected_rip_source_count(), 1);

  // The owner's selection from before the click is applied anew: the list
  // no longer shows it.
  const auto selected_set = [&] {
    std::vector<std::string> ids = view->selected_ids();
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  view->select_ids({"nest:1", "file:1", "file:3"});
  EXPECT_EQ(selected_set(), (std::vector<std::string>{"file:1", "file:3", "nest:1"}));
  // A selection naming a row not listed yet takes it once the row arrives.
  view->select_ids({"file:3", "file:9"});
  EXPECT_EQ(selected_set(), std::vector<std::string>{"file:3"});
  const std::vector<PreparationRow> arrived = {make_row("file:9", "file", "Arrived")};
  const std::vector<std::string> order = {"nest:1", "file:1", "file:2", "file:3", "file:9"};
  ASSERT_TRUE(view->apply(changes(arrived, 1, &order)));
  view->select_ids({"file:3", "file:9"});
  EXPECT_EQ(selected_set(), (std::vector<std::string>{"file:3", "file:9"}));
  EXPECT_EQ(view->selected_rip_source_count(), 2);

  view->clear_selection();
  EXPECT_FALSE(view->has_selection());
  EXPECT_EQ(view->selected_rip_source_count(), 0);
}

TEST_F(PreparationListViewTest, GesturesReachTheCallbacks) {
  ASSERT_TRUE(view->apply(whole(rows, 1)));
  QWidget* viewport = view->list()->viewport();

  // Rows dropped on a nest's file are meant for its nest; on a loose file, for that row.
  struct Case {
    const char* onto;
    const char* target;
  };
  for (const Case& c : {Case{"file:1", "nest:1"}, Case{"file:3", "file:3"}}) {
    SCOPED_TRACE(c.onto);
    calls.drops.clear();
    std::unique_ptr<QMimeData> mime(qtui::make_preparation_ids_mime({"file:2"}));
    const QPoint at = view->list()->visualItemRect(view->find_item(c.onto)).center();
    QDragEnterEvent enter(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(at), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    EXPECT_TRUE(drop.isAccepted());
    ASSERT_EQ(calls.drops.size(), 1u);
    EXPECT_EQ(calls.drops[0].first, std::vector<std::string>{"file:2"});
    EXPECT_EQ(calls.drops[0].second, c.target);
  }
  EXPECT_EQ(view->list()->count(), 5) << "a drop takes no row out by itself";

  // A right click on a row outside the selection makes it the selection and
  // asks once for its menu; on a selected row the selection stays.
  view->select_ids({"file:3"});
  const QPoint on_loose = view->list()->visualItemRect(view->find_item("file:2")).center();
  QTest::mouseClick(viewport, Qt::RightButton, {}, on_loose);
  ASSERT_EQ(calls.menus.size(), 1u);
  EXPECT_EQ(calls.menus.back(), on_loose);
  EXPECT_EQ(view->selected_ids(), std::vector<std::string>{"file:2"});
  view->select_ids({"file:2", "file:3"});
  QTest::mouseClick(viewport, Qt::RightButton, {}, on_loose);
  EXPECT_EQ(calls.menus.size(), 2u);
  EXPECT_EQ(view->selected_ids().size(), 2u);
  // The mouse's own context-menu event opens nothing more.
  QContextMenuEvent mouse_menu(QContextMenuEvent::Mouse, on_loose, viewport->mapToGlobal(on_loose));
  QApplication::sendEvent(viewport, &mouse_menu);
  EXPECT_TRUE(mouse_menu.isAccepted());
  EXPECT_EQ(calls.menus.size(), 2u);
  // A left press below the last row is told to the owner.
  const QPoint below(20, viewport->height() - 3);
  ASSERT_EQ(view->list()->itemAt(below), nullptr);
  QTest::mouseClick(viewport, Qt::LeftButton, {}, below);
  EXPECT_EQ(calls.empty_presses, 1);

  QTest::mousePress(viewport, Qt::LeftButton, {}, on_loose);
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, on_loose);
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, on_loose);
  ASSERT_TRUE(process_events_until([&] { return !calls.double_clicks.empty(); }));
  EXPECT_EQ(calls.double_clicks[0], "file:2");
}

TEST_F(PreparationListViewTest, TypedCopiesStayUntilTheRowsConfirmThem) {
  ASSERT_TRUE(view->apply(whole(rows, 1)));
  view->set_pending_quantity("file:2", 5);
  EXPECT_EQ(view->displayed_quantity(rows[2]), 5);

  // Rows that still say 1 keep the typed count.
  view->reconcile_pending_quantities(whole(rows, 2), false);
  EXPECT_EQ(view->pending_quantities().value("file:2"), 5);

  // Changes that bring the count confirm it.
  std::vector<PreparationRow> confirmed = {rows[2]};
  confirmed[0].quantity = 5;
  view->reconcile_pending_quantities(changes(confirmed, 1), false);
  EXPECT_FALSE(view->pending_quantities().contains("file:2"));

  // A row missing from four lists in a row gives its count up.
  view->set_pending_quantity("file:3", 4);
  const std::vector<PreparationRow> without = {rows[0], rows[1], rows[2]};
  for (int i = 0; i < 3; ++i) view->reconcile_pending_quantities(whole(without, 3), false);
  EXPECT_TRUE(view->pending_quantities().contains("file:3"));
  view->reconcile_pending_quantities(whole(without, 3), false);
  EXPECT_FALSE(view->pending_quantities().contains("file:3"));
}

QToolButton* action_button(QWidget* card, const QString& action) {
  for (auto* button : card->findChildren<QToolButton*>()) {
    if (button->accessibleDescription().startsWith("zelvo-prep-action|action=" + action + "|")) return button;
  }
  return nullptr;
}

TEST(PreparationListViewCards, TheViewsOwnCardsSendRowActionsAndTypedCopies) {
  std::vector<std::pair<std::string, std::string>> actions;
  std::vector<std::pair<QString, int>> typed;
  qtui::PreparationListCallbacks calls;
  calls.row_action = [&](const std::string& id, const std::string& action) { actions.emplace_back(id, action); };
  calls.copies_typed = [&](const QString& id, int quantity) { typed.emplace_back(id, quantity); };
  PreparationListView view(std::move(calls), qtui::UiLanguage::english);
  view.resize(320, 480);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  std::vector<PreparationRow> rows = {make_row("nest:1", "nest", "Nest one"), make_row("file:2", "file", "Loose")};
  rows[1].quantity = 3;
  ASSERT_TRUE(view.apply(whole(rows, 1)));

  QWidget* file_card = view.list()->itemWidget(view.find_item("file:2"));
  ASSERT_NE(file_card, nullptr);
  EXPECT_EQ(file_card->property("rowTitle").toString(), "Loose");
  QToolButton* plus = action_button(file_card, "qty_plus");
  ASSERT_NE(plus, nullptr);
  QTest::mouseClick(plus, Qt::LeftButton);
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_EQ(typed[0], (std::pair<QString, int>("file:2", 4)));
  // The card shows the typed count at once, and the rows' own count does not undo it.
  EXPECT_EQ(view.pending_quantities().value("file:2"), 4);
  EXPECT_EQ(file_card->findChild<QSpinBox*>("prepQtySpin")->value(), 4);
  EXPECT_TRUE(actions.empty()) << "copies are not a row action of the view's";

  QTest::mouseClick(action_button(file_card, "delete"), Qt::LeftButton);
  QWidget* nest_card = view.list()->itemWidget(view.find_item("nest:1"));
  ASSERT_NE(nest_card, nullptr);
  QTest::mouseClick(action_button(nest_card, "delete"), Qt::LeftButton);
  EXPECT_EQ(actions, (std::vector<std::pair<std::string, std::string>>{{"file:2", "delete"}, {"nest:1", "delete"}}));
}

// A black design stands out from its dark card (its thumbnail lies on a
// light checkerboard), and a selected card from the cards around it.
TEST(PreparationListViewCards, ABlackDesignStandsOutOnItsCardAndTheSelectedCardFromTheOthers) {
  PreparationListView view(qtui::PreparationListCallbacks{}, qtui::UiLanguage::english);
  view.resize(320, 480);
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  // A black square in a clear margin, 40 x 40 pixels.
  constexpr int side = 40;
  std::vector<PreparationRow> rows = {make_row("file:1", "file", "Black"), make_row("file:2", "file", "Other")};
  for (auto& row : rows) {
    row.source_width_px = side;
    row.source_height_px = side;
    row.thumbnail_pixels.assign(side * side, 0u);
    for (int y = 10; y < 30; ++y) {
      for (int x = 10; x < 30; ++x) row.thumbnail_pixels[y * side + x] = 0xFF000000u;
    }
  }
  ASSERT_TRUE(view.apply(whole(rows, 1)));
  view.select_ids({"file:1"});
  QApplication::processEvents();

  const auto luminance = [](QRgb c) { return 0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c); };
  QWidget* card = view.list()->itemWidget(view.find_item("file:1"));
  QWidget* other = view.list()->itemWidget(view.find_item("file:2"));
  ASSERT_NE(card, nullptr);
  ASSERT_NE(other, nullptr);
  auto* thumb = card->findChild<QLabel*>(QStringLiteral("prepThumb"));
  ASSERT_NE(thumb, nullptr);
  const QImage picture = thumb->grab().toImage();
  // The design's middle and the clear margin beside it.
  const QRgb design = picture.pixel(picture.width() / 2, picture.height() / 2);
  const QRgb around = picture.pixel(picture.width() / 2, 3);
  EXPECT_LT(luminance(design), 20.0);
  EXPECT_GT(luminance(around) - luminance(design), 100.0) << "a black design vanishes on its card";

  // The cards' own backgrounds, at their right edge, clear of every label.
  const QImage selected = card->grab().toImage();
  const QImage unselected = other->grab().toImage();
  const QRgb a = selected.pixel(selected.width() - 2, selected.height() / 2);
  const QRgb b = unselected.pixel(unselected.width() - 2, unselected.height() / 2);
  EXPECT_GT(std::abs(luminance(a) - luminance(b)), 35.0) << "the selection is faint";
  EXPECT_GT(qBlue(a) - qRed(a), 60) << "the selection is not the selection's blue";
}

}  // namespace
}  // namespace qor::test
