#pragma once

// How zelvo_gui is asked to close on Linux: SIGTERM (the updater, a session
// ending) and SIGHUP (the terminal went away). The handlers only write a byte
// into a self-pipe; the event loop reads it, rejects any open modal dialog,
// closes the main window through its normal close path and ends the event
// loops, so the runtime's teardown saves its files and the process exits 0.

#include <memory>

class QSocketNotifier;
class QTimer;

namespace qor::app_gui {

// Installs the handlers while it lives (nested guards share one pipe; the
// last one restores the previous handlers). A request that comes before the
// event loop listens waits in the pipe.
class CloseSignalGuard {
 public:
  CloseSignalGuard();
  ~CloseSignalGuard();
  CloseSignalGuard(const CloseSignalGuard&) = delete;
  CloseSignalGuard& operator=(const CloseSignalGuard&) = delete;
};

// The read end of the pipe; -1 while no guard lives.
int close_request_fd();

// Rejects the open modal dialogs and popups, closes every visible main
// window without asking the operator anything and ends the event loops with
// 0; a main window that first waits for its cancelled printer sends ends
// them itself. Needs the QApplication.
void close_for_close_request();

// The event loop's side while the main shell runs: the pipe watched by a
// QSocketNotifier, and a 1000 ms timer that refreshes the hang watchdog's
// heartbeat. Needs the QApplication; arms its own guard.
class ShellEventLoopHooks {
 public:
  ShellEventLoopHooks();
  ~ShellEventLoopHooks();
  ShellEventLoopHooks(const ShellEventLoopHooks&) = delete;
  ShellEventLoopHooks& operator=(const ShellEventLoopHooks&) = delete;

 private:
  CloseSignalGuard guard_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::unique_ptr<QTimer> heartbeat_;
};

}  // namespace qor::app_gui
