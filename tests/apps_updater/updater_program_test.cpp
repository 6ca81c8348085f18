// The real zelvo_updater, copied into a private folder and run as a child.

#include "updater_program_support.h"

#include <gtest/gtest.h>


namespace qor::test {
namespace {

using namespace updater_program;

ToolResult run_updater(const UpdaterFolder& f, std::vector<std::string> args) {
  return run_updater_program(f.program, f.root, std::move(args));
}

bool wait_for_file(const fs::path& path, std::chrono::milliseconds limit) {
  return wait_until([&] { return fs::exists(path); }, limit);
}

TEST(UpdaterProgram, VersionReportPrintsOneJsonLineAndMakesNoFolders) {
  const UpdaterFolder f = make_updater_folder(true);
  // The report switch stands between two ordinary options and must still win over them.
  const ToolResult r = run_updater(f, {"--pid=3", "--print-app-version-json", "--sha256=x"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.front(), '{');
  // The first newline being the last character proves there is exactly one line.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  EXPECT_FALSE(fs::exists(f.dir / "logs"));
  EXPECT_FALSE(fs::exists(f.dir / "crashes"));
  EXPECT_FALSE(fs::exists(f.root / "config"));
}

TEST(UpdaterProgram, StartGuardWithoutArguments) {
  {
    SCOPED_TRACE("archive copy");
    // Without the installation file the copy counts as an archive copy. It gets the installer
    // message and exit code 18, even though a main program that could be started lies beside it.
    const UpdaterFolder f = make_updater_folder(false);
    write_stand_in(f.dir / "zelvo_gui");
    const ToolResult r = run_updater(f, {});
    EXPECT_EQ(r.exit_code, 18) << r.err;
    EXPECT_NE(r.err.find("Download and run the current ZELVO installer from:\n"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(f.dir / "argv.txt"));
  }
  // Both the current and the old program name are accepted, and either is started with that single
  // argument.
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
  // The target and restart paths are given, but there is no checksum and no required payload file.
  // Exit code 2 is also used when the main program is missing, so the message is what tells the
  // two apart.
  const ToolResult r = run_updater(f, {"--pid=1", "--download-url=https://127.0.0.1/p.zip",
                                       "--target-dir=" + f.dir.string(),
                                       "--restart-exe=" + (f.dir / "zelvo_gui").string()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("Update payload is incomplete."), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qor::test
