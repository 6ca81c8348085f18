// The command line of zelvo_gui: matching, value consumption, the probe test
// and the usage text exactly as "--help" prints it.
#include "apps/gui/cli/gui_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor::app_gui {
namespace {

// Feeds argument lists to parse_gui_options and checks the record that comes back, then compares
// the usage text character by character. This helper puts a program path in front, because parsing
// starts at the second argument. The tests cover how options match, how an option takes its value,
// and which of them make has_probe_mode true.
GuiOptions parse(std::vector<std::string> tail) {
  tail.insert(tail.begin(), "/opt/zelvo/zelvo_gui");
  return parse_gui_options(tail);
}

TEST(GuiOptions, MatchesWholeCaseSensitiveOptionsAndIgnoresTheRest) {
  EXPECT_TRUE(parse({"--help"}).help);
  EXPECT_TRUE(parse({"-h"}).help);
  // Near misses: wrong case, a value joined with an equals sign, an empty argument and a bare
  // word. They are skipped without an error and set neither help nor probe mode.
  for (const char* ignored : {"--HELP", "--help=1", "", "help", "--probe-qt-runtime-smoke-json=1"}) {
    const GuiOptions options = parse({ignored});
    EXPECT_FALSE(options.help) << ignored;
    EXPECT_FALSE(options.has_probe_mode()) << ignored;
  }
  // The program path itself is never read as an option.
  EXPECT_FALSE(parse_gui_options({"--help"}).help);
  // The sample option sets two flags at once, the main shell and the sample runtime, and parsing
  // goes on to the option after it.
  const GuiOptions sample = parse({"--qt-main-shell-sample", "--show-update-status"});
  EXPECT_TRUE(sample.main_shell);
  EXPECT_TRUE(sample.sample_runtime);
  EXPECT_TRUE(sample.show_update_status);
}

TEST(GuiOptions, AValueOptionTakesTheNextArgumentVerbatim) {
  // The value is taken without looking at it, so "--help" becomes the path here and no longer
  // counts as a request for help.
  const GuiOptions consumed = parse({"--write-app-version-json", "--help"});
  EXPECT_EQ(consumed.version_json_path, "--help");
  EXPECT_FALSE(consumed.help);
  // When an option is repeated, the later path replaces the earlier one.
  const GuiOptions repeated = parse({"--write-qt-preview-cache-probe-json", "/tmp/a b.json",
                                     "--write-qt-preview-cache-probe-json", "/tmp/second.json"});
  EXPECT_EQ(repeated.preview_cache_report, "/tmp/second.json");
  EXPECT_TRUE(repeated.preview_cache_probe);
  // As the last argument it has no value to take, so neither the path nor the probe flag is set.
  const GuiOptions last = parse({"--write-qt-dialog-geometry-probe-json"});
  EXPECT_TRUE(last.dialog_geometry_report.empty());
  EXPECT_FALSE(last.dialog_geometry_probe);
  // Spaces around a value are kept; nothing is trimmed.
  EXPECT_EQ(parse({"--first-run-migration-manifest", " spaced path "}).first_run_migration_manifest,
            " spaced path ");
}

TEST(GuiOptions, BothSpellingsOfTheWizardRebuildProbeGiveTheSameRecord) {
  for (const char* option :
       {"--probe-linearization-wizard-rebuild-json", "--probe-qt-linearization-wizard-rebuild-json"}) {
    EXPECT_TRUE(parse({option}).linearization_wizard_rebuild_probe) << option;
  }
  // The writing forms set the same flag as the printing forms and also store the path.
  for (const char* option :
       {"--write-linearization-wizard-rebuild-probe-json", "--write-qt-linearization-wizard-rebuild-probe-json"}) {
    const GuiOptions options = parse({option, "r.json"});
    EXPECT_TRUE(options.linearization_wizard_rebuild_probe) << option;
    EXPECT_EQ(options.linearization_wizard_rebuild_report, "r.json") << option;
  }
}

TEST(GuiOptions, ProbeModeIsAnyProbeOptionOrReportPathAndNothingElse) {
  // Writing a file is not enough to count as a probe: "--write-app-version-json" takes a path too,
  // yet stays in this list. The empty row stands for a start without arguments.
  const std::vector<std::vector<std::string>> not_probes = {
      {"--help"},
      {"--version"},
      {"--print-app-version-json"},
      {"--write-app-version-json", "v.json"},
      {"--print-distribution-mode-json"},
      {"--show-qt-about-dialog"},
      {"--legacy-main-shell"},
      {"--show-update-status"},
      {"--qt-main-shell"},
      {"--qt-main-shell-sample"},
      {"--first-run-migration-manifest", "m.json"},
      {},
  };
  for (const auto& args : not_probes) {
    // The empty row has no first element, so the message must not index it.
    EXPECT_FALSE(parse(args).has_probe_mode()) << (args.empty() ? "(none)" : args[0]);
  }
  // Every writing option carries a dummy path "r", since without a value it would set nothing and
  // the row would fail.
  const std::vector<std::vector<std::string>> probes = {
      {"--probe-filename-copies-full-persistence-json"},
      {"--probe-qt-main-shell-json"},
      {"--probe-qt-preview-cache-json"},
      {"--probe-qt-runtime-smoke-json"},
      {"--probe-qt-top-menu-ownership-json"},
      {"--probe-qt-ui-responsiveness-json"},
      {"--probe-qt-dialog-geometry-json"},
      {"--probe-qt-application-lifecycle-json"},
      {"--probe-linearization-wizard-rebuild-json"},
      {"--probe-qt-linearization-wizard-rebuild-json"},
      {"--write-qt-runtime-smoke-json", "r"},
      {"--write-qt-main-shell-probe-json", "r"},
      {"--write-qt-preview-cache-probe-json", "r"},
      {"--write-qt-top-menu-ownership-probe-json", "r"},
      {"--write-qt-ui-responsiveness-probe-json", "r"},
      {"--write-qt-dialog-geometry-probe-json", "r"},
      {"--write-qt-application-lifecycle-probe-json", "r"},
      {"--write-linearization-wizard-rebuild-probe-json", "r"},
      {"--write-qt-linearization-wizard-rebuild-probe-json", "r"},
  };
  for (const auto& args : probes) EXPECT_TRUE(parse(args).has_probe_mode()) << args[0];
  // A report path alone, set without its option, still makes a probe run.
  GuiOptions path_only;
  // Set directly on the record, so the path is tested apart from the flag that parsing would set
  // with it.
  path_only.ui_responsiveness_report = "r.json";
  EXPECT_TRUE(path_only.has_probe_mode());
}

// Descriptions start after 46 characters. The preview cache option takes 44 with its indent and
// keeps a gap of two, but the dialog geometry option fills all 46, so its description moves to a
// line of its own. A longer option needs the same break. The comparison is exact, including the
// newline after the last line.
TEST(GuiOptions, UsageIsTheSixteenLinesWithDescriptionsAtColumn47) {
  const std::string expected =
      "ZELVO shared Qt runtime\n"
      "\n"
      "Usage:\n"
      "  zelvo [options]\n"
      "\n"
      "Options:\n"
      "  --help                                      Show this help and exit.\n"
      "  --version                                   Print version and exit.\n"
      "  --print-app-version-json                    Print version JSON and exit.\n"
      "  --write-app-version-json <path>             Write version JSON and exit.\n"
      "  --print-distribution-mode-json              Print distribution mode JSON and exit.\n"
      "  --write-qt-runtime-smoke-json <path>        Write shared Qt runtime smoke JSON.\n"
      "  --write-qt-main-shell-probe-json <path>     Write shared Qt shell probe JSON.\n"
      "  --write-qt-preview-cache-probe-json <path>  Write shared Qt preview cache probe JSON.\n"
      "  --write-qt-dialog-geometry-probe-json <path>\n"
      "                                              Write focused Qt dialog geometry probe JSON.\n";
  EXPECT_EQ(usage_text(), expected);
}

}  // namespace
}  // namespace qor::app_gui
