#pragma once

// The real zelvo_updater run as a child from a private folder, with its
// per-user folders inside the case's own root.

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace qor::test {

namespace updater_program {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct UpdaterFolder {
  fs::path root;
  fs::path dir;
  fs::path program;
};

inline UpdaterFolder make_updater_folder(bool installed, const char* folder = "install") {
  UpdaterFolder f;
  f.root = make_temp_dir("updater");
  f.dir = f.root / folder;
  fs::create_directories(f.dir);
  f.program = f.dir / "zelvo_updater";
  fs::copy_file(ZELVO_UPDATER_PROGRAM, f.program);
  if (installed) write_text(f.dir / "zelvo_installation.json", "{}");
  return f;
}

// The log folder is left to the program, so folders it makes beside itself
// show; settings, crash reports and temporary files stay below the root.
inline EnvChanges child_env(const fs::path& root) {
  fs::create_directories(root / "tmp");
  return {{"ZELVO_LOG_HOME", std::nullopt},
          {"ZELVO_CONFIG_HOME", (root / "config").string()},
          {"ZELVO_CACHE_HOME", (root / "cache").string()},
          {"XDG_CONFIG_HOME", (root / "config").string()},
          {"XDG_DATA_HOME", (root / "data").string()},
          {"TMPDIR", (root / "tmp").string()},
          {"DISPLAY", std::nullopt},
          {"PATH", "/usr/bin:/bin"}};
}

inline ToolResult run_updater_program(const fs::path& program, const fs::path& root, std::vector<std::string> args) {
  args.insert(args.begin(), program.string());
  return run_tool(args, child_env(root), 60s);
}

// A stand-in main program that records its arguments, one a line, in
// "<dir>/argv.txt" (written whole, then renamed).
inline void write_stand_in(const fs::path& path) {
  const fs::path dir = path.parent_path();
  write_text(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (dir / "argv.tmp").string() +
                       "'\nmv '" + (dir / "argv.tmp").string() + "' '" + (dir / "argv.txt").string() + "'\n");
  fs::permissions(path, fs::perms::owner_all);
}

// Polls until the condition holds or the limit passes.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

}  // namespace updater_program

}  // namespace qor::test
