#pragma once

// A handle on one process that stays bound to it: a pidfd. A signal sent
// through it can never reach a later process that reuses the id, and it
// becomes readable when the process ends.

#include <cstdint>
#include <string>

namespace qor {

class ProcessHandle {
 public:
  ProcessHandle() = default;
  ~ProcessHandle();
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;

  // pidfd_open; `error` gets the errno (ESRCH: no such process) on failure.
  static ProcessHandle open(std::uint32_t pid, int& error);

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::uint32_t pid() const { return pid_; }

  // pidfd_send_signal: 0 or the errno (ESRCH once the process has ended).
  int send_signal(int signal) const;
  // True when the process has ended within `timeout_ms` (0: just look).
  bool wait_exit(std::uint32_t timeout_ms) const;
  // The program the process runs (process_image_path), read only while the
  // handle's process is still the one with the id, so a reused id answers
  // false.
  bool image_path(std::string& path) const;

 private:
  int fd_ = -1;
  std::uint32_t pid_ = 0;
};

// readlink("/proc/<pid>/exe") with a trailing " (deleted)" removed.
bool process_image_path(std::uint32_t pid, std::string& path);

}  // namespace qor
