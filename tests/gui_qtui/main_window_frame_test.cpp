// The frame of the main window: what it shows when built, how other threads
// reach it, how refresh requests merge, the log pane and its colours, and the
// window state it keeps across runs.

#include "gui_qtui/main_window_harness.h"

#include "core/build_info.h"
#include "gui/qtui/main_window/main_window_parts.h"

#include <QAction>
#include <QGuiApplication>
#include <QScreen>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>

#include <thread>

namespace qor::test {
namespace {

// Drives real main windows through WindowHarness, or through hand-made callbacks where a test
// needs a hook the harness leaves unset. The harness counts snapshot pulls, and the tests read
// that count to tell one refresh from several. Much of the window's work is queued, so a test
// acts, runs the event loop until a condition holds, and then checks the result. Pending delayed
// refreshes are observed from outside: their timers are direct children of the application object
// and are found here by object name, so renaming or reparenting them breaks these tests.
QList<QTimer*> refresh_timers() {
  return QCoreApplication::instance()->findChildren<QTimer*>(QStringLiteral("mainWindowRefreshTimer"),
                                                             Qt::FindDirectChildrenOnly);
}

TEST(MainWindowFrame, ShowsTitleMenusToolStripAndStatus) {
  WindowHarness h;
  auto& w = *h.window;
  const BuildInfo build = current_build_info();
  EXPECT_EQ(w.windowTitle().toStdString(), "ZELVO v" + build.version + " " + build.build_id);
  EXPECT_EQ(w.minimumSize(), QSize(1060, 700));
  EXPECT_EQ(w.size(), QSize(1240, 780));
  EXPECT_EQ(w.statusBar()->currentMessage(), "Ready.");
  EXPECT_EQ(w.statusBar()->objectName(), "mainStatusBar");
  auto* send = w.findChild<QPushButton*>("sendToRipButton");
  ASSERT_NE(send, nullptr);
  EXPECT_FALSE(send->isEnabled());
  EXPECT_EQ(send->minimumWidth(), 150);
  EXPECT_EQ(send->text(), "Send to RIP");

  QStringList menus;
  for (QAction* action : w.menuBar()->actions()) menus << action->text();
  EXPECT_EQ(menus, QStringList({"&File", "&Printer", "&Color", "&Workflow", "&Settings", "&Help"}));
  QStringList file;
  for (QAction* action : w.find_top_menu_by_text(qtui::UiTextId::MenuFile)->actions()) {
    // Separators are written as "|" so that one list comparison covers the entries, their order
    // and their grouping.
    file << (action->isSeparator() ? QStringLiteral("|") : action->text());
  }
  EXPECT_EQ(file, QStringList({"&Add image files...", "Add &folder...", "|", "Add a&rchive...", "|", "E&xit"}));
  // Exit is an entry inside the File menu, not a top menu, so the lookup by its text id must come
  // back null.
  EXPECT_EQ(w.find_top_menu_by_text(qtui::UiTextId::MenuFileExit), nullptr);

  // Values outside the named commands, above and below, must still give a printable name rather
  // than a null pointer.
  EXPECT_STREQ(qtui::main_window_command_name(static_cast<qtui::MainWindowCommand>(32)), "unknown");
  EXPECT_STREQ(qtui::main_window_command_name(static_cast<qtui::MainWindowCommand>(-1)), "unknown");
  // The handles of both splitters are one pixel wide.
  EXPECT_EQ(w.content_splitter()->handleWidth(), 1);
  EXPECT_EQ(w.main_splitter()->handleWidth(), 1);
  EXPECT_EQ(w.content_splitter()->count(), 3);
}

TEST(MainWindowFrame, MenuCommandsGoToTheCommandCallbackAndRefresh) {
  // Qt needs its application object before the first widget; the harness normally sees to this,
  // but this test builds its window by hand.
  styled_app();
  std::vector<qtui::MainWindowCommand> commands;
  int pulls = 0;
  qtui::MainWindowCallbacks callbacks;
  // With periodic refresh off, the pulls counted here come only from startup and from the
  // triggered command.
  callbacks.auto_refresh = false;
  callbacks.snapshot = [&] {
    ++pulls;
    return qtui::MainWindowSnapshot{};
  };
  callbacks.execute_command = [&](qtui::MainWindowCommand c, std::uintptr_t) { commands.push_back(c); };
  // Startup requests with arguments need a runtime service; the window still refreshes once.
  callbacks.startup_requests = {{qtui::MainWindowCommand::startup_update_check, {}},
                                {qtui::MainWindowCommand::send_to_rip, {"file:1"}}};
  qtui::QtMainWindowPreview w(qtui::MainWindowSnapshot{}, std::move(callbacks));
  ASSERT_TRUE(wait_with_events([&] { return pulls == 1; }));
  EXPECT_EQ(commands, std::vector<qtui::MainWindowCommand>{qtui::MainWindowCommand::startup_update_check});
  EXPECT_EQ(w.periodic_refresh_timer(), nullptr);

  // Triggering is synchronous: the command and the second pull are both checked without running
  // the event loop in between.
  w.find_top_menu_by_text(qtui::UiTextId::MenuHelp)->actions().constLast()->trigger();
  EXPECT_EQ(commands.back(), qtui::MainWindowCommand::about);
  EXPECT_EQ(pulls, 2);
}

TEST(MainWindowFrame, RefreshRequestsClampTheirDelayAndMerge) {
  WindowHarness h;
  ASSERT_TRUE(refresh_timers().isEmpty());
  // Each pair is the requested delay and the timer interval expected in milliseconds: 0 is raised
  // to 1, 5000 is cut to 1000, and 40 passes unchanged.
  for (const auto& [delay, interval] : std::vector<std::pair<int, int>>{{0, 1}, {5000, 1000}, {40, 40}}) {
    SCOPED_TRACE(delay);
    const int pulls = h.pulls;
    EXPECT_TRUE(qtui::request_main_window_refresh(delay));
    ASSERT_EQ(refresh_timers().size(), 1);
    EXPECT_EQ(refresh_timers().front()->interval(), interval);
    EXPECT_TRUE(refresh_timers().front()->isSingleShot());
    // A second request merges with the pending one.
    EXPECT_TRUE(qtui::request_main_window_refresh(3));
    // Still one timer means the later, shorter request of 3 ms was accepted without adding a
    // second one.
    EXPECT_EQ(refresh_timers().size(), 1);
    // Waiting for the timer to disappear as well as for the pull lets the next round start with
    // none pending; otherwise its count of one could include a leftover.
    ASSERT_TRUE(wait_with_events([&] { return h.pulls == pulls + 1 && refresh_timers().isEmpty(); }));
  }
}

TEST(MainWindowFrame, ALineFromAnotherThreadAppearsOnceAtTheEnd) {
  WindowHarness h;
  h.window->append_log_line_on_gui_thread("[info] first");
  bool taken = false;
  std::thread worker([&] { taken = qtui::append_main_window_log_line("[warn] from a worker"); });
  // The GUI thread blocks here without running events, so the append has to return without waiting
  // for the GUI thread or the test would hang. The join also makes reading `taken` free of a data
  // race.
  worker.join();
  EXPECT_TRUE(taken);
  ASSERT_TRUE(wait_with_events([&] { return h.window->log_view()->toPlainText().endsWith("from a worker"); }));
  // One more pass gives a duplicate line the chance to arrive before the exact comparison.
  QApplication::processEvents();
  EXPECT_EQ(h.window->log_view()->toPlainText(), "[info] first\n[warn] from a worker");
  EXPECT_EQ(h.window->log_text(), h.window->log_view()->toPlainText());

  // Cross-thread refreshes merge into one queued pull.
  const int pulls = h.pulls;
  std::thread refresher([] {
    for (int i = 0; i < 5; ++i) qtui::notify_main_window_changed();
  });
  // Joining before any event runs means all five notifications are made while the GUI thread is
  // busy, which is why exactly one pull can be expected.
  refresher.join();
  ASSERT_TRUE(wait_with_events([&] { return h.pulls > pulls; }));
  QApplication::processEvents();
  EXPECT_EQ(h.pulls, pulls + 1);
}

TEST(MainWindowFrame, WithoutALiveWindowTheCallsAnswerFalse) {
  {
    // Without a runtime the harness sets no snapshot callback. The window object exists, yet the
    // free functions must refuse it just as if there were none.
    WindowHarness h(/*with_runtime=*/false);
    EXPECT_FALSE(qtui::append_main_window_log_line("lost"));
    EXPECT_FALSE(qtui::refresh_main_window_now());
    EXPECT_FALSE(qtui::request_main_window_refresh(5));
    EXPECT_FALSE(qtui::close_main_window());
    EXPECT_TRUE(h.window->log_view()->toPlainText().isEmpty());
  }
  {
    WindowHarness h;
    EXPECT_TRUE(qtui::refresh_main_window_now());
  }
  // The window that answered true was destroyed with its scope, so the same call must now fail
  // instead of reaching a dead window.
  EXPECT_FALSE(qtui::refresh_main_window_now());
  EXPECT_TRUE(refresh_timers().isEmpty());
}

TEST(MainWindowLog, LinesTakeTheColourOfTheirFirstMatchingRule) {
  struct Case {
    const char* line;
    QColor colour;
  };
  for (const Case& c : std::vector<Case>{{"[info] done", {90, 214, 145}},
                                         {"Warning x", {255, 198, 89}},
                                         {"[50%] x", {113, 190, 255}},
                                         {"", {214, 232, 248}},
                                         {"Error: disk full", {255, 103, 103}},
                                         {"[INFO] imported", {189, 216, 239}},
                                         {"Selection updated.", {83, 96, 109}},
                                         {"RIP progress 40%", {113, 190, 255}}}) {
    // An info tag does not mean one fixed colour: "[info] done" and "[INFO] imported" expect
    // different ones, while "[50%] x" and "RIP progress 40%" share theirs. The empty line must
    // have a colour too.
    EXPECT_EQ(qtui::log_line_color(c.line), c.colour) << c.line;
  }
}

TEST(MainWindowLog, TheViewColoursItsLinesAndTheToggleHidesThePane) {
  WindowHarness h;
  auto& w = *h.window;
  // A child of an unshown window reports isVisible() as false, so the visibility checks below need
  // the window on screen.
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.append_log_line_on_gui_thread("[warn] check");
  const QTextBlock block = w.log_view()->document()->lastBlock();
  // The colour sits in the block layout's formats, not in the document's own character formats.
  // The assertion also guards the front() call that follows.
  ASSERT_FALSE(block.layout()->formats().isEmpty());
  EXPECT_EQ(block.layout()->formats().front().format.foreground().color(), QColor(255, 198, 89));

  EXPECT_EQ(w.log_toggle_button()->text(), "-");
  QTest::mouseClick(w.log_toggle_button(), Qt::LeftButton);
  EXPECT_FALSE(w.log_visible());
  EXPECT_EQ(w.log_toggle_button()->text(), "+");
  EXPECT_FALSE(w.log_view()->isVisible());
  EXPECT_EQ(w.log_pane()->maximumHeight(), 24);
  // Handle 1 lies between the splitter's first and second widgets; it is disabled so that the
  // folded 24-pixel pane cannot be dragged open.
  EXPECT_FALSE(w.main_splitter()->handle(1)->isEnabled());
  QTest::mouseClick(w.log_toggle_button(), Qt::LeftButton);
  EXPECT_TRUE(w.log_visible());
  EXPECT_TRUE(w.log_view()->isVisible());
  EXPECT_TRUE(w.main_splitter()->handle(1)->isEnabled());
  ASSERT_TRUE(wait_with_events([&] { return w.main_splitter()->sizes().value(1) >= 150; }));
}

TEST(MainWindowState, ClosingAWindowWithARuntimeSavesItsSixKeys) {
  const char* keys[] = {"geometry", "windowState", "horizontalSplitter", "verticalSplitter", "logVisible",
                        "lastLogHeight"};
  {
    WindowHarness h(/*with_runtime=*/false);
    h.window->close();
    EXPECT_FALSE(std::filesystem::exists(h.config / "ZELVO" / "ZELVO.conf"));
  }
  WindowHarness h;
  h.window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(h.window.get()));
  h.window->close();
  const auto file = h.config / "ZELVO" / "ZELVO.conf";
  ASSERT_TRUE(std::filesystem::exists(file));
  QSettings settings(QString::fromStdString(file.string()), QSettings::IniFormat);
  settings.beginGroup("mainWindow");
  for (const char* key : keys) EXPECT_TRUE(settings.contains(key)) << key;
  EXPECT_TRUE(settings.value("logVisible").toBool());
}

TEST(MainWindowState, AStoredLogHeightHasAFloorAndAHiddenLogIsRestoredHidden) {
  WindowHarness h;
  const auto file = h.config / "ZELVO" / "ZELVO.conf";
  const auto reopen = [&](bool visible) {
    // The old window goes first, so nothing it saves on the way out can overwrite the values
    // written next. Pointers taken from it dangle afterwards, which is why the checks after the
    // second reopen go through h.window.
    h.window.reset();
    {
      // The inner scope destroys the QSettings object, which flushes the values to disk before the
      // new window reads them.
      QSettings settings(QString::fromStdString(file.string()), QSettings::IniFormat);
      settings.beginGroup("mainWindow");
      settings.setValue("lastLogHeight", 50);
      settings.setValue("logVisible", visible);
    }
    qtui::MainWindowCallbacks callbacks;
    callbacks.auto_refresh = false;
    callbacks.snapshot = [] { return qtui::MainWindowSnapshot{}; };
    h.window = std::make_unique<qtui::QtMainWindowPreview>(qtui::MainWindowSnapshot{}, std::move(callbacks));
  };
  reopen(true);
  auto* w = h.window.get();
  EXPECT_EQ(w->remembered_log_height(), 80);
  EXPECT_TRUE(w->log_visible());
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  w->apply_splitter_layout(true);
  // The remembered height of 80 is not what the pane gets: applying the layout gives it 150
  // pixels.
  ASSERT_TRUE(wait_with_events([&] { return w->main_splitter()->sizes().value(1) == 150; }));

  reopen(false);
  EXPECT_FALSE(h.window->log_visible());
  EXPECT_EQ(h.window->log_toggle_button()->text(), "+");
  EXPECT_EQ(h.window->log_pane()->maximumHeight(), 24);
}

TEST(MainWindowState, AFirstStartFitsTheWindowIntoTheScreen) {
  struct Case {
    QSize window;
    QRect area;
    QRect placed;
  };
  // The first window is cut to the area less 40 pixels a side: 1920 - 80 = 1840 and 1040 - 80 =
  // 960. In the second, 800 x 600 would leave 720 x 520, but the cut stops at 900 x 620, even
  // beyond the screen. The third is below that floor and keeps its size. The fourth shows the
  // offset counted from the area's corner: 100 + 40 and 20 + 40.
  for (const Case& c : std::vector<Case>{{{2000, 1200}, {0, 0, 1920, 1040}, {40, 40, 1840, 960}},
                                         {{1200, 900}, {0, 0, 800, 600}, {40, 40, 900, 620}},
                                         {{700, 500}, {0, 0, 800, 600}, {40, 40, 700, 500}},
                                         {{1240, 780}, {100, 20, 1920, 1080}, {140, 60, 1240, 780}}}) {
    EXPECT_EQ(qtui::initial_window_geometry(c.window, c.area), c.placed);
  }
}

// The window a first start opens fills the screen less the rule's margins,
// whatever its own first size; run on a 1920 x 1080 screen beside the
// default one.
TEST(MainWindowState, AFirstStartTakesTheScreensRoom) {
  WindowHarness h;
  // As the program's run entry does around the first show.
  h.window->ensure_initial_geometry();
  h.window->show();
  // Repeating the call after the show must not change the size again.
  h.window->ensure_initial_geometry();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(h.window.get()));
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  SCOPED_TRACE(std::to_string(available.width()) + " x " + std::to_string(available.height()));
  // The window's own first size is 1240 x 780, and it keeps its minimum.
  const QSize expected = qtui::initial_window_geometry(QSize(1240, 780).expandedTo(available.size()), available)
                             .size()
                             .expandedTo(h.window->minimumSize());
  // A free area of 1920 x 1080 gives 1840 x 1000. One of 800 x 600 gives 900 x 620 by the rule,
  // which the window's minimum then raises to 1060 x 700.
  EXPECT_EQ(h.window->size(), expected);
}

TEST(MainWindowState, SplitterHandlesDragOnlyNearTheirMiddle) {
  EXPECT_TRUE(qtui::is_near_handle_middle(18, 20));  // 8 px from the middle
  EXPECT_FALSE(qtui::is_near_handle_middle(19, 20));  // 9 px
  // The distance counts on both sides: position 1 is also 9 px from the middle of a 20-pixel
  // handle.
  EXPECT_FALSE(qtui::is_near_handle_middle(1, 20));
  EXPECT_TRUE(qtui::is_near_handle_middle(0, 1));
}

}  // namespace
}  // namespace qor::test
