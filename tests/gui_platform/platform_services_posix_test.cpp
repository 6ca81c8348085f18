/*
 * Runs the POSIX platform services against real files and processes: the answers given without a
 * Qt application, the folder trash, and the AI pack installer. The trash tests point XDG_DATA_HOME
 * at a temporary folder and read back what was moved there. The installer tests write small shell
 * scripts that leave their arguments, working folder or helper's process id in files beside
 * themselves. The service starts such a script, watches it for cancel, time limit and model
 * growth, and the test then compares the files, status lines and error text.
 */
#include "gui/common/platform_services.h"

#include "support/scoped_current_path.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace qor::gui::runtime {
namespace {

using qor::test::read_text;
using qor::test::write_text;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fake installer: records its arguments and folder, then runs `body`.
fs::path write_installer(const fs::path& dir, const std::string& name, const std::string& body) {
  const fs::path script = dir / name;
  // The records are named after $0, so "setup.sh" leaves "setup.sh.cwd" and "setup.sh.args" next
  // to itself. They are written afresh on each run, one argument to a line, and a space inside an
  // argument does not split it.
  write_text(script, "#!/bin/sh\n"
                     "pwd > \"$0.cwd\"\n"
                     "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n" +
                         body + "\n");
  ::chmod(script.c_str(), 0755);
  return script;
}

// Collects status lines under a lock, so the sink may be called from any thread.
struct StatusLog {
  std::mutex m;
  std::vector<std::string> lines;
  // The returned function keeps a pointer to this log, so the log has to outlive every request
  // that holds the sink.
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& s) {
      std::lock_guard lock(m);
      lines.push_back(s);
    };
  }
  // Returns a copy made under the lock, which a test can walk through while more lines arrive.
  std::vector<std::string> snapshot() {
    std::lock_guard lock(m);
    return lines;
  }
};

// True once the process is gone or a zombie, waited for at most 2 s (a
// killed process needs a moment to die).
bool process_ended(pid_t pid) {
  const auto give_up = std::chrono::steady_clock::now() + 2s;
  for (;;) {
    const std::string state = read_text("/proc/" + std::to_string(pid) + "/stat");
    // The process name stands in parentheses and may itself contain one, so the search starts from
    // the end. In "123 (sleep) Z 1" the text from the last parenthesis is ") Z", a zombie; an
    // empty read counts as a process that is gone.
    const auto close = state.rfind(')');
    if (state.empty() || (close != std::string::npos && state.compare(close, 3, ") Z") == 0)) return true;
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
}

// Each request has its own way of declining: the choice dialog answers 2, the old-folder question
// returns the caller's default, and the message box simply returns.
TEST(PlatformServicesWithoutApplication, GiveTheirNoApplicationAnswers) {
  auto services = make_posix_platform_services();
  PlatformChoiceRequest choice;
  choice.show_first = true;
  EXPECT_EQ(services->show_choice_dialog(choice), 2);
  OldFolderChoiceRequest old;
  old.default_choice = 1;
  EXPECT_EQ(services->choose_old_folder_action(old), 1);
  services->show_message_box({0, "Title", "Text", 2});  // returns, shows nothing
  const fs::path dir = test::make_temp_dir("noapp");
  EXPECT_EQ(services->open_folder(dir.string()).message, "Qt application is not available.");
  // The path is checked before the application is, so an empty one gets its own message here too.
  EXPECT_EQ(services->open_folder("").message, "Folder path is empty.");
}

TEST(PlatformServicesTexts, PathsPolicyAndPlatformUpdaterSlots) {
  auto services = make_posix_platform_services();
  {
    test::ScopedEnv env;
    env.set("XDG_DATA_HOME", "/d");
    EXPECT_EQ(services->components_dir("x"), fs::path("/d/ZELVO/components/x"));
    // With neither variable set there is no base folder, and the result is an empty path; a
    // relative one would land in whatever folder the process happens to run in.
    env.set("XDG_DATA_HOME", std::nullopt).set("HOME", std::nullopt);
    EXPECT_TRUE(services->components_dir("x").empty());
  }
  EXPECT_EQ(services->current_executable_path(), fs::canonical("/proc/self/exe"));
  EXPECT_FALSE(services->platform_updater_owns_startup_checks());
  EXPECT_EQ(services->platform_update_policy_text(), "Application update checks are handled by the shared updater.");
  // Both calls come back unhandled and without a code or message, so a caller can tell "not done
  // here" from a request that was tried and failed.
  for (const PlatformActionResult& r : {services->request_platform_app_update(),
                                        services->request_platform_update_check()}) {
    EXPECT_FALSE(r.handled);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.code.empty());
    EXPECT_TRUE(r.message.empty());
  }
  // Two calls give the same object, so a reference kept from one call matches that of the next.
  EXPECT_EQ(&product_gui_platform_services(), &product_gui_platform_services());
}

TEST(PlatformTrash, MovesTheFolderIntoTheTrashWithItsInfo) {
  const fs::path root = test::make_temp_dir("trash");
  test::ScopedEnv env;
  // Sends the trash to the test's own folder, so the trash of the user running the tests is not
  // touched.
  env.set("XDG_DATA_HOME", (root / "data").string());
  fs::create_directories(root / "data");
  const fs::path folder = root / "old copy";
  fs::create_directories(folder);
  write_text(folder / "settings.json", "{}");

  auto services = make_posix_platform_services();
  std::string error = "stale";
  ASSERT_TRUE(services->move_to_recycle_bin(folder.string(), &error)) << error;
  EXPECT_TRUE(error.empty());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(read_text(root / "data/Trash/files/old copy/settings.json"), "{}");
  const std::string info = read_text(root / "data/Trash/info/old copy.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\n", 0), 0u) << info;
  // The info file holds the path percent-encoded, so "old copy" reads "old%20copy", while the
  // entry under Trash/files keeps the plain name.
  EXPECT_NE(info.find("Path=" + (root / "old%20copy").string() + "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("\nDeletionDate="), std::string::npos) << info;

  // A second folder of the same name gets its own entry, the first stays.
  fs::create_directories(folder);
  ASSERT_TRUE(services->move_to_recycle_bin(folder.string(), &error)) << error;
  // The name is taken, so ".2" is added to the folder and to its info file alike; the two have to
  // match for the entry to be restorable.
  EXPECT_TRUE(fs::exists(root / "data/Trash/files/old copy.2"));
  EXPECT_TRUE(fs::exists(root / "data/Trash/info/old copy.2.trashinfo"));
  EXPECT_TRUE(fs::exists(root / "data/Trash/files/old copy/settings.json"));
}

TEST(PlatformTrash, FailuresLeaveEverythingInPlace) {
  auto services = make_posix_platform_services();
  std::string error;
  EXPECT_FALSE(services->move_to_recycle_bin("", &error));
  EXPECT_EQ(error, "Archive root path is empty.");

  const fs::path root = test::make_temp_dir("trashfail");
  test::ScopedEnv env;
  env.set("XDG_DATA_HOME", (root / "data").string());
  fs::create_directories(root / "data");
  EXPECT_FALSE(services->move_to_recycle_bin((root / "missing").string(), &error));
  // Only the start of the message is compared, because the code after it depends on the cause of
  // the failure.
  EXPECT_EQ(error.rfind("SHFileOperationW recycle-bin delete failed. code=", 0), 0u) << error;

  // A trash that cannot be written: the folder stays where it was, whole.
  const fs::path folder = root / "keep";
  fs::create_directories(folder);
  write_text(folder / "a.txt", "a");
  // A file where the trash folder belongs blocks the move for every user; removing write
  // permission would not stop a test run as root.
  write_text(root / "data/Trash", "not a folder");
  EXPECT_FALSE(services->move_to_recycle_bin(folder.string(), &error));
  EXPECT_EQ(error.rfind("SHFileOperationW recycle-bin delete failed. code=", 0), 0u) << error;
  EXPECT_EQ(read_text(folder / "a.txt"), "a");
}

TEST(PlatformInstaller, RunsTheInstallerWithItsSwitchesAndLog) {
  // A space and a semicolon would break an unquoted shell command, so this name shows that paths
  // reach the installer in one piece.
  const fs::path dir = test::make_temp_dir("installer dir; x");
  const fs::path installer = write_installer(dir, "pack_setup.sh", "exit 0");
  // The log is named after the installer with its last extension replaced: "pack_setup.sh" gives
  // "pack_setup.install.log", and "a.b.sh" below gives "a.b.install.log".
  write_text(dir / "pack_setup.install.log", "old log");
  auto services = make_posix_platform_services();
  StatusLog status;
  AiPackInstallerRequest request;
  request.installer_path = installer;
  request.status = status.sink();
  std::string error = "stale";
  ASSERT_TRUE(services->run_ai_pack_installer(request, &error)) << error;
  EXPECT_TRUE(error.empty());
  EXPECT_FALSE(fs::exists(dir / "pack_setup.install.log")) << "the old log is removed first";
  EXPECT_EQ(read_text(dir / "pack_setup.sh.args"),
            "/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/SP-\n/LOG=" + (dir / "pack_setup.install.log").string() + "\n");
  EXPECT_EQ(read_text(dir / "pack_setup.sh.cwd"), dir.string() + "\n");
  EXPECT_TRUE(status.snapshot().empty());

  // The fifth argument is the log switch; stripping "/LOG=" leaves the path, and the script writes
  // there before it exits with 3. The log must still exist after the failure.
  const fs::path dotted = write_installer(dir, "a.b.sh", "echo log > \"${5#/LOG=}\"; exit 3");
  request.installer_path = dotted;
  EXPECT_FALSE(services->run_ai_pack_installer(request, &error));
  EXPECT_EQ(error, "AI pack installer failed. Exit code=3");
  EXPECT_EQ(read_text(dir / "a.b.install.log"), "log\n");

  // Named relative to our folder, it still runs in its own, its log beside it.
  {
    const test::ScopedCurrentPath here(dir.parent_path());
    // The run changes to the installer's own folder, where this relative path would no longer lead
    // to the script. The log argument expected below is therefore a full path again.
    request.installer_path = dir.filename() / "pack_setup.sh";
    ASSERT_TRUE(services->run_ai_pack_installer(request, &error)) << error;
  }
  EXPECT_EQ(read_text(dir / "pack_setup.sh.args"),
            "/VERYSILENT\n/SUPPRESSMSGBOXES\n/NORESTART\n/SP-\n/LOG=" + (dir / "pack_setup.install.log").string() + "\n");
  EXPECT_EQ(read_text(dir / "pack_setup.sh.cwd"), dir.string() + "\n");

  request.installer_path = dir / "missing.sh";
  EXPECT_FALSE(services->run_ai_pack_installer(request, &error));
  // On Linux, system error 2 is ENOENT: the file does not exist. This is a launch failure, worded
  // differently from an installer that ran and returned a non-zero code.
  EXPECT_EQ(error, "Cannot launch AI pack installer. System error=2");
  request.installer_path.clear();
  EXPECT_FALSE(services->run_ai_pack_installer(request, &error));
  EXPECT_EQ(error, "Installer path is empty.");
}

TEST(PlatformInstaller, CancelAndTimeLimitEndTheWholeProcessGroup) {
  const fs::path dir = test::make_temp_dir("cancel");
  // The installer starts a helper of its own, as real installers do, and
  // both wait far longer than any test.
  const fs::path installer = write_installer(dir, "pack_setup.sh",
                                             "sleep 300 & echo $! > \"$0.helper\"\nsleep 300");
  // Gives 0 until the script has written its helper's process id, so 0 means "not started yet".
  const auto helper_pid = [&]() -> pid_t {
    const std::string text = read_text(dir / "pack_setup.sh.helper");
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
  };
  std::atomic<bool> cancel{false};
  AiPackInstallerRequest request;
  request.installer_path = installer;
  request.cancel_requested = [&] { return cancel.load(); };
  auto services = make_posix_platform_services();

  std::chrono::steady_clock::time_point asked;
  std::thread canceller([&] {
    // Cancelling waits for the helper, so that both processes are alive when it comes. After 10 s
    // it is sent regardless, or a script that never started its helper would keep the test
    // waiting.
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    while (helper_pid() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    // Written before the flag is set and read only after the join, so this time point needs no
    // lock. The flag itself is atomic because the running call reads it while this thread writes.
    asked = std::chrono::steady_clock::now();
    cancel = true;
  });
  std::string error;
  EXPECT_FALSE(services->run_ai_pack_installer(request, &error));
  const auto answered = std::chrono::steady_clock::now();
  canceller.join();
  EXPECT_EQ(error, "AI pack installer cancelled.");
  // The installer would run for minutes: an answer within seconds, even on a
  // loaded machine, is the cancel at work.
  EXPECT_LT(answered - asked, 5s);
  ASSERT_NE(helper_pid(), 0);
  // The helper is a process apart from the script's shell; ending the shell alone would leave it
  // sleeping for 300 s.
  EXPECT_TRUE(process_ended(helper_pid())) << "the installer's helper was left running";

  // Without this, helper_pid could return the process that the first run already ended, and the
  // checks after the time limit would pass for the wrong reason.
  fs::remove(dir / "pack_setup.sh.helper");
  // The limit of 1000 ms is far below the script's 300 s, yet leaves the shell time to start the
  // helper that the checks below look for.
  auto limited = make_posix_platform_services({std::chrono::milliseconds(1000), std::chrono::milliseconds(250), {}});
  // The cancel flag is still true from the first half; left in place, it would end this run as
  // cancelled instead of timed out.
  request.cancel_requested = {};
  EXPECT_FALSE(limited->run_ai_pack_installer(request, &error));
  EXPECT_EQ(error, "AI pack installer timed out.");
  ASSERT_NE(helper_pid(), 0);
  EXPECT_TRUE(process_ended(helper_pid()));
}

TEST(PlatformInstaller, HelpersLeftAfterANormalExitAreEnded) {
  const fs::path dir = test::make_temp_dir("leftover");
  // The helper's id is written before the script exits, so the file is complete once the run has
  // returned.
  const fs::path installer = write_installer(dir, "setup.sh", "sleep 300 & echo $! > \"$0.helper\"\nexit 0");
  AiPackInstallerRequest request;
  request.installer_path = installer;
  std::string error;
  // The run counts as a success, since the script's exit code is 0, and what it left behind is
  // ended all the same.
  ASSERT_TRUE(make_posix_platform_services()->run_ai_pack_installer(request, &error)) << error;
  const pid_t helper = static_cast<pid_t>(std::stol(read_text(dir / "setup.sh.helper")));
  EXPECT_TRUE(process_ended(helper));
}

TEST(PlatformInstaller, ReportsTheModelFileAsItGrows) {
  const fs::path dir = test::make_temp_dir("model");
  const fs::path model = dir / "model.onnx";
  // 40 MiB in 2 MiB steps, one step per poll or so, then a pause so that
  // the last polls see the full file while the installer still runs.
  const fs::path installer = write_installer(
      dir, "setup.sh",
      "i=0; while [ $i -lt 20 ]; do head -c 2097152 /dev/zero >> \"" + model.string() +
          "\"; i=$((i+1)); sleep 0.1; done; sleep 0.6; exit 0");
  StatusLog status;
  AiPackInstallerRequest request;
  request.installer_path = installer;
  request.model_path = model;
  // 40 x 1048576 is 41943040 bytes, exactly the script's 20 steps of 2097152, so each full step
  // adds 5 percent.
  request.expected_model_bytes = 40ull * 1048576;
  request.status = status.sink();
  // The first value is the time limit and only has to outlast the script, which sleeps for at
  // least 20 x 0.1 + 0.6 = 2.6 s.
  auto services = make_posix_platform_services({std::chrono::milliseconds(2'699'999), std::chrono::milliseconds(50), {}});
  std::string error;
  ASSERT_TRUE(services->run_ai_pack_installer(request, &error)) << error;
  // A slow machine may also see the five-second "running" line; only the
  // model lines are checked here.
  std::vector<std::string> lines;
  for (const std::string& line : status.snapshot()) {
    if (line.rfind("AI pack installer running: ", 0) != 0) lines.push_back(line);
  }
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front().rfind("AI pack installer writing model ", 0), 0u) << lines.front();
  // Starts below zero so that a first line of 0% passes the comparison.
  int last_percent = -1;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const auto pct_end = line.find('%');
    ASSERT_NE(pct_end, std::string::npos);
    // stoi stops at the first character that is not a digit, so "35% (14.0 MB / 40.0 MB)" gives
    // 35.
    const int percent = std::stoi(line.substr(std::string("AI pack installer writing model ").size()));
    // A poll may see an append half done, so the percent need not be a
    // multiple of 5; it never goes back.
    EXPECT_GE(percent, last_percent);
    last_percent = percent;
    EXPECT_NE(line.find(" / 40.0 MB)"), std::string::npos);
  }
  EXPECT_EQ(lines.back(), "AI pack installer writing model 100% (40.0 MB / 40.0 MB)");
  // The full-size line has to repeat, so a line equal to the one before must be reported again and
  // not dropped; the 0.6 s pause at the end of the script leaves room for that.
  EXPECT_GE(std::count(lines.begin(), lines.end(), lines.back()), 2) << "full file: every poll and the final watch";
}

}  // namespace
}  // namespace qor::gui::runtime
