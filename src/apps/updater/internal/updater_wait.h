#pragma once

// Waiting for the main program the updater replaces, and reading which
// program a process runs.

#include <cstdint>
#include <functional>
#include <string>

namespace qor::updater {

// What the wait keeps alive: `fd` (the window's connection, -1 for none) is
// watched beside the process, and `pump` handles whatever is pending on it.
struct WaitPump {
  int fd = -1;
  std::function<void()> pump;
};

// True when the process has ended, pid is 0, or it cannot be opened (ESRCH
// and refused access alike). False after `timeout_ms` with "Timed out
// waiting for main process to exit.".
bool wait_for_main_program_exit(std::uint32_t pid, std::uint32_t timeout_ms, std::string* error,
                                const WaitPump* pump = nullptr);

// readlink("/proc/<pid>/exe") with a trailing " (deleted)" removed.
bool query_process_image_path(std::uint32_t pid, std::string& path);

}  // namespace qor::updater
