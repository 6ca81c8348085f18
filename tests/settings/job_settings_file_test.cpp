/*
 * Exercises the JSON files that hold job and colour settings, from text on disk to record and
 * back. The job reader is lenient: it starts from application and colour defaults, replaces what
 * it cannot use and logs a warning. The colour file reader is strict: one bad value refuses the
 * file and gives a default record. Log captures check the exact messages, so their wording and
 * order are part of what is tested. A capture has to exist before the read whose messages it
 * checks. The last test covers how the paths of neighbouring settings files are derived.
 */
#include "settings/icc_settings.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings.h"
#include "settings/rip_settings_file.h"
#include "settings/sibling_files.h"

#include "support/log_capture.h"
#include "settings_file_support.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qor {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using C = OutputChannelCode;

// Flattens a map into one comma-separated string, so that a failed check shows the slot order at a
// glance.
std::string read_channel_names(const OutputChannelMap& map) {
  std::string out;
  for (C c : map) out += std::string(out.empty() ? "" : ",") + output_channel_code_name(c);
  return out;
}

// Bundles a job file path with the two records the reader falls back on. A test that needs other
// fallbacks changes app or icc before it calls read().
struct JobFile {
  fs::path path = test::make_temp_dir("job") / "job_settings.json";
  RipSettings app;
  IccSettings icc;

  // Overwrites the file with the given text before reading it, so keys from an earlier call cannot
  // leak into the next result.
  JobSettings read(const std::string& text) {
    test::write_text(path, text);
    return read_job_settings_file(path.string(), app, icc);
  }
};

TEST(JobSettingsFile, DefaultsWrittenSortedWithThirtyKeys) {
  JobFile f;
  ASSERT_TRUE(write_job_settings_file(f.path.string(), make_default_job_settings(f.app, f.icc)));
  const std::string text = test::read_text(f.path);
  const json doc = json::parse(text);
  EXPECT_EQ(doc.size(), 30u);
  EXPECT_EQ(doc["icc"].size(), 7u);
  EXPECT_EQ(doc["output_channel_map"].dump(), R"(["K","C","M","Y","W","Off"])");
  EXPECT_EQ(doc["white_generation_mode"], "SourceCoverage");
  EXPECT_EQ(doc["print_mode_id"], "720x1800_6pass");
  // The 24 characters are the brace, the newline, a two-space indent, the quoted first key, the
  // colon and a space. They fix both the indentation and which key comes first.
  EXPECT_EQ(text.substr(0, 24), "{\n  \"color_resampling\": ");
  // The text ends at the closing brace, with no newline after it.
  EXPECT_EQ(text.back(), '}');
  std::string previous;
  for (const auto& [key, value] : doc.items()) {
    EXPECT_LT(previous, key);
    previous = key;
  }
}

TEST(JobSettingsFile, SavedRecordReloadsEqual) {
  JobFile f;
  JobSettings s = make_default_job_settings(f.app, f.icc);
  s.print_head = PrintHead::i3200;
  // The seventh slot holds a spot ink while the extra channels flag is left alone, so the expected
  // record has to come from normalisation, not from s itself.
  s.output_channel_map = {C::K, C::C, C::M, C::Y, C::W, C::Off, C::Spot5};
  s.sheet_margin_top_in = 0.01f;
  s.white_choke_algorithm = WhiteChokeAlgorithm::adaptive;
  s.white_choke_adaptive_min_width_dots = 4;
  s.icc.enabled = true;
  s.icc.output_profile_extra_channel_map = {"W", "", "Spot1"};
  const JobSettings normalized = normalize_job_settings(s);
  // The raw record is passed in, yet the reload must equal the normalised one: values needing
  // repair do not survive a save and load.
  ASSERT_TRUE(write_job_settings_file(f.path.string(), s));
  EXPECT_EQ(read_job_settings_file(f.path.string(), f.app, f.icc), normalized);
  // The float is widened to double before it is written, so 0.01f appears with its full double
  // digits. Reading that back into a float gives the same value, which the equality above depends
  // on.
  EXPECT_EQ(json::parse(test::read_text(f.path))["sheet_margin_top_in"].dump(), "0.009999999776482582");
}

TEST(JobSettingsFile, TargetsAndModes) {
  JobFile f;
  JobSettings r = f.read(R"({"device_board":"BYHX","print_head":"xp600"})");
  // The BYHX board forces the i3200 head whatever the file asks for. The print mode and the
  // five-slot channel order then follow from that corrected target, not from the xp600 in the
  // text.
  EXPECT_EQ(r.print_head, PrintHead::i3200);
  EXPECT_EQ(r.print_mode.id, "byhx_i3200_720x1800_6pass");
  EXPECT_EQ(read_channel_names(r.output_channel_map), "Y,M,C,K,W");
  // The mode named here belongs to another head, so the reader picks one that the i1600 has.
  EXPECT_EQ(f.read(R"({"print_head":"i1600","print_mode_id":"720x1800_6pass"})").print_mode.id,
            "i1600_720x1800_observed");
  r = f.read(R"({"print_head":"xp600"})");
  EXPECT_EQ(r.print_mode.id, "xp600_720x720");
  // This head has seven slots, so its default layout ends in two Off entries.
  EXPECT_EQ(read_channel_names(r.output_channel_map), "K,C,M,Y,W,Off,Off");
}

TEST(JobSettingsFile, ChannelMapsAndLengths) {
  JobFile f;
  // The number is skipped and the names close up, so C and W take the first two slots. The other
  // four come from the default layout at their own positions: M, Y, W, Off. W may therefore appear
  // twice.
  EXPECT_EQ(read_channel_names(f.read(R"({"output_channel_map":["C",5,"W"]})").output_channel_map), "C,W,M,Y,W,Off");
  EXPECT_EQ(read_channel_names(f.read(R"({"output_channel_map":"K"})").output_channel_map), "K,C,M,Y,W,Off");
  // The proper key holds a string, which does not count as a number, so the older key
  // repeated_file_gap_in supplies the value.
  EXPECT_EQ(f.read(R"({"nesting_gap_in":"0.5","repeated_file_gap_in":0.25})").nesting_gap_in, 0.25f);
  EXPECT_EQ(f.read(R"({"nesting_gap_in":-1})").nesting_gap_in, 0.0f);
  EXPECT_EQ(f.read(R"({"sheet_width_in":0,"sheet_margin_left_in":-3})").sheet_width_in, 0.01f);
  // A boolean is not accepted as a number; read as 1 it would have given a gap of 1 instead of the
  // default 0.5.
  EXPECT_EQ(f.read(R"({"nesting_gap_in":true})").nesting_gap_in, 0.5f);
  test::LogCapture log;
  const JobSettings spot = f.read(R"({"output_channel_map":["K","C","M","Y","W","Off","Blorp","Spot2"]})");
  // The file does not set this flag. The Spot2 in the eighth slot turns it on, while the unknown
  // name before it becomes Off and keeps its slot, so Spot2 does not move.
  EXPECT_TRUE(spot.extra_output_channels_enabled);
  EXPECT_EQ(read_channel_names(spot.output_channel_map), "K,C,M,Y,W,Off,Off,Spot2");
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"JobSettings: unknown output_channel_map[6] token 'Blorp'; using Off."});
}

// Whatever the reader does not take as written (a value of the wrong type, one
// outside its range, a print mode the printer lacks) it still replaces as
// before, but says so: one warning per key, with what was read and what is
// used instead.
TEST(JobSettingsFile, ReplacedValuesAreReportedOncePerKey) {
  JobFile f;
  const std::string in = " in '" + f.path.string() + "' ";
  // Builds the one sentence the reader is expected to log. The read and used parts are JSON text,
  // which is why string values carry their quotes inside the raw literals.
  auto line = [&](const std::string& key, const std::string& rule, const std::string& read, const std::string& used) {
    return "JobSettings: " + key + in + rule + "; read " + read + ", using " + used + ".";
  };
  struct Case {
    std::string doc;
    std::vector<std::string> messages;
  };
  // Messages must come in the reader's own order, not that of the document: device_board is
  // reported before print_head although the text has them the other way round. Values that merely
  // follow from another correction stay silent. With BYHX and xp600 the mode and the map change
  // too, but the file does not hold those keys, so one line is expected.
  const std::vector<Case> cases = {
      {R"({"nesting_gap_in":-1})", {line("nesting_gap_in", "must be at least 0", "-1", "0")}},
      {R"({"sheet_width_in":0,"max_length_in":-2})",
       {line("sheet_width_in", "must be at least 0.01", "0", "0.01"),
        line("max_length_in", "must be at least 0.01", "-2", "0.01")}},
      {R"({"sheet_margin_top_in":-0.5})", {line("sheet_margin_top_in", "must be at least 0", "-0.5", "0")}},
      {R"({"sheet_width_in":"22"})", {line("sheet_width_in", "must be a number", R"("22")", "23")}},
      {R"({"max_length_in":"NaN"})", {line("max_length_in", "must be a number", R"("NaN")", "120")}},
      {R"({"nesting_gap_in":null})", {line("nesting_gap_in", "must be a number", "null", "0.5")}},
      {R"({"sheet_margin_left_in":[1,2]})", {line("sheet_margin_left_in", "must be a number", "[1,2]", "0")}},
      // The legacy alias stands in, and the message says which value that gave.
      {R"({"nesting_gap_in":"0.5","repeated_file_gap_in":0.25})",
       {line("nesting_gap_in", "must be a number", R"("0.5")", "0.25")}},
      {R"({"repeated_file_gap_in":true})", {line("repeated_file_gap_in", "must be a number", "true", "0.5")}},
      {R"({"white_choke_enabled":1})", {line("white_choke_enabled", "must be a boolean", "1", "true")}},
      {R"({"sheet_placement_mode":2})",
       {line("sheet_placement_mode", "must be a string", "2", R"("AlignCenter")")}},
      {R"({"print_head":null,"device_board":7})",
       {line("device_board", "must be a string", "7", R"("Hoson")"),
        line("print_head", "must be a string", "null", R"("i3200")")}},
      {R"({"device_board":"BYHX","print_head":"xp600"})",
       {line("print_head", "must be i3200 on the BYHX board", R"("xp600")", R"("i3200")")}},
      {R"({"print_mode_id":"no_such_mode"})",
       {line("print_mode_id", "must name a print mode of Hoson i3200", R"("no_such_mode")", R"("720x1800_6pass")")}},
      {R"({"print_head":"i1600","print_mode_id":"720x1800_6pass"})",
       {line("print_mode_id", "must name a print mode of Hoson i1600", R"("720x1800_6pass")",
             R"("i1600_720x1800_observed")")}},
      {R"({"output_channel_map":"K"})",
       {line("output_channel_map", "must be an array of channel names", R"("K")", R"(["K","C","M","Y","W","Off"])")}},
      {R"({"output_channel_map":["C",5,"W"]})",
       {line("output_channel_map", "must be an array of channel names", R"(["C",5,"W"])",
             R"(["C","W","M","Y","W","Off"])")}},
      {R"({"white_choke_amount_px_at_300dpi":4})",
       {line("white_choke_amount_px_at_300dpi", "must be in range 0..2.5", "4", "2.5")}},
      {R"({"expansion_amount_px_at_300dpi":-1})",
       {line("expansion_amount_px_at_300dpi", "must be in range 0..2.5", "-1", "0")}},
      {R"({"white_choke_adaptive_min_width_dots":2.5})",
       {line("white_choke_adaptive_min_width_dots", "must be a whole number in range 1..16", "2.5", "3")}},
      {R"({"adaptive_white_choke_min_width_dots":100})",
       {line("adaptive_white_choke_min_width_dots", "must be a whole number in range 1..16", "100", "16")}},
      {R"({"white_choke_adaptive_lightness_threshold":-5})",
       {line("white_choke_adaptive_lightness_threshold", "must be in range 0..100", "-5", "0")}},
      {R"({"white_choke_algorithm":"baseline"})",
       {line("white_choke_algorithm", "must be production or adaptive", R"("baseline")", R"("production")")}},
      {R"({"color_resampling":"hard","color_resampling_linear_light":true})",
       {line("color_resampling_linear_light", "must be false with hard colour resampling", "true", "false")}},
      // Above 100 resets all three percentages: each one that was read says so.
      {R"({"total_ink_budget_pct":120,"min_white_pct":40})",
       {line("total_ink_budget_pct", "must be in range 0..100 (one above 100 resets all three ink limits)", "120",
             "50"),
        line("min_white_pct", "must be in range 0..100 (one above 100 resets all three ink limits)", "40", "60")}},
      // Only keys the file holds are reported: the default minimum follows silently.
      {R"({"max_white_pct":-3})", {line("max_white_pct", "must be in range 0..100", "-3", "0")}},
      {R"({"max_white_pct":70,"min_white_pct":80})",
       {line("min_white_pct", "must not be above max_white_pct", "80", "70")}},
      {R"({"icc":true})", {line("icc", "must be an object", "true", "the settings of icc_settings.json")}},
      {R"({"icc":{"enabled":1,"intent":1.0,"output_profile":null,"output_profile_extra_channel_map":["W",3]}})",
       {line("icc.enabled", "must be a boolean", "1", "false"),
        line("icc.output_profile", "must be a string", "null", R"("")"),
        line("icc.output_profile_extra_channel_map", "must be an array of strings", R"(["W",3])", R"(["W"])"),
        line("icc.intent", "must be an integer", "1.0", "1")}},
      {R"({"white_generation_mode":false})",
       {line("white_generation_mode", "must be a string", "false", R"("SourceCoverage")")}},
      // Values taken as written say nothing.
      {R"({"nesting_gap_in":0,"sheet_width_in":0.01,"white_choke_adaptive_min_width_dots":3.0,"max_white_pct":100,)"
       R"("output_channel_map":["K","C"],"icc":{"intent":2},"print_head":"i1600"})",
       {}},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps the warnings of one document out of the comparison for the
    // next.
    test::LogCapture log;
    // The returned record is ignored, as the values themselves are checked in other tests; here
    // the log is the result.
    f.read(c.doc);
    const auto entries = log.entries();
    EXPECT_EQ(log.messages(), c.messages) << c.doc;
    // Messages alone would not show a changed severity, so the level is checked entry by entry.
    for (const auto& e : entries) EXPECT_EQ(e.level, LogLevel::warn) << e.message;
  }
}

TEST(JobSettingsFile, LegacyWhiteGenerationMode) {
  JobFile f;
  const std::string migrated = "JobSettings: legacy white_generation_mode 'InkBudget' migrated to SourceCoverage";
  const std::string maps = "JobSettings: legacy InkBudget maps to white_ink_limit_enabled.";
  {
    test::LogCapture log;
    const JobSettings r = f.read(R"({"white_generation_mode":"InkBudget"})");
    // The old mode is split in two: the generation mode becomes SourceCoverage and its limiting
    // effect moves to this flag.
    EXPECT_TRUE(r.white_ink_limit_enabled);
    EXPECT_EQ(r.white_generation_mode, WhiteGenerationMode::SourceCoverage);
    const auto entries = log.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].level, LogLevel::warn);
    EXPECT_EQ(entries[0].message, migrated);
    EXPECT_EQ(entries[1].message, maps);
  }
  {
    test::LogCapture log;
    // An explicit flag in the file beats the one implied by the old mode, but both migration
    // messages still appear.
    EXPECT_FALSE(f.read(R"({"white_generation_mode":"InkBudget","white_ink_limit_enabled":false})")
                     .white_ink_limit_enabled);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{migrated, maps}));
  }
  {
    test::LogCapture log;
    // The old name is matched with its exact case. In lower case it is an unknown token, so the
    // limit stays off and a different message is logged.
    EXPECT_FALSE(f.read(R"({"white_generation_mode":"inkbudget"})").white_ink_limit_enabled);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"JobSettings: unknown legacy white_generation_mode "
                                                       "'inkbudget' ignored; using SourceCoverage."});
  }
}

TEST(JobSettingsFile, WhiteKeysAndAliases) {
  JobFile f;
  JobSettings r = f.read(R"({"white_choke_algorithm":"baseline"})");
  EXPECT_EQ(r.white_choke_algorithm, WhiteChokeAlgorithm::production);
  // Saving writes the current name, so an old token disappears from the file after one load and
  // save.
  ASSERT_TRUE(write_job_settings_file(f.path.string(), r));
  EXPECT_EQ(json::parse(test::read_text(f.path))["white_choke_algorithm"], "production");

  EXPECT_EQ(f.read(R"({"white_choke_adaptive_min_width_dots":2.5})").white_choke_adaptive_min_width_dots, 3);
  EXPECT_EQ(f.read(R"({"white_choke_adaptive_min_width_dots":-4})").white_choke_adaptive_min_width_dots, 1);
  // This key and several below are older spellings that feed the same fields as the current keys,
  // with the same limits: 100 is cut to 16, an expansion of 9 to 2.5, a threshold of 130 to 100.
  EXPECT_EQ(f.read(R"({"adaptive_white_choke_min_width_dots":100})").white_choke_adaptive_min_width_dots, 16);
  // A total above 100 resets the three ink limits together, so the maximum white is checked
  // although the file names only the total.
  EXPECT_EQ(f.read(R"({"total_ink_budget_pct":120})").max_white_pct, 100.0f);
  EXPECT_EQ(f.read(R"({"expansion_amount_px_at_300dpi":9})").white_choke_amount_px_at_300dpi, 2.5f);
  EXPECT_FALSE(f.read(R"({"use_color_expansion_over_white":false})").white_choke_enabled);
  EXPECT_EQ(f.read(R"({"adaptive_white_choke_lightness_threshold":130})").white_choke_adaptive_lightness_threshold,
            100.0f);

  r = f.read(R"({"color_resampling":"hard","color_resampling_linear_light":true})");
  EXPECT_EQ(r.color_resampling_mode, ResamplingMode::hard);
  // Linear light cannot be combined with hard resampling, so the flag from the file is dropped.
  EXPECT_FALSE(r.color_resampling_linear_light);
  ASSERT_TRUE(write_job_settings_file(f.path.string(), r));
  const json doc = json::parse(test::read_text(f.path));
  EXPECT_EQ(doc["color_resampling"], "hard");
  // The mode is written under two keys, and both must carry the same value.
  EXPECT_EQ(doc["color_resampling_mode"], "hard");

  // The capture starts here because the reads above log warnings of their own, which would spoil
  // the exact comparison below.
  test::LogCapture log;
  EXPECT_EQ(f.read(R"({"white_choke_strategy":"fancy","white_resampling":"cubic"})").white_choke_algorithm,
            WhiteChokeAlgorithm::production);
  EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                "JobSettings: unknown white_choke_strategy token 'fancy'; using production.",
                                "JobSettings: unknown white_resampling token 'cubic'; using smooth.",
                            }));
}

TEST(JobSettingsFile, IccObject) {
  JobFile f;
  f.icc.intent = 2;
  f.icc.output_profile = "/colour/base.icc";
  // The job reader takes an intent of 9 as it stands, unlike the colour file reader, which refuses
  // anything above 3.
  EXPECT_EQ(f.read(R"({"icc":{"intent":9}})").icc.intent, 9);
  // A JSON 1.0 is a floating-point value, not an integer, so the intent of the base record stays.
  EXPECT_EQ(f.read(R"({"icc":{"intent":1.0}})").icc.intent, 2);
  // Bad parts are dropped one by one: the 3 leaves the list, the numeric flag is ignored, and the
  // profile that is not mentioned comes from the base record.
  const JobSettings r = f.read(R"({"icc":{"output_profile_extra_channel_map":["W",3,"Spot1"],"enabled":1}})");
  EXPECT_EQ(r.icc.output_profile_extra_channel_map, (std::vector<std::string>{"W", "Spot1"}));
  EXPECT_EQ(r.icc.output_profile, "/colour/base.icc");
  EXPECT_FALSE(r.icc.enabled);
  EXPECT_EQ(f.read(R"({"icc":true})").icc, f.icc);
}

TEST(JobSettingsFile, BadFilesKeepTheColourFile) {
  JobFile f;
  f.icc.enabled = true;
  f.icc.output_profile = "/colour/printer.icc";
  const JobSettings defaults = make_default_job_settings(f.app, f.icc);
  test::LogCapture log;
  // An array or a bare number is valid JSON, so it counts as a file with no settings and logs
  // nothing, unlike the damaged text further down.
  EXPECT_EQ(f.read("[]"), normalize_job_settings(defaults));
  EXPECT_EQ(f.read("42"), normalize_job_settings(defaults));
  EXPECT_TRUE(log.messages().empty());
  const JobSettings damaged = f.read("{\"device_board\": ");
  EXPECT_EQ(damaged, defaults);
  EXPECT_EQ(damaged.icc.output_profile, "/colour/printer.icc");
  // The text is valid JSON of 1048577 bytes, one more than 1 MiB, so size is the only reason to
  // refuse it.
  EXPECT_EQ(f.read("{}" + std::string(1048575, ' ')), defaults);
  const auto messages = log.messages();
  ASSERT_EQ(messages.size(), 2u);
  // Calling rfind with position 0 tests for a prefix. The cause that follows the colon is left
  // open, since its wording differs between the two failures.
  EXPECT_EQ(messages[0].rfind("JobSettings: falling back to defaults for '" + f.path.string() + "': ", 0), 0u);
  EXPECT_EQ(messages[1].rfind("JobSettings: falling back to defaults for '", 0), 0u);
}

// Every component reads the file afresh; a broken one must say so once per
// state of the file, not once per read, and never be rewritten by reading.
TEST(JobSettingsFile, ABrokenFileIsReportedOncePerStateAndKept) {
  // The two outcomes are kept apart because they differ: text that cannot be parsed logs a line,
  // while a valid document of the wrong kind logs nothing but is still recorded as a problem.
  struct Case {
    const char* what;
    std::string text;
    std::size_t error_lines;  // a document that is not an object logs nothing
    const char* cause;         // the start of the problem's cause
  };
  // The over-large case has an empty expected cause, which matches any text; for it the check that
  // the cause is not empty does the work.
  const Case cases[] = {
      {"truncated", R"({"nesting_gap_in": 0.3, "sheet_wi)", 1, "Cannot parse JSON"},
      {"garbage", "\x89PNG garbage \x01\x02", 1, "Cannot parse JSON"},
      {"empty", "", 1, "Cannot parse JSON"},
      {"over-large", "{}" + std::string(1048575, ' '), 1, ""},
      {"array", "[]", 0, "it holds an array, not an object"},
      {"null", "null", 0, "it holds null, not an object"},
      {"number", "42", 0, "it holds a number, not an object"},
  };
  for (const Case& c : cases) {
    // A file object per case gives the repeated reads a settings file of their own.
    JobFile f;
    const JobSettings defaults = normalize_job_settings(make_default_job_settings(f.app, f.icc));
    test::LogCapture log;
    EXPECT_EQ(f.read(c.text), defaults) << c.what;
    const JobSettingsFileProblem first = job_settings_file_problem(f.path.string());
    // With the read above this makes 38 reads of unchanged content, for which one log line at most
    // is expected.
    for (int i = 0; i < 37; ++i) (void)read_job_settings_file(f.path.string(), f.app, f.icc);
    EXPECT_EQ(log.messages().size(), c.error_lines) << c.what << ": " << ::testing::PrintToString(log.messages());
    const JobSettingsFileProblem problem = job_settings_file_problem(f.path.string());
    // Serial 0 means that no problem is on record, so a broken file must have another number, and
    // the repeated reads must not change it.
    EXPECT_NE(problem.serial, 0u) << c.what;
    EXPECT_EQ(problem.serial, first.serial) << c.what;
    EXPECT_EQ(problem.path, f.path.string()) << c.what;
    EXPECT_FALSE(problem.cause.empty()) << c.what;
    EXPECT_EQ(problem.cause.rfind(c.cause, 0), 0u) << c.what << ": " << problem.cause;
    // The bytes on disk must be exactly those written: reading may fall back to defaults but must
    // not repair the file.
    EXPECT_EQ(test::read_text(f.path), c.text) << c.what;

    // A readable file ends the problem; broken again, it is a new one.
    EXPECT_EQ(f.read(R"({"nesting_gap_in": 0.3})").nesting_gap_in, 0.3f) << c.what;
    EXPECT_EQ(job_settings_file_problem(f.path.string()).serial, 0u) << c.what;
    (void)f.read(c.text);
    // The text is the same as before, but a good read lay in between, so it counts as a new
    // problem with a higher serial and is logged a second time.
    EXPECT_GT(job_settings_file_problem(f.path.string()).serial, problem.serial) << c.what;
    EXPECT_EQ(log.messages().size(), 2 * c.error_lines) << c.what;
  }
}

TEST(JobSettingsFile, LoadReadsTheColourFileBesideIt) {
  test::ScopedConfigHome home;
  const RipSettings app;
  test::LogCapture log;
  // With neither file present the defaults come back without a log line, so a missing file is not
  // treated as a broken one.
  EXPECT_EQ(load_job_settings(app), make_default_job_settings(app, IccSettings{}));
  EXPECT_TRUE(log.messages().empty());
  const fs::path dir = home.root() / "ZELVO";
  EXPECT_EQ(job_settings_path(), (dir / "job_settings.json").string());
  test::write_text(dir / "icc_settings.json", R"({"enabled":true,"output_profile":"/p.icc"})");
  // The job file is unreadable while the colour file is good. The colour settings must still
  // arrive, because they are loaded separately and serve as the base of the job defaults.
  test::write_text(dir / "job_settings.json", "not json");
  const JobSettings r = load_job_settings(app);
  EXPECT_TRUE(r.icc.enabled);
  EXPECT_EQ(r.icc.output_profile, "/p.icc");
  JobSettings changed = r;
  changed.nesting_gap_in = 1.0f;
  // An explicit save replaces the broken job file. The colour values are part of the job record,
  // yet the colour file itself must keep its exact text.
  ASSERT_TRUE(save_job_settings(changed));
  EXPECT_EQ(load_job_settings(app).nesting_gap_in, 1.0f);
  EXPECT_EQ(test::read_text(dir / "icc_settings.json"), R"({"enabled":true,"output_profile":"/p.icc"})");
}

TEST(JobSettingsFile, InvalidUtf8ProfileFailsTheSave) {
  JobFile f;
  JobSettings s = make_default_job_settings(f.app, f.icc);
  // The byte FF cannot occur in valid UTF-8, so this string has no valid form as JSON text.
  s.icc.input_rgb_profile = "\xFF.icc";
  test::LogCapture log;
  EXPECT_FALSE(write_job_settings_file(f.path.string(), s));
  // The failed save must not leave an empty or partial file where there was none.
  EXPECT_FALSE(fs::exists(f.path));
  // This has to stop the test if it fails, because back() on an empty list is undefined.
  ASSERT_FALSE(log.messages().empty());
  EXPECT_EQ(log.messages().back().rfind("JobSettings: save failed for '" + f.path.string() + "': ", 0), 0u);
}

TEST(IccSettingsFile, StrictReader) {
  struct Case {
    const char* doc;
    const char* message;
  };
  const Case cases[] = {
      {R"({"intent":4})", "intent is outside the supported range."},
      {R"({"intent":-1})", "intent is outside the supported range."},
      {R"({"intent":1.0})", "intent must be an integer."},
      {R"({"intent":true})", "intent must be an integer."},
      {R"({"enabled":null})", "enabled must be a boolean."},
      {R"({"output_profile_extra_channel_map":["W",2]})", "output_profile_extra_channel_map[1] must be a string."},
      {R"({"output_profile_extra_channel_map":"W"})", "output_profile_extra_channel_map must be an array."},
      {R"({"intent":2,"use_bpc":"yes"})", "use_bpc must be a boolean."},
      {R"(["enabled"])", "top-level JSON must be an object."},
  };
  const fs::path path = test::make_temp_dir("icc") / "icc_settings.json";
  for (const Case& c : cases) {
    test::write_text(path, c.doc);
    test::LogCapture log;
    // One bad key refuses the file as a whole: with intent 2 and a faulty use_bpc, the good intent
    // is lost as well.
    EXPECT_EQ(read_icc_settings_file(path.string()), IccSettings{}) << c.doc;
    EXPECT_EQ(log.messages(), std::vector<std::string>{"IccSettings: invalid config for '" + path.string() +
                                                       "': " + c.message + "; falling back to defaults."});
  }
  test::write_text(path, R"({"input_rgb_profile":")" + std::string(32769, 'a') + R"("})");
  std::string error;
  IccSettings s;
  // The parser is called directly because its error text is wanted without the log line around it.
  EXPECT_FALSE(parse_icc_settings_json(json::parse(test::read_text(path)), s, &error));
  EXPECT_EQ(error, "input_rgb_profile is too large.");
  // At 32768 characters the profile is accepted, one more than that is refused above. The unknown
  // key x is ignored, and intent 3 is the top of the range.
  test::write_text(path, R"({"intent":3,"output_profile":")" + std::string(32768, 'a') + R"(","x":1})");
  EXPECT_EQ(read_icc_settings_file(path.string()).intent, 3);
}

TEST(IccSettingsFile, WriterOrderAndRoundTrip) {
  test::ScopedConfigHome home;
  test::LogCapture log;
  EXPECT_EQ(load_icc_settings(), IccSettings{});
  IccSettings s;
  s.enabled = true;
  s.input_cmyk_profile = "/c.icc";
  // The empty entry must survive the round trip, since dropping it would shift the names after it
  // to other positions.
  s.output_profile_extra_channel_map = {"W", "", "FL Orange"};
  s.intent = 0;
  ASSERT_TRUE(save_icc_settings(s));
  EXPECT_EQ(load_icc_settings(), s);
  EXPECT_TRUE(log.messages().empty());
  const std::string text = test::read_text(home.root() / "ZELVO" / "icc_settings.json");
  // Starting from 0 works because the opening brace takes that position, so even the first key is
  // found beyond it.
  std::size_t last = 0;
  // The quotes belong to the search text. Without the closing one, output_profile would also match
  // the start of output_profile_extra_channel_map.
  for (const char* key : {"\"enabled\"", "\"input_cmyk_profile\"", "\"input_rgb_profile\"", "\"intent\"",
                          "\"output_profile\"", "\"output_profile_extra_channel_map\"", "\"use_bpc\""}) {
    const std::size_t at = text.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  const fs::path big = home.root() / "big.json";
  test::write_text(big, "{}" + std::string(1048575, ' '));
  EXPECT_EQ(read_icc_settings_file(big.string()), IccSettings{});
  // The capture has covered the whole test, so this also shows that the missing file, the save and
  // the reload logged nothing.
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_EQ(log.messages()[0].rfind("IccSettings: falling back to defaults for '", 0), 0u);
}

TEST(IccSettingsFile, RecordTheReaderWouldRefuseIsNotSaved) {
  const fs::path path = test::make_temp_dir("icc_bad") / "icc_settings.json";
  IccSettings good;
  good.enabled = true;
  good.output_profile = "/out.icc";
  // The record comes first and the path second, the reverse of write_job_settings_file.
  ASSERT_TRUE(write_icc_settings_file(good, path.string()));
  // The exact text is kept so that each refused save can be shown to leave the earlier file alone.
  const std::string before = test::read_text(path);
  IccSettings bad_intent = good;
  bad_intent.intent = 9;
  IccSettings bad_entry = good;
  bad_entry.output_profile_extra_channel_map = {"W", std::string(32769, 'a')};
  const std::pair<IccSettings, std::string> cases[] = {
      {bad_intent, "intent is outside the supported range."},
      {bad_entry, "output_profile_extra_channel_map[1] is too large."},
  };
  for (const auto& [bad, message] : cases) {
    test::LogCapture log;
    EXPECT_FALSE(write_icc_settings_file(bad, path.string())) << message;
    // The reason is worded as the strict reader words it, so a record that could not be loaded
    // again is stopped at the save.
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"IccSettings: save failed for '" + path.string() + "': " + message});
    EXPECT_EQ(test::read_text(path), before);
  }
  EXPECT_EQ(read_icc_settings_file(path.string()), good);
}

TEST(SiblingFiles, PathsBesideSettings) {
  test::ScopedConfigHome home;
  const fs::path dir = home.root() / "ZELVO";
  EXPECT_EQ(rip_settings_path(), (dir / "settings.json").string());
  EXPECT_EQ(icc_settings_path(), (dir / "icc_settings.json").string());
  EXPECT_EQ(hotfolder_settings_path(), (dir / "hotfolder_settings.json").string());
  EXPECT_EQ(hotfolder_state_path(), (dir / "hotfolder_state.json").string());
  // If the path does not end in the old name, the new name is appended after a dot.
  EXPECT_EQ(replace_settings_file_name("x", "settings.json", "hotfolder_state.json"), "x.hotfolder_state.json");
  // The replacement applies to the end of the path, so the directory of the same name stays.
  EXPECT_EQ(replace_settings_file_name("/a/settings.json/settings.json", "settings.json", "job_settings.json"),
            "/a/settings.json/job_settings.json");
  // An empty old name matches at the end of any path, so the new name is joined on without a dot.
  EXPECT_EQ(replace_settings_file_name("/a/b", "", "c.json"), "/a/bc.json");
  // The comparison respects case, so this path counts as a mismatch and gets the dotted suffix.
  EXPECT_EQ(replace_settings_file_name("/a/SETTINGS.JSON", "settings.json", "h.json"), "/a/SETTINGS.JSON.h.json");
  // The old name need not start after a slash; whatever precedes it in the file name is kept.
  EXPECT_EQ(replace_settings_file_name("zelvo_settings.json", "settings.json", "job_settings.json"),
            "zelvo_job_settings.json");
}

}  // namespace
}  // namespace qor
