#pragma once

// Runs the Qt event loop until a condition holds, for a bounded time: what a
// view test waits on instead of a sleep.

#include <QApplication>
#include <QElapsedTimer>

#include <functional>

namespace qor::test {

// True once `done` holds; false when `limit_ms` passed first.
inline bool process_events_until(const std::function<bool()>& done, int limit_ms = 5000) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit_ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace qor::test
