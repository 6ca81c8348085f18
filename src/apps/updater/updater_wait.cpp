#include "apps/updater/updater_wait.h"

#include <cerrno>
#include <chrono>
#include <string_view>
#include <vector>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qor::updater {

bool wait_for_main_program_exit(std::uint32_t pid, std::uint32_t timeout_ms, std::string* error,
                                const WaitPump* pump) {
  if (pid == 0) return true;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (pidfd < 0) return true;
  const auto start = std::chrono::steady_clock::now();
  bool ended = false;
  while (true) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (elapsed >= static_cast<long long>(timeout_ms)) break;
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {pump != nullptr ? pump->fd : -1, POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(timeout_ms - elapsed));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    if (fds[0].revents != 0) {
      ended = true;
      break;
    }
    if (n > 0 && pump != nullptr && pump->pump) pump->pump();
  }
  ::close(pidfd);
  if (!ended && error != nullptr) *error = "Timed out waiting for main process to exit.";
  return ended;
}

bool query_process_image_path(std::uint32_t pid, std::string& path) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  std::vector<char> buffer(4096);
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size()) return false;
  path.assign(buffer.data(), static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.size() > kDeleted.size() && path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
    path.resize(path.size() - kDeleted.size());
  }
  return true;
}

}  // namespace qor::updater
