/*
 * Runs blocking work on a helper thread while the application's thread turns a local event loop
 * until the work is done.
 */
#include "gui/common/ui_wait.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include <atomic>
#include <exception>
#include <thread>

namespace qor::qtui {

void run_while_ui_waits(const std::function<void()>& work) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QThread::currentThread() != app->thread()) {
    work();
    return;
  }
  QEventLoop loop;
  // Set before the quit is posted: a UI thread that still reads false has that quit ahead of it,
  // so its exec will end.
  std::atomic<bool> done{false};
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    done.store(true);
    // Queued to the loop's thread; dropped by Qt if the loop is already gone.
    QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  while (!done.load()) loop.exec(QEventLoop::ExcludeUserInputEvents);
  // Joined before `loop` goes out of scope, since the worker may still be posting to it; the join
  // also makes `failure` readable here.
  worker.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qor::qtui
