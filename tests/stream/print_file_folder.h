#pragma once

// What the print-file and sheet-job tests look at in an output folder, a
// process id that is known to be gone (a dead writer's), and the smallest
// sheet a job can write.

#include <filesystem>
#include <set>
#include <string>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "nesting/nesting_records.h"
#include "rip/stream/print_file_set.h"

namespace qor::test {

// The base's record of its own set (".<base>.qor_set") is no print file and
// is left out.
inline std::set<std::string> names_in(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (!is_print_file_set_record_name(name)) names.insert(name);
  }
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

// A sheet of one 1 x 1 in placement named `id`.
inline NestingSheet named_square_sheet(const std::string& id) {
  NestingSheet s;
  NestingPlacement p;
  p.id = id;
  p.width = 1;
  p.height = 1;
  s.placements.push_back(p);
  s.used_length = 1;
  return s;
}

}  // namespace qor::test
