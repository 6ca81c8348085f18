// The real zelvo_updater on a private X server meeting a main program that
// does not close when asked: the operator's click on "Force close ZELVO"
// ends it and the update goes on.

#include "support/x11_session.h"
#include "update/updater_progress.h"
#include "updater_flow_fixture.h"

#include <algorithm>
#include <csignal>

namespace qor::test {
namespace {

using namespace updater_program;

TEST_F(UpdaterFlowProgram, ClickingForceCloseEndsAMainProgramThatIgnoresTheRequest) {
  XvfbSession x;
  // A main program of the installation that shrugs off SIGTERM.
  fs::copy_file("/bin/sh", install_ / "zelvo_gui", fs::copy_options::overwrite_existing);
  ChildProcess gui({(install_ / "zelvo_gui").string(), "-c", "trap '' TERM; while :; do sleep 1; done"}, {});
  ASSERT_TRUE(wait_until(
      [&] {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(gui.pid()) + "/exe", ec) == install_ / "zelvo_gui";
      },
      10s));
  // An unsigned request: the package is applied once the file is free.
  const std::string package = good_package();
  serve("/pkg/zelvo.zip", package);
  std::vector<std::string> args = request_args(url("/pkg/zelvo.zip"), "", sha256_of(package));
  args.erase(std::remove(args.begin(), args.end(), "--require-signed-payload-binaries=1"), args.end());
  auto updater = start_on_display(args, x.display());

  ASSERT_TRUE(wait_until([this] { return !events("apply_request_close_locking_qor_process").empty(); }, 60s))
      << updater->err();
  const auto window = x.wait_for_window("ZELVO Updater", 10s, *updater);
  ASSERT_TRUE(window.has_value()) << updater->err();
  const update::ProgressRect button = update::updater_progress_layout(96, true).force_close_button;
  // Clicked until the updater acts on it: the button appears with the
  // first wait cycle, and a click is read in the cycle after it.
  bool forced_close = false;
  for (int attempt = 0; attempt < 30 && !forced_close; ++attempt) {
    run_tool({"xdotool", "mousemove", "--window", window->id, std::to_string((button.left + button.right) / 2),
              std::to_string((button.top + button.bottom) / 2), "click", "1"},
             x.environment());
    forced_close = wait_until([this] { return !events("apply_force_close_locking_qor_process").empty(); }, 1s);
  }
  ASSERT_TRUE(forced_close) << updater->err();
  EXPECT_EQ(gui.wait_exit(10s), 128 + SIGKILL);
  const auto forced = events("apply_force_close_locking_qor_process");
  EXPECT_EQ(forced.at(0)["terminated"], "1");
  EXPECT_EQ(forced.at(0)["pids"], std::to_string(gui.pid()));
  const auto code = updater->wait_exit(30s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0) << updater->err();
  EXPECT_FALSE(events("apply_ok").empty());
}

}  // namespace
}  // namespace qor::test
