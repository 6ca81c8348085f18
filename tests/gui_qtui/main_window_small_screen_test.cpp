// The real main window on the smallest screens it is made for (1240 x 780 and
// 1366 x 768), filling the screen or at the size a first start gives it there,
// in each shipped language: every menu entry has a letter of its own for the
// keyboard, the preview's tool bar shows all its buttons and no fitted sheet
// under it (nor a zoomed or panned one for good), and the RIP Output pane
// shows its texts whole and its column lines only where there are columns.

#include "gui/qtui/main_window/main_window.h"
#include "gui/qtui/main_window/main_window_parts.h"
#include "gui/qtui/outputs/rip_output_list.h"
#include "gui/qtui/preview/preview_canvas.h"
#include "gui_qtui/main_window_harness.h"
#include "support/qt/shown_texts.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qor::test {
namespace {

using qtui::UiLanguage;

const QSize kSmallScreen(1240, 780);

struct SmallScreenWindow {
  const char* name;
  QSize size;
};

// The window's own first size is 1240 x 780; a first start shrinks it to fit
// the screen it opens on.
std::vector<SmallScreenWindow> small_screen_windows() {
  const QSize first(1240, 780);
  return {{"filling 1240 x 780", kSmallScreen},
          {"first start on 1240 x 780", qtui::initial_window_geometry(first, QRect(QPoint(0, 0), kSmallScreen)).size()},
          {"first start on 1366 x 768", qtui::initial_window_geometry(first, QRect(0, 0, 1366, 768)).size()}};
}

// The letter Qt gives the keyboard for "&x" ("&&" is a literal ampersand).
QChar small_screen_mnemonic(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text.at(i) != u'&') continue;
    if (text.at(i + 1) == u'&') {
      ++i;
      continue;
    }
    return text.at(i + 1).toLower();
  }
  return {};
}

// Letters two visible entries of one menu (or the bar) share.
void small_screen_clashes(const QList<QAction*>& actions, const QString& where, std::vector<std::string>& out) {
  std::map<QChar, QString> taken;
  for (QAction* action : actions) {
    if (action->isSeparator() || !action->isVisible()) continue;
    const QChar letter = small_screen_mnemonic(action->text());
    if (!letter.isNull()) {
      const auto [it, fresh] = taken.emplace(letter, action->text());
      if (!fresh) {
        out.push_back(where.toStdString() + ": \"" + it->second.toStdString() + "\" and \"" +
                      action->text().toStdString() + "\" share Alt+" + QString(letter).toStdString());
      }
    }
    if (QMenu* sub = action->menu()) small_screen_clashes(sub->actions(), where + " > " + action->text(), out);
  }
}

class MainWindowSmallScreen : public ::testing::Test {
 protected:
  // As a first start meets it: the window opens empty at its own first size,
  // takes its size on the screen, and then a design comes into the list and
  // the preview (and a print file into RIP Output).
  static std::unique_ptr<WindowHarness> open(UiLanguage language, bool with_outputs, QSize size = kSmallScreen) {
    auto h = std::make_unique<WindowHarness>(true, false, true, language);
    h->window->resize(1240, 780);
    h->window->show();
    h->refresh();
    QApplication::processEvents();
    h->window->resize(size);
    QApplication::processEvents();
    qtui::MainWindowSnapshot& s = h->snapshot;
    s.preparation_rows = {prep_row("file:1", "file", {}, "logo-7.png", 1)};
    qtui::PreviewSheet tall;
    tall.title = "logo-7.png";
    tall.width_in = 22;
    tall.height_in = 60;
    s.preview_sheets = {tall};
    s.preview_title = "logo-7.png";
    s.ai_upscale_row_id = "file:1";
    s.ai_upscale_available = true;
    if (with_outputs) {
      qtui::QueueRow ready;
      ready.id = "ripout:a";
      ready.title = "logo-7.png";
      ready.detail = "22.00 x 60.00 in";
      ready.sendable = true;
      s.ready_output_rows = {ready};
    }
    h->refresh();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
    return h;
  }

 private:
  CommittedLanguages languages_;
};

TEST_F(MainWindowSmallScreen, EveryMenuEntryHasALetterOfItsOwn) {
  for (const UiLanguageCase& c : kUiLanguageCases) {
    SCOPED_TRACE(c.token);
    auto h = open(c.language, false);
    std::vector<std::string> clashes;
    small_screen_clashes(h->window->menuBar()->actions(), QStringLiteral("menu bar"), clashes);
    for (const std::string& clash : clashes) ADD_FAILURE() << clash;
  }
}

TEST_F(MainWindowSmallScreen, TheToolBarShowsEveryButtonAndNoFittedSheetUnderIt) {
  for (const SmallScreenWindow& window : small_screen_windows()) {
    for (const UiLanguageCase& c : kUiLanguageCases) [&] {
      SCOPED_TRACE(std::string(window.name) + ", " + c.token);
      auto h = open(c.language, false, window.size);
      ASSERT_EQ(h->window->width(), window.size.width());
      auto* bar = h->window->findChild<QWidget*>(QStringLiteral("previewOverlayBar"));
      ASSERT_NE(bar, nullptr);
      // Measured against the preview pane: the bar's own container may be
      // wider than the pane that shows it.
      QWidget* preview = h->window->content_splitter()->widget(1);
      ASSERT_NE(preview, nullptr);
      EXPECT_GE(preview->width(), preview->minimumSizeHint().width()) << "no room for the whole row of buttons";
      for (QToolButton* button : bar->findChildren<QToolButton*>()) {
        if (!button->isVisibleTo(h->window.get())) continue;
        const QRect in_pane(button->mapTo(preview, QPoint(0, 0)), button->size());
        EXPECT_TRUE(preview->rect().contains(in_pane)) << button->toolTip().toStdString() << " lies at "
                                                       << in_pane.x() << "+" << in_pane.width() << " of "
                                                       << preview->width();
      }
      qtui::PreviewCanvas* canvas = h->window->preview_canvas();
      ASSERT_NE(canvas, nullptr);
      canvas->zoom_fit();
      const qtui::SheetGrid grid = canvas->sheet_grid();
      ASSERT_FALSE(grid.cells.empty());
      const int bar_bottom = bar->mapToGlobal(QPoint(0, bar->height())).y() - canvas->mapToGlobal(QPoint(0, 0)).y();
      EXPECT_GE(grid.cells.front().rect.top(), bar_bottom) << "the bar covers the top of the fitted sheet";
      EXPECT_LE(grid.cells.front().rect.bottom(), canvas->height());
    }();
  }
}

// The sheets' top and bottom edges on the canvas as it shows them now.
std::pair<double, double> small_screen_sheet_edges(const qtui::PreviewCanvas& canvas) {
  const qtui::SheetGrid grid = canvas.sheet_grid();
  const qtui::ViewTransform view = canvas.view_transform();
  double top = 1e9;
  double bottom = -1e9;
  for (const qtui::SheetCell& cell : grid.cells) {
    top = std::min(top, view.map(cell.rect).top());
    bottom = std::max(bottom, view.map(cell.rect).bottom());
  }
  return {top, bottom};
}

void small_screen_wheel_up(QWidget* widget) {
  const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(0, 0), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &wheel);
}

// A left drag on the canvas by `dy` pixels (negative: up), as the hand pans.
void small_screen_drag_canvas(QWidget* canvas, int dy) {
  const QPoint from(canvas->width() / 2, canvas->height() / 2);
  QTest::mousePress(canvas, Qt::LeftButton, {}, from);
  QTest::mouseMove(canvas, from + QPoint(0, dy / 2));
  QTest::mouseMove(canvas, from + QPoint(0, dy));
  QTest::mouseRelease(canvas, Qt::LeftButton, {}, from + QPoint(0, dy));
}

// Zoomed in from fit (about the canvas's centre) and panned up, a sheet
// stops with its top at the bar's lower edge, or, taller than the room below
// the bar, with its bottom at the canvas's bottom; a pan down brings its top
// out from under the bar again.
TEST_F(MainWindowSmallScreen, AZoomedOrPannedSheetsTopIsNeverLeftUnderTheToolBar) {
  struct Case {
    const char* name;
    double width_in;
    double height_in;
  };
  for (const Case& c : {Case{"a short banner", 23, 6}, Case{"a tall sheet", 22, 60}}) {
    SCOPED_TRACE(c.name);
    auto h = open(UiLanguage::english, false);
    qtui::PreviewSheet sheet;
    sheet.title = c.name;
    sheet.width_in = c.width_in;
    sheet.height_in = c.height_in;
    h->snapshot.preview_sheets = {sheet};
    h->refresh();
    QApplication::processEvents();
    qtui::PreviewCanvas* canvas = h->window->preview_canvas();
    auto* bar = h->window->findChild<QWidget*>(QStringLiteral("previewOverlayBar"));
    ASSERT_NE(canvas, nullptr);
    ASSERT_NE(bar, nullptr);
    canvas->zoom_fit();
    const int bar_bottom = bar->mapToGlobal(QPoint(0, bar->height())).y() - canvas->mapToGlobal(QPoint(0, 0)).y();
    ASSERT_GT(bar_bottom, 0);
    ASSERT_GE(small_screen_sheet_edges(*canvas).first, bar_bottom);

    small_screen_wheel_up(canvas);
    small_screen_wheel_up(canvas);
    ASSERT_FALSE(canvas->fit_mode());
    const auto [top, bottom] = small_screen_sheet_edges(*canvas);
    const bool fits_below_bar = bottom - top <= canvas->height() - bar_bottom;
    if (fits_below_bar) {
      EXPECT_GE(top, bar_bottom) << "the zoom pushed the sheet's top under the bar";
    }

    // Up past the stop: just under the bar, and far up.
    if (fits_below_bar) {
      small_screen_drag_canvas(canvas, -static_cast<int>(top - bar_bottom) - 12);
      EXPECT_GE(small_screen_sheet_edges(*canvas).first, bar_bottom - 0.5) << "the bar covers the top of the panned sheet";
    }
    small_screen_drag_canvas(canvas, -3 * canvas->height());
    if (fits_below_bar) {
      EXPECT_GE(small_screen_sheet_edges(*canvas).first, bar_bottom - 0.5) << "the bar covers the top of the panned sheet";
    } else {
      EXPECT_GE(small_screen_sheet_edges(*canvas).second, canvas->height() - 0.5) << "the sheet went up out of view";
    }
    // A pan down brings the top out.
    small_screen_drag_canvas(canvas, static_cast<int>(bar_bottom - small_screen_sheet_edges(*canvas).first) + 20);
    EXPECT_GE(small_screen_sheet_edges(*canvas).first, bar_bottom);
  }
}

TEST_F(MainWindowSmallScreen, RipOutputShowsItsTextsWholeAndLinesOnlyOverColumns) {
  for (const SmallScreenWindow& window : small_screen_windows()) {
    for (const UiLanguageCase& c : kUiLanguageCases) [&] {
      SCOPED_TRACE(std::string(window.name) + ", " + c.token);
      {
        auto h = open(c.language, false, window.size);
        auto* header = h->window->findChild<QLabel*>(QStringLiteral("queueSummary"));
        ASSERT_NE(header, nullptr);
        // The header's column lines are drawn in #242a31 from 6 px below its
        // top to 6 px above its bottom.
        const QImage image = header->grab().toImage().convertToFormat(QImage::Format_RGB32);
        int line_columns = 0;
        for (int x = 0; x < image.width(); ++x) {
          int run = 0;
          for (int y = 0; y < image.height(); ++y) {
            if (image.pixel(x, y) == qRgb(0x24, 0x2a, 0x31)) ++run;
          }
          if (image.height() > 12 && run >= image.height() - 12) ++line_columns;
        }
        EXPECT_EQ(line_columns, 0) << "a column line runs through \"" << header->text().toStdString() << "\"";
      }
      auto h = open(c.language, true, window.size);
      QListWidget* list = h->window->rip_output_list();
      ASSERT_NE(list, nullptr);
      ASSERT_EQ(list->count(), 1);
      QWidget* row = list->itemWidget(list->item(0));
      ASSERT_NE(row, nullptr);
      for (auto* label : qtui::elided_labels_in(row)) {
        if (label->objectName() == QLatin1String("ripOutputTitleText")) continue;
        EXPECT_FALSE(label->is_elided()) << label->objectName().toStdString() << " shows \""
                                         << label->shown_text().toStdString() << "\" of \""
                                         << label->text().toStdString() << "\"";
      }
    }();
  }
}

QWidget* small_screen_card(qtui::QtMainWindowPreview& w, const QString& id) {
  QListWidgetItem* item = w.find_preparation_item(id);
  return item == nullptr ? nullptr : w.preparation_list()->itemWidget(item);
}

// Every badge of a card and every state word of RIP Output reads whole at the
// sizes a first start gives the window, in every language: a card with more
// badges than its row holds leaves the least telling ones out whole (its tool
// tip names them) and keeps "does not fit" and the warning.
TEST_F(MainWindowSmallScreen, BadgesAndStateWordsShowWholeInEachLanguage) {
  for (const SmallScreenWindow& window : small_screen_windows()) {
    for (const UiLanguageCase& c : kUiLanguageCases) {
      SCOPED_TRACE(std::string(window.name) + ", " + c.token);
      auto h = open(c.language, false, window.size);
      qtui::MainWindowSnapshot& s = h->snapshot;
      auto crowded = prep_row("file:1", "file", {}, "a-rather-long-design-name-for-the-card.png", 1);
      crowded.size_text = "33.34 x 4.17 in";
      crowded.dpi_text = "72 dpi";
      crowded.dpi_tag = "dpi:72";
      crowded.crop_margin_detected = true;
      crowded.has_alpha = true;
      crowded.oversize = true;
      auto damaged = prep_row("file:2", "file", {}, "empty.png", 1);
      damaged.warning = true;
      damaged.detail_text = "empty file";
      damaged.dpi_text = "300 dpi";
      damaged.dpi_tag = "dpi:300";
      damaged.has_alpha = true;
      damaged.oversize = true;
      auto nest = prep_row("nest:1", "nest", {}, "mix");
      nest.nest_mode = "box";
      nest.oversize = true;
      auto member = prep_row("nestfile:1", "nest_file", "nest:1", "wide_banner.png", 1);
      member.dpi_text = "96 dpi";
      member.dpi_tag = "dpi:96";
      member.crop_margin_detected = true;
      member.has_alpha = true;
      member.oversize = true;
      s.preparation_rows = {nest, member, crowded, damaged};
      const char* states[][2] = {{"ready", "ready"}, {"failed", "Failed"}, {"sent", "Sent ✓"},
                                 {"partial", "Partially sent"}, {"running", ""}};
      s.ready_output_rows.clear();
      for (const auto& [id, status] : states) {
        qtui::QueueRow row;
        row.id = std::string("ripout:") + id;
        row.title = "wide_banner.png";
        row.detail = "33.34 x 4.17 in";
        row.status = status;
        row.sendable = std::string(id) == "ready";
        row.in_progress = std::string(id) == "running";
        s.ready_output_rows.push_back(row);
      }
      h->refresh();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QApplication::processEvents();

      for (const char* id : {"nest:1", "nestfile:1", "file:1", "file:2"}) {
        SCOPED_TRACE(id);
        QWidget* card = small_screen_card(*h->window, id);
        ASSERT_NE(card, nullptr);
        const auto badge = [card](const char* name) { return card->findChild<QLabel*>(QLatin1String(name)); };
        for (QLabel* label : card->findChildren<QLabel*>()) {
          if (!label->objectName().endsWith(QLatin1String("Badge")) || !label->isVisibleTo(card)) continue;
          const QRect where(label->mapTo(card, QPoint(0, 0)), label->size());
          EXPECT_GE(label->width(), label->sizeHint().width())
              << label->objectName().toStdString() << " \"" << label->text().toStdString() << "\" is cut";
          EXPECT_TRUE(card->rect().contains(where)) << label->objectName().toStdString() << " runs off its card";
        }
        QLabel* fit = badge("fitBadge");
        ASSERT_NE(fit, nullptr);
        EXPECT_TRUE(fit->isVisibleTo(card)) << "\"does not fit\" was left out";
        if (QLabel* warn = badge("warnBadge")) {
          EXPECT_TRUE(warn->isVisibleTo(card)) << "the warning was left out";
        }
      }
      QListWidget* list = h->window->rip_output_list();
      ASSERT_NE(list, nullptr);
      ASSERT_EQ(list->count(), static_cast<int>(std::size(states)));
      for (int i = 0; i < list->count(); ++i) {
        QWidget* row = list->itemWidget(list->item(i));
        ASSERT_NE(row, nullptr);
        auto* state = qtui::elided_label_named(row, QStringLiteral("ripOutputStatusText"));
        ASSERT_NE(state, nullptr);
        EXPECT_FALSE(state->is_elided()) << "\"" << state->shown_text().toStdString() << "\" of \""
                                         << state->text().toStdString() << "\"";
      }
    }
  }
}

// The caption under the preview names the first sheets; too long for the
// pane, it keeps its start (the first sheet's name) and cuts its end, and
// its tool tip holds it whole. It never widens the pane it sits in.
TEST_F(MainWindowSmallScreen, APreviewCaptionTooLongKeepsItsStartAndFitsThePane) {
  const SmallScreenWindow window = small_screen_windows().back();
  for (const UiLanguageCase& c : kUiLanguageCases) {
    SCOPED_TRACE(c.token);
    auto h = open(c.language, false, window.size);
    qtui::MainWindowSnapshot& s = h->snapshot;
    s.preview_sheets.clear();
    for (int i = 1; i <= 8; ++i) {
      qtui::PreviewSheet sheet;
      sheet.title = "designs10k #" + std::to_string(i) + "  23.0 x 119.5 in";
      sheet.width_in = 23;
      sheet.height_in = 119.5;
      s.preview_sheets.push_back(sheet);
    }
    s.preview_title = "designs10k";
    h->refresh();
    QApplication::processEvents();
    auto* caption = h->window->findChild<QLabel*>(QStringLiteral("previewDetails"));
    ASSERT_NE(caption, nullptr);
    QWidget* preview = h->window->content_splitter()->widget(1);
    ASSERT_NE(preview, nullptr);
    const auto* elided = dynamic_cast<const qtui::ElidedLabel*>(caption);
    const QString shown = elided != nullptr ? elided->shown_text() : caption->text();
    EXPECT_LE(caption->fontMetrics().horizontalAdvance(shown), caption->contentsRect().width())
        << "drawn as " << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("designs10k #1"))) << shown.toStdString();
    EXPECT_LE(caption->minimumSizeHint().width(), preview->width());
    EXPECT_EQ(caption->toolTip().toStdString(), caption->text().toStdString());
  }
}

}  // namespace
}  // namespace qor::test
