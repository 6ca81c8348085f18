/*
 * Checks where diagnostics start-up puts its logs and crash files. Tests that use the fixture
 * first shape the disk, the environment and the faked executable path, then call start(), because
 * the outcome depends on what it finds at that moment. They compare the returned state with the
 * folders on disk. The last two tests call the directory probe and the text helpers directly.
 */
#include "diagnostics/diagnostics_startup.h"

#include "core/logger.h"
#include "diagnostics_fixture.h"

#include <ctime>

namespace qor::test {
namespace {

class DiagnosticsStartup : public DiagnosticsTest {
 protected:
  // A program folder of its own, so the start-up may write into it.
  fs::path make_program(const char* name = "program") {
    const fs::path dir = root_ / name;
    fs::create_directories(dir);
    return dir;
  }
  static std::string today_log_name(const std::string& stem) {
    // Reads the clock at the call, so the expected name matches when start() ran on the same date.
    return stem + "_" + format_log_date(std::time(nullptr)) + ".log";
  }
  // Every ".write_probe" below the test's folder.
  std::vector<fs::path> write_probes() const {
    std::vector<fs::path> found;
    // Walks from root_ rather than the program folder, so a probe left elsewhere in the tree shows
    // up too.
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.path().filename() == ".write_probe") found.push_back(entry.path());
    }
    return found;
  }
};

TEST_F(DiagnosticsStartup, WritableProgramFolderTakesTheLogsAndCrashesStayPerUser) {
  // The fixture leaves this override set, and with it the program folder is not tried for logs, as
  // LogHomeOverrideSkipsTheProbe shows.
  env_.set("ZELVO_LOG_HOME", std::nullopt);
  const fs::path program = make_program();
  ScopedDiagnosticsExecutablePath exe((program / "zelvo_gui").string());

  const DiagnosticsState state = start();

  // The stem does not come from the executable: the override test has the same executable but an
  // empty app name, and gets "zelvo".
  const fs::path log = program / "logs" / today_log_name("zelvo_gui");
  EXPECT_EQ(state.exe_path, (program / "zelvo_gui").string());
  EXPECT_EQ(state.install_dir, program.string());
  EXPECT_TRUE(state.install_dir_logging);
  EXPECT_FALSE(state.crash_dir_fallback);
  EXPECT_EQ(state.log_dir, (program / "logs").string());
  EXPECT_EQ(state.log_path, log.string());
  EXPECT_EQ(state.crash_dir, crash_dir().string());
  // The line must reach the disk before the file is read back.
  Logger::instance().flush();
  EXPECT_NE(read_whole_file(log.string())
                .find("Diagnostics initialized: log='" + log.string() + "', crash_dir='" + crash_dir().string() +
                      "', install_dir_logging=true"),
            std::string::npos);
  EXPECT_TRUE(write_probes().empty());

  const DiagnosticsState published = diagnostics_state();
  EXPECT_EQ(published.log_path, state.log_path);
  EXPECT_EQ(published.crash_dir, state.crash_dir);
  EXPECT_EQ(diagnostics_identity().display_name, "ZELVO GUI");
}

TEST_F(DiagnosticsStartup, RefusedProgramFolderLogsPerUser) {
  env_.set("ZELVO_LOG_HOME", std::nullopt);
  // The program folder is a plain file, so nothing can be created below it
  // (a read-only folder would not refuse a root run).
  write_text_file((root_ / "program").string(), "not a folder");
  ScopedDiagnosticsExecutablePath exe((root_ / "program" / "zelvo_gui").string());

  const DiagnosticsState state = start();

  const fs::path user_logs = user_root() / "logs";
  EXPECT_FALSE(state.install_dir_logging);
  EXPECT_EQ(state.log_dir, user_logs.string());
  EXPECT_EQ(state.log_path, (user_logs / today_log_name("zelvo_gui")).string());
  EXPECT_EQ(state.crash_dir, crash_dir().string());
  EXPECT_TRUE(write_probes().empty());
}

// The Debian package's copy is the package manager's: even a root run, which
// could write there, keeps its logs and crash files per user, so removing the
// package leaves nothing behind.
TEST_F(DiagnosticsStartup, APackageManagedCopyNeverWritesBesideItsPrograms) {
  env_.set("ZELVO_LOG_HOME", std::nullopt);
  const fs::path program = make_program();
  // The same kind of writable folder without this marker takes the logs in the first test and the
  // crash files in the crash fallback test.
  write_text_file((program / "zelvo_installation.json").string(), R"({"installed_by": "dpkg"})");
  ScopedDiagnosticsExecutablePath exe((program / "zelvo_gui").string());
  // The per-user crash folder cannot be made, so only the program folder
  // would be left for it.
  fs::create_directories(user_root().parent_path());
  write_text_file(user_root().string(), "not a folder");

  const DiagnosticsState state = start();

  EXPECT_FALSE(state.install_dir_logging);
  EXPECT_NE(state.log_dir, (program / "logs").string());
  EXPECT_NE(state.crash_dir, (program / "crashes").string());
  // Listing the folder also catches a probe or a stray folder that the state's fields would not
  // mention.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(program)) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"zelvo_installation.json"});
}

TEST_F(DiagnosticsStartup, UncreatablePerUserCrashFolderFallsBackToTheProgramFolder) {
  const fs::path program = make_program();
  ScopedDiagnosticsExecutablePath exe((program / "zelvo_gui").string());
  // The parent must exist before a plain file can take the place of the per-user folder; nothing
  // can then be created below that file.
  fs::create_directories(user_root().parent_path());
  write_text_file(user_root().string(), "not a folder");

  const DiagnosticsState state = start();

  EXPECT_TRUE(state.crash_dir_fallback);
  EXPECT_EQ(state.crash_dir, (program / "crashes").string());
  EXPECT_TRUE(fs::is_directory(program / "crashes"));
}

TEST_F(DiagnosticsStartup, LogHomeOverrideSkipsTheProbeAndEmptyAppNameGivesTheDefaultStem) {
  const fs::path program = make_program();
  ScopedDiagnosticsExecutablePath exe((program / "zelvo_gui").string());

  const DiagnosticsState state = start({"ZELVO", ""});

  EXPECT_FALSE(state.install_dir_logging);
  EXPECT_EQ(state.log_dir, (root_ / "logs").string());
  EXPECT_EQ(state.log_path, (root_ / "logs" / today_log_name("zelvo")).string());
  // Probing creates its candidate, as good/logs shows in the probe test, so a missing folder means
  // no probe ran here.
  EXPECT_FALSE(fs::exists(program / "logs"));
}

TEST_F(DiagnosticsStartup, CrashFolderFollowsTheConfigurationRootElseTheRoamingFolder) {
  const fs::path program = make_program();
  ScopedDiagnosticsExecutablePath exe((program / "zelvo_gui").string());

  EXPECT_EQ(start().crash_dir, crash_dir().string());
  EXPECT_TRUE(fs::is_directory(crash_dir()));
  EXPECT_FALSE(fs::exists(root_ / "xdg" / "ZELVO"));

  // A second start() reads the environment again, so dropping the configuration root moves the
  // crash folder.
  env_.set("ZELVO_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(start().crash_dir, (root_ / "xdg" / "ZELVO" / "crashes").string());
}

TEST_F(DiagnosticsStartup, MissingExecutablePathGivesRelativeProgramCandidates) {
  // ZELVO_LOG_HOME stays set, so the logs do not depend on a program folder relative to the
  // working directory.
  ScopedDiagnosticsExecutablePath exe("");
  const DiagnosticsState state = start();
  EXPECT_EQ(state.exe_path, "");
  EXPECT_EQ(state.install_dir, "");
  EXPECT_EQ(state.crash_dir, crash_dir().string());
  EXPECT_FALSE(state.crash_dir_fallback);
}

TEST(DiagnosticsDirectoryProbe, ChoosesTheFirstUsableCandidate) {
  const fs::path root = make_temp_dir("probe");
  write_text_file((root / "file").string(), "x");
  const std::string good = (root / "good" / "logs").string();
  const std::string other = (root / "other").string();
  const std::string bad = (root / "file" / "logs").string();
  // The flag speaks for the primary: {bad, other} yields a usable path, yet ok is false. If
  // neither folder can be made, the primary comes back, or the fallback when the primary is empty.
  const struct {
    std::string primary, fallback, chosen;
    bool ok;
  } cases[] = {
      {good, other, good, true},
      {bad, other, other, false},  // the fallback is created but not probed
      {bad, (root / "file" / "x").string(), bad, false},
      {"", bad, bad, false},
      {"", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.primary + " | " + c.fallback);
    const DirectoryProbeResult r = probe_directory_writable(c.primary, c.fallback);
    EXPECT_EQ(r.path, c.chosen);
    EXPECT_EQ(r.probe_ok, c.ok);
  }
  EXPECT_FALSE(fs::exists(fs::path(good) / ".write_probe"));
  EXPECT_FALSE(fs::exists(fs::path(other) / ".write_probe"));
  EXPECT_TRUE(create_and_check_directory(good));
  // Existing is not enough: a plain file at the path counts as a failure.
  EXPECT_FALSE(create_and_check_directory((root / "file").string()));
}

TEST(DiagnosticsStartupTexts, LocalTimesAndTheCrashReportFailureLine) {
  const std::string compact = local_timestamp_compact();
  const std::string text = local_time_text();
  // Eight characters, an underscore and six more make 15; the longer form is 10 + 1 + 8 = 19. The
  // size is asserted first, so a short text ends the test before it is indexed.
  ASSERT_EQ(compact.size(), 15u);
  EXPECT_EQ(compact[8], '_');
  ASSERT_EQ(text.size(), 19u);
  EXPECT_EQ(text[10], ' ');

  LogCapture log;
  log_crash_report_failure("text write", "disk full");
  // Calling back() on an empty list is undefined, so this has to stop the test.
  ASSERT_FALSE(log.entries().empty());
  EXPECT_EQ(log.entries().back().level, LogLevel::warn);
  EXPECT_EQ(log.entries().back().message, "[diagnostics] Crash report text write failed: disk full");
}

}  // namespace
}  // namespace qor::test
