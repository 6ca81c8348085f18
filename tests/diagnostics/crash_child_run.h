#pragma once

// Runs the crash child program in the test's private folders and reads what
// it left in the crash folder.

#include "diagnostics_fixture.h"
#include "support/child_process.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace qor::test {

inline const char* crash_child_path() { return ZELVO_CRASH_CHILD; }

// The sanitizer keeps its hands off the fault signals, so the child's own
// handlers run and the child ends by its own signal (harmless in other builds).
inline EnvChanges crash_child_env(const fs::path& root) {
  return {{"ZELVO_CONFIG_HOME", (root / "config").string()},
          {"XDG_CONFIG_HOME", (root / "xdg").string()},
          {"ZELVO_LOG_HOME", (root / "logs").string()},
          {"ASAN_OPTIONS", "handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0"}};
}

struct CrashChildResult {
  std::optional<int> exit_code;  // 128 + signal after a signal
  std::string out;
  std::string err;
};

inline CrashChildResult run_crash_child(const fs::path& root, std::vector<std::string> args,
                                        std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  args.insert(args.begin(), crash_child_path());
  ChildProcess child(args, crash_child_env(root));
  CrashChildResult r;
  r.exit_code = child.wait_exit(limit);
  r.out = child.out();
  r.err = child.err();
  return r;
}

// Names in the crash folder ending in `suffix`, sorted.
inline std::vector<std::string> crash_files(const fs::path& crash_dir, const std::string& suffix) {
  std::vector<std::string> out;
  for (const std::string& name : folder_names(crash_dir)) {
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      out.push_back(name);
    }
  }
  return out;
}

inline std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace qor::test
