// zelvo_gui as a whole, run as a child process with private folders: the
// report modes, the archive copy's gate, the probe modes and their exits,
// the legacy-shell refusal, and closing on SIGTERM.
#include "apps/gui/cli/gui_options.h"
#include "apps_gui/gui_home.h"
#include "gui/runtime/workspace/previews/processed_previews.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/text_file.h"
#include "support/x11_session.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What one finished run left behind. A run that did not end in time keeps code -1, which none of
// the tests below expects, so its exit check fails as well.
struct Finished {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs the program with the given arguments and blocks until it ends, for 60 s at most. A timeout
// is noted with EXPECT rather than ASSERT because gtest's ASSERT macros need a function returning
// void; the caller still gets the output collected so far. The message names the last argument, or
// the program itself when there are none.
Finished run_program(const std::string& program, const std::vector<std::string>& args, const EnvChanges& env) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildProcess child(argv, env);
  const auto code = child.wait_exit(60s);
  EXPECT_TRUE(code.has_value()) << "zelvo_gui did not end: " << argv.back();
  return {code.value_or(-1), child.out(), child.err()};
}

// The shorthand for the built program inside the private home. The default platform "offscreen" is
// the one the probes report back as qpa_platform; std::nullopt is how the tests ask for a run that
// has no display at all.
Finished run_gui(const std::vector<std::string>& args, const GuiHome& home,
                 std::optional<std::string> platform = "offscreen") {
  return run_program(build_program().string(), args, home.environment(std::move(platform)));
}

// The sixteen lines themselves are pinned by the options' own test.
const std::string kUsage = app_gui::usage_text();

// Checks the shape only and parses nothing. The size check comes first, so front() and back() are
// not reached for empty output. The first newline has to be the last character: "{}\n" passes,
// while "{}\n{}\n" fails because its first newline is at index 2 and not at 5.
bool is_one_json_line(const std::string& out) {
  return out.size() > 2 && out.front() == '{' && out.back() == '\n' && out.find('\n') == out.size() - 1;
}

// Each case asks for two modes at once, or for one, and checks that a single report comes out. A
// second report printed after the first would break the whole-text comparison, the newline count
// or the one-line check.
TEST(GuiProgramReports, PrintTheFirstRequestedReportOnlyAndStartNothing) {
  const GuiHome home;
  struct Case {
    std::vector<std::string> args;
    // Selects the check as well as the text: the usage text means the output must equal it whole,
    // an empty string means the plain version line, and anything else is the start of a one-line
    // JSON document.
    std::string expected_start;
  };
  const Case cases[] = {
      {{"--help"}, kUsage},
      {{"--help", "--version"}, kUsage},
      {{"-h", "--probe-qt-runtime-smoke-json"}, kUsage},
      {{"--version", "--print-app-version-json"}, ""},
      {{"--print-app-version-json", "--print-distribution-mode-json"}, "{\"version\":\""},
  };
  for (const Case& c : cases) {
    // No platform is passed, so these modes must be answered without a display.
    const Finished run = run_gui(c.args, home, std::nullopt);
    EXPECT_EQ(run.code, 0) << c.args[0];
    if (c.expected_start == kUsage) {
      EXPECT_EQ(run.out, kUsage) << c.args[0];
    } else if (c.expected_start.empty()) {
      // The plain version is not pinned by its text. A brace would mean that the JSON report was
      // printed too, and exactly one newline means exactly one line.
      EXPECT_EQ(run.out.find('{'), std::string::npos) << run.out;
      EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    } else {
      EXPECT_TRUE(is_one_json_line(run.out)) << run.out;
      EXPECT_EQ(run.out.rfind(c.expected_start, 0), 0u) << run.out;
    }
  }
  // Report modes start no diagnostics: no log, no crash folder, no settings.
  EXPECT_TRUE(home.files().empty()) << home.files().front();
  EXPECT_FALSE(fs::exists(home.logs()));
}

// The program loads its Qt part only for a run that needs it: the dynamic
// loader's own trace (LD_DEBUG) names every library it opens.
TEST(GuiProgramReports, AreAnsweredWithoutLoadingQt) {
  const GuiHome home;
  EnvChanges env = home.environment();
  // With this variable the dynamic loader writes its trace to standard error, which is why the
  // library names are searched for in err and not in out.
  env.emplace_back("LD_DEBUG", "files");
  for (const char* mode : {"--help", "--version", "--print-app-version-json", "--print-distribution-mode-json"}) {
    const Finished run = run_program(build_program().string(), {mode}, env);
    EXPECT_EQ(run.code, 0) << mode;
    EXPECT_EQ(run.err.find("libQt6"), std::string::npos) << mode;
    EXPECT_EQ(run.err.find("libzelvo_gui_app.so"), std::string::npos) << mode;
  }
  // The control for the loop above: searching an empty trace would find no Qt library either. This
  // probe needs Qt, so its trace has to name libQt6Widgets, which proves that the tracing works.
  const Finished probe = run_program(build_program().string(), {"--probe-qt-application-lifecycle-json"}, env);
  EXPECT_EQ(probe.code, 0) << probe.out;
  EXPECT_NE(probe.err.find("libQt6Widgets"), std::string::npos) << "the trace shows no library load at all";
}

TEST(GuiProgramReports, WriteTheVersionJsonExactlyWhereAsked) {
  const GuiHome home;
  const fs::path file = home.root() / "version.json";
  const Finished both = run_gui({"--print-app-version-json", "--write-app-version-json", file.string()}, home);
  EXPECT_EQ(both.code, 0);
  ASSERT_TRUE(is_one_json_line(both.out)) << both.out;
  for (const char* key : {"\"version\":", "\"build_id\":", "\"channel\":", "\"platform\":\"linux\"", "\"arch\":"}) {
    EXPECT_NE(both.out.find(key), std::string::npos) << key;
  }
  // The file holds the same document as standard output but without the closing newline, so one is
  // added before comparing. The other report files in these tests are compared in the same way.
  EXPECT_EQ(read_text(file) + "\n", both.out);

  // Given alone, the write option prints nothing, and a path that cannot be written shows in the
  // exit code 1.
  const Finished missing = run_gui({"--write-app-version-json", "/nonexistent/x.json"}, home);
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");

  // The value is taken even when it looks like an option: a file named "--help".
  const fs::path folder = make_temp_dir("version_cwd");
  EnvChanges env = home.environment();
  std::vector<std::string> argv{build_program().string(), "--write-app-version-json", "--help"};
  // With sh -c the first argument after the script becomes $0, here the folder, and the rest
  // become "$@". The cd makes the relative name "--help" land in the private folder, and exec
  // replaces the shell, so the exit code is the program's own.
  const ToolResult named = run_tool({"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", folder.string(), argv[0], argv[1],
                                     argv[2]},
                                    env, 60s);
  EXPECT_EQ(named.exit_code, 0);
  // Empty output shows that "--help" was not also taken as the option, which would have printed
  // the usage text.
  EXPECT_EQ(named.out, "");
  EXPECT_EQ(read_text(folder / "--help") + "\n", both.out);
}

TEST(GuiProgramDistribution, TellsTheBuildFolderFromAnArchiveCopy) {
  const GuiHome home;
  const Finished build = run_gui({"--print-distribution-mode-json"}, home);
  EXPECT_EQ(build.code, 0);
  // The program reports its folder with symbolic links resolved, so the expected path is made
  // canonical too. It goes into the expected JSON unescaped, so the build folder's path must hold
  // no character that JSON escapes.
  const std::string dir = fs::canonical(build_program()).parent_path().string();
  EXPECT_EQ(build.out,
            "{\"executable_dir\":\"" + dir +
                "\",\"kind\":\"unknown\",\"migration_required\":false,\"productive_use_allowed\":true,"
                "\"reason\":\"developer tree or local build output\",\"schema\":\"zelvo.distribution_mode_probe.v1\"}\n");

  const fs::path copy = program_copy(home.root() / "unpacked");
  const Finished archive = run_program(copy.string(), {"--print-distribution-mode-json"}, home.environment());
  EXPECT_EQ(archive.code, 0);
  EXPECT_NE(archive.out.find("\"kind\":\"archive\",\"migration_required\":true,\"productive_use_allowed\":false"),
            std::string::npos)
      << archive.out;
}

TEST(GuiProgramDistribution, AnArchiveCopyStopsAtTheGateUnlessAProbeRuns) {
  const GuiHome home;
  const fs::path copy = program_copy(home.root() / "unpacked");
  // Both argument lists count as ordinary starts. They run without a display, where an ordinary
  // start of the build itself ends with 2 (see the GuiProgramShell tests); exit code 18 therefore
  // shows that the gate decides before a display is needed.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--show-update-status"}}) {
    const Finished gated = run_program(copy.string(), args, home.environment(std::nullopt));
    EXPECT_EQ(gated.code, 18) << gated.err;
    EXPECT_NE(gated.err.find("ZELVO installer migration required"), std::string::npos) << gated.err;
    EXPECT_NE(gated.err.find("https://zelvo.invalid/download"), std::string::npos) << gated.err;
    EXPECT_EQ(gated.out, "");
  }
  // A start stopped at the gate must leave nothing behind: no log folder beside the copy, and
  // neither data nor settings in the home.
  EXPECT_FALSE(fs::exists(copy.parent_path() / "logs"));
  EXPECT_FALSE(fs::exists(home.roaming() / "ZELVO"));
  EXPECT_FALSE(fs::exists(home.config()));

  // The gate is for ordinary starts only: a probe runs.
  const Finished probe =
      run_program(copy.string(), {"--probe-qt-application-lifecycle-json"}, home.environment());
  EXPECT_EQ(probe.code, 0) << probe.out << probe.err;
  EXPECT_NE(probe.out.find("\"ok\":true"), std::string::npos) << probe.out;

  // A marker beside the copy makes it an installed one: no gate.
  write_text(copy.parent_path() / "zelvo_installation.json", "{}");
  // The marker holds just an empty object, so its presence is enough to turn the kind from
  // "archive" into "installer".
  const Finished installed = run_program(copy.string(), {"--print-distribution-mode-json"}, home.environment());
  EXPECT_NE(installed.out.find("\"kind\":\"installer\""), std::string::npos) << installed.out;
}

// An installed copy that lost its library still answers the report modes,
// and every other run ends with the reason instead of a crash.
TEST(GuiProgramDistribution, ACopyWithoutItsLibraryAnswersReportsAndSaysWhyNothingElseRuns) {
  const GuiHome home;
  // The false makes a copy of the program without its library beside it. The marker written next
  // makes it an installed copy, so that the archive gate cannot end the runs below before the
  // library is looked for.
  const fs::path copy = program_copy(home.root() / "lone", false);
  write_text(copy.parent_path() / "zelvo_installation.json", "{}");
  const Finished version = run_program(copy.string(), {"--version"}, home.environment());
  EXPECT_EQ(version.code, 0);
  EXPECT_EQ(version.out, run_gui({"--version"}, home).out);
  const std::string reason = "zelvo_gui: cannot load " + (copy.parent_path() / "libzelvo_gui_app.so").string() + ": ";
  const Finished start = run_program(copy.string(), {}, home.environment());
  // The two kinds of run fail with different codes: 2 for an ordinary start, 1 for a probe. Both
  // messages are compared only up to the colon, because the text after it is left open here.
  EXPECT_EQ(start.code, 2);
  EXPECT_EQ(start.err.rfind(reason, 0), 0u) << start.err;
  EXPECT_EQ(start.out, "");
  const Finished probe = run_program(copy.string(), {"--probe-qt-runtime-smoke-json"}, home.environment());
  EXPECT_EQ(probe.code, 1);
  EXPECT_EQ(probe.err.rfind(reason, 0), 0u) << probe.err;
}

TEST(GuiProgramProbes, LifecycleProbeReportsExplicitOwnership) {
  const GuiHome home;
  const Finished run = run_gui({"--probe-qt-application-lifecycle-json"}, home);
  EXPECT_EQ(run.code, 0) << run.err;
  ASSERT_TRUE(is_one_json_line(run.out)) << run.out;
  // The members are looked up one by one as exact text, so others may be added to the document
  // without breaking the test, but a change of spacing or of a value's form would break it.
  for (const char* member :
       {"\"ok\":true", "\"application_name\":\"ZELVO\"", "\"app_exec_called\":false",
        "\"instance_after_owner_destroyed\":false", "\"initial_qcore_application_present\":false",
        "\"second_owner_creation_rejected\":true", "\"dialog_created\":true", "\"dialog_closed\":true",
        "\"details\":\"QApplication ownership is explicit and no second application is created.\"",
        "\"probe\":\"qt_application_lifecycle\""}) {
    EXPECT_NE(run.out.find(member), std::string::npos) << member << " in " << run.out;
  }
  // A report file that cannot be written changes the exit code to 1 but not the printed document.
  // Comparing with the first run's output also requires that two runs print the same bytes, so
  // nothing that varies from run to run may enter this document.
  const Finished unwritable =
      run_gui({"--probe-qt-application-lifecycle-json", "--write-qt-application-lifecycle-probe-json", "/nonexistent/x"},
              home);
  EXPECT_EQ(unwritable.code, 1);
  EXPECT_EQ(unwritable.out, run.out);
}

TEST(GuiProgramProbes, SmokeProbeBuildsAndClosesTheMainShell) {
  const GuiHome home;
  const fs::path report = home.root() / "smoke.json";
  // The write option alone selects the probe, and the document still goes to standard output
  // besides the file. This differs from --write-app-version-json, which prints nothing when given
  // alone.
  const Finished run = run_gui({"--write-qt-runtime-smoke-json", report.string()}, home);
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  ASSERT_TRUE(is_one_json_line(run.out)) << run.out;
  for (const char* member : {"\"ok\":true", "\"horizontal_splitter_widgets\":3", "\"vertical_splitter_widgets\":2",
                             "\"details\":\"Qt runtime smoke created and closed the main shell\"",
                             "\"qpa_platform\":\"offscreen\"", "\"window_closed\":true"}) {
    EXPECT_NE(run.out.find(member), std::string::npos) << member << " in " << run.out;
  }
  EXPECT_EQ(read_text(report) + "\n", run.out);
}

TEST(GuiProgramProbes, WizardRebuildAndDialogGeometryProbesReportOneLine) {
  const GuiHome home;
  const fs::path report = home.root() / "wizard.json";
  // One probe is reached through several option names, with and without "qt" in them. The third
  // name is used after the loop, where its output must match the report file written by an earlier
  // run, so the document has to be the same on every run.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--probe-linearization-wizard-rebuild-json"},
        std::vector<std::string>{"--write-qt-linearization-wizard-rebuild-probe-json", report.string()}}) {
    const Finished run = run_gui(args, home);
    EXPECT_EQ(run.code, 0) << run.out << run.err;
    ASSERT_TRUE(is_one_json_line(run.out)) << run.out;
    EXPECT_NE(run.out.find("\"ok\":true"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"rebuild_count\":5"), std::string::npos) << run.out;
  }
  EXPECT_EQ(read_text(report) + "\n", run_gui({"--probe-qt-linearization-wizard-rebuild-json"}, home).out);

  const Finished geometry = run_gui({"--probe-qt-dialog-geometry-json"}, home);
  ASSERT_TRUE(is_one_json_line(geometry.out)) << geometry.out;
  EXPECT_NE(geometry.out.find("\"probe\":\"draft_linearization_dialog_geometry\""), std::string::npos) << geometry.out;
  EXPECT_NE(geometry.out.find("\"name\":\"draft_linearization_graph_zoom\""), std::string::npos) << geometry.out;
  EXPECT_NE(geometry.out.find("\"probe\":\"qt_dialog_geometry\""), std::string::npos) << geometry.out;
  EXPECT_NE(geometry.out.find("\"resized_larger\":true"), std::string::npos) << geometry.out;
  EXPECT_EQ(geometry.code, 0) << geometry.out;
  // The document carries more than one "probe" member, so a bare "ok":true could belong to another
  // part of it. Matching it together with the probe name that follows ties the verdict to the
  // dialog geometry probe itself. The same is done for the responsiveness probe below.
  EXPECT_NE(geometry.out.find("\"ok\":true,\"probe\":\"qt_dialog_geometry\""), std::string::npos) << geometry.out;
}

TEST(GuiProgramProbes, UiResponsivenessProbeRunsTheAutotuneOverTheStandInBackend) {
  const GuiHome home;
  const fs::path report = home.root() / "responsiveness.json";
  const Finished run = run_gui({"--write-qt-ui-responsiveness-probe-json", report.string()}, home);
  // The exit code is not checked at this point, unlike in the other probes, since it depends on
  // timing; only the members that hold on a slow machine too are checked in every build.
  ASSERT_TRUE(is_one_json_line(run.out)) << run.out << run.err;
  // The thresholds are pinned as part of the document. A delay of 350 ms has room for 14 beats at
  // 25 ms apart, of which 3 are enough, and a gap between beats may reach 500 ms.
  for (const char* member :
       {"\"probe\":\"qt_ui_responsiveness\"", "\"policy\":\"measurement_only_no_optimization\"",
        "\"thresholds\":{\"fake_delay_ms\":350,\"heartbeat_interval_ms\":25,\"max_heartbeat_gap_ms\":500,"
        "\"min_heartbeat_ticks\":3,\"timeout_ms\":5000}",
        "\"runner_calls\":1", "\"ok_button_disabled\":true", "\"run_button_disabled\":true",
        "\"cancel_button_enabled\":true", "\"completed\":true", "\"timed_out\":false",
        "\"qpa_platform\":\"offscreen\""}) {
    EXPECT_NE(run.out.find(member), std::string::npos) << member << " in " << run.out;
  }
  EXPECT_EQ(read_text(report) + "\n", run.out);
#ifndef ZELVO_SANITIZED
  // The heartbeat limits are judged in the normal build only: a sanitizer
  // build on a loaded machine may stall the UI thread past them.
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("\"ok\":true,\"policy\":\"measurement_only_no_optimization\",\"probe\":\"qt_ui_"),
            std::string::npos)
      << run.out;
#endif
  // Two probes: the first in the dispatch order runs.
  const Finished both =
      run_gui({"--probe-qt-top-menu-ownership-json", "--probe-qt-ui-responsiveness-json"}, home);
  // The top menu option stands first on the command line, yet the responsiveness probe runs, so
  // the order of the arguments does not decide. The member typed_last_command belongs to the top
  // menu document, and its absence shows that the second probe did not run as well. The exit code
  // is left out because of the timing.
  ASSERT_TRUE(is_one_json_line(both.out)) << both.out;
  EXPECT_NE(both.out.find("\"probe\":\"qt_ui_responsiveness\""), std::string::npos) << both.out;
  EXPECT_EQ(both.out.find("typed_last_command"), std::string::npos) << both.out;
}

TEST(GuiProgramProbes, TopMenuProbeDispatchesBothPopupsAndClosesThem) {
  const GuiHome home;
  const fs::path report = home.root() / "top_menu.json";
  // The print option and the write option of the same probe are given together: the probe must
  // print one line, not two, and write the same document to the file.
  const Finished run = run_gui({"--probe-qt-top-menu-ownership-json", "--write-qt-top-menu-ownership-probe-json",
                                report.string()},
                               home);
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  ASSERT_TRUE(is_one_json_line(run.out)) << run.out;
  for (const char* member : {"\"ok\":true", "\"last_command\":19793", "\"typed_last_command\":\"about\"",
                             "\"command_count\":1", "\"typed_command_count\":1", "\"open_after_typed_trigger\":false",
                             "\"details\":\"Qt top menu popup uses QMenu ownership and dispatches actions\""}) {
    EXPECT_NE(run.out.find(member), std::string::npos) << member << " in " << run.out;
  }
  EXPECT_EQ(read_text(report) + "\n", run.out);
  // Two probes: the first in the dispatch order runs, with its application.
  const Finished both =
      run_gui({"--probe-filename-copies-full-persistence-json", "--probe-qt-top-menu-ownership-json"}, home);
  EXPECT_EQ(both.code, 0) << both.out;
  // Here too the option given first loses: the top menu probe comes before the filename copies
  // probe. Together with the responsiveness test this fixes the order of three probes:
  // responsiveness, top menu, filename copies.
  EXPECT_NE(both.out.find("\"typed_last_command\":\"about\""), std::string::npos) << both.out;
}

TEST(GuiProgramProbes, MainWindowProbeDrivesItsWindowsThroughTheWholeScript) {
  const GuiHome home;
  const fs::path report = home.root() / "main_shell.json";
  const Finished run = run_gui({"--probe-qt-main-shell-json"}, home);
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  ASSERT_TRUE(is_one_json_line(run.out)) << run.out;
  // The three order ids show entries of two sources in one sequence, a queue entry between two
  // ripout entries, so grouping the list by source would fail here.
  for (const char* member :
       {"\"ok\":true", "\"preparation_title_after_snapshot\":\"FILES (1)  |  NESTS (0)\"",
        "\"ready_output_group_expanded_send_button_text\":\"Send 3 to Printer\"",
        "\"ready_output_live_order_ids\":[\"ripout:early\",\"queue:middle\",\"ripout:late\"]",
        "\"menu_callback_expected\":22", "\"details\":\"Qt main shell structure and callback seams are valid\""}) {
    EXPECT_NE(run.out.find(member), std::string::npos) << member << " in " << run.out;
  }
  const Finished written = run_gui({"--write-qt-main-shell-probe-json", report.string()}, home);
  EXPECT_EQ(written.code, 0) << written.out << written.err;
  EXPECT_EQ(read_text(report) + "\n", written.out);
}

TEST(GuiProgramProbes, PreviewCacheProbeKeepsTheCachesBounded) {
  const GuiHome home;
  const fs::path report = home.root() / "preview_cache.json";
  const Finished run = run_gui({"--write-qt-preview-cache-probe-json", report.string()}, home);
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  ASSERT_TRUE(is_one_json_line(run.out)) << run.out;
  for (const char* member :
       {"\"ok\":true", "\"sheet_cache_bounded\":true", "\"source_change_invalidated\":true",
        "\"cache_limits_probe_kib\":{\"sheet_alpha_entries\":4,\"sheet_raster\":96,\"source\":64,\"thumbnail\":96}",
        "\"qpa_platform\":\"offscreen\""}) {
    EXPECT_NE(run.out.find(member), std::string::npos) << member << " in " << run.out;
  }
  EXPECT_EQ(read_text(report) + "\n", run.out);
}

TEST(GuiProgramProbes, FilenameCopiesProbeRoundTripsAPrivateCopyWithoutADisplay) {
  const GuiHome home;
  const fs::path settings = home.config() / "ZELVO" / "settings.json";
  // The operator's settings differ from the probe's model in every member they share: disabled
  // instead of enabled, and another marker. If the probe saved into the real file instead of its
  // private copy, the byte comparison at the end would show it.
  write_text(settings, "{\"filename_copies\":{\"enabled\":false,\"markers\":[\"pcs\"]}}\n");
  const std::string before = read_text(settings);
  const fs::path tmp = home.root() / "tmp";
  fs::create_directories(tmp);
  EnvChanges env = home.environment(std::nullopt);
  // The probe's temporary folder is redirected to an empty one of the test's own, so that anything
  // it forgets to remove can be seen afterwards.
  env.emplace_back("TMPDIR", tmp.string());
  const Finished run = run_program(build_program().string(), {"--probe-filename-copies-full-persistence-json"}, env);
  EXPECT_EQ(run.code, 0) << run.out << run.err;
  ASSERT_TRUE(is_one_json_line(run.out)) << run.out;
  // The same text is expected twice, as the dialog's model and as what was read back, which is the
  // round trip: a member lost or altered in saving would make the second differ.
  const std::string model = R"({"enabled":true,"markers":["copies","batch"],"position":"number_before_marker"})";
  for (const std::string& member : std::vector<std::string>{"\"ok\":true", "\"details\":\"ok\"",
                                                            "\"dialog_model\":" + model, "\"reloaded\":" + model}) {
    EXPECT_NE(run.out.find(member), std::string::npos) << member << " in " << run.out;
  }
  EXPECT_EQ(read_text(settings), before);
  EXPECT_TRUE(fs::is_empty(tmp)) << "the probe left its copy in TMPDIR";
}

TEST(GuiProgramProbes, ProbeRunsLeaveLogsCrashesMigrationAndPreviewCacheAlone) {
  const GuiHome home;
  // More processed previews than an ordinary start keeps.
  fs::path cache;
  {
    // The cache folder is worked out in the test's own process, so the variables have to point at
    // the private home during the call; otherwise the folder found would not be the one the child
    // program uses. The block keeps the change to this call.
    ScopedEnv env;
    env.set("ZELVO_CACHE_HOME", home.cache().string()).set("ZELVO_CONFIG_HOME", home.config().string());
    cache = gui::runtime::processed_preview_cache_dir(true);
  }
  // An ordinary start keeps 512 previews, as the shell test further down checks, so 515 files
  // leave 3 that pruning would remove.
  for (int i = 0; i < 515; ++i) write_text(cache / ("p" + std::to_string(i) + ".png"), "x");
  const auto cached = [&cache] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(cache)) names.push_back(entry.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted to make two listings
    // comparable.
    std::sort(names.begin(), names.end());
    return names;
  };
  const auto before = cached();
  for (const char* probe : {"--probe-qt-application-lifecycle-json", "--probe-qt-runtime-smoke-json",
                            "--probe-qt-preview-cache-json"}) {
    // The result is dropped on purpose: the probes' answers are judged by their own tests, and
    // here only what the runs leave on disk counts.
    run_gui({probe}, home);
  }
  EXPECT_EQ(cached(), before) << "the processed-preview cache was pruned";
  EXPECT_FALSE(fs::exists(home.logs()));
  EXPECT_FALSE(fs::exists(home.roaming() / "ZELVO" / "crashes"));
  EXPECT_FALSE(fs::exists(home.config() / "ZELVO" / "archive_installer_migration"));
}

TEST(GuiProgramProbes, WithoutADisplayAProbeRunPrintsTheFailureDocument) {
  const GuiHome home;
  const Finished run = run_gui({"--probe-qt-runtime-smoke-json"}, home, std::nullopt);
  EXPECT_EQ(run.code, 1);
  // The failure is still a document on standard output, with exit code 1. An ordinary start
  // without a display reports on standard error instead and ends with 2.
  EXPECT_EQ(run.out, "{\"details\":\"QApplication could not be created or was not a QApplication.\",\"ok\":false}\n");
}

TEST(GuiProgramShell, TheLegacyShellRequestEndsWith17) {
  const GuiHome home;
  // Both "1" and "yes" ask for the legacy shell; "0" and the empty value do not, which the SIGTERM
  // test covers. The command line option below leads to the same exit code.
  for (const char* value : {"1", "yes"}) {
    EnvChanges env = home.environment();
    env.emplace_back("QOR_LEGACY_MAIN_SHELL", value);
    const Finished run = run_program(build_program().string(), {}, env);
    EXPECT_EQ(run.code, 17) << value << run.err;
  }
  EXPECT_EQ(run_gui({"--legacy-main-shell"}, home).code, 17);
}

TEST(GuiProgramShell, TheAboutDialogModeEndsWith0WhenTheOperatorClosesIt) {
  const GuiHome home;
  XvfbSession x;
  ChildProcess gui({build_program().string(), "--show-qt-about-dialog"}, home.environment_on(x));
  const auto box = x.wait_for_window("About ZELVO", 60s, gui);
  ASSERT_TRUE(box.has_value()) << "no About box; stderr: " << gui.err();
  // A limit of 0 ms looks without waiting: the About box is already up, so a main window opened
  // before it would be found.
  EXPECT_EQ(x.wait_for_window("ZELVO v", 0ms, gui), std::nullopt) << "no main window in this mode";
  // Escape closes the box; a loaded machine may take the key before the box has the focus.
  std::optional<int> code;
  // Each attempt waits up to 3 s for the exit, so the key is sent at most five times within about
  // 15 s, and no further key is sent once the program has ended.
  for (int attempt = 0; attempt < 5 && !code; ++attempt) {
    x.send_key(*box, "Escape");
    code = gui.wait_exit(3s);
  }
  ASSERT_TRUE(code.has_value()) << "the About box did not close on Escape";
  EXPECT_EQ(*code, 0) << gui.err();
}

TEST(GuiProgramShell, AnOrdinaryStartRunsDiagnosticsMigrationAndPruningBeforeItNeedsADisplay) {
  const GuiHome home;
  const fs::path archive = home.root() / "old_zelvo";
  // The content is not valid JSON on purpose of the check below: the migrated file must hold these
  // very bytes, so the file is carried over as it is.
  write_text(archive / "job_settings.json", "jobs");
  const fs::path manifest = home.root() / "manifest.json";
  write_text(manifest, R"({"source_archive_root": ")" + archive.string() +
                           R"(", "source_version": "", "version": "0.9", "migration_id": "m1"})");
  fs::path cache;
  {
    ScopedEnv env;
    env.set("ZELVO_CACHE_HOME", home.cache().string()).set("ZELVO_CONFIG_HOME", home.config().string());
    cache = gui::runtime::processed_preview_cache_dir(true);
  }
  for (int i = 0; i < 515; ++i) write_text(cache / ("p" + std::to_string(i) + ".png"), "x");
  const fs::path marker = home.config() / "ZELVO" / "archive_installer_migration" / "zelvo_migration_complete.json";

  // A probe run skips all of it.
  run_gui({"--probe-qt-application-lifecycle-json", "--first-run-migration-manifest", manifest.string()}, home);
  EXPECT_FALSE(fs::exists(marker));

  // Without a display the start ends with 2 instead of Qt ending the process,
  // after diagnostics, the migration and the pruning have run.
  const Finished run = run_gui({"--first-run-migration-manifest", manifest.string()}, home, std::nullopt);
  EXPECT_EQ(run.code, 2) << run.err;
  EXPECT_EQ(run.err, "zelvo_gui: no display available\n");
  EXPECT_TRUE(fs::exists(marker));
  EXPECT_EQ(read_text(home.config() / "ZELVO" / "job_settings.json"), "jobs");
  std::size_t kept = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(cache)) ++kept;
  // Of the 515 files 3 are removed. Only the number is checked, not which files stay.
  EXPECT_EQ(kept, 512u);
  std::string log;
  // The log files' names are not fixed here, so the text of all files in the folder is joined
  // before searching.
  for (const auto& entry : fs::directory_iterator(home.logs())) log += read_text(entry.path());
  EXPECT_NE(log.find("Diagnostics initialized"), std::string::npos) << log;
  EXPECT_NE(log.find("Archive-to-installer first-run migration complete"), std::string::npos) << log;
}

TEST(GuiProgramShell, SigtermClosesAnOrdinaryStartThroughItsTeardown) {
  const GuiHome home;
  XvfbSession x("1600x1000x24");
  // "0" and "" in the legacy variable are ignored: the shell runs.
  for (const char* legacy : {"0", ""}) {
    // The settings folder is emptied for each round, or the session file saved in the first round
    // would satisfy the teardown check of the second. The answer to the colour offer goes with it
    // and has to be written again.
    fs::remove_all(home.config());
    answer_color_config_offer(home.config());
    EnvChanges env = home.environment_on(x);
    env.emplace_back("QOR_LEGACY_MAIN_SHELL", legacy);
    ChildProcess gui({build_program().string()}, env);
    auto window = x.wait_for_window("ZELVO v", 60s, gui);
    ASSERT_TRUE(window.has_value()) << "no main window; stderr: " << gui.err();
    ASSERT_EQ(::kill(gui.pid(), SIGTERM), 0);
    const auto code = gui.wait_exit(20s);
    ASSERT_TRUE(code.has_value()) << "still running 20 s after SIGTERM";
    // Code 0 means that the program handled the signal and ended by itself. A process killed by a
    // signal is reported as 128 plus its number, so an unhandled SIGTERM would give 128 + 15 =
    // 143.
    EXPECT_EQ(*code, 0) << gui.err();
    EXPECT_FALSE(home.find_file("workspace_session.json").empty()) << "the runtime's teardown did not run";
  }
}

// Every file below the settings folder, by path relative to it, with its bytes;
// but for the window's timing log, which a running program adds a line to
// whenever it draws a snapshot.
std::map<std::string, std::string> settings_folder_files(const GuiHome& home) {
  std::map<std::string, std::string> files;
  const fs::path folder = home.config() / "ZELVO";
  // The folder must exist, because this form of the iterator throws when it cannot open it. Call
  // this only once a program has started on the home.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = fs::relative(entry.path(), folder).string();
    if (entry.is_regular_file() && name != "runtime_perf_telemetry.log") files[name] = read_text(entry.path());
  }
  return files;
}

std::string all_logs(const GuiHome& home) {
  std::string text;
  std::error_code ec;
  // The iterator's error goes into ec instead of being thrown, so a home without a log folder
  // gives an empty text, and the caller's search then fails with a normal test message.
  for (fs::directory_iterator it(home.logs(), ec), end; !ec && it != end; it.increment(ec)) text += read_text(it->path());
  return text;
}

// A second ordinary start on the settings folder of a running program says
// that ZELVO is already running, asks the running one to bring its window
// forward and ends, touching none of its files; report and probe runs still
// work beside it.
TEST(GuiProgramShell, ASecondStartLeavesTheRunningProgramAndItsFilesAlone) {
  const GuiHome home;
  answer_color_config_offer(home.config());
  XvfbSession x("1600x1000x24");
  ChildProcess first({build_program().string()}, home.environment_on(x));
  auto window = x.wait_for_window("ZELVO v", 60s, first);
  ASSERT_TRUE(window.has_value()) << "no main window; stderr: " << first.err();

  // These runs come before the snapshot of the settings folder, so the comparison further down
  // judges the second ordinary start alone.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--version"}, {"--probe-qt-application-lifecycle-json"}}) {
    const Finished beside = run_gui(args, home);
    EXPECT_EQ(beside.code, 0) << args[0] << ": " << beside.err;
  }

  const auto before = settings_folder_files(home);
  ChildProcess second({build_program().string()}, home.environment_on(x));
  std::optional<int> code = second.wait_exit(30s);
  // The second program is stopped before the assertion, which would leave the test at once. The
  // code variable stays empty, so the test still fails even if the program now ends cleanly.
  if (!code) {
    // Closed as the operator would close it: its teardown writes its own files.
    ::kill(second.pid(), SIGTERM);
    (void)second.wait_exit(20s);
  }
  ASSERT_TRUE(code.has_value()) << "a second program runs on the same settings folder; stderr: " << second.err()
                                << "\nthe first one's: " << first.err();
  EXPECT_EQ(*code, 0) << second.err();
  EXPECT_NE(second.err().find("zelvo_gui: ZELVO is already running with the settings folder " +
                              (home.config() / "ZELVO").string() + "; its window was brought forward."),
            std::string::npos)
      << second.err();
  // The maps compare both names and bytes, so a file that the second start added, removed or
  // rewrote fails here.
  EXPECT_EQ(settings_folder_files(home), before);

  // The first program must have survived the second start. It is then ended before its log is
  // read, since the log is complete only after the exit.
  ASSERT_TRUE(first.running_after(0ms));
  ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
  const auto first_code = first.wait_exit(20s);
  ASSERT_TRUE(first_code.has_value());
  EXPECT_EQ(*first_code, 0) << first.err();
  EXPECT_FALSE(home.find_file("workspace_session.json").empty());
  // The running program's log, complete once it has ended, tells the request.
  EXPECT_NE(all_logs(home).find("GuiMain: a second start of ZELVO on this settings folder was refused; the main "
                                "window was brought forward."),
            std::string::npos);
}

TEST(GuiProgramShell, TheSampleShellShowsTheSampleRasterAndClosesOnSigterm) {
  const GuiHome home;
  answer_color_config_offer(home.config());
  XvfbSession x("1600x1000x24");
  ChildProcess gui({build_program().string(), "--qt-main-shell-sample"}, home.environment_on(x));
  auto window = x.wait_for_window("ZELVO v", 60s, gui);
  ASSERT_TRUE(window.has_value()) << "no main window; stderr: " << gui.err();
  // The window asks the window manager for the dark variant of its title bar.
  EXPECT_EQ(x.property(*window, "_GTK_THEME_VARIANT"), "_GTK_THEME_VARIANT(UTF8_STRING) = \"dark\"");
  RgbImage shot = x.grab_drawn(*window, 10s, gui);
  // The preview draws after the window: look until the raster's colours show.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The loop goes on while either of the two colours is still absent, so a half-drawn raster does
  // not end it. The call to running_after is also the pause of 100 ms between two pictures, and it
  // stops the loop early if the program has ended.
  while ((colour_fraction(shot, 0x0A7FD7) == 0.0 || colour_fraction(shot, 0xD64238) == 0.0) &&
         std::chrono::steady_clock::now() < deadline && gui.running_after(100ms)) {
    shot = x.grab(*window);
  }
  // Saved before the checks, so the picture is there to look at when one of them fails.
  save_png(shot, (private_temp_root() / "zelvo_gui_sample_shell.png").string());
  EXPECT_FALSE(is_single_colour(shot));
  EXPECT_GT(colour_fraction(shot, 0x0A7FD7), 0.0);
  EXPECT_GT(colour_fraction(shot, 0xD64238), 0.0);
  ASSERT_EQ(::kill(gui.pid(), SIGTERM), 0);
  const auto code = gui.wait_exit(5s);
  ASSERT_TRUE(code.has_value()) << "still running 5 s after SIGTERM";
  EXPECT_EQ(*code, 0) << gui.err();
}

}  // namespace
}  // namespace qor::test
