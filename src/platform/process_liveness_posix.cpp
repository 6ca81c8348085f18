#include "platform/process_liveness.h"

#include <cerrno>
#include <limits>

#include <signal.h>
#include <sys/types.h>

namespace qor {

bool process_is_gone(std::int64_t pid) {
  // 0 and negative ids name process groups, never one process.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return false;
  return errno == ESRCH;
}

}  // namespace qor
