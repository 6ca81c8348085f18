#pragma once

// Helpers of the zelvo_nest_bench tests: PNG inputs written in code and a
// child-process runner that keeps standard output and error apart.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/hotfolder_fixtures.h"

namespace qor::test {

struct ChildRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// The folder of the running test executable; the programs are built beside it.
std::filesystem::path program_folder();

// Runs `program` (a file name in program_folder()) with the arguments and the
// test's own environment, with `env` ("NAME=value") entries added or replacing
// those of the same name; waits for it to end.
ChildRun run_program(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env = {});

// A program started in the background, for tests that act on it while it
// runs (signals, a second run beside it). The destructor kills and reaps a
// program that is still running.
class StartedProgram {
 public:
  StartedProgram(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {});
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  int pid() const { return pid_; }
  // Standard output so far.
  std::string out_so_far() const;
  void signal(int signo) const;
  // Waits for the end; exit code 128 + n for a program ended by signal n.
  ChildRun finish();

 private:
  int pid_ = -1;
  std::filesystem::path out_path_;
  std::filesystem::path err_path_;
};

// Polls `ready` until it holds or `limit` has passed; false on time-out.
// A child nest-and-rip run may take long under the sanitizers on a busy
// machine: waits on it (support/hotfolder_fixtures.h) get a minute.
inline constexpr std::chrono::seconds kChildRunWait{60};

// A transparent-edged RGBA PNG; dpi 0 writes no pHYs chunk.
void write_bench_png(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                     double dpi = 0.0);

std::vector<std::string> split_lines(const std::string& text);

}  // namespace qor::test
