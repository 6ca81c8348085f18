/*
 * Checks, by direct calls and without starting the program, how a command line becomes
 * BenchOptions and how those options are laid over saved JobSettings. Argument lists go through
 * parse, which puts the program name in front; a refusal surfaces as a std::runtime_error whose
 * text is compared, while a request for help surfaces as a BenchExit. The override tests fill
 * their options and settings by hand, so they do not depend on the parser. The two stages split
 * the refusals: a malformed value fails in parsing, but an unknown print mode id fails only when
 * it is applied.
 */
#include "apps/nest_bench/bench_options.h"

#include "settings/output_channels.h"
#include "settings/print_modes.h"
#include "settings/rip_settings.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qor {
namespace {

// The list is taken by value so the program name can be inserted. The pointers are collected only
// after that insertion, because it may move the strings, and they stay valid for the call because
// args outlives it.
BenchOptions parse(std::vector<std::string> args) {
  args.insert(args.begin(), "zelvo_nest_bench");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return parse_bench_arguments(static_cast<int>(argv.size()), argv.data());
}

// An accepted line yields "(no error)", so a case that should have been refused fails as a
// readable text mismatch.
std::string parse_error(const std::vector<std::string>& args) {
  try {
    parse(args);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

TEST(BenchArguments, RefusalsCarryTheOperatorsMessage) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Digits too many for an integer count as out of range, not as invalid. Option names are
  // case-sensitive, but a head value is lowered before it is checked, so XP600 is quoted back as
  // xp600.
  const std::vector<Case> cases = {
      {{}, "missing required arguments"},
      {{"d"}, "missing required arguments"},
      {{"d", ""}, "output base is empty"},
      {{"d", "out", "--qty", "0"}, "out of range value for --qty"},
      {{"d", "out", "--qty", "100001"}, "out of range value for --qty"},
      {{"d", "out", "--qty", "-3"}, "out of range value for --qty"},
      {{"d", "out", "--qty", "99999999999999999999999"}, "out of range value for --qty"},
      {{"d", "out", "--qty", "3x"}, "invalid integer for --qty"},
      {{"d", "out", "--qty", "x"}, "invalid integer for --qty"},
      {{"d", "out", "--qty", "3 "}, "invalid integer for --qty"},
      {{"d", "out", "--qty", ""}, "empty value for --qty"},
      {{"d", "out", "--sheet-width", "abc"}, "invalid number for --sheet-width"},
      {{"d", "out", "--sheet-width", "inf"}, "out of range value for --sheet-width"},
      {{"d", "out", "--sheet-width", "nan"}, "out of range value for --sheet-width"},
      {{"d", "out", "--max-length", "100000.5"}, "out of range value for --max-length"},
      {{"d", "out", "--gap", "-1"}, "out of range value for --gap"},
      {{"d", "out", "--gap", ""}, "empty value for --gap"},
      {{"d", "out", "--head", "xp600"}, "unsupported --head value: xp600"},
      {{"d", "out", "--head", "XP600"}, "unsupported --head value: xp600"},
      {{"d", "out", "--mode"}, "missing value for --mode"},
      {{"d", "out", "--qty"}, "missing value for --qty"},
      {{"d", "out", "--bogus"}, "unknown argument: --bogus"},
      {{"d", "out", "--print-app-version-json"}, "unknown argument: --print-app-version-json"},
      // Options before the positional arguments are taken as them.
      {{"--qty", "2", "in", "out"}, "unknown argument: in"},
      {{"d", "out", "--QTY", "2"}, "unknown argument: --QTY"},
  };
  for (const Case& c : cases) {
    std::string joined;
    // The brackets make empty and blank arguments visible: {"d", ""} prints as [d][].
    for (const std::string& a : c.args) joined += "[" + a + "]";
    EXPECT_EQ(parse_error(c.args), c.message) << joined;
  }
}

TEST(BenchArguments, ValuesAndDefaults) {
  const BenchOptions defaults = parse({"folder", "out"});
  EXPECT_EQ(defaults.folder.string(), "folder");
  EXPECT_EQ(defaults.out_base, "out");
  EXPECT_EQ(defaults.qty, 1);
  EXPECT_FALSE(defaults.recursive || defaults.no_icc || defaults.no_choke || defaults.head_set);
  EXPECT_TRUE(defaults.mode.empty());
  EXPECT_EQ(defaults.sheet_width_in, 0.0f);
  EXPECT_EQ(defaults.max_length_in, 0.0f);
  // Unset is -1 here because 0 is a gap an operator may ask for; for the sheet width 0 can mean
  // unset.
  EXPECT_EQ(defaults.gap_in, -1.0f);

  // --mode swallows the first --gap, so --sheet-width is read as an option again and only the last
  // --gap sets the gap. A leading blank and plus sign are accepted in " +5", though a trailing
  // blank is refused above.
  const BenchOptions o = parse({"f", "o", "--qty", "2", "--qty", " +5", "--recursive", "--no-icc", "--no-choke",
                                "--head", "I1600", "--mode", "--gap", "--sheet-width", "22.5", "--max-length",
                                "1e2", "--gap", "0"});
  EXPECT_EQ(o.qty, 5);  // the later value wins
  EXPECT_TRUE(o.recursive && o.no_icc && o.no_choke && o.head_set);
  EXPECT_EQ(o.head, PrintHead::i1600);
  EXPECT_EQ(o.mode, "--gap");  // a value option takes the next argument whatever it is
  EXPECT_FLOAT_EQ(o.sheet_width_in, 22.5f);
  EXPECT_FLOAT_EQ(o.max_length_in, 100.0f);
  EXPECT_EQ(o.gap_in, 0.0f);
  // The largest quantity accepted; 100001 is refused above.
  EXPECT_EQ(parse({"f", "o", "--qty", "100000"}).qty, 100000);
}

// Help is asked for wherever it stands, before any other check of the line.
TEST(BenchArguments, HelpAnywhereEndsTheRunWithZero) {
  // The lines with an empty output base, --bogus or --qty 0 would each be refused without the help
  // option, and in the last two the bad argument even stands before it.
  const std::vector<std::vector<std::string>> cases = {
      {"--help"},
      {"-h"},
      {"d", "--help"},
      {"--help", "d", "out"},
      {"d", "out", "--help"},
      {"d", "", "--help"},
      {"d", "out", "-h", "--bogus"},
      {"d", "out", "--bogus", "--help"},
      {"d", "out", "--qty", "0", "-h"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const std::string& a : args) joined += "[" + a + "]";
    // A normal return and an ordinary refusal both count as failures; the second handler reports
    // the text of the refusal.
    try {
      parse(args);
      ADD_FAILURE() << "no exit for " << joined;
    } catch (const BenchExit& e) {
      EXPECT_EQ(e.code, 0) << joined;
    } catch (const std::exception& e) {
      ADD_FAILURE() << joined << ": " << e.what();
    }
  }
}

TEST(BenchNumber, ParsesLikeTheCLibrary) {
  EXPECT_FLOAT_EQ(parse_bench_number("  2.5", "--gap"), 2.5f);
  EXPECT_FLOAT_EQ(parse_bench_number("+3", "--gap"), 3.0f);
  EXPECT_FLOAT_EQ(parse_bench_number("1.5e1", "--gap"), 15.0f);
  EXPECT_FLOAT_EQ(parse_bench_number("100000", "--gap"), 100000.0f);
  EXPECT_EQ(parse_bench_number("0", "--gap"), 0.0f);
  // The whole text must form one number: "2in" starts with a valid 2 but is refused for what
  // follows it.
  for (const char* bad : {"1,5", "2in", " ", "+-1", "--1"}) {
    EXPECT_THROW(parse_bench_number(bad, "--gap"), std::runtime_error) << bad;
  }
}

TEST(BenchOverrides, HeadModeAndSwitches) {
  JobSettings saved;
  saved.print_mode = *find_print_mode(saved.target(), default_print_mode_id(saved.target()));
  // ICC starts enabled so that the head override can be seen to leave it on and no_icc to turn it
  // off.
  saved.icc.enabled = true;

  BenchOptions head;
  head.head_set = true;
  head.head = PrintHead::i1600;
  const JobSettings i1600 = apply_bench_overrides(saved, head);
  EXPECT_EQ(i1600.print_head, PrintHead::i1600);
  // A new head brings its own default mode and channel map. The expected values are computed from
  // the target of the result, not from that of the saved settings.
  EXPECT_EQ(i1600.print_mode, default_print_mode(i1600.target()));
  EXPECT_EQ(i1600.output_channel_map,
            effective_output_channel_map(i1600.target(), default_output_channel_map(i1600.target())));
  EXPECT_EQ(print_file_extension(i1600.target()), ".prn");
  EXPECT_TRUE(i1600.icc.enabled);

  // A saved id the i1600 catalogue also has still gives way to its default.
  const auto& i1600_rows = i1600_print_modes();
  ASSERT_GE(i1600_rows.size(), 2u);
  // The saved head is already i1600 here, so naming a head resets the mode even when the head does
  // not change.
  JobSettings saved_i1600 = saved;
  saved_i1600.print_head = PrintHead::i1600;
  saved_i1600.print_mode = i1600_rows.front();
  EXPECT_EQ(apply_bench_overrides(saved_i1600, head).print_mode, default_print_mode(i1600.target()));

  BenchOptions mode;
  // Without a head override the id is looked up for the saved head, here i3200.
  mode.mode = i3200_print_modes().back().id;
  EXPECT_EQ(apply_bench_overrides(saved, mode).print_mode, i3200_print_modes().back());
  mode.mode = "--gap";
  try {
    apply_bench_overrides(saved, mode);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "unsupported print mode for selected head: --gap");
  }

  // A gap of 0 is applied while a width of 0 is not, and no_choke clears both the switch and the
  // choke amount.
  BenchOptions switches;
  switches.no_icc = true;
  switches.no_choke = true;
  switches.gap_in = 0.0f;
  switches.sheet_width_in = 0.0f;  // keeps the saved width
  switches.max_length_in = 40.0f;
  const JobSettings s = apply_bench_overrides(saved, switches);
  EXPECT_FALSE(s.icc.enabled);
  EXPECT_FALSE(s.white_choke_enabled);
  EXPECT_EQ(s.white_choke_amount_px_at_300dpi, 0.0f);
  EXPECT_EQ(s.nesting_gap_in, 0.0f);
  EXPECT_EQ(s.sheet_width_in, saved.sheet_width_in);
  EXPECT_EQ(s.max_length_in, 40.0f);
}

// An unknown mode in the saved settings falls back to the default, whereas an unknown id given as
// an option throws.
TEST(BenchOverrides, UnknownSavedModeResolvesToACatalogueRow) {
  JobSettings saved;
  saved.print_mode = PrintMode{"no_such_mode", "", 1, 1, 1, 99};
  const JobSettings job = apply_bench_overrides(saved, BenchOptions{});
  EXPECT_EQ(job.print_mode, default_print_mode(job.target()));
  // The literal id pins the default itself; the line above would follow a change of default
  // unnoticed.
  EXPECT_EQ(job.print_mode.id, "720x1800_6pass");
}

}  // namespace
}  // namespace qor
