// The preparation list and its cards: the rows as items and cards, the
// separator before loose files, the badges and records an operator (or a
// screen reader) sees, the quantity overlay, the row actions the buttons
// send, the label of the main action button, the rows reported as they come
// into view, and the cards renewed one by one.

#include "gui/qtui/main_window/main_window_parts.h"
#include "gui/qtui/preparation/internal/preparation_cards.h"
#include "gui_qtui/main_window_harness.h"
#include "support/qt/shown_texts.h"
#include "gui/common/dialog_helpers.h"

#include "gui/runtime/preparation_rows_publisher.h"
#include "gui/text/ui_text.h"

#include <algorithm>
#include <functional>

#include <QLabel>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QScrollBar>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>

namespace qor::test {
namespace {

QStringList list_layout(QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) {
    QWidget* widget = list->itemWidget(list->item(i));
    out << (widget != nullptr && widget->objectName() == "prepSeparator" ? QStringLiteral("-")
                                                                         : list->item(i)->data(qtui::kPrepRoleId).toString());
  }
  return out;
}

// The list `list_layout` should show for `rows`: each id in order, and one
// separator "-" before the first top-level file after a nest.
QStringList expected_layout(const std::vector<qtui::PreparationRow>& rows) {
  QStringList expected;
  bool nest_seen = false;
  bool separated = false;
  for (const auto& row : rows) {
    if (row.kind == "file" && nest_seen && !separated) {
      expected << "-";
      separated = true;
    }
    if (row.kind != "file") nest_seen = true;
    expected << QString::fromStdString(row.id);
  }
  return expected;
}

QWidget* card_of(qtui::QtMainWindowPreview& w, const QString& id) {
  QListWidgetItem* item = w.find_preparation_item(id);
  return item == nullptr ? nullptr : w.preparation_list()->itemWidget(item);
}

QToolButton* button_with_description(QWidget* card, const QString& action) {
  for (auto* button : card->findChildren<QToolButton*>()) {
    if (button->accessibleDescription().startsWith("zelvo-prep-action|action=" + action + "|")) return button;
  }
  return nullptr;
}

// Every row in view, and the rows within `around` of it, has its card.
bool cards_near_view_built(QListWidget* list, int around = 0) {
  const QRect view = list->viewport()->rect();
  const QModelIndex top = list->indexAt(QPoint(1, 1));
  const int first = std::max(0, (top.isValid() ? top.row() : 0) - around);
  int below = -1;
  for (int i = first; i < list->count(); ++i) {
    if (below < 0 && list->visualItemRect(list->item(i)).top() > view.bottom()) below = i;
    if (below >= 0 && i >= below + around) break;
    if (list->itemWidget(list->item(i)) == nullptr) return false;
  }
  return true;
}

// The list scrolled row by row from top to bottom: each row's card, once
// it is built, handed to `check`. Cards stand only near the view.
void for_each_card_scrolled(QListWidget* list, const std::function<void(int row, QWidget* card)>& check) {
  for (int i = 0; i < list->count(); ++i) {
    if (list->itemWidget(list->item(i)) == nullptr) {
      list->scrollToItem(list->item(i), QAbstractItemView::PositionAtTop);
      ASSERT_TRUE(wait_with_events([&] { return list->itemWidget(list->item(i)) != nullptr; })) << "row " << i;
    }
    check(i, list->itemWidget(list->item(i)));
  }
}

TEST(PreparationList, ASeparatorStandsBeforeTheFirstLooseFileAfterNests) {
  struct Case {
    std::vector<qtui::PreparationRow> rows;
    QStringList layout;
  };
  const std::vector<Case> cases = {
      {{prep_row("nest:1", "nest"), prep_row("nestfile:2", "nest_file", "nest:1"), prep_row("file:3", "file"),
        prep_row("file:4", "file")},
       {"nest:1", "nestfile:2", "-", "file:3", "file:4"}},
      {{prep_row("file:1", "file"), prep_row("nest:2", "nest")}, {"file:1", "nest:2"}},
  };
  for (const Case& c : cases) {
    WindowHarness h;
    h.snapshot.preparation_rows = c.rows;
    h.refresh();
    EXPECT_EQ(list_layout(h.window->preparation_list()), c.layout);
  }
}

TEST(PreparationList, TheLocalHandOffMovesTheSelectionUntilTheNextSnapshot) {
  WindowHarness h;
  h.snapshot.preparation_rows = {prep_row("file:1", "file"), prep_row("file:2", "file"), prep_row("file:3", "file")};
  h.refresh();
  qtui::QtMainWindowPreview& w = *h.window;
  w.clear_preparation_selection();
  EXPECT_EQ(w.hand_off_selection_to_queue(), 1) << "nothing selected: the first row goes";
  EXPECT_EQ(list_layout(w.preparation_list()), QStringList({"file:2", "file:3"}));
  EXPECT_TRUE(w.log_text().endsWith("Moved 1 item(s) to RIP output."));
  w.select_preparation_row("file:2", Qt::NoModifier);
  w.select_preparation_row("file:3", Qt::ControlModifier);
  EXPECT_EQ(w.hand_off_selection_to_queue(), 2);
  EXPECT_EQ(w.preparation_list()->count(), 0);
  EXPECT_EQ(w.hand_off_selection_to_queue(), 0);
  // The runtime still lists the rows: the same snapshot brings them back.
  h.refresh();
  EXPECT_EQ(list_layout(w.preparation_list()), QStringList({"file:1", "file:2", "file:3"}));
}

// A window with neither a runtime nor a RIP-selection callback hands the
// selection to its own output list instead of dropping it.
TEST(PreparationList, SendToRipWithoutARuntimeOrCallbackHandsTheSelectionOffLocally) {
  WindowHarness h;
  h.snapshot.preparation_rows = {prep_row("file:1", "file"), prep_row("file:2", "file"), prep_row("file:3", "file")};
  h.snapshot.selected_preparation_ids = {"file:1", "file:3"};
  h.refresh();
  qtui::QtMainWindowPreview& w = *h.window;
  EXPECT_EQ(w.send_selection_to_rip(), 2);
  EXPECT_EQ(list_layout(w.preparation_list()), QStringList({"file:2"}));
  EXPECT_TRUE(w.log_text().endsWith("Moved 2 item(s) to RIP output.")) << w.log_text().toStdString();
  EXPECT_TRUE(h.commands.empty());
}

TEST(PreparationList, TheHeaderCountsTopLevelFilesAndNests) {
  qtui::MainWindowSnapshot s;
  s.preparation_rows = {prep_row("nest:1", "nest"),      prep_row("nest:2", "nest"),
                        prep_row("file:3", "file"),      prep_row("file:4", "file"),
                        prep_row("file:5", "file"),      prep_row("nestfile:6", "nest_file", "nest:1"),
                        prep_row("file:7", "file", "nest:2")};
  EXPECT_EQ(qtui::preparation_summary_text(s), "FILES (3)  |  NESTS (2)");
}

// A file the reader refused, and a design its nest's RIP left out (it
// keeps its size): the card's badge says why.
TEST(PreparationCards, AFileTheReaderRefusedOrTheRipLeftOutShowsWhyOnItsCard) {
  WindowHarness h;
  auto refused = prep_row("file:1", "file", "", "empty.png", 1);
  refused.size_text = "PNG signature mismatch";
  refused.detail_text = "PNG signature mismatch";
  refused.warning = true;
  auto left_out = prep_row("file:2", "file", "", "ape.png", 1);
  left_out.size_text = "30.00 x 28.00 in";
  left_out.detail_text = "too wide for the 23.00 in sheet in every orientation";
  h.snapshot.preparation_rows = {refused, left_out};
  h.refresh();

  const struct {
    const char* id;
    const char* why;
    const char* meta;
  } cases[] = {{"file:1", "PNG signature mismatch", "PNG signature mismatch"},
               {"file:2", "too wide for the 23.00 in sheet in every orientation", "30.00 x 28.00 in"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    QWidget* card = card_of(*h.window, c.id);
    ASSERT_NE(card, nullptr);
    auto* badge = card->findChild<QLabel*>("warnBadge");
    ASSERT_NE(badge, nullptr);
    EXPECT_EQ(badge->text(), "!");
    EXPECT_EQ(badge->toolTip(), c.why);
    EXPECT_EQ(card->findChild<QLabel*>("prepMeta")->toolTip(), c.meta);
  }
}

TEST(PreparationCards, AFileCardCarriesItsRecordsBadgesAndControls) {
  WindowHarness h;
  auto row = prep_row("file:1", "file", "", "A", 3);
  row.subtitle = "/x/a.png";
  row.dpi_text = "150 dpi";
  row.dpi_tag = "dpi:150";
  row.has_alpha = true;
  row.oversize = true;
  auto counted = prep_row("file:2", "file", "", "B", 0);
  counted.copies_text = "2 copies";
  h.snapshot.preparation_rows = {row, counted};
  h.refresh();

  QWidget* card = card_of(*h.window, "file:1");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->accessibleDescription(),
            "zelvo-prep-state|id=file:1|kind=file|title=A|path=/x/a.png|quantity=3|selected=false");
  EXPECT_EQ(card->accessibleName(), "Preparation row A");
  EXPECT_TRUE(card->property("fitError").toBool());
  for (const char* name : {"dpiBadge", "alphaBadge", "fitBadge", "prepDeleteButton", "prepQtySpin"}) {
    EXPECT_NE(card->findChild<QWidget*>(name), nullptr) << name;
  }
  EXPECT_EQ(card->findChild<QWidget*>("prepEditSingleButton"), nullptr);
  EXPECT_EQ(card->findChild<QLabel*>("fitBadge")->text(), "does not fit");
  EXPECT_EQ(card->findChild<QLabel*>("prepThumb")->text(), "FILE");
  ASSERT_NE(button_with_description(card, "delete"), nullptr);
  EXPECT_EQ(button_with_description(card, "delete")->accessibleName(), "Remove file A");
  EXPECT_EQ(button_with_description(card, "qty_plus")->accessibleDescription(),
            "zelvo-prep-action|action=qty_plus|id=file:1|title=A");

  // Quantity 0 with a count text: the count label, no delete button.
  QWidget* other = card_of(*h.window, "file:2");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->findChild<QLabel*>("prepQty")->text(), "2 copies");
  EXPECT_EQ(other->findChild<QWidget*>("prepDeleteButton"), nullptr);
  EXPECT_EQ(other->findChild<QWidget*>("prepQtySpin"), nullptr);

  // Selecting the row shows in the card's record.
  h.window->select_preparation_ids({"file:1"});
  EXPECT_TRUE(card->property("selected").toBool());
  EXPECT_TRUE(card->accessibleDescription().endsWith("|selected=true"));
}

// A nest's tool tip names the nest and its nesting in the operator's words,
// in every language, never the mode's token. Grouped lays blocks of each
// design's copies: its button says when that saves film and when plain
// vector nesting uses less.
TEST(PreparationCards, ANestsToolTipNamesItsNestingInTheOperatorsLanguage) {
  const CommittedLanguages languages;
  for (const UiLanguageCase& c : kUiLanguageCases) {
    SCOPED_TRACE(c.token);
    WindowHarness h(true, false, true, c.language);
    auto nest = prep_row("nest:1", "nest", "", "Shirts");
    nest.nest_mode = "vector";
    nest.subtitle = "vector";
    h.snapshot.preparation_rows = {nest};
    h.refresh();
    QListWidgetItem* item = h.window->find_preparation_item("nest:1");
    ASSERT_NE(item, nullptr);
    const QStringList lines = item->toolTip().split(u'\n');
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Shirts");
    EXPECT_EQ(lines[1], qtui::ui_text_qstring(qtui::UiTextId::TooltipVectorNestingMode, c.language));
    if (c.language != qtui::UiLanguage::english) {
      EXPECT_NE(lines[1], "Vector nesting mode");
    }

    QWidget* card = card_of(*h.window, "nest:1");
    ASSERT_NE(card, nullptr);
    const auto modes = card->findChildren<QToolButton*>("nestModeButton");
    ASSERT_EQ(modes.size(), 3);
    const QStringList grouped = modes[2]->toolTip().split(u'\n');
    ASSERT_EQ(grouped.size(), 2);
    EXPECT_EQ(grouped[0], qtui::ui_text_qstring(qtui::UiTextId::TooltipVectorGroupedNestingMode, c.language));
    EXPECT_EQ(grouped[1],
              QString::fromStdString(qtui::ui_translate_source_text(qtui::kGroupedNestingSavesFilm, c.language)));
    const bool english = c.language == qtui::UiLanguage::english;
    EXPECT_EQ(grouped[1].contains("designs of one copy each, Vector nesting uses less film"), english)
        << grouped[1].toStdString();
  }
}

// Pages of one document keep their page numbers whole on a narrow card:
// the name is cut in its middle, never its " p. N/M".
TEST(PreparationCards, APageOfADocumentKeepsItsPageNumberWhenItsNameIsCut) {
  WindowHarness h;
  h.window->resize(1240, 700);
  h.window->show();
  std::vector<qtui::PreparationRow> rows;
  for (int page = 1; page <= 17; ++page) {
    auto row = prep_row("file:" + std::to_string(page), "file", "",
                        "spring-catalogue-front-and-back-2026-final.pdf p. " + std::to_string(page) + "/17", 1);
    row.page_index = static_cast<std::uint32_t>(page - 1);
    row.page_count = 17;
    rows.push_back(row);
  }
  h.snapshot.preparation_rows = rows;
  h.refresh();
  QApplication::processEvents();
  for (const int page : {1, 12, 17}) {
    QWidget* card = card_of(*h.window, QString::fromStdString("file:" + std::to_string(page)));
    ASSERT_NE(card, nullptr);
    auto* title = qtui::elided_label_named(card, QStringLiteral("prepTitle"));
    ASSERT_NE(title, nullptr);
    ASSERT_TRUE(title->is_elided()) << "the name fits: the case shows nothing";
    EXPECT_TRUE(title->shown_text().endsWith(QStringLiteral("p. %1/17").arg(page))) << title->shown_text().toStdString();
  }
}

TEST(PreparationCards, DpiBadgesBlendFromRedToGreen) {
  struct Case {
    const char* state;
    QColor colour;
  };
  const QColor red(239, 68, 68), amber(245, 158, 11), green(34, 197, 94);
  for (const Case& c : std::vector<Case>{{"dpi:300", green},
                                         {"dpi:72", red},
                                         {"dpi:111", qtui::blend_colors(red, amber, 0.5)},
                                         {"dpi:225", qtui::blend_colors(amber, green, 0.5)},
                                         {"dpi:30", red},
                                         {"dpi:x", {95, 130, 168}},
                                         {"dpi:", {95, 130, 168}},
                                         {"yellow", amber},
                                         {"", {95, 130, 168}}}) {
    EXPECT_EQ(qtui::dpi_badge_color(c.state), c.colour) << c.state;
  }
  EXPECT_EQ(qtui::blend_colors(red, amber, 0.5), QColor(242, 113, 40));
}

TEST(PreparationCards, NestButtonsSendTheirActionsAndTheModeShows) {
  WindowHarness h;
  auto nest = prep_row("nest:1", "nest", "", "Gang sheet");
  nest.nest_mode = "unknown";
  nest.copies_text = "2 files";
  h.snapshot.preparation_rows = {nest};
  h.refresh();
  QWidget* card = card_of(*h.window, "nest:1");
  ASSERT_NE(card, nullptr);
  const auto modes = card->findChildren<QToolButton*>("nestModeButton");
  ASSERT_EQ(modes.size(), 3);
  EXPECT_TRUE(modes[0]->property("modeActive").toBool());  // unknown mode shows box
  EXPECT_FALSE(modes[1]->property("modeActive").toBool());
  EXPECT_EQ(card->findChild<QLabel*>("prepMeta")->text(), "2 files");
  QTest::mouseClick(modes[1], Qt::LeftButton);
  QTest::mouseClick(modes[2], Qt::LeftButton);
  QTest::mouseClick(card->findChild<QToolButton*>("prepDeleteButton"), Qt::LeftButton);
  EXPECT_EQ(h.actions(), (std::vector<std::string>{"nest:1 set_nest_mode:vector", "nest:1 set_nest_mode:vector_grouped",
                                                   "nest:1 delete"}));
}

TEST(QuantityOverlay, TypedQuantitiesAreClampedCommittedAndKeptUntilConfirmed) {
  WindowHarness h;
  h.snapshot.preparation_rows = {prep_row("file:1", "file", "", "A", 3), prep_row("file:2", "file", "", "B", 1)};
  h.refresh();
  auto& w = *h.window;

  w.set_pending_quantity("file:1", 0);
  EXPECT_EQ(card_of(w, "file:1")->findChild<QSpinBox*>("prepQtySpin")->value(), 1);
  ASSERT_TRUE(wait_with_events([&] { return !h.commands.empty(); }));
  w.set_pending_quantity("file:1", 1500);
  ASSERT_TRUE(wait_with_events([&] { return h.commands.size() == 2; }));
  EXPECT_EQ(h.actions(), (std::vector<std::string>{"file:1 qty_set:1", "file:1 qty_set:999"}));

  // The snapshot still says 3: the card keeps showing the typed 999.
  h.refresh();
  EXPECT_EQ(card_of(w, "file:1")->property("rowQuantity").toInt(), 999);
  EXPECT_EQ(card_of(w, "file:1")->findChild<QSpinBox*>("prepQtySpin")->property("committedValue").toInt(), 999);
  // A quantity action for another row does not commit first; "delete" does.
  h.commands.clear();
  w.send_row_action("file:2", "qty_set:4", false);
  EXPECT_EQ(h.actions(), std::vector<std::string>{"file:2 qty_set:4"});
  w.send_row_action("file:2", "delete", false);
  EXPECT_EQ(h.actions(), (std::vector<std::string>{"file:2 qty_set:4", "file:1 qty_set:999", "file:2 delete"}));

  // Missing from three snapshots the entry stays, on the fourth it goes.
  h.snapshot.preparation_rows = {prep_row("file:2", "file", "", "B", 1)};
  for (int i = 0; i < 3; ++i) h.refresh();
  EXPECT_TRUE(w.pending_quantities().contains("file:1"));
  h.refresh();
  EXPECT_FALSE(w.pending_quantities().contains("file:1"));

  // A snapshot that confirms the value drops it.
  w.set_pending_quantity("file:2", 7);
  ASSERT_TRUE(wait_with_events([&] { return !w.quantity_commit_timer()->isActive(); }));
  h.snapshot.preparation_rows = {prep_row("file:2", "file", "", "B", 7)};
  h.refresh();
  EXPECT_TRUE(w.pending_quantities().isEmpty());
}

TEST(QuantityOverlay, StepButtonsStopAtTheRangeEnds) {
  WindowHarness h;
  h.snapshot.preparation_rows = {prep_row("file:1", "file", "", "A", 1), prep_row("file:2", "file", "", "B", 999)};
  h.refresh();
  QTest::mouseClick(button_with_description(card_of(*h.window, "file:1"), "qty_minus"), Qt::LeftButton);
  QTest::mouseClick(button_with_description(card_of(*h.window, "file:2"), "qty_plus"), Qt::LeftButton);
  // A step is held as a pending quantity with its commit timer started, both
  // within the click: neither is there.
  EXPECT_FALSE(h.window->quantity_commit_timer()->isActive());
  EXPECT_TRUE(h.commands.empty());
  EXPECT_TRUE(h.window->pending_quantities().isEmpty());
  QTest::mouseClick(button_with_description(card_of(*h.window, "file:1"), "qty_plus"), Qt::LeftButton);
  ASSERT_TRUE(wait_with_events([&] { return !h.commands.empty(); }));
  EXPECT_EQ(h.actions(), std::vector<std::string>{"file:1 qty_set:2"});
}

TEST(ActionButton, CountsTheRowsThatCanGoToTheRip) {
  WindowHarness h;
  h.snapshot.preparation_rows = {prep_row("nest:1", "nest"), prep_row("nestfile:2", "nest_file", "nest:1"),
                                 prep_row("file:3", "file", "", "", 1)};
  h.refresh();
  auto* button = h.window->action_button();
  struct Case {
    std::vector<std::string> selected;
    std::string target;
    bool auto_send;
    QString text;
    bool enabled;
  };
  for (const Case& c : std::vector<Case>{{{"nest:1", "nestfile:2"}, "file", true, "RIP 1 to Folder", true},
                                         {{"nestfile:2"}, "file", true, "Send to RIP", false},
                                         {{"nest:1", "file:3"}, "tcp", false, "RIP 2 to TCP Queue", true},
                                         {{"file:3"}, "tcp", true, "RIP 1 && Send to Printer", true}}) {
    h.snapshot.selected_preparation_ids = c.selected;
    h.snapshot.output_target = c.target;
    h.snapshot.tcp_auto_send = c.auto_send;
    h.refresh();
    EXPECT_EQ(button->text(), c.text);
    EXPECT_EQ(button->isEnabled(), c.enabled);
  }
  // Only a nest file selected: nothing goes to the RIP.
  h.snapshot.selected_preparation_ids = {"nestfile:2"};
  h.refresh();
  EXPECT_EQ(h.window->send_selection_to_rip(), 0);
  EXPECT_TRUE(h.window->log_text().endsWith("Nothing selected for RIP queue."));
}

// The cards a long list shows are decoded as they come into view: the window
// reports the rows in view that still lack a thumbnail (not one the reader
// refused), again after a scroll, and never the same set twice in a row.
TEST(PreparationList, RowsComingIntoViewWithoutAThumbnailAreReported) {
  WindowHarness h;
  for (int i = 1; i <= 80; ++i) h.snapshot.preparation_rows.push_back(prep_row("file:" + std::to_string(i), "file"));
  auto& shown = h.snapshot.preparation_rows[1].thumbnail;  // file:2 has its thumbnail
  shown.width = shown.height = 2;
  shown.stride = 8;
  shown.pixels.assign(4, 0xFF204060u);
  h.snapshot.preparation_rows[2].warning = true;  // file:3 was refused
  h.window->resize(1200, 800);
  h.window->show();
  h.refresh();
  const auto has = [](const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  ASSERT_TRUE(wait_with_events([&] { return !h.in_view_reports.empty() && has(h.in_view_reports.back(), "file:1"); }));
  const auto first = h.in_view_reports.back();
  EXPECT_TRUE(has(first, "file:4"));
  EXPECT_FALSE(has(first, "file:2"));
  EXPECT_FALSE(has(first, "file:3"));
  EXPECT_FALSE(has(first, "file:80"));
  EXPECT_LT(first.size(), 40u) << "only what the list shows";

  QScrollBar* bar = h.window->preparation_list()->verticalScrollBar();
  bar->setValue(bar->maximum());
  ASSERT_TRUE(wait_with_events([&] { return has(h.in_view_reports.back(), "file:80"); }));
  EXPECT_FALSE(has(h.in_view_reports.back(), "file:1"));
  const std::size_t reports = h.in_view_reports.size();
  h.refresh();  // the same rows: nothing new to report
  QApplication::processEvents();
  EXPECT_EQ(h.in_view_reports.size(), reports);
}

// Metadata arriving for one file of a long list renews that file's card only;
// the others stay the same widgets, the selection stays, and a list whose
// rows changed places is built again.
TEST(PreparationList, AChangedRowRenewsOnlyItsOwnCard) {
  WindowHarness h;
  for (int i = 1; i <= 50; ++i) {
    auto row = prep_row("file:" + std::to_string(i), "file");
    row.size_text = "Loading...";
    h.snapshot.preparation_rows.push_back(row);
  }
  h.snapshot.selected_preparation_ids = {"file:3"};
  h.refresh();
  QListWidget* list = h.window->preparation_list();
  ASSERT_EQ(list->count(), 50);
  std::vector<QPointer<QWidget>> before;
  for (int i = 0; i < list->count(); ++i) before.emplace_back(list->itemWidget(list->item(i)));

  h.snapshot.preparation_rows[7].size_text = "2.00 x 1.00 in";
  h.snapshot.preparation_rows[7].dpi_text = "300+";
  h.refresh();
  ASSERT_EQ(list->count(), 50);
  for (int i = 0; i < list->count(); ++i) {
    if (i == 7) continue;
    EXPECT_EQ(list->itemWidget(list->item(i)), before[static_cast<std::size_t>(i)].data()) << i;
  }
  QWidget* renewed = list->itemWidget(list->item(7));
  ASSERT_NE(renewed, nullptr);
  EXPECT_NE(renewed, before[7].data());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(before[7].isNull()) << "the old card is gone";
  auto* meta = renewed->findChild<QLabel*>("prepMeta");
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->toolTip(), QStringLiteral("2.00 x 1.00 in"));
  EXPECT_NE(renewed->findChild<QLabel*>("dpiBadge"), nullptr);
  EXPECT_EQ(h.window->selected_preparation_ids(), std::vector<std::string>{"file:3"});

  std::swap(h.snapshot.preparation_rows[0], h.snapshot.preparation_rows[1]);
  h.refresh();
  EXPECT_EQ(list->item(0)->data(qtui::kPrepRoleId).toString(), QStringLiteral("file:2"));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(before[20].isNull()) << "rows that did not move keep their cards";
  EXPECT_TRUE(before[0].isNull() || before[1].isNull()) << "a row that moved gets a new card";
  EXPECT_NE(card_of(*h.window, "file:1"), nullptr);
  EXPECT_NE(card_of(*h.window, "file:2"), nullptr);
}

// A long list shows its first cards at once and builds the rest from the
// event loop, so that hundreds of new rows never hold the window; cards
// stand only for the rows near the view: rows scrolled into view get
// theirs, rows scrolled far away let theirs go, and a row that changes
// before its card is built gets the card of its new state.
TEST(PreparationList, ALongListBuildsTheCardsNearTheViewInBatches) {
  WindowHarness h;
  h.window->resize(1240, 780);
  h.window->show();
  for (int i = 1; i <= 400; ++i) h.snapshot.preparation_rows.push_back(prep_row("file:" + std::to_string(i), "file"));
  h.refresh();
  QListWidget* list = h.window->preparation_list();
  ASSERT_EQ(list->count(), 400);
  EXPECT_NE(list->itemWidget(list->item(0)), nullptr);
  EXPECT_EQ(list->itemWidget(list->item(399)), nullptr);
  h.snapshot.preparation_rows[350].size_text = "3.00 x 2.00 in";
  h.refresh();
  ASSERT_TRUE(wait_with_events([&] { return cards_near_view_built(list, 20); }));
  const auto cards = [&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return list->viewport()->findChildren<QFrame*>("prepCard", Qt::FindDirectChildrenOnly).size();
  };
  EXPECT_LT(cards(), 150) << "no card for rows far below the view";
  EXPECT_EQ(list->itemWidget(list->item(399)), nullptr);

  list->scrollToItem(list->item(350));
  ASSERT_TRUE(wait_with_events([&] { return list->itemWidget(list->item(350)) != nullptr; }));
  ASSERT_TRUE(wait_with_events([&] { return cards_near_view_built(list, 20); }));
  auto* meta = list->itemWidget(list->item(350))->findChild<QLabel*>("prepMeta");
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(meta->toolTip(), QStringLiteral("3.00 x 2.00 in"));
  EXPECT_EQ(list->itemWidget(list->item(0)), nullptr) << "the top rows' cards were let go";
  EXPECT_LT(cards(), 150);

  list->scrollToTop();
  ASSERT_TRUE(wait_with_events([&] { return list->itemWidget(list->item(0)) != nullptr; }));
  EXPECT_EQ(list->itemWidget(list->item(0))->property("rowId").toString(), QStringLiteral("file:1"));
}

// A runtime whose snapshots carry only what changed since the state the
// window shows, as the program's does.
class ChangesRuntime : public qtui::MainWindowRuntimeService {
 public:
  qtui::CommandAvailability command_availability(const qtui::MainWindowCommandRequest&) override { return {}; }
  qtui::CommandResult execute(const qtui::MainWindowCommandRequest&, const qtui::UiWindowContext&) override {
    return {};
  }
  qtui::MainWindowSnapshot snapshot() override { return snapshot_since({}); }
  qtui::MainWindowSnapshot snapshot_since(const qtui::PreparationListVersion& known) override {
    publisher.begin();
    for (qtui::PreparationRow row : rows) publisher.offer(row);
    publisher.finish();
    qtui::MainWindowSnapshot s;
    publisher.fill(s, known);
    sent.push_back(s.preparation_rows.size());
    return s;
  }
  qtui::UiLanguage ui_language() override { return qtui::UiLanguage::english; }
  void dispatch(const qtui::MainWindowCommandRequest&, std::uintptr_t) override {}

  std::vector<qtui::PreparationRow> rows;
  std::vector<std::size_t> sent;  // rows each snapshot carried
  gui::runtime::PreparationRowsPublisher publisher;
};

// A window of its own configuration over a ChangesRuntime holding `first`;
// it polls only when the test calls refresh_from_runtime().
struct ChangesWindow {
  struct ConfigHome {
    ConfigHome() {
      styled_app();
      env.set("ZELVO_CONFIG_HOME", make_temp_dir("window_config").string());
    }
    ScopedEnv env;
  };
  static qtui::MainWindowCallbacks callbacks_for(const std::shared_ptr<ChangesRuntime>& runtime) {
    qtui::MainWindowCallbacks callbacks;
    callbacks.auto_refresh = false;
    callbacks.runtime = runtime;
    return callbacks;
  }
  static std::shared_ptr<ChangesRuntime> runtime_with(std::vector<qtui::PreparationRow> rows) {
    auto runtime = std::make_shared<ChangesRuntime>();
    runtime->rows = std::move(rows);
    return runtime;
  }
  explicit ChangesWindow(std::vector<qtui::PreparationRow> first)
      : runtime(runtime_with(std::move(first))), window(qtui::MainWindowSnapshot{}, callbacks_for(runtime)) {}

  ConfigHome home;
  std::shared_ptr<ChangesRuntime> runtime;
  qtui::QtMainWindowPreview window;
};

std::vector<qtui::PreparationRow> numbered_files(int count) {
  std::vector<qtui::PreparationRow> rows;
  for (int i = 1; i <= count; ++i) rows.push_back(prep_row("file:" + std::to_string(i), "file"));
  return rows;
}

// Rows that change, arrive, go or move renew their own items only: the
// list is never reset, so the operator's selection, the current row and
// indexes into the list hold, and the other rows keep their cards.
TEST(PreparationList, RowsThatChangeArriveOrGoLeaveTheOtherItemsAlone) {
  ChangesWindow w(numbered_files(50));
  auto& runtime = w.runtime;
  auto& window = w.window;
  window.refresh_from_runtime();
  QListWidget* list = window.preparation_list();
  ASSERT_EQ(list->count(), 50);
  int resets = 0;
  QObject::connect(list->model(), &QAbstractItemModel::modelAboutToBeReset, [&] { ++resets; });
  window.select_preparation_row("file:3", Qt::NoModifier);
  window.select_preparation_row("file:10", Qt::ControlModifier);
  const QPersistentModelIndex tenth(list->model()->index(9, 0));
  const QPointer<QWidget> twelfth_card = card_of(window, "file:12");
  ASSERT_FALSE(twelfth_card.isNull());

  struct Step {
    const char* what;
    void (*change)(std::vector<qtui::PreparationRow>&);
    std::size_t sent;  // rows the snapshot carries
  };
  const std::vector<Step> steps = {
      {"one row changed", [](auto& rows) { rows[6].size_text = "2.00 x 1.00 in"; }, 1},
      {"rows arrived at the end",
       [](auto& rows) {
         for (int i = 51; i <= 90; ++i) rows.push_back(prep_row("file:" + std::to_string(i), "file"));
       },
       40},
      {"a row arrived in front", [](auto& rows) { rows.insert(rows.begin(), prep_row("file:100", "file")); }, 1},
      {"a row went", [](auto& rows) { rows.erase(rows.begin() + 20); }, 0},
      {"a nest came first",
       [](auto& rows) {
         rows.insert(rows.begin(), prep_row("nestfile:200:file:300", "nest_file", "nest:200"));
         rows.insert(rows.begin(), prep_row("nest:200", "nest"));
       },
       2},
      {"two rows swapped", [](auto& rows) { std::swap(rows[5], rows[6]); }, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change(runtime->rows);
    window.refresh_from_runtime();
    ASSERT_FALSE(runtime->sent.empty());
    EXPECT_EQ(runtime->sent.back(), step.sent);
    const QStringList expected = expected_layout(runtime->rows);
    EXPECT_EQ(list_layout(list), expected);
    EXPECT_EQ(resets, 0);
    ASSERT_TRUE(tenth.isValid());
    EXPECT_EQ(tenth.data(qtui::kPrepRoleId).toString(), QStringLiteral("file:10"));
    auto selected = window.selected_preparation_ids();
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (std::vector<std::string>{"file:10", "file:3"}));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(twelfth_card.isNull());
    EXPECT_EQ(card_of(window, "file:12"), twelfth_card.data());
  }
  for_each_card_scrolled(list, [&](int i, QWidget* card) {
    if (card->objectName() == "prepSeparator") return;
    EXPECT_EQ(card->property("rowId").toString(), list->item(i)->data(qtui::kPrepRoleId).toString()) << "row " << i;
  });
  EXPECT_EQ(window.preparation_title_for_probe(), "FILES (90)  |  NESTS (1)");
}


// The action button and the cards follow the selection whichever way it
// changes: the runtime's selection, the operator's clicks, a selected row
// that goes, a selected file that moves into a nest, a local hand-off.
TEST(PreparationList, TheButtonAndTheCardsFollowEveryChangeOfTheSelection) {
  ChangesWindow w(numbered_files(6));
  auto& runtime = w.runtime;
  auto& window = w.window;
  window.refresh_from_runtime();
  QListWidget* list = window.preparation_list();
  ASSERT_EQ(list->count(), 6);

  struct Step {
    const char* what;
    std::function<void()> change;
    QString button;
  };
  const std::vector<Step> steps = {
      {"the runtime's selection", [&] { window.select_preparation_ids({"file:2", "file:4", "file:5"}); },
       "RIP 3 to Folder"},
      {"the same selection again", [&] { window.select_preparation_ids({"file:4", "file:2", "file:5"}); },
       "RIP 3 to Folder"},
      {"one left, one entered", [&] { window.select_preparation_ids({"file:2", "file:4", "file:6"}); },
       "RIP 3 to Folder"},
      {"a click on another row", [&] { window.select_preparation_row("file:1", Qt::NoModifier); }, "RIP 1 to Folder"},
      {"a Ctrl-click adds", [&] { window.select_preparation_row("file:3", Qt::ControlModifier); }, "RIP 2 to Folder"},
      {"a Shift-click adds the range", [&] { window.select_preparation_row("file:5", Qt::ShiftModifier); },
       "RIP 3 to Folder"},
      {"a selected row went",
       [&] {
         runtime->rows.erase(runtime->rows.begin() + 3);  // file:4
         window.refresh_from_runtime();
       },
       "RIP 2 to Folder"},
      {"a selected file moved into a nest",
       [&] {
         runtime->rows[2].parent_id = "nest:9";  // file:3
         window.refresh_from_runtime();
       },
       "RIP 1 to Folder"},
      {"the whole list again, as the runtime sends it",
       [&] {
         runtime->rows.push_back(prep_row("file:7", "file"));
         window.refresh_from_runtime();
         window.select_preparation_ids({"file:3", "file:5", "file:7"});
       },
       "RIP 2 to Folder"},
      {"nothing selected", [&] { window.clear_preparation_selection(); }, "Send to RIP"},
      {"two rows selected again", [&] { window.select_preparation_ids({"file:1", "file:2"}); }, "RIP 2 to Folder"},
      {"the selection handed off locally", [&] { EXPECT_EQ(window.hand_off_selection_to_queue(), 2); },
       "Send to RIP"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(window.action_button()->text(), step.button);
    EXPECT_EQ(window.action_button()->isEnabled(), step.button != "Send to RIP");
    EXPECT_EQ(window.selected_rip_source_count(), static_cast<int>(window.selected_rip_source_ids().size()));
    EXPECT_EQ(window.has_preparation_selection(), !window.selected_preparation_ids().empty());
    for (int i = 0; i < list->count(); ++i) {
      QWidget* card = list->itemWidget(list->item(i));
      if (card == nullptr) continue;
      const bool selected = list->item(i)->isSelected();
      EXPECT_EQ(card->property("selected").toBool(), selected) << i;
      EXPECT_TRUE(card->accessibleDescription().endsWith(selected ? "|selected=true" : "|selected=false")) << i;
    }
  }
}


// Rows that arrive after the listed ones, poll by poll as an import hands
// them over, stand in the runtime's order with the separator before the
// first loose file after a nest, also when a listed row changes its nest
// in the same poll.
TEST(PreparationList, RowsArrivingAfterTheListedOnesKeepTheOrderAndTheSeparator) {
  using Rows = std::vector<qtui::PreparationRow>;
  struct Case {
    const char* what;
    Rows first;
    std::vector<Rows> arriving;              // one poll each
    void (*change)(Rows&);                   // in the last poll, to the listed rows
    QStringList layout;
  };
  const auto files = [](int from, int to) {
    Rows rows;
    for (int i = from; i <= to; ++i) rows.push_back(prep_row("file:" + std::to_string(i), "file"));
    return rows;
  };
  const Rows nest = {prep_row("nest:1", "nest"), prep_row("nestfile:1:file:9", "nest_file", "nest:1")};
  const std::vector<Case> cases = {
      {"loose files after a nest", nest, {files(2, 3), files(4, 4)}, nullptr,
       {"nest:1", "nestfile:1:file:9", "-", "file:2", "file:3", "file:4"}},
      {"more loose files after the separator", [&] { Rows r = nest; for (auto& f : files(2, 2)) r.push_back(f); return r; }(),
       {files(3, 4)}, nullptr, {"nest:1", "nestfile:1:file:9", "-", "file:2", "file:3", "file:4"}},
      {"no nest, no separator", files(1, 2), {files(3, 5)}, nullptr, {"file:1", "file:2", "file:3", "file:4", "file:5"}},
      {"a listed file goes into the nest as others arrive",
       [&] { Rows r = nest; for (auto& f : files(2, 3)) r.push_back(f); return r; }(), {files(4, 5)},
       [](Rows& rows) {
         rows[2].kind = "nest_file";  // file:2
         rows[2].parent_id = "nest:1";
       },
       {"nest:1", "nestfile:1:file:9", "file:2", "-", "file:3", "file:4", "file:5"}},
  };
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.what);
    ChangesWindow w(c.first);
    auto& runtime = w.runtime;
    auto& window = w.window;
    window.refresh_from_runtime();
    for (std::size_t poll = 0; poll < c.arriving.size(); ++poll) {
      if (poll + 1 == c.arriving.size() && c.change != nullptr) c.change(runtime->rows);
      for (const auto& row : c.arriving[poll]) runtime->rows.push_back(row);
      window.refresh_from_runtime();
    }
    EXPECT_EQ(list_layout(window.preparation_list()), c.layout);
    ASSERT_TRUE(wait_with_events([&] {
      QListWidget* list = window.preparation_list();
      for (int i = 0; i < list->count(); ++i) {
        if (list->itemWidget(list->item(i)) == nullptr) return false;
      }
      return true;
    }));
    EXPECT_EQ(list_layout(window.preparation_list()), c.layout);
  }();
}

// A whole list arriving at once (a restored session, a large import answered
// in one snapshot) gets its cards over later turns; a poll that comes before
// they are all made is applied to the list as it stands.
TEST(PreparationList, AWholeListArrivingAtOnceTakesThePollsThatComeBeforeItsCards) {
  using Rows = std::vector<qtui::PreparationRow>;
  struct Case {
    const char* what;
    void (*change)(Rows&);
  };
  const auto file = [](int i) { return prep_row("file:" + std::to_string(i), "file"); };
  const std::vector<Case> cases = {
      {"rows arrive at the end", [](Rows& rows) {
         for (int i = 401; i <= 420; ++i) rows.push_back(prep_row("file:" + std::to_string(i), "file"));
       }},
      {"a row goes and one moves to the front", [](Rows& rows) {
         rows.erase(rows.begin() + 30);
         std::rotate(rows.begin(), rows.begin() + 200, rows.begin() + 201);
       }},
      {"a row changes and one arrives in front", [](Rows& rows) {
         rows[250].size_text = "2.00 x 1.00 in";
         rows.insert(rows.begin(), prep_row("file:500", "file"));
       }},
  };
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.what);
    std::vector<qtui::PreparationRow> first = {prep_row("nest:1", "nest"),
                                               prep_row("nestfile:1:file:9", "nest_file", "nest:1")};
    for (int i = 1; i <= 400; ++i) first.push_back(file(i));
    ChangesWindow w(std::move(first));
    auto& runtime = w.runtime;
    auto& window = w.window;
    window.resize(1240, 780);
    window.show();
    window.refresh_from_runtime();
    QListWidget* list = window.preparation_list();
    window.select_preparation_row("file:3", Qt::NoModifier);
    window.select_preparation_row("file:201", Qt::ControlModifier);
    window.select_preparation_row("file:390", Qt::ControlModifier);
    c.change(runtime->rows);
    window.refresh_from_runtime();

    const QStringList expected = expected_layout(runtime->rows);
    EXPECT_EQ(list_layout(list), expected);
    ASSERT_TRUE(wait_with_events([&] { return cards_near_view_built(list); }));
    for_each_card_scrolled(list, [&](int i, QWidget* card) {
      if (card->objectName() == "prepSeparator") return;
      EXPECT_EQ(card->property("rowId").toString(), list->item(i)->data(qtui::kPrepRoleId).toString()) << "row " << i;
      EXPECT_EQ(card->property("selected").toBool(), list->item(i)->isSelected()) << "row " << i;
    });
    EXPECT_EQ(list_layout(list), expected);
    std::vector<std::string> selected = window.selected_preparation_ids();
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (std::vector<std::string>{"file:201", "file:3", "file:390"}));
    EXPECT_EQ(list->currentItem(), window.find_preparation_item("file:390"));
  }();
}

}  // namespace
}  // namespace qor::test
