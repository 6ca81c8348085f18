// SIGTERM to a running shell: the open modal dialog is rejected, the main
// window goes through its own close event, every event loop ends with 0 and
// a loop started afterwards does not hold the process.
#include "apps/gui/close_requests.h"
#include "diagnostics/ui_hang_watchdog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QMainWindow>
#include <QTimer>

#include <signal.h>

#include <chrono>

namespace qor::app_gui {
namespace {

class CountingWindow : public QMainWindow {
 public:
  int close_events = 0;

 protected:
  void closeEvent(QCloseEvent* event) override {
    ++close_events;
    QMainWindow::closeEvent(event);
  }
};

// Closes whatever modal window is still open after the limit, so that a
// failing case ends instead of hanging. It lives as long as its case: a timer
// left to a later case (a repeated run) would end that one's loop.
class LoopGuard {
 public:
  LoopGuard() {
    timer_.setSingleShot(true);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      fired_ = true;
      if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
      QCoreApplication::exit(99);
    });
    timer_.start(std::chrono::seconds(10));
  }
  bool fired() const { return fired_; }

 private:
  QTimer timer_;
  bool fired_ = false;
};

TEST(CloseRequests, SigtermRejectsTheModalDialogAndClosesTheWindowThroughItsCloseEvent) {
  CountingWindow window;
  window.show();
  ShellEventLoopHooks hooks;
  const LoopGuard guard;
  int dialog_result = -1;
  bool dialog_visible_after = true;
  bool later_dialog_returned = false;
  QTimer::singleShot(0, &window, [&] {
    // The mandatory-update case: the signal comes while a modal dialog waits.
    QDialog dialog(&window);
    dialog.setModal(true);
    QTimer::singleShot(0, &dialog, [] { ::raise(SIGTERM); });
    dialog_result = dialog.exec();
    // Ending the loops alone would leave it on screen: it was rejected.
    dialog_visible_after = dialog.isVisible();
    // Code after the dialog may open another one; it must not keep the process.
    QDialog later(&window);
    later.exec();
    later_dialog_returned = true;
  });
  const int code = QApplication::exec();
  EXPECT_FALSE(guard.fired());
  EXPECT_EQ(code, 0);
  EXPECT_EQ(dialog_result, QDialog::Rejected);
  EXPECT_FALSE(dialog_visible_after);
  EXPECT_TRUE(later_dialog_returned);
  EXPECT_EQ(window.close_events, 1);
  EXPECT_FALSE(window.isVisible());
}

TEST(CloseRequests, ARequestBeforeTheLoopListensIsHandledOnceItRuns) {
  CloseSignalGuard early;
  ASSERT_GE(close_request_fd(), 0);
  ::raise(SIGHUP);  // handled: the default action would end the test process
  CountingWindow window;
  window.show();
  const LoopGuard guard;
  ShellEventLoopHooks hooks;
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(guard.fired());
  EXPECT_EQ(window.close_events, 1);
}

TEST(CloseRequests, TheHooksKeepTheHangWatchdogsHeartbeatFresh) {
  ui_hang_watchdog_state().heartbeat.store(0);
  ShellEventLoopHooks hooks;
  EXPECT_GT(ui_hang_watchdog_state().heartbeat.load(), 0);
  ui_hang_watchdog_state().heartbeat.store(0);
  const LoopGuard guard;
  // The timer fires within the loop: wait for it, bounded by the guard.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [] {
    if (ui_hang_watchdog_state().heartbeat.load() > 0) QCoreApplication::exit(0);
  });
  poll.start(20);
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_FALSE(guard.fired());
}

}  // namespace
}  // namespace qor::app_gui
