// An ordinary start of zelvo_gui in an installation whose update was cut
// off: the journal is undone before anything else, and the restored program
// takes the process's place with the same arguments.
#include "update/install_journal.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Builds by hand the state an update leaves when it dies after one replacement, starts the real
// program there and checks what remains. A shell script plays the old program: it is installed
// first, goes into the journal's backup, and is then overwritten by the real binary. The started
// process must put the script back and run it, since nothing else writes argv.txt. Exit code,
// arguments, file content, journal folder and log are then read in turn.
TEST(GuiUpdateRecovery, AnInterruptedUpdateIsUndoneAndTheRestoredProgramRunsWithTheSameArguments) {
  const fs::path root = make_temp_dir("gui_recovery");
  const fs::path install = root / "install";
  fs::create_directories(install);
  write_text(install / "zelvo_installation.json", "{}");
  // The old program, as the backup holds it: it notes its arguments.
  write_text(root / "old_gui", "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + (install / "argv.txt").string() + "'\n");
  // The mode is set before the copy because copy_file carries it along, so the installed script
  // can be executed too.
  fs::permissions(root / "old_gui", fs::perms(0755));
  fs::copy_file(root / "old_gui", install / "zelvo_gui");

  // An apply that had replaced zelvo_gui with the real program, then died.
  {
    update::InstallJournal journal;
    std::string error;
    update::InstallFileSystem& files = update::real_install_file_system();
    ASSERT_TRUE(journal.begin(files, install.string(), (root / "stage").string(), error)) << error;
    // The order is the journal's contract: the backup exists before an entry names it, and the
    // overwrite comes last. A death between two of these steps therefore never leaves an entry
    // without its backup.
    ASSERT_EQ(update::copy_file_synced(files, (install / "zelvo_gui").string(), journal.backup_path("zelvo_gui"), 0755),
              0);
    ASSERT_TRUE(journal.record({update::InstallJournalEntry::Kind::replace, "zelvo_gui", true, 0755}, error)) << error;
    fs::copy_file(ZELVO_GUI_PROGRAM, install / "zelvo_gui", fs::copy_options::overwrite_existing);
  }
  fs::copy_file(ZELVO_GUI_LIBRARY, install / fs::path(ZELVO_GUI_LIBRARY).filename());

  const EnvChanges env = {{"ZELVO_CONFIG_HOME", (root / "config").string()},
                          {"ZELVO_CACHE_HOME", (root / "cache").string()},
                          {"ZELVO_LOG_HOME", (root / "logs").string()},
                          {"XDG_CONFIG_HOME", (root / "xdg_config").string()},
                          {"XDG_DATA_HOME", (root / "xdg_data").string()},
                          {"DISPLAY", std::nullopt},
                          {"WAYLAND_DISPLAY", std::nullopt},
                          {"QT_QPA_PLATFORM", "offscreen"}};
  ChildProcess gui({(install / "zelvo_gui").string(), "--first-run-migration-manifest=/nonexistent.json"}, env);
  const auto code = gui.wait_exit(60s);
  ASSERT_TRUE(code.has_value()) << "the restored program did not take over: " << gui.err();
  EXPECT_EQ(*code, 0) << gui.err();
  // printf repeats its format, so $0 and each argument get a line of their own. The install path
  // as $0 shows that the script ran from its restored place, not from the backup.
  EXPECT_EQ(read_text(install / "argv.txt"),
            (install / "zelvo_gui").string() + "\n--first-run-migration-manifest=/nonexistent.json\n");
  EXPECT_EQ(read_text(install / "zelvo_gui"), read_text(root / "old_gui"));
  EXPECT_FALSE(fs::exists(install / update::kInstallJournalDirName));
  bool logged = false;
  // The tree is searched whole, so the test does not depend on a log file's name. files=1 matches
  // the single recorded entry.
  for (const auto& entry : fs::recursive_directory_iterator(root / "logs")) {
    logged |= entry.is_regular_file() &&
              read_text(entry.path()).find("Updater rolled back an interrupted update: target='" + install.string() +
                                           "', files=1") != std::string::npos;
  }
  EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace qor::test
