#pragma once

// "Is the process that made this file still running?"

#include <cstdint>

namespace qor {

// True only when the system says no process has this id (kill(pid, 0) fails
// with ESRCH). A process of another user, an id outside the valid range and
// every other doubt count as alive, so a caller that cleans up after dead
// processes never touches a live one's files.
bool process_is_gone(std::int64_t pid);

}  // namespace qor
