/*
 * These tests write a job as a JSON block, read such blocks back over a fallback job, and do the
 * same reading for the ICC settings. The reader takes usable members from the block, mostly keeps
 * the fallback's value when a type is wrong, and repairs numbers that are out of range. Some
 * members have older alias names that are read too. Log messages are captured where a warning is
 * part of the result.
 */
#include "color/package_job_settings.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>

namespace qor {
namespace {

using json = nlohmann::json;

// Looks for the complete text anywhere among the captured messages, so unrelated log lines do not
// disturb the check.
bool logged(const test::LogCapture& log, const std::string& text) {
  const auto messages = log.messages();
  return std::find(messages.begin(), messages.end(), text) != messages.end();
}

TEST(PackageJobSettingsWrite, HoldsTheRepairedJobWithPackageNames) {
  JobSettings job;
  job.white_choke_adaptive_min_width_dots = 40;  // repaired to 16 before writing
  // Baseline is a value the package never carries: it is written as production, and the read cases
  // below map it the same way.
  job.white_choke_algorithm = WhiteChokeAlgorithm::baseline;
  job.color_resampling_mode = ResamplingMode::hard;
  // Hard resampling rules out linear light, so the true set here is written as false.
  job.color_resampling_linear_light = true;
  job.icc.intent = 2;
  const json o = write_package_job_settings(job);

  EXPECT_EQ(o["print_mode_id"], "720x1800_6pass");
  // Only checked for being there, so the display wording can change without breaking the test.
  EXPECT_FALSE(o["print_mode_display"].get<std::string>().empty());
  EXPECT_EQ(o["output_channel_map"], json({"K", "C", "M", "Y", "W", "Off"}));
  EXPECT_EQ(o["device_board"], "Hoson");
  EXPECT_EQ(o["print_head"], "i3200");
  EXPECT_FALSE(o.contains("white_generation_mode"));
  EXPECT_EQ(o["color_resampling"], "hard");
  // The same value goes out under a short and a long name, for colour and for white, and the two
  // must not drift apart.
  EXPECT_EQ(o["color_resampling_mode"], o["color_resampling"]);
  EXPECT_EQ(o["white_resampling_mode"], o["white_resampling"]);
  EXPECT_EQ(o["color_resampling_linear_light"], false);
  EXPECT_EQ(o["white_choke_algorithm"], "production");
  // nlohmann::json treats 16 and 16.0 as equal, so the stored number type needs a check of its own
  // beside the value. The same goes for the intent and the sheet width.
  EXPECT_TRUE(o["white_choke_adaptive_min_width_dots"].is_number_integer());
  EXPECT_EQ(o["white_choke_adaptive_min_width_dots"], 16);
  EXPECT_TRUE(o["icc"]["intent"].is_number_integer());
  EXPECT_EQ(o["icc"]["intent"], 2);
  EXPECT_TRUE(o["sheet_width_in"].is_number_float());
  EXPECT_EQ(o["sheet_width_in"], 23.0);
  std::vector<std::string> keys;
  for (const auto& [key, value] : o.items()) keys.push_back(key);
  // The full member list in sorted order. Adding, dropping or renaming a member of the block fails
  // here until this list is changed as well.
  const std::vector<std::string> expected = {
      "color_resampling", "color_resampling_linear_light", "color_resampling_mode", "device_board",
      "extra_output_channels_enabled", "icc", "max_length_in", "max_white_pct", "min_white_pct", "nesting_gap_in",
      "output_channel_map", "print_head", "print_mode_display", "print_mode_id", "sheet_margin_bottom_in",
      "sheet_margin_left_in", "sheet_margin_right_in", "sheet_margin_top_in", "sheet_placement_mode",
      "sheet_width_in", "total_ink_budget_pct", "white_choke_adaptive_lightness_threshold",
      "white_choke_adaptive_min_width_dots", "white_choke_adaptive_protect_light_enabled", "white_choke_algorithm",
      "white_choke_amount_px_at_300dpi", "white_choke_enabled", "white_ink_limit_enabled", "white_resampling",
      "white_resampling_mode"};
  EXPECT_EQ(keys, expected);
}

TEST(PackageJobSettingsRead, WrittenBlockReadsBackTheSameJob) {
  JobSettings job;
  // The board has to be Hoson for the print head to survive: BYHX forces i3200, and xp600 would be
  // lost.
  job.device_board = DeviceBoard::Hoson;
  job.print_head = PrintHead::xp600;
  job.sheet_width_in = 13.0f;
  job.sheet_placement_mode = SheetPlacementMode::AlignRight;
  job.white_choke_algorithm = WhiteChokeAlgorithm::adaptive;
  job.white_choke_adaptive_min_width_dots = 5;
  job.white_resampling_mode = ResamplingMode::hard;
  job.icc.enabled = true;
  job.icc.output_profile = "/profiles/film.icc";
  job.icc.intent = 3;
  // Both sides are normalised because the writer stores the repaired job and not the raw one. The
  // block is read over a default job, so the values changed above can only come from the block.
  const JobSettings expected = normalize_job_settings(job);
  EXPECT_EQ(normalize_job_settings(read_package_job_settings(write_package_job_settings(job), JobSettings{})),
            expected);
}

// A block to read over the shared fallback job, and the check for the job that results.
struct ReadCase {
  const char* name;
  json block;
  std::function<void(const JobSettings&)> check;
};

TEST(PackageJobSettingsRead, MembersAliasesAndRepairs) {
  // Most cases pin one repair rule. The minimum width lands between 1 and 16, with 2.5 rounding up
  // to 3. The two cases of 1e300 and -1e300 need the clamp before the conversion, since turning an
  // out-of-range double into an integer is undefined in C++. The older name for the width is also
  // used when the current one has the wrong type.
  const std::vector<ReadCase> cases = {
      {"byhx forces i3200", {{"device_board", "BYHX"}, {"print_head", "xp600"}},
       [](const JobSettings& j) {
         EXPECT_EQ(j.device_board, DeviceBoard::BYHX);
         EXPECT_EQ(j.print_head, PrintHead::i3200);
       }},
      {"unknown print mode gives the default", {{"print_head", "i1600"}, {"print_mode_id", "no_such_mode"}},
       [](const JobSettings& j) { EXPECT_EQ(j.print_mode, default_print_mode(j)); }},
      {"ink budget above 100", {{"total_ink_budget_pct", 120}, {"max_white_pct", 10}, {"min_white_pct", 5}},
       [](const JobSettings& j) {
         // A budget of 120 is replaced by 50 and not cut to 100, and the white limits are replaced
         // with it: the 10 and 5 in the block give way to 100 and 60.
         EXPECT_EQ(j.total_ink_budget_pct, 50.0f);
         EXPECT_EQ(j.max_white_pct, 100.0f);
         EXPECT_EQ(j.min_white_pct, 60.0f);
       }},
      {"min white above max", {{"max_white_pct", 70}, {"min_white_pct", 80}},
       [](const JobSettings& j) {
         // The maximum wins: a minimum of 80 comes down to 70.
         EXPECT_EQ(j.max_white_pct, 70.0f);
         EXPECT_EQ(j.min_white_pct, 70.0f);
       }},
      {"baseline reads production", {{"white_choke_algorithm", "baseline"}},
       [](const JobSettings& j) { EXPECT_EQ(j.white_choke_algorithm, WhiteChokeAlgorithm::production); }},
      {"strategy alias, adaptive stays", {{"white_choke_strategy", "adaptive"}},
       [](const JobSettings& j) { EXPECT_EQ(j.white_choke_algorithm, WhiteChokeAlgorithm::adaptive); }},
      {"legacy min width 40", {{"adaptive_white_choke_min_width_dots", 40}},
       [](const JobSettings& j) { EXPECT_EQ(j.white_choke_adaptive_min_width_dots, 16); }},
      {"legacy min width 2.5 rounds up", {{"adaptive_white_choke_min_width_dots", 2.5}},
       [](const JobSettings& j) { EXPECT_EQ(j.white_choke_adaptive_min_width_dots, 3); }},
      {"min width 1e300", {{"white_choke_adaptive_min_width_dots", 1e300}},
       [](const JobSettings& j) { EXPECT_EQ(j.white_choke_adaptive_min_width_dots, 16); }},
      {"min width -1e300", {{"white_choke_adaptive_min_width_dots", -1e300}},
       [](const JobSettings& j) { EXPECT_EQ(j.white_choke_adaptive_min_width_dots, 1); }},
      {"min width of the wrong type falls to the legacy name",
       {{"white_choke_adaptive_min_width_dots", "9"}, {"adaptive_white_choke_min_width_dots", 7}},
       [](const JobSettings& j) { EXPECT_EQ(j.white_choke_adaptive_min_width_dots, 7); }},
      {"hard colour resampling drops linear light",
       {{"color_resampling_mode", "hard"}, {"color_resampling_linear_light", true}},
       [](const JobSettings& j) {
         EXPECT_EQ(j.color_resampling_mode, ResamplingMode::hard);
         EXPECT_FALSE(j.color_resampling_linear_light);
       }},
      {"lengths at their bounds", {{"sheet_width_in", 0}, {"nesting_gap_in", -1}, {"sheet_margin_top_in", -3}},
       [](const JobSettings& j) {
         // A width of zero is raised to a small positive value, while the gap and the margin may
         // be zero and only lose their negative sign.
         EXPECT_FLOAT_EQ(j.sheet_width_in, 0.01f);
         EXPECT_EQ(j.nesting_gap_in, 0.0f);
         EXPECT_EQ(j.sheet_margin_top_in, 0.0f);
       }},
      {"wrong types keep the current values",
       {{"sheet_width_in", "12"}, {"white_choke_enabled", 0}, {"device_board", 1}, {"output_channel_map", "K"}},
       [](const JobSettings& j) {
         // 17 is the fallback's width, not the default of 23, so the string "12" was neither
         // converted nor replaced by a default. The channel map, given as a bare string and not an
         // array, ends up as the default map.
         EXPECT_EQ(j.sheet_width_in, 17.0f);
         EXPECT_FALSE(j.white_choke_enabled);
         EXPECT_EQ(j.device_board, DeviceBoard::Hoson);
         EXPECT_EQ(j.output_channel_map, default_output_channel_map(j));
       }},
      {"channel map tokens, non-strings skipped", {{"output_channel_map", {"cyan", 4, "black", "white"}}},
       [](const JobSettings& j) {
         // The number 4 is dropped without leaving a hole, so cyan, black and white take the first
         // three slots. Only those are compared; the map must have at least three entries for this
         // copy.
         const OutputChannelMap prefix(j.output_channel_map.begin(), j.output_channel_map.begin() + 3);
         EXPECT_EQ(prefix, (OutputChannelMap{OutputChannelCode::C, OutputChannelCode::K, OutputChannelCode::W}));
       }},
  };
  JobSettings fallback;
  fallback.sheet_width_in = 17.0f;
  fallback.white_choke_enabled = false;
  // Set to something other than the expected mode, so the check in the loop proves that reading an
  // object block resets it to SourceCoverage in every case.
  fallback.white_generation_mode = WhiteGenerationMode::SolidUnderbase;
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    const JobSettings j = read_package_job_settings(c.block, fallback);
    EXPECT_EQ(j.white_generation_mode, WhiteGenerationMode::SourceCoverage);
    c.check(j);
  }
}

TEST(PackageJobSettingsRead, UnknownBoardWarnsAndReadsHoson) {
  // The capture has to exist before the read, or the warning would be missed.
  test::LogCapture log;
  JobSettings fallback;
  // With BYHX as the fallback, a result of Hoson shows that an unknown token selects Hoson and
  // does not keep the fallback's board.
  fallback.device_board = DeviceBoard::BYHX;
  const JobSettings j = read_package_job_settings(json{{"device_board", "Hsn"}}, fallback);
  EXPECT_EQ(j.device_board, DeviceBoard::Hoson);
  EXPECT_TRUE(logged(log, "JobSettings: unknown device_board token 'Hsn'; using Hoson."));
}

TEST(PackageJobSettingsRead, BlockThatIsNotAnObjectLeavesTheJob) {
  JobSettings fallback;
  fallback.sheet_width_in = 3.0f;
  fallback.white_generation_mode = WhiteGenerationMode::InkBudget;  // not even repaired
  for (const json& block : {json::array({1, 2}), json(nullptr), json("x")}) {
    // The whole job must come back equal, including the InkBudget mode that reading an object
    // block would have replaced.
    EXPECT_EQ(read_package_job_settings(block, fallback), fallback);
  }
}

// Integers from 0 to 3 are accepted and everything else keeps the fallback. 4294967296 is 2^32,
// which cut to 32 bits would turn into a valid 0, so the check has to use the wide value. 1.0 is
// refused for its type although it equals 1.
TEST(PackageColorSettingsRead, IntentOnlyFromTheFourValuesWithWarnings) {
  const std::string unsupported = " in imported package; keeping fallback intent.";
  const std::string bad_type = "ColorConfigPackage: ignoring invalid ICC intent type in imported package.";
  struct Case {
    json intent;
    std::int32_t expected;
    // Empty means the intent is accepted, and then the log must hold no message at all.
    std::string warning;
  } cases[] = {
      {0, 0, ""},
      {3, 3, ""},
      {5, 2, "ColorConfigPackage: unsupported ICC intent value 5" + unsupported},
      {-1, 2, "ColorConfigPackage: unsupported ICC intent value -1" + unsupported},
      {4294967296LL, 2, "ColorConfigPackage: unsupported ICC intent value 4294967296" + unsupported},
      {1.0, 2, bad_type},
      {"1", 2, bad_type},
  };
  IccSettings fallback;
  // None of the inputs is 2, so a result of 2 can only come from the fallback.
  fallback.intent = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.intent.dump());
    // A new capture for each case keeps earlier warnings from satisfying or spoiling a later
    // check.
    test::LogCapture log;
    const IccSettings r =
        read_package_color_settings(json{{"intent", c.intent}, {"output_profile", "/p.icc"}}, fallback);
    EXPECT_EQ(r.intent, c.expected);
    // A refused intent does not stop the other members from being read.
    EXPECT_EQ(r.output_profile, "/p.icc");
    if (c.warning.empty()) {
      EXPECT_TRUE(log.messages().empty());
    } else {
      EXPECT_TRUE(logged(log, c.warning));
    }
  }
}

TEST(PackageColorSettingsRead, MembersReplaceAndWrongTypesKeep) {
  IccSettings fallback;
  fallback.input_rgb_profile = "/old/rgb.icc";
  fallback.output_profile_extra_channel_map = {"W"};
  const IccSettings r = read_package_color_settings(
      json{{"enabled", true}, {"input_rgb_profile", 5}, {"output_profile", "/new/out.icc"},
           {"output_profile_extra_channel_map", {"S1", 2, "W"}}, {"use_bpc", false}},
      fallback);
  EXPECT_TRUE(r.enabled);
  // The number 5 is not a path, so the old profile stays, while the members around it are still
  // replaced.
  EXPECT_EQ(r.input_rgb_profile, "/old/rgb.icc");
  EXPECT_EQ(r.output_profile, "/new/out.icc");
  // The list from the block replaces the fallback's list and is not appended to it, and the number
  // 2 is skipped: S1 and W remain.
  EXPECT_EQ(r.output_profile_extra_channel_map, (std::vector<std::string>{"S1", "W"}));
  EXPECT_FALSE(r.use_bpc);
  // A block that is not an object returns the fallback unchanged, the same rule as for the job
  // block.
  EXPECT_EQ(read_package_color_settings(json::array(), fallback), fallback);
}

}  // namespace
}  // namespace qor
