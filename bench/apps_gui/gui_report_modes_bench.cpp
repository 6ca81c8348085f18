// How fast zelvo_gui answers its report modes: the wall time of
// "zelvo_gui --version" and "zelvo_gui --print-app-version-json" beside
// /bin/true (the cost of starting any program) and beside a program that
// only links Qt Widgets (the cost of loading Qt, which the report modes do
// not pay: zelvo_gui loads its Qt part only for the other runs), in the same
// run, interleaved so that the machine's load falls on all alike. Median of 50 runs each in
// ms and the ratios; aim: under 30 ms. The
// runs get private folders; afterwards "report_mode_folders_created" counts
// the log, crash and settings folders they made (aim: 0).
// Usage: gui_report_modes_bench [runs]   (default 50)
#include "../support/metric_line.h"
#include "../support/temp_folder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Wall milliseconds of one run to its end, output to /dev/null.
double run_ms(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) std::abort();
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
  const auto end = std::chrono::steady_clock::now();
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  namespace fs = std::filesystem;
  const fs::path home = qor::bench::make_bench_folder("gui_report_modes_bench");
  for (const char* name : {"ZELVO_CONFIG_HOME", "ZELVO_CACHE_HOME", "ZELVO_LOG_HOME", "XDG_CONFIG_HOME"}) {
    ::setenv(name, (home / name).c_str(), 1);
  }
  std::vector<double> version, version_json, baseline, qt_floor;
  for (int i = 0; i < runs; ++i) {
    baseline.push_back(run_ms({"/bin/true"}));
    qt_floor.push_back(run_ms({QT_WIDGETS_FLOOR_PROGRAM}));
    version.push_back(run_ms({ZELVO_GUI_PROGRAM, "--version"}));
    version_json.push_back(run_ms({ZELVO_GUI_PROGRAM, "--print-app-version-json"}));
  }
  const double base = median(baseline);
  qor::bench::print_metric("bin_true_ms", base, "ms");
  qor::bench::print_metric("qt_widgets_floor_ms", median(qt_floor), "ms");
  qor::bench::print_metric("zelvo_gui_version_ms", median(version), "ms");
  qor::bench::print_metric("zelvo_gui_version_json_ms", median(version_json), "ms");
  qor::bench::print_metric("zelvo_gui_version_ratio", median(version) / base, "x");
  qor::bench::print_metric("zelvo_gui_version_json_ratio", median(version_json) / base, "x");
  qor::bench::print_metric("zelvo_gui_version_to_qt_floor_ratio", median(version) / median(qt_floor), "x");
  int created = 0;
  for (const auto& entry : fs::recursive_directory_iterator(home)) created += entry.is_directory() ? 1 : 0;
  qor::bench::print_metric("report_mode_folders_created", created, "folders");
  fs::remove_all(home);
  return 0;
}
