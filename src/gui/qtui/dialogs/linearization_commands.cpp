// The linearization wizard's chart print as the wizard calls it: off the UI
// thread, so that the window keeps drawing and the hang watchdog keeps
// hearing from it while the charts rip and send.

#include "gui/qtui/dialogs/settings_dialog_launchers.h"

#include "gui/common/application_style.h"

#include <QApplication>
#include <QEventLoop>
#include <QObject>
#include <QThread>

#include <exception>
#include <thread>

namespace qor::qtui {

// The print runs on a thread of its own while this (the UI) thread waits in a
// local event loop that takes no user input; the print's state changes run
// back here, and its status lines reach `status` here as queued calls, in
// order. Without a QApplication, or off the UI thread, the print runs inline.
bool QtSettingsDialogs::run_wizard_chart_print(const gui::runtime::WizardChartPrint& print,
                                               const std::function<void(const std::string&)>& status) {
  QApplication* app = qt_application();
  if (app == nullptr || QThread::currentThread() != app->thread()) return print(status, {});
  QEventLoop loop;
  QObject owner;  // lives on this thread: the queued work and lines run here
  const std::function<void(const std::string&)> lines = status;
  const auto queued_status = [&owner, lines](const std::string& line) {
    if (!lines) return;
    QMetaObject::invokeMethod(&owner, [lines, line] { lines(line); }, Qt::QueuedConnection);
  };
  const auto on_owner_thread = [&owner](const std::function<void()>& work) {
    std::exception_ptr thrown;
    QMetaObject::invokeMethod(
        &owner,
        [&work, &thrown] {
          try {
            work();
          } catch (...) {
            thrown = std::current_exception();
          }
        },
        Qt::BlockingQueuedConnection);
    if (thrown) std::rethrow_exception(thrown);
  };
  bool printed = false;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      printed = print(queued_status, on_owner_thread);
    } catch (...) {
      failure = std::current_exception();
    }
    // Posted after every status line, so the loop delivers them all first.
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  worker.join();
  if (failure) std::rethrow_exception(failure);
  return printed;
}

}  // namespace qor::qtui
