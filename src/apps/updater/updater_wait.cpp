/*
 * Waits for a process to end by polling its process descriptor, and keeps the progress window
 * responsive meanwhile by running the pump when its connection has input.
 */
#include "apps/updater/internal/updater_wait.h"

#include "platform/process_handle.h"

#include <cerrno>
#include <chrono>

#include <poll.h>

namespace qor::updater {

bool wait_for_main_program_exit(std::uint32_t pid, std::uint32_t timeout_ms, std::string* error,
                                const WaitPump* pump) {
  if (pid == 0) return true;
  int open_error = 0;
  const ProcessHandle process = ProcessHandle::open(pid, open_error);
  if (!process.valid()) return true;
  const int pidfd = process.fd();
  const auto start = std::chrono::steady_clock::now();
  bool ended = false;
  while (true) {
    // The remaining time is worked out afresh in each round, so interruptions and window events do
    // not extend the timeout.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (elapsed >= static_cast<long long>(timeout_ms)) break;
    // poll() ignores a negative descriptor, so without a window the second entry does nothing.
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
  if (!ended && error != nullptr) *error = "Timed out waiting for main process to exit.";
  return ended;
}

bool query_process_image_path(std::uint32_t pid, std::string& path) { return process_image_path(pid, path); }

}  // namespace qor::updater
