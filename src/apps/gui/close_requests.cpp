#include "apps/gui/close_requests.h"

#include "diagnostics/ui_hang_watchdog.h"
#include "gui/runtime/main_window_link.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace qor::app_gui {
namespace {

std::atomic<int> g_write_fd{-1};
int g_read_fd = -1;
int g_guards = 0;  // UI thread only
struct sigaction g_previous_term {};
struct sigaction g_previous_hup {};

extern "C" void on_close_signal(int) {
  const int saved = errno;
  const int fd = g_write_fd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const char byte = 'c';
    [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);  // a full pipe already holds a request
  }
  errno = saved;
}

void drain(int fd) {
  char buffer[64];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

CloseSignalGuard::CloseSignalGuard() {
  if (g_guards++ > 0) return;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;  // no pipe: the default actions stay
  g_read_fd = fds[0];
  g_write_fd.store(fds[1]);
  struct sigaction action {};
  action.sa_handler = on_close_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, &g_previous_term);
  ::sigaction(SIGHUP, &action, &g_previous_hup);
}

CloseSignalGuard::~CloseSignalGuard() {
  if (--g_guards > 0 || g_read_fd < 0) return;
  ::sigaction(SIGTERM, &g_previous_term, nullptr);
  ::sigaction(SIGHUP, &g_previous_hup, nullptr);
  const int write_fd = g_write_fd.exchange(-1);
  ::close(write_fd);
  ::close(g_read_fd);
  g_read_fd = -1;
}

int close_request_fd() { return g_read_fd; }

void close_for_close_request() {
  // Nobody is asked: a printer send in flight is cancelled, and a question
  // already on the screen goes with the other dialogs.
  qtui::skip_main_window_close_questions();
  // Each rejected dialog leaves the modal stack; a dialog that refuses to go
  // is hidden so the next one can be reached.
  for (int i = 0; i < 32; ++i) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) break;
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
      dialog->reject();
    } else {
      modal->close();
    }
    if (QApplication::activeModalWidget() == modal) modal->hide();
  }
  for (int i = 0; i < 8; ++i) {
    QWidget* popup = QApplication::activePopupWidget();
    if (popup == nullptr) break;
    popup->close();
  }
  qtui::close_main_window();
  // The sample window has no runtime link: close it (and any other main
  // window) directly, through the same close event.
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMainWindow*>(widget) != nullptr && widget->isVisible()) widget->close();
  }
  // A window that waits for its printer sends to stop ends the loops itself,
  // within seconds. Otherwise this ends the nested loops too; a loop started
  // afterwards returns at once.
  if (qtui::main_window_close_pending()) return;
  QCoreApplication::exit(0);
}

ShellEventLoopHooks::ShellEventLoopHooks() {
  refresh_ui_heartbeat();
  heartbeat_ = std::make_unique<QTimer>();
  heartbeat_->setInterval(1000);
  QObject::connect(heartbeat_.get(), &QTimer::timeout, [] { refresh_ui_heartbeat(); });
  heartbeat_->start();
  const int fd = close_request_fd();
  if (fd < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [fd] {
    drain(fd);
    close_for_close_request();
  });
}

ShellEventLoopHooks::~ShellEventLoopHooks() = default;

}  // namespace qor::app_gui
