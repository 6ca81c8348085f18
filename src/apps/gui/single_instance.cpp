/*
 * Keeps one program per settings folder with an exclusive file lock, and lets a later start reach
 * the holder through an abstract Unix socket. claim() takes the lock, opens the listening socket
 * and publishes its descriptor in g_forward_fd, where ForwardRequestListener picks it up, so the
 * claim must come first and outlive the listener. A start that finds the lock busy goes through
 * answer_already_running(): a connection that succeeds asks the holder to raise its window, while
 * a refused one is read as a holder that is closing, and the claim is retried until a deadline.
 */
#include "apps/gui/single_instance.h"

#include "core/logger.h"
#include "platform/app_dirs.h"
#include "settings/rip_settings.h"

#include "gui/common/application_owner.h"
#include "gui/common/message_boxes.h"

#include <QApplication>
#include <QMainWindow>
#include <QSocketNotifier>
#include <QWidget>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <utility>

namespace qor::app_gui {
namespace {

namespace fs = std::filesystem;

// Borrowed copy of the descriptor for code that has no access to the claim. The
// SettingsFolderClaim owns and closes it.
int g_forward_fd = -1;

// An abstract socket (no file, gone with its last holder) named after the
// lock file's identity, so that every path to the same settings folder
// meets the same program and a later holder's file gets a new name.
bool forward_socket_address(const std::string& lock_path, sockaddr_un& address, socklen_t& length) {
  struct stat info {};
  if (::lstat(lock_path.c_str(), &info) != 0) return false;
  // For user 1000, device 2049 and inode 77 the name is "ZELVO/zelvo_gui/1000/2049:77". Both sides
  // build it here, so a change to the format stops a new program from reaching one that still uses
  // the old format.
  const std::string name = "ZELVO/zelvo_gui/" + std::to_string(::geteuid()) + "/" +
                           std::to_string(static_cast<unsigned long long>(info.st_dev)) + ":" +
                           std::to_string(static_cast<unsigned long long>(info.st_ino));
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  // The extra byte is the leading zero that marks an abstract name.
  if (name.size() + 1 > sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path + 1, name.data(), name.size());  // sun_path[0] stays 0: abstract
  // The length is part of an abstract name: passing sizeof(address) would make the trailing zeros
  // count as name bytes. A name of 28 characters gives the offset of sun_path plus 29.
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

// A failure costs only the forwarding: claim() keeps its lock and its claimed outcome, with -1 as
// the descriptor.
int listen_for_forward_requests(const std::string& lock_path) {
  sockaddr_un address{};
  socklen_t length = 0;
  if (!forward_socket_address(lock_path, address, length)) return -1;
  // Non-blocking, so that the accept loop in answer_forward_requests() ends when the queue is
  // empty instead of hanging the GUI thread.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0) {
    // Logged before the close, which could overwrite errno.
    Logger::warn("GuiMain: cannot listen for later starts: ", std::strerror(errno));
    ::close(fd);
    return -1;
  }
  return fd;
}

void bring_main_window_forward() {
  bool any = false;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMainWindow*>(widget) == nullptr) continue;
    // Clears only the minimized bit, so a maximized window comes back maximized.
    widget->setWindowState((widget->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    widget->show();
    widget->raise();
    widget->activateWindow();
    any = true;
  }
  // Raised after the main windows, which could otherwise cover the dialog that is blocking their
  // input.
  if (QWidget* modal = QApplication::activeModalWidget()) {
    modal->raise();
    modal->activateWindow();
  }
  Logger::info("GuiMain: a second start of ZELVO on this settings folder was refused; ",
               any ? "the main window was brought forward." : "no main window to bring forward.");
}

void answer_forward_requests(int fd) {
  bool asked = false;
  for (int i = 0; i < 16; ++i) {  // every waiting request, boundedly
    const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // Normally the queue is empty at this point. Requests beyond the sixteenth stay queued, keep
    // the socket readable and make the notifier fire again.
    if (peer < 0) break;
    ::close(peer);  // the connection is the whole request
    asked = true;
  }
  // Several waiting requests lead to a single raise.
  if (asked) bring_main_window_forward();
}

}  // namespace

SettingsFolderClaim SettingsFolderClaim::claim() {
  // Starts out as unguarded, so the paths that return without a lock need to set only the reason.
  SettingsFolderClaim claim;
  const AppDirResult folder = app_config_dir(product_display_name());
  if (!folder.ok || folder.path.empty()) {
    claim.unguarded_reason_ = "no settings folder" + (folder.error.empty() ? std::string() : " (" + folder.error + ")");
    std::fprintf(stderr, "zelvo_gui: %s; running without the one-program guard\n", claim.unguarded_reason_.c_str());
    return claim;
  }
  claim.settings_folder_ = folder.path;
  claim.lock_path_ = (fs::path(folder.path) / kSettingsFolderLockName).string();
  FileLockStatus status = FileLockStatus::failed;
  int error = 0;
  claim.lock_ = ExclusiveFileLock::try_acquire(claim.lock_path_, status, error);
  if (status == FileLockStatus::busy) {
    // lock_path_ is already filled in, and answer_already_running() needs it to find the holder's
    // socket.
    claim.outcome_ = Outcome::already_running;
  } else if (status == FileLockStatus::acquired) {
    claim.outcome_ = Outcome::claimed;
    // Only the lock holder listens. The socket name comes from the lock file's inode, so the file
    // has to exist by now.
    claim.listen_fd_ = listen_for_forward_requests(claim.lock_path_);
    g_forward_fd = claim.listen_fd_;
  } else {
    claim.unguarded_reason_ = "cannot lock " + claim.lock_path_ + " (" + std::strerror(error) + ")";
    std::fprintf(stderr, "zelvo_gui: %s; running without the one-program guard\n", claim.unguarded_reason_.c_str());
  }
  return claim;
}

// The source is left with -1, so its destructor closes nothing. g_forward_fd stays valid because
// the descriptor number does not change in a move.
SettingsFolderClaim::SettingsFolderClaim(SettingsFolderClaim&& other) noexcept
    : outcome_(other.outcome_),
      settings_folder_(std::move(other.settings_folder_)),
      lock_path_(std::move(other.lock_path_)),
      unguarded_reason_(std::move(other.unguarded_reason_)),
      lock_(std::move(other.lock_)),
      listen_fd_(std::exchange(other.listen_fd_, -1)) {}

SettingsFolderClaim& SettingsFolderClaim::operator=(SettingsFolderClaim&& other) noexcept {
  if (this != &other) {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    outcome_ = other.outcome_;
    settings_folder_ = std::move(other.settings_folder_);
    lock_path_ = std::move(other.lock_path_);
    unguarded_reason_ = std::move(other.unguarded_reason_);
    lock_ = std::move(other.lock_);
    listen_fd_ = std::exchange(other.listen_fd_, -1);
  }
  return *this;
}

// The body runs before the member lock_ is destroyed, so the socket name is given up before the
// lock. The same lock file yields the same name, and a next holder could not bind it while this
// socket was open.
SettingsFolderClaim::~SettingsFolderClaim() {
  if (listen_fd_ < 0) return;
  if (g_forward_fd == listen_fd_) g_forward_fd = -1;
  ::close(listen_fd_);
}

int forward_request_fd() { return g_forward_fd; }

ForwardAnswer ask_running_program_to_come_forward(const std::string& lock_path, std::string* why_not) {
  sockaddr_un address{};
  socklen_t length = 0;
  // Reads errno, so it has to be called straight after the failing step. It also returns the
  // answer, which lets a caller fail in one statement.
  const auto fail = [&](const char* step) {
    if (why_not != nullptr) *why_not = std::string(step) + ": " + std::strerror(errno);
    return ForwardAnswer::unreachable;
  };
  if (!forward_socket_address(lock_path, address, length)) return fail("no lock file");
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail("socket");
  // The connection is the request: the running program may take it and
  // close it before these bytes arrive.
  ForwardAnswer answer = ForwardAnswer::forwarded;
  // The connection succeeds once it is queued at the listener, so a holder whose event loop has
  // not started yet still counts as forwarded and answers later.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    // The send result is ignored, and MSG_NOSIGNAL keeps a peer that has already closed from
    // ending this process with SIGPIPE.
    static constexpr char kRequest[] = "forward\n";
    (void)::send(fd, kRequest, sizeof kRequest - 1, MSG_NOSIGNAL);
  } else if (errno == ECONNREFUSED) {
    // The holder stopped listening when its close began. (One that could not
    // listen at its start looks the same, and is waited for as well.)
    answer = ForwardAnswer::not_listening;
    // Called only to fill why_not; its unreachable result is dropped in favour of not_listening.
    fail("connect");
  } else {
    answer = fail("connect");
  }
  ::close(fd);
  return answer;
}

namespace {

void tell_stderr(const std::string& line) {
  std::fprintf(stderr, "zelvo_gui: %s\n", line.c_str());
  std::fflush(stderr);
}

// The owner lives until the function returns, so the application exists while the box is open.
// Without an application the box is skipped and the exit code is still 1.
int refuse_start(const QString& text) {
  qtui::ApplicationOwnerHandle owner;
  qtui::create_application_owner(owner);
  if (qtui::application_from_owner(owner.get()) != nullptr) {
    qtui::show_message(nullptr, QStringLiteral("ZELVO"), text, qtui::kMessageInformation);
  }
  return 1;
}

}  // namespace

std::optional<int> answer_already_running(SettingsFolderClaim& claim, int closing_wait_ms) {
  const std::string folder = claim.settings_folder();
  std::string why_not;
  ForwardAnswer answer = ask_running_program_to_come_forward(claim.lock_path(), &why_not);
  if (answer == ForwardAnswer::not_listening) {
    tell_stderr("ZELVO is closing with the settings folder " + folder + "; waiting for it to end.");
    // A steady clock keeps the wait unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(closing_wait_ms);
    for (;;) {
      SettingsFolderClaim next = SettingsFolderClaim::claim();
      // An unguarded result also ends the wait, and the start then goes on without a lock.
      if (next.outcome() != SettingsFolderClaim::Outcome::already_running) {
        // Hands the lock and the listening socket to the caller's claim, which must stay alive for
        // as long as the folder is to be held.
        claim = std::move(next);
        tell_stderr("the earlier ZELVO has ended; starting.");
        return std::nullopt;
      }
      // A program that answers now was starting, not closing.
      answer = ask_running_program_to_come_forward(claim.lock_path(), &why_not);
      // The deadline is tested after an attempt, so even a wait of 0 ms makes one more claim and
      // one more request.
      if (answer != ForwardAnswer::not_listening || std::chrono::steady_clock::now() >= deadline) break;
      // With the default wait of 30000 ms this allows roughly 300 attempts at most.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (answer == ForwardAnswer::not_listening) {
      tell_stderr("ZELVO is still closing with the settings folder " + folder +
                  "; start it again once it has ended.");
      return refuse_start(QStringLiteral("ZELVO is still closing with the settings folder %1. Start it again once it "
                                         "has ended.")
                              .arg(QString::fromStdString(folder)));
    }
  }
  if (answer == ForwardAnswer::forwarded) {
    tell_stderr("ZELVO is already running with the settings folder " + folder + "; its window was brought forward.");
    return 0;
  }
  tell_stderr("ZELVO is already running with the settings folder " + folder + "; it cannot be reached (" + why_not +
              ").");
  return refuse_start(
      QStringLiteral("ZELVO is already running with the settings folder %1.").arg(QString::fromStdString(folder)));
}

ForwardRequestListener::ForwardRequestListener() {
  const int fd = forward_request_fd();
  if (fd < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [fd] { answer_forward_requests(fd); });
  // Whatever way the shell ends, the teardown after the event loop is part
  // of the close.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    // The notifier is the context object, so the connection ends with it and the lambda cannot run
    // on a destroyed listener.
    QObject::connect(app, &QCoreApplication::aboutToQuit, notifier_.get(), [this] { stop(); });
  }
}

// Defined here because the header only forward-declares QSocketNotifier, and unique_ptr needs the
// complete type to delete it.
ForwardRequestListener::~ForwardRequestListener() = default;

void ForwardRequestListener::stop() {
  // The enabled flag doubles as the "not stopped yet" state, so an explicit stop() followed by
  // aboutToQuit shuts down and logs once.
  if (!notifier_ || !notifier_->isEnabled()) return;
  // Disabled before the shutdown, because a shut socket reports as readable and would keep firing
  // the notifier.
  notifier_->setEnabled(false);
  // A shut listening socket refuses new connections and drops the waiting
  // ones; its name stays taken until the claim goes.
  const int fd = forward_request_fd();
  // Shut down but not closed, since the descriptor belongs to the claim.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  Logger::info("GuiMain: ZELVO is closing; later starts on this settings folder wait for it to end.");
}

}  // namespace qor::app_gui
