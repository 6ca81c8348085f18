/*
 * Implements the process handle over Linux pidfd system calls. Opening binds a descriptor to the
 * process, and signals and waits then go through that descriptor, not the id. The image path is
 * still read by id, so it is confirmed through the descriptor afterwards. Each handle owns its
 * descriptor and closes it once.
 */
#include "platform/process_handle.h"

#include "core/stopwatch.h"

#include <cerrno>
#include <chrono>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qor {

ProcessHandle::~ProcessHandle() {
  if (fd_ >= 0) ::close(fd_);
}

// The source is left at -1, so its destructor closes nothing.
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), pid_(std::exchange(other.pid_, 0)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    pid_ = std::exchange(other.pid_, 0);
  }
  return *this;
}

ProcessHandle ProcessHandle::open(std::uint32_t pid, int& error) {
  ProcessHandle handle;
  error = 0;
  // pid_t is signed, so a larger value would turn negative in the cast below.
  if (pid == 0 || pid > 0x7fffffffu) {
    error = EINVAL;
    return handle;
  }
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) {
    error = errno;
    return handle;
  }
  ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  handle.fd_ = static_cast<int>(fd);
  handle.pid_ = pid;
  return handle;
}

int ProcessHandle::send_signal(int signal) const {
  if (fd_ < 0) return EBADF;
  return ::syscall(SYS_pidfd_send_signal, fd_, signal, nullptr, 0) == 0 ? 0 : errno;
}

bool ProcessHandle::wait_exit(std::uint32_t timeout_ms) const {
  // An empty handle counts as ended, so callers do not wait on it.
  if (fd_ < 0) return true;
  const auto start = std::chrono::steady_clock::now();
  while (true) {
    const auto elapsed = elapsed_ms_since(start);
    // Recomputed on each pass so that interruptions do not extend the wait: of 500 ms, a signal
    // after 200 leaves 300.
    const long long left = static_cast<long long>(timeout_ms) - elapsed;
    pollfd p{fd_, POLLIN, 0};
    const int n = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
    if (n > 0) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

bool ProcessHandle::image_path(std::string& path) const {
  if (fd_ < 0 || !process_image_path(pid_, path)) return false;
  // Read first, checked after: when the handle's process is still there,
  // the id was not reused before the read.
  return send_signal(0) == 0;
}

bool process_image_path(std::uint32_t pid, std::string& path) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  // A full buffer may hold a cut path, so it is refused.
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return false;
  path.assign(buffer.data(), static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    path.resize(path.size() - kDeleted.size());
  }
  return true;
}

}  // namespace qor
