// The real zelvo_updater, copied into a private folder and run as a child.

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct UpdaterFolder {
  fs::path root;
  fs::path dir;
  fs::path program;
};

UpdaterFolder make_updater_folder(bool installed) {
  UpdaterFolder f;
  f.root = make_temp_dir("updater");
  f.dir = f.root / "install";
  fs::create_directories(f.dir);
  f.program = f.dir / "zelvo_updater";
  fs::copy_file(ZELVO_UPDATER_PROGRAM, f.program);
  if (installed) write_text(f.dir / "zelvo_installation.json", "{}");
  return f;
}

// The per-user folders of the child stay inside the case; the log folder is
// left to the program, so folders it makes beside itself show.
EnvChanges child_env(const UpdaterFolder& f) {
  return {{"ZELVO_LOG_HOME", std::nullopt},
          {"XDG_CONFIG_HOME", (f.root / "config").string()},
          {"XDG_DATA_HOME", (f.root / "data").string()},
          {"DISPLAY", std::nullopt},
          {"PATH", "/usr/bin:/bin"}};
}

ToolResult run_updater(const UpdaterFolder& f, std::vector<std::string> args) {
  args.insert(args.begin(), f.program.string());
  return run_tool(args, child_env(f), 30s);
}

// A stand-in main program that records its arguments, one a line, in
// "<dir>/argv.txt" (written whole, then renamed).
void write_stand_in(const fs::path& path) {
  const fs::path dir = path.parent_path();
  write_text(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (dir / "argv.tmp").string() +
                       "'\nmv '" + (dir / "argv.tmp").string() + "' '" + (dir / "argv.txt").string() + "'\n");
  fs::permissions(path, fs::perms::owner_all);
}

bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(UpdaterProgram, VersionReportPrintsOneJsonLineAndMakesNoFolders) {
  const UpdaterFolder f = make_updater_folder(true);
  const ToolResult r = run_updater(f, {"--pid=3", "--print-app-version-json", "--sha256=x"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.front(), '{');
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  EXPECT_FALSE(fs::exists(f.dir / "logs"));
  EXPECT_FALSE(fs::exists(f.dir / "crashes"));
  EXPECT_FALSE(fs::exists(f.root / "config"));
}

TEST(UpdaterProgram, StartGuardWithoutArguments) {
  {
    SCOPED_TRACE("archive copy");
    const UpdaterFolder f = make_updater_folder(false);
    write_stand_in(f.dir / "zelvo_gui");
    const ToolResult r = run_updater(f, {});
    EXPECT_EQ(r.exit_code, 18) << r.err;
    EXPECT_NE(r.err.find("Download and run the current ZELVO installer from:\n"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(f.dir / "argv.txt"));
  }
  for (const char* name : {"zelvo_gui", "qor_rip_gui"}) {
    SCOPED_TRACE(name);
    const UpdaterFolder f = make_updater_folder(true);
    write_stand_in(f.dir / name);
    const ToolResult r = run_updater(f, {});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ASSERT_TRUE(wait_for_file(f.dir / "argv.txt", 10s));
    EXPECT_EQ(read_text(f.dir / "argv.txt"), "--show-update-status\n");
  }
  const std::string missing =
      "ZELVO Updater is launched automatically by ZELVO.\n\nCannot find zelvo_gui next to the updater. Please open "
      "ZELVO and use Settings > Update.";
  {
    SCOPED_TRACE("none beside it, or only a link");
    const UpdaterFolder f = make_updater_folder(true);
    ToolResult r = run_updater(f, {});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
    write_stand_in(f.root / "real_gui");
    fs::create_symlink(f.root / "real_gui", f.dir / "zelvo_gui");
    r = run_updater(f, {});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(f.root / "argv.txt"));
  }
}

TEST(UpdaterProgram, IncompleteRequestFailsWithExitTwo) {
  const UpdaterFolder f = make_updater_folder(true);
  const ToolResult r = run_updater(f, {"--pid=1", "--download-url=https://127.0.0.1/p.zip",
                                       "--target-dir=" + f.dir.string(),
                                       "--restart-exe=" + (f.dir / "zelvo_gui").string()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("Update payload is incomplete."), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qor::test
