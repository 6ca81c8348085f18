#pragma once

// What the print-file tests look at in an output folder, and a process id
// that is known to be gone (a dead writer's).

#include <filesystem>
#include <set>
#include <string>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qor::test {

inline std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The id of a process that has ended and been reaped.
inline pid_t ended_pid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return pid;
}

}  // namespace qor::test
