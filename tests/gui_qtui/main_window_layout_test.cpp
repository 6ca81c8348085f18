// The main window's panes as an operator sees them at the usual window
// sizes: the file list and the RIP output pane keep at least their starting
// widths and grow with the window; no two texts of one row draw over each
// other, and a text is cut ("…") only when its row has no room for it; a
// dragged handle moves only the two panes beside it. Screenshots of each size
// stay in the build folder ("screenshots/layout_<w>x<h>.png").

#include "gui_qtui/main_window_harness.h"

#include "gui/qtui/main_window/main_window_parts.h"
#include "gui/qtui/outputs/rip_output_list.h"

#include <QDir>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QSplitter>
#include <QStatusBar>
#include <QToolButton>
#include <QToolTip>

#include <map>

namespace qor::test {
namespace {

using namespace std::chrono_literals;

struct Size {
  int width;
  int height;
};
// The last is the size a first start gives the window on a 1240 x 780 screen.
constexpr Size kSizes[] = {{1240, 800}, {1600, 1000}, {1920, 1080}, {1160, 700}};

void save_shot(QWidget& widget, const QString& name) {
  const QString folder = QStringLiteral(ZELVO_SCREENSHOT_DIR);
  QDir().mkpath(folder);
  widget.grab().toImage().save(folder + u'/' + name + QStringLiteral(".png"));
}

qtui::PreparationRow file_row(std::string id, std::string title, std::string kind = "file", std::string parent = {}) {
  qtui::PreparationRow r = prep_row(std::move(id), std::move(kind), std::move(parent), std::move(title), 2);
  r.subtitle = "/srv/jobs/" + r.title;
  r.size_text = "2.50 x 2.50 in";
  r.dpi_text = "300 dpi";
  r.dpi_tag = "dpi:300";
  r.has_alpha = true;
  r.update_copies_text();
  return r;
}

// What a shop's list holds: a nest of three designs, loose files with their
// badges, and outputs of every state: a nest of two sheets, a job waiting
// for the printer, one sent.
qtui::MainWindowSnapshot shop_snapshot() {
  qtui::MainWindowSnapshot s;
  // A sheet in the preview with every effect offered: the widest button row.
  s.preview_sheets.resize(1);
  s.preview_sheets_present = true;
  for (std::string* row : {&s.background_row_id, &s.halftone_row_id, &s.knockout_row_id, &s.ai_upscale_row_id}) {
    *row = "file:2";
  }
  s.background_visible = s.halftone_visible = s.knockout_visible = s.ai_upscale_available = true;
  qtui::PreparationRow nest = prep_row("nest:1", "nest", "", "Nest 1");
  nest.copies_text = "3 files | 23.00 x 12.50 in";
  nest.expanded = true;
  s.preparation_rows = {nest,
                        file_row("nestfile:1:a", "badge_red.png", "nest_file", "nest:1"),
                        file_row("nestfile:1:b", "glow_blue.png", "nest_file", "nest:1"),
                        file_row("nestfile:1:c", "ring_rainbow.png", "nest_file", "nest:1"),
                        file_row("file:2", "star_gold.png"),
                        file_row("file:3", "stripes_no_dpi.png")};
  s.preparation_rows.back().crop_margin_detected = true;

  qtui::QueueRow group;
  group.id = "ripout:1";
  group.title = "Nest 1";
  group.detail = "2 sheets | 22.00 x 23.50 in";
  group.kind = "rip_output_group";
  group.file_count = 2;
  group.expanded = true;
  group.sendable = true;
  group.progress_percent = 100;
  s.ready_output_rows.push_back(group);
  for (int sheet = 1; sheet <= 2; ++sheet) {
    qtui::QueueRow child = group;
    child.id = "ripout:1:sheet:" + std::to_string(sheet);
    child.title = "Nest 1 sheet " + std::to_string(sheet);
    child.detail = "22.00 x 11.75 in";
    child.kind = "rip_output_child";
    child.parent_id = group.id;
    child.file_count = 0;
    s.ready_output_rows.push_back(child);
  }
  qtui::QueueRow waiting;
  waiting.id = "ripout:2";
  waiting.title = "star_gold.png";
  waiting.detail = "2.50 x 1.67 in";
  waiting.status = "Waiting printer";
  waiting.progress_percent = 40;
  waiting.in_progress = true;
  waiting.sendable = true;
  s.ready_output_rows.push_back(waiting);
  qtui::QueueRow sent = waiting;
  sent.id = "ripout:3";
  sent.title = "glow_blue.png";
  sent.status = "Sent \u2713";
  sent.progress_percent = 100;
  sent.in_progress = false;
  s.ready_output_rows.push_back(sent);
  return s;
}

// The text a label draws, as a rectangle in `row`'s coordinates.
QRect drawn_text_rect(const qtui::ElidedLabel& label, const QWidget& row) {
  const QRect contents = label.contentsRect();
  const int width = std::min(contents.width(), label.fontMetrics().horizontalAdvance(label.shown_text()));
  return QRect(label.mapTo(&row, contents.topLeft()), QSize(width, contents.height()));
}

// Every text and control of a row: drawn texts of its labels, and the whole
// rectangle of anything else that draws (buttons, badges, spin boxes).
std::vector<std::pair<QString, QRect>> drawn_parts(const QWidget& row) {
  std::vector<std::pair<QString, QRect>> parts;
  for (const QWidget* child : row.findChildren<QWidget*>()) {
    if (!child->isVisible() || child->width() <= 0) continue;
    if (const auto* label = dynamic_cast<const qtui::ElidedLabel*>(child)) {
      if (!label->text().isEmpty()) parts.emplace_back(label->objectName() + ": " + label->text(), drawn_text_rect(*label, row));
    } else if (qobject_cast<const QToolButton*>(child) != nullptr || qobject_cast<const QAbstractSpinBox*>(child) ||
               child->objectName().endsWith(QLatin1String("Badge"))) {
      parts.emplace_back(child->objectName() + ": " + child->toolTip(), QRect(child->mapTo(&row, QPoint()), child->size()));
    }
  }
  return parts;
}

// No two parts of `row` overlap, and each lies inside the row as shown.
void expect_apart(const QWidget& row, int shown_width, const std::string& where) {
  const auto parts = drawn_parts(row);
  ASSERT_FALSE(parts.empty()) << where;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const QRect& r = parts[i].second;
    EXPECT_GE(r.left(), 0) << where << " " << parts[i].first.toStdString();
    EXPECT_LE(r.right(), std::min(row.width(), shown_width) - 1) << where << " " << parts[i].first.toStdString();
    for (std::size_t j = i + 1; j < parts.size(); ++j) {
      EXPECT_FALSE(r.intersects(parts[j].second))
          << where << ": " << parts[i].first.toStdString() << " over " << parts[j].first.toStdString();
    }
  }
}

template <typename Label>
Label* named(QWidget* row, const char* name) {
  if (row == nullptr) return nullptr;
  for (QWidget* child : row->findChildren<QWidget*>(QString::fromLatin1(name))) {
    if (auto* label = dynamic_cast<Label*>(child)) return label;
  }
  return nullptr;
}

struct PaneWidths {
  int preparation;
  int preview;
  int queue;
};

PaneWidths pane_widths(qtui::QtMainWindowPreview& w) {
  const QList<int> sizes = w.content_splitter()->sizes();
  return {sizes.value(0), sizes.value(1), sizes.value(2)};
}

// Rows are fitted to their lists on a zero-delay call after a resize.
bool rows_fitted(qtui::QtMainWindowPreview& w) {
  for (QListWidget* list : {static_cast<QListWidget*>(w.preparation_list()), static_cast<QListWidget*>(w.rip_output_list())}) {
    for (int i = 0; i < list->count(); ++i) {
      QWidget* row = list->itemWidget(list->item(i));
      if (row != nullptr && row->width() != list->viewport()->width()) return false;
    }
  }
  return true;
}

void show_at(WindowHarness& h, Size size) {
  h.window->resize(size.width, size.height);
  if (!h.window->isVisible()) {
    h.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(h.window.get()));
  }
  h.refresh();
  ASSERT_TRUE(wait_with_events([&] { return h.window->width() == size.width && rows_fitted(*h.window); }, 5s));
  QTest::qWait(20);
  ASSERT_TRUE(wait_with_events([&] { return rows_fitted(*h.window); }, 5s));
}

TEST(MainWindowLayout, PanesGrowWithTheWindowAndNoRowDrawsOverItself) {
  WindowHarness h;
  h.snapshot = shop_snapshot();
  std::map<int, PaneWidths> widths;
  for (const Size size : kSizes) [&] {
    show_at(h, size);
    auto& w = *h.window;
    const std::string where = std::to_string(size.width) + "x" + std::to_string(size.height);
    save_shot(w, QStringLiteral("layout_%1x%2").arg(size.width).arg(size.height));

    const PaneWidths panes = pane_widths(w);
    widths[size.width] = panes;
    EXPECT_GE(panes.preparation, qtui::kPreparationPaneLeastWidth) << where;
    EXPECT_GE(panes.queue, qtui::kQueuePaneWidth) << where;
    EXPECT_GE(panes.preview, panes.preparation) << where;
    EXPECT_LE(panes.preparation + panes.preview + panes.queue + 2, w.content_splitter()->width())
        << where << ": all three panes within the window";
    // The preview's buttons in one row inside the preview, texts or not; the
    // preview keeps room for the whole row, the buttons of an effect not yet
    // offered too.
    QWidget* preview = w.content_splitter()->widget(1);
    EXPECT_GE(panes.preview, preview->minimumSizeHint().width()) << where << ": the preview cannot hold its buttons";
    int shown_buttons = 0;
    for (QToolButton* button : w.overlay_buttons()) {
      if (!button->isVisibleTo(&w)) continue;
      ++shown_buttons;
      const QRect r(button->mapTo(preview, QPoint()), button->size());
      EXPECT_GE(r.left(), 0) << where << " " << button->toolTip().toStdString();
      EXPECT_LE(r.right(), preview->width() - 1) << where << " " << button->toolTip().toStdString();
    }
    EXPECT_GE(shown_buttons, 10) << where;

    // The RIP output rows: three columns apart, lined up under the header's
    // borders, and uncut whenever the row's room holds every column's text.
    QListWidget* outputs = w.rip_output_list();
    ASSERT_EQ(outputs->count(), 5) << where;
    const int viewport = outputs->viewport()->width();
    int title_need = 0;
    int detail_need = 0;
    int status_need = 0;
    for (int i = 0; i < outputs->count(); ++i) {
      QWidget* row = outputs->itemWidget(outputs->item(i));
      ASSERT_NE(row, nullptr);
      expect_apart(*row, viewport, where + " output row " + std::to_string(i));
      auto* title = named<qtui::ElidedLabel>(row, "ripOutputTitleText");
      auto* detail = named<qtui::ElidedLabel>(row, "ripOutputDetailText");
      auto* status = named<qtui::ElidedLabel>(row, "ripOutputStatusText");
      ASSERT_TRUE(title && detail && status) << where;
      const bool child = outputs->item(i)->data(qtui::kRipRoleKind).toString() == "rip_output_child";
      title_need = std::max(title_need, title->needed_width() + (child ? qtui::kRipOutputChildIndentExtra : 0));
      detail_need = std::max(detail_need, detail->needed_width());
      status_need = std::max(status_need, status->needed_width());
      EXPECT_EQ(detail->mapTo(outputs->viewport(), QPoint()).x() + detail->width() + 8,
                status->mapTo(outputs->viewport(), QPoint()).x())
          << where << ": the columns of every row line up";
    }
    const bool room = title_need + detail_need + status_need <= viewport - qtui::kRipOutputRowChrome;
    if (size.width >= 1920) {
      EXPECT_TRUE(room) << where << ": a wide window leaves the outputs room";
    }
    for (int i = 0; room && i < outputs->count(); ++i) {
      QWidget* row = outputs->itemWidget(outputs->item(i));
      for (auto* label : qtui::elided_labels_in(row)) {
        EXPECT_FALSE(label->is_elided()) << where << ": " << label->text().toStdString() << " cut to "
                                         << label->shown_text().toStdString();
      }
    }
    EXPECT_EQ(named<QLabel>(outputs->itemWidget(outputs->item(3)), "ripOutputStatusText")->text(),
              "Waiting printer 40%");

    // The file list: the nest's texts clear of its buttons at every size;
    // from 1600 px on the pane holds every name and size whole. Badges are
    // never cut.
    QListWidget* files = w.preparation_list();
    for (int i = 0; i < files->count(); ++i) {
      QWidget* card = files->itemWidget(files->item(i));
      if (card == nullptr || card->objectName() != "prepCard") continue;
      const std::string name = where + " card " + card->property("rowTitle").toString().toStdString();
      expect_apart(*card, files->viewport()->width(), name);
      for (auto* label : qtui::elided_labels_in(card)) {
        if (size.width < 1600) break;
        EXPECT_FALSE(label->is_elided()) << name << ": " << label->text().toStdString() << " cut to "
                                         << label->shown_text().toStdString();
      }
      for (QLabel* badge : card->findChildren<QLabel*>()) {
        if (!badge->objectName().endsWith("Badge")) continue;
        EXPECT_GE(badge->width(), badge->sizeHint().width()) << name << " " << badge->objectName().toStdString();
      }
    }
  }();
  // Wider windows widen every pane.
  EXPECT_LT(widths[1240].preparation, widths[1920].preparation);
  EXPECT_LT(widths[1240].queue, widths[1920].queue);
  EXPECT_LT(widths[1240].preview, widths[1920].preview);
}

TEST(MainWindowLayout, ATooShortRowCutsItsTextsAndItsToolTipHoldsThem) {
  WindowHarness h;
  h.snapshot = shop_snapshot();
  h.snapshot.ready_output_rows[4].title = "a design with a name far too long for any output pane.png";
  // A failed send's reason has no column: the tool tip says it.
  h.snapshot.ready_output_rows[4].status = "Send failed";
  h.snapshot.ready_output_rows[4].status_reason = "a.prt: TCP output send failed after 5 of 9 bytes: Broken pipe (32)";
  show_at(h, kSizes[0]);
  auto& w = *h.window;
  QListWidget* outputs = w.rip_output_list();
  QWidget* row = outputs->itemWidget(outputs->item(4));
  auto* title = named<qtui::ElidedLabel>(row, "ripOutputTitleText");
  ASSERT_NE(title, nullptr);
  EXPECT_TRUE(title->is_elided());
  EXPECT_TRUE(title->shown_text().endsWith(QChar(0x2026))) << title->shown_text().toStdString();
  EXPECT_EQ(title->text(), QString::fromStdString(h.snapshot.ready_output_rows[4].title));
  expect_apart(*row, outputs->viewport()->width(), "long title");
  // The status keeps its text; the whole title is in the row's tool tip.
  EXPECT_FALSE(named<qtui::ElidedLabel>(row, "ripOutputStatusText")->is_elided());
  EXPECT_TRUE(qtui::tool_tip_with_elided_texts(row, outputs->item(4)->toolTip()).contains(title->text()));
  EXPECT_TRUE(outputs->item(4)->toolTip().endsWith(
      "\nSend failed: a.prt: TCP output send failed after 5 of 9 bytes: Broken pipe (32)"))
      << outputs->item(4)->toolTip().toStdString();

  // A cut text that the item's own tool tip lacks is added to it.
  auto* detail = named<qtui::ElidedLabel>(row, "ripOutputDetailText");
  detail->setText(QString(60, u'x'));
  ASSERT_TRUE(detail->is_elided());
  EXPECT_TRUE(qtui::tool_tip_with_elided_texts(row, "base").endsWith(QString(60, u'x')));
  // Over the row, the list shows that tool tip.
  const QPoint at = outputs->visualItemRect(outputs->item(4)).center();
  QHelpEvent help(QEvent::ToolTip, at, outputs->viewport()->mapToGlobal(at));
  QApplication::sendEvent(outputs->viewport(), &help);
  EXPECT_TRUE(QToolTip::text().endsWith(QString(60, u'x'))) << QToolTip::text().toStdString();
  QToolTip::hideText();
}

TEST(MainWindowLayout, ColumnWidthsGiveWayBeforeAnyTextIsCut) {
  struct Case {
    int room, title, detail, status, detail_pref, status_pref;
    qtui::RipOutputColumns expected;
  };
  const Case cases[] = {
      // Room for everything: the operator's widths, the title takes the rest.
      {400, 80, 60, 50, 152, 96, {152, 152, 96}},
      // A text wider than its column widens it.
      {400, 80, 200, 50, 152, 96, {104, 200, 96}},
      // Short of room: the preferred widths shrink to the texts, detail first.
      {250, 80, 60, 50, 152, 96, {80, 74, 96}},
      {200, 80, 60, 50, 152, 96, {80, 60, 60}},
      // No room for all: the status whole, the title its 110, the detail the rest.
      {273, 150, 120, 60, 152, 96, {110, 103, 60}},
      // The status whole before the title's 110, the title keeping 40.
      {200, 150, 120, 130, 152, 96, {70, 0, 130}},
      {100, 150, 120, 90, 152, 96, {40, 0, 60}},
      {0, 10, 10, 10, 152, 96, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    const auto got = qtui::rip_output_column_widths(c.room, c.title, c.detail, c.status, c.detail_pref, c.status_pref);
    EXPECT_EQ(got.title, c.expected.title) << c.room << " " << c.title;
    EXPECT_EQ(got.detail, c.expected.detail) << c.room << " " << c.title;
    EXPECT_EQ(got.status, c.expected.status) << c.room << " " << c.title;
    EXPECT_EQ(got.title + got.detail + got.status, std::max(c.room, 0)) << c.room;
  }
}

// Presses the handle's middle, moves by `dx` and releases, as with the mouse.
void drag_handle(QSplitterHandle* handle, int dx) {
  // The pointer's screen positions: the handle follows it.
  const QPoint from = handle->mapToGlobal(QPoint(handle->width() / 2, handle->height() / 2));
  const auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(handle->mapFromGlobal(global)), QPointF(global),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(handle, &event);
  };
  send(QEvent::MouseButtonPress, from, Qt::LeftButton);
  send(QEvent::MouseMove, from + QPoint(dx / 2, 0), Qt::LeftButton);
  send(QEvent::MouseMove, from + QPoint(dx, 0), Qt::LeftButton);
  send(QEvent::MouseButtonRelease, from + QPoint(dx, 0), Qt::NoButton);
}

TEST(MainWindowLayout, AHandleTakesItsRoomFromThePreviewNotFromTheOtherList) {
  WindowHarness h;
  h.snapshot = shop_snapshot();
  show_at(h, kSizes[1]);
  QSplitter* splitter = h.window->content_splitter();
  const PaneWidths start = pane_widths(*h.window);

  // The file list's handle dragged right, then far right: the output pane keeps its width.
  drag_handle(splitter->handle(1), 120);
  PaneWidths now = pane_widths(*h.window);
  EXPECT_NEAR(now.preparation, start.preparation + 120, 2);  // the handle is placed by its edge
  EXPECT_EQ(now.queue, start.queue);
  drag_handle(splitter->handle(1), 2000);
  now = pane_widths(*h.window);
  EXPECT_EQ(now.queue, start.queue);
  EXPECT_GT(now.preparation, start.preparation + 120);
  EXPECT_LT(now.preview, start.preview - 120);

  // The output pane's handle dragged far left: the file list keeps its width.
  drag_handle(splitter->handle(1), -2000);
  const PaneWidths back = pane_widths(*h.window);
  EXPECT_EQ(back.preparation, qtui::kPreparationPaneLeastWidth);
  drag_handle(splitter->handle(2), -2000);
  now = pane_widths(*h.window);
  EXPECT_EQ(now.preparation, back.preparation);
  EXPECT_GT(now.queue, back.queue);
  // Released, the panes are as free as before: the window still resizes them.
  EXPECT_EQ(splitter->widget(0)->minimumWidth(), qtui::kPreparationPaneLeastWidth);
  EXPECT_EQ(splitter->widget(2)->minimumWidth(), qtui::kQueuePaneWidth);
}

}  // namespace
}  // namespace qor::test
