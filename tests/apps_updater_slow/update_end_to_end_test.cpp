// The whole update as an operator meets it: the real zelvo_gui runs from a
// private installation, "Update now" hands the update to the real
// zelvo_updater, the GUI closes, and the updater downloads the package
// signed by the test key from the loopback HTTPS server, verifies, extracts,
// checks the signed payload manifest, applies and starts the new GUI.

#include "updater_apply_fixture.h"
#include "updater_flow_fixture.h"

#include "platform/process_handle.h"
#include "support/payload_manifest_fixtures.h"

#include <csignal>

#include <dirent.h>

namespace qor::test {
namespace {

using namespace updater_program;
using updater::apply_test::snapshot;

// One signer, made on first use and kept for the whole run. The trust files carry its public key
// and the payload manifest is signed with it, so both have to come from this same object.
const TestRsaSigner& signer() {
  static const TestRsaSigner* s = new TestRsaSigner;
  return *s;
}

// Processes other than `except` whose program is `exe`.
std::vector<pid_t> processes_running(const fs::path& exe, pid_t except = -1) {
  std::vector<pid_t> found;
  DIR* procs = ::opendir("/proc");
  if (procs == nullptr) return found;
  while (const dirent* e = ::readdir(procs)) {
    // /proc also lists names such as "self", for which atoi gives 0; the check below drops them.
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0 || pid == except) continue;
    std::string image;
    if (process_image_path(static_cast<std::uint32_t>(pid), image) && image == exe.string()) found.push_back(pid);
  }
  ::closedir(procs);
  return found;
}

std::string digest_of(const fs::path& path) {
  std::string digest;
  update::file_sha256_hex(path.string(), digest);
  return digest;
}

// Ends a GUI this test's update started (not a child of the test).
void end_process(pid_t pid) {
  int error = 0;
  // waitpid works only on a process's own children, so the signals and the wait go through a
  // handle instead. SIGKILL follows only when wait_exit reports no end after SIGTERM.
  const ProcessHandle handle = ProcessHandle::open(static_cast<std::uint32_t>(pid), error);
  if (!handle.valid()) return;
  handle.send_signal(SIGTERM);
  if (!handle.wait_exit(10000)) handle.send_signal(SIGKILL);
}

// Gives each test its own installation, launcher folder and served package. SetUp builds them in
// that order because the payload takes its trust files from the installation.
class UpdateEndToEnd : public UpdaterFlowProgram {
 protected:
  void SetUp() override {
    // The base class goes first: install_ and root_ are used from here on.
    UpdaterFlowProgram::SetUp();
    fs::copy_file(ZELVO_GUI_PROGRAM, install_ / "zelvo_gui", fs::copy_options::overwrite_existing);
    write_trust(install_, signer().spki_base64());
    launcher_ = root_ / "launcher";
    fs::create_directories(launcher_);
    fs::copy_file(ZELVO_UPDATE_LAUNCHER_PROGRAM, launcher_ / "zelvo_update_launcher");
    // The launcher runs from its own folder, so that folder gets trust files of its own, with the
    // same key as the installation.
    write_trust(launcher_, signer().spki_base64());

    payload_ = root_ / "payload";
    fs::create_directories(payload_);
    // The real program with 16 bytes appended: another digest, still runnable.
    fs::copy_file(ZELVO_GUI_PROGRAM, payload_ / "zelvo_gui");
    { std::ofstream(payload_ / "zelvo_gui", std::ios::binary | std::ios::app) << std::string(16, '\x5a'); }
    fs::copy_file(ZELVO_UPDATER_PROGRAM, payload_ / "zelvo_updater");
    for (const char* name : {"zelvo_gui", "zelvo_updater"}) fs::permissions(payload_ / name, fs::perms(0755));
    write_text(payload_ / "payload_marker.txt", "new version\n");
    fs::copy_file(install_ / "update_trust.json", payload_ / "update_trust.json");
    fs::copy_file(install_ / "update_ca.pem", payload_ / "update_ca.pem");
    // Written after the last payload file, so the manifest can cover them all, and before the zip
    // is filled, so it is packed too.
    write_signed_payload_manifest(payload_.string(), signer());
    ZipFixture zip;
    for (const auto& entry : fs::directory_iterator(payload_)) {
      // The file type bits for a regular file are joined to the permissions: zelvo_gui, set to
      // 0755 above, goes in as 0100755. expect_installed looks for that 755 after the update.
      zip.entries.push_back(zip_unix_entry(entry.path().filename().string(), read_text(entry.path()),
                                           0100000 | mode_of(entry.path())));
    }
    package_ = zip_text(zip);
    serve("/pkg/zelvo-2.0.zip", package_);
  }
  void TearDown() override {
    // Runs after a failed assertion too, so a GUI the updater restarted does not outlive its test.
    for (pid_t pid : processes_running(install_ / "zelvo_gui")) end_process(pid);
  }

  EnvChanges gui_env() const {
    // The offscreen platform lets the GUI run without a display. The launcher is run with the same
    // environment, so the programs started from it can inherit the setting.
    EnvChanges env = child_env(root_);
    env.emplace_back("QT_QPA_PLATFORM", "offscreen");
    return env;
  }
  std::unique_ptr<ChildProcess> start_gui() const {
    return std::make_unique<ChildProcess>(std::vector<std::string>{(install_ / "zelvo_gui").string()}, gui_env());
  }
  ToolResult launch(pid_t gui_pid) const {
    // The order is the launcher's own: pid, url, digest, target folder, restart program, then the
    // required files. The digest is taken from the very bytes that are served.
    return run_tool({(launcher_ / "zelvo_update_launcher").string(), std::to_string(gui_pid), url("/pkg/zelvo-2.0.zip"),
                     sha256_of(package_), install_.string(), (install_ / "zelvo_gui").string(), "zelvo_gui",
                     "zelvo_updater"},
                    gui_env());
  }
  // The installation holds exactly the payload (and the marker beside it).
  void expect_installed() const {
    for (const auto& entry : fs::directory_iterator(payload_)) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(digest_of(install_ / name), digest_of(entry.path())) << name;
    }
    EXPECT_EQ(run_tool({"stat", "-c", "%a", (install_ / "zelvo_gui").string()}, {}).out, "755\n");
    EXPECT_FALSE(fs::exists(install_ / update::kInstallJournalDirName));
  }
  std::vector<std::string> last_stages(std::size_t n) const {
    std::vector<std::string> all = stages();
    // With five stages and n = 3 the copy starts at the third; with n stages or fewer it takes
    // them all, so the iterator never moves before begin().
    return std::vector<std::string>(all.size() > n ? all.end() - static_cast<std::ptrdiff_t>(n) : all.begin(),
                                    all.end());
  }

  fs::path launcher_, payload_;
  std::string package_;
};

TEST_F(UpdateEndToEnd, UpdateNowThenTheGuiClosesAndTheNewGuiRuns) {
  auto gui = start_gui();
  // A GUI that dies while starting fails the test here, with its own error output, instead of as
  // an unexplained timeout later.
  ASSERT_TRUE(gui->running_after(3s)) << gui->err();
  const ToolResult launched = launch(gui->pid());
  ASSERT_EQ(launched.exit_code, 0) << read_text(launcher_ / "launch_error.txt");
  // The GUI closes itself after a launch; here the test does it for it.
  ::kill(gui->pid(), SIGTERM);
  ASSERT_TRUE(gui->wait_exit(30s).has_value());
  // Either outcome ends the wait, so a failed apply shows at once rather than after 180 seconds;
  // the stages checked next tell which one it was.
  ASSERT_TRUE(wait_until([this] { return !events("restart_ok").empty() || !events("apply_fail").empty(); }, 180s))
      << read_text(root_ / "config" / "ZELVO" / "logs" / "update_trace.log");
  EXPECT_EQ(last_stages(3), (std::vector<std::string>{"apply_ok", "restart_start", "restart_ok"}));
  expect_installed();
  std::vector<pid_t> running;
  // The predicate also fills running, so running[0] exists once this has passed.
  ASSERT_TRUE(wait_until([&] { return !(running = processes_running(install_ / "zelvo_gui")).empty(); }, 30s));
  // /proc/<pid>/exe leads to the image the process really runs, so this shows that the new program
  // was started, not just that its file was put in place.
  EXPECT_EQ(digest_of("/proc/" + std::to_string(running[0]) + "/exe"), digest_of(payload_ / "zelvo_gui"));
  for (pid_t pid : running) end_process(pid);
}

TEST_F(UpdateEndToEnd, WithoutAPidTheRunningGuiIsAskedToCloseFirst) {
  auto gui = start_gui();
  ASSERT_TRUE(gui->running_after(3s)) << gui->err();
  // Pid 0 names no process to wait for, so the updater has to find the running GUI by itself.
  const ToolResult launched = launch(0);
  ASSERT_EQ(launched.exit_code, 0) << read_text(launcher_ / "launch_error.txt");
  // The test sends no signal in this case.
  const auto code = gui->wait_exit(120s);
  ASSERT_TRUE(code.has_value()) << "the updater's close request did not end the GUI";
  ASSERT_TRUE(wait_until([this] { return !events("restart_ok").empty() || !events("apply_fail").empty(); }, 180s));
  const auto requests = events("apply_request_close_locking_qor_process");
  ASSERT_FALSE(requests.empty());
  // One GUI runs from the installation, so the pid list is that single number and one close
  // message is counted.
  EXPECT_EQ(requests[0]["pids"], std::to_string(gui->pid()));
  EXPECT_EQ(requests[0]["wm_close_messages"], "1");
  EXPECT_FALSE(events("apply_ok").empty());
  expect_installed();
}

}  // namespace
}  // namespace qor::test
