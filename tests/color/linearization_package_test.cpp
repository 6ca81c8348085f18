/*
 * These tests export per-channel ink curves with job settings to a JSON file and import the curves
 * back. The import tests mostly start from a document the exporter wrote, change one member and
 * read it again, so a broken exporter shows up there too. Import takes three records: the file, a
 * fallback that supplies what the file lacks, and an output that a failed import has to leave
 * alone. Error texts are compared in full, so rewording a message means changing the tests as
 * well.
 */
#include "color/linearization_package.h"

#include "package_test_support.h"

#include <gtest/gtest.h>

#include <functional>

namespace qor {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Entry i holds i modulo 256, so a table of 256 is the straight ramp 0 to 255 and a size of 0
// gives a curve with no table.
ChannelCurve curve_with_table(float limit, float gamma, std::size_t size) {
  ChannelCurve c{limit, gamma, {}};
  for (std::size_t i = 0; i < size; ++i) c.lut.push_back(static_cast<float>(i % 256));
  return c;
}

// A valid package written by the export, as JSON to edit.
json exported_package(const RipSettings& rip = RipSettings{}, const JobSettings& job = JobSettings{}) {
  const fs::path path = test::make_temp_dir("qorlin") / "curves.qorlin";
  std::string error;
  // EXPECT and not ASSERT, because a fatal gtest assertion needs a function that returns void.
  // After a failed export the read below still runs.
  EXPECT_TRUE(export_linearization_package(path.string(), rip, job, &error)) << error;
  return test::read_json(path);
}

TEST(LinearizationPackageExport, DefaultSettingsDocument) {
  const fs::path path = test::make_temp_dir("qorlin") / "default.qorlin";
  ASSERT_TRUE(export_linearization_package(path.string(), RipSettings{}, JobSettings{}));
  const std::string text = test::read_file(path);
  const json doc = json::parse(text);
  EXPECT_EQ(text, doc.dump(2));  // members sorted, two-space indent

  EXPECT_EQ(doc["type"], "tavo_qor_rip_linearization");
  EXPECT_TRUE(doc["schema_version"].is_number_integer());
  EXPECT_EQ(doc["schema_version"], 1);
  ASSERT_TRUE(doc["created_at"].is_string());
  const std::string created = doc["created_at"];
  EXPECT_FALSE(created.empty());
  // The timestamp is a string made up of decimal digits alone: a sign, a separator or a date
  // layout would fail here.
  EXPECT_EQ(created.find_first_not_of("0123456789"), std::string::npos);

  const json& channels = doc["linearization"]["channels"];
  std::vector<std::string> names;
  // nlohmann::json keeps object members sorted by key, so the names arrive alphabetically and not
  // in curve index order, which is C, M, Y, K, W.
  for (const auto& [name, entry] : channels.items()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"C", "K", "M", "W", "Y"}));
  // Comparing the dumped text also catches additional members. The long gamma is the float 1.2f
  // widened to double, and a missing table is written as an explicit null, not left out.
  EXPECT_EQ(channels["C"].dump(), R"({"gamma":1.2000000476837158,"limit":220.0,"lut":null})");

  const json& job = doc["job_settings"];
  EXPECT_EQ(job["print_mode_id"], "720x1800_6pass");
  EXPECT_EQ(job["output_channel_map"], json({"K", "C", "M", "Y", "W", "Off"}));
  EXPECT_EQ(job["color_resampling"], job["color_resampling_mode"]);
  EXPECT_FALSE(job.contains("white_generation_mode"));
  // Five root members: type, schema_version, created_at, linearization and job_settings. A new one
  // has to be counted here.
  EXPECT_EQ(doc.size(), 5u);
}

TEST(LinearizationPackageExport, UsedExtraChannelsAndShortTables) {
  RipSettings rip;
  // Index 1 is M, and a table of 128 entries is not a full one: the export writes null for it,
  // while the 256 entries of Y at index 2 go out as an array.
  rip.channel_curves[1] = curve_with_table(200.0f, 1.0f, 128);
  rip.channel_curves[2] = curve_with_table(200.0f, 1.0f, 256);
  rip.channel_curves[5] = curve_with_table(180.0f, 2.0f, 0);
  JobSettings job;
  // Spot1 in the last slot brings curve 5 into the package under the name Orange. With the default
  // map, which has Off there, only the five base channels are written.
  job.extra_output_channels_enabled = true;
  job.output_channel_map = {OutputChannelCode::K, OutputChannelCode::C, OutputChannelCode::M, OutputChannelCode::Y,
                            OutputChannelCode::W, OutputChannelCode::Spot1};
  const json channels = exported_package(rip, job)["linearization"]["channels"];
  ASSERT_TRUE(channels.contains("Orange"));
  EXPECT_EQ(channels["Orange"]["limit"], 180.0);
  // The five base channels plus Orange; the other extra curves stay out because no slot of the map
  // uses them.
  EXPECT_EQ(channels.size(), 6u);
  EXPECT_TRUE(channels["M"]["lut"].is_null());
  ASSERT_TRUE(channels["Y"]["lut"].is_array());
  EXPECT_EQ(channels["Y"]["lut"].size(), 256u);
}

TEST(LinearizationPackageExport, FailedWriteLeavesTheOldFile) {
  const fs::path dir = test::make_temp_dir("qorlin");
  const fs::path path = dir / "keep.qorlin";
  test::write_file(path, "old");
  JobSettings job;
  job.icc.output_profile = "\xff\xfe";  // not UTF-8: the document cannot be written
  std::string error;
  // nlohmann::json throws when it dumps a string that is not valid UTF-8, so the exporter has to
  // turn that into a false return with an error text.
  EXPECT_FALSE(export_linearization_package(path.string(), RipSettings{}, job, &error));
  EXPECT_FALSE(error.empty());
  // The old content survives only if the target is not truncated before the document has been
  // turned into text.
  EXPECT_EQ(test::read_file(path), "old");
}

TEST(LinearizationPackageImport, CurvesOnlyOverTheFallback) {
  RipSettings rip;
  rip.channel_curves[0] = curve_with_table(200.0f, 1.5f, 256);
  rip.channel_curves[4] = {90.0f, 0.5f, {}};
  const fs::path path = test::make_temp_dir("qorlin") / "trip.qorlin";
  ASSERT_TRUE(export_linearization_package(path.string(), rip, JobSettings{}));

  RipSettings fallback;
  fallback.ui_language = "de";
  fallback.channel_curves[3].lut = std::vector<float>(256, 1.0f);  // cleared: the package's K has no table
  fallback.channel_curves[5] = {10.0f, 3.0f, {}};                  // Orange is not in the package
  RipSettings out;
  std::string error;
  ASSERT_TRUE(import_linearization_package(path.string(), fallback, out, &error)) << error;
  // Starting from the fallback states the rule: language and Orange come from the fallback, and
  // only curves 0 to 4 (C, M, Y, K, W) come from the package. Comparing whole records shows that
  // nothing else leaks in.
  RipSettings expected = fallback;
  for (int i = 0; i < 5; ++i) expected.channel_curves[i] = rip.channel_curves[i];
  EXPECT_EQ(out, expected);
}

// One edit to a valid document and the result it must lead to. The error text also selects the
// branch: when it is set the import must fail with exactly that text, and check_c is not run.
struct LinearizationImportCase {
  const char* name;
  std::function<void(json&)> edit;
  std::string error;  // empty: the import succeeds
  // Receives the imported curve of channel C. Cases that only care about success leave it null,
  // and the loop skips it.
  std::function<void(const ChannelCurve&)> check_c = nullptr;
};

TEST(LinearizationPackageImport, RootChecksChannelsAndRepairs) {
  // The return type is spelled out because plain auto deduction would return a copy, and the edits
  // would never reach the document.
  const auto c_entry = [](json& d) -> json& { return d["linearization"]["channels"]["C"]; };
  std::vector<float> lut_values(256, 10.0f);
  // Two schema cases depend on how the number is converted. 4294967297 is 2^32 + 1, which cut to
  // 32 bits would read as 1, so the range must be checked on the wide value; 1.9 is accepted as 1.
  // For limit, gamma and table entries, finite values out of range are clamped, while wrong types
  // and values too large for a float fail the import.
  const std::vector<LinearizationImportCase> cases = {
      {"no W", [](json& d) { d["linearization"]["channels"].erase("W"); },
       "Linearization package is missing channel W."},
      {"colour-config type", [](json& d) { d["type"] = "tavo_qor_rip_color_config"; }, "Wrong package type."},
      {"type absent", [](json& d) { d.erase("type"); }, "Wrong package type."},
      {"type a number", [](json& d) { d["type"] = 5; }, "Wrong package type."},
      {"schema 2", [](json& d) { d["schema_version"] = 2; }, "Unsupported package schema version."},
      {"schema absent", [](json& d) { d.erase("schema_version"); }, "Unsupported package schema version."},
      {"schema a string", [](json& d) { d["schema_version"] = "1"; }, "Unsupported package schema version."},
      {"schema 1e300", [](json& d) { d["schema_version"] = 1e300; }, "Unsupported package schema version."},
      {"schema 4294967297", [](json& d) { d["schema_version"] = 4294967297LL; },
       "Unsupported package schema version."},
      {"schema 1.9 counts as 1", [](json& d) { d["schema_version"] = 1.9; }, ""},
      {"root an array", [](json& d) { d = json::array({1}); }, "Package root is not an object."},
      {"no linearization", [](json& d) { d.erase("linearization"); },
       "Linearization file does not contain linearization data."},
      {"channels not an object", [](json& d) { d["linearization"]["channels"] = json::array(); },
       "Linearization package does not contain channels."},
      {"entry not an object", [&](json& d) { c_entry(d) = 3; }, "Invalid channel C: Channel entry is not an object."},
      {"limit 300", [&](json& d) { c_entry(d)["limit"] = 300; }, "",
       [](const ChannelCurve& c) { EXPECT_EQ(c.limit, 255.0f); }},
      {"limit -5", [&](json& d) { c_entry(d)["limit"] = -5; }, "",
       [](const ChannelCurve& c) { EXPECT_EQ(c.limit, 0.0f); }},
      {"gamma 0", [&](json& d) { c_entry(d)["gamma"] = 0; }, "",
       [](const ChannelCurve& c) { EXPECT_FLOAT_EQ(c.gamma, 0.1f); }},
      {"gamma 9", [&](json& d) { c_entry(d)["gamma"] = 9; }, "",
       [](const ChannelCurve& c) { EXPECT_EQ(c.gamma, 5.0f); }},
      {"limit and gamma absent keep the current curve", [&](json& d) { c_entry(d) = json::object(); }, "",
       [](const ChannelCurve& c) {
         // Limit 77 and gamma 2 come from the fallback curve, since the entry is an empty object.
         // The table is treated differently: the fallback has one, yet a missing lut member clears
         // it just as null does.
         EXPECT_EQ(c.limit, 77.0f);
         EXPECT_EQ(c.gamma, 2.0f);
         EXPECT_TRUE(c.lut.empty());
       }},
      {"lut null clears", [&](json& d) { c_entry(d)["lut"] = nullptr; }, "",
       [](const ChannelCurve& c) { EXPECT_TRUE(c.lut.empty()); }},
      {"lut values clamped",
       [&](json& d) {
         // Works on a copy, so the shared values stay at 10 for the other cases.
         json lut = lut_values;
         lut[0] = 300;
         lut[1] = -4;
         c_entry(d)["lut"] = lut;
       },
       "",
       [](const ChannelCurve& c) {
         // The fatal assertion leaves this lambda before the indexing below could run past a short
         // table.
         ASSERT_EQ(c.lut.size(), 256u);
         EXPECT_EQ(c.lut[0], 255.0f);
         EXPECT_EQ(c.lut[1], 0.0f);
         EXPECT_EQ(c.lut[2], 10.0f);
       }},
      {"lut of 255", [&](json& d) { c_entry(d)["lut"] = std::vector<float>(255, 1.0f); },
       "Invalid channel C: Channel LUT must contain exactly 256 values."},
      {"lut an object", [&](json& d) { c_entry(d)["lut"] = json::object(); },
       "Invalid channel C: Channel LUT must contain exactly 256 values."},
      {"string in lut",
       [&](json& d) {
         json lut = lut_values;
         lut[7] = "x";
         c_entry(d)["lut"] = lut;
       },
       "Invalid channel C: Channel LUT contains a non-numeric value."},
      {"1e39 in lut",
       [&](json& d) {
         json lut = lut_values;
         // 1e39 is a valid double but lies above the largest float, about 3.4e38. It is refused,
         // whereas 300 in the clamping case becomes 255.
         lut[9] = 1e39;
         c_entry(d)["lut"] = lut;
       },
       "Invalid channel C: Channel LUT contains an invalid value."},
      {"limit a string", [&](json& d) { c_entry(d)["limit"] = "x"; },
       "Invalid channel C: Channel limit is not numeric."},
      {"gamma null", [&](json& d) { c_entry(d)["gamma"] = nullptr; },
       "Invalid channel C: Channel gamma is not numeric."},
      {"limit 1e39", [&](json& d) { c_entry(d)["limit"] = 1e39; },
       "Invalid channel C: Channel limit/gamma contains invalid values."},
  };
  RipSettings rip;
  // These values differ from the default limit 220 and gamma 1.2, so a curve reset to defaults
  // cannot pass for one that was kept.
  rip.channel_curves[0] = {77.0f, 2.0f, {}};
  const json base = exported_package(rip);
  RipSettings fallback = rip;
  // The fallback needs a table here, or the cases that expect an empty one would pass without
  // anything being cleared.
  fallback.channel_curves[0].lut = std::vector<float>(256, 3.0f);
  const fs::path dir = test::make_temp_dir("qorlin");
  // Each case runs in a lambda called on the spot, so the return and the fatal assertion inside
  // end that case only and the loop goes on.
  for (const LinearizationImportCase& c : cases) [&] {
    SCOPED_TRACE(c.name);
    json doc = base;
    c.edit(doc);
    const fs::path path = dir / "case.qorlin";
    test::write_json(path, doc);
    RipSettings out;
    // A marker for the failure path: a refused import must not have written to the output record.
    out.ui_language = "untouched";
    std::string error;
    const bool ok = import_linearization_package(path.string(), fallback, out, &error);
    if (!c.error.empty()) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(error, c.error);
      EXPECT_EQ(out.ui_language, "untouched");
      return;
    }
    ASSERT_TRUE(ok) << error;
    if (c.check_c) c.check_c(out.channel_curves[0]);
  }();
}

TEST(LinearizationPackageImport, FileFailures) {
  const fs::path dir = test::make_temp_dir("qorlin");
  RipSettings out;
  std::string error;
  EXPECT_FALSE(import_linearization_package((dir / "absent.qorlin").string(), RipSettings{}, out, &error));
  // The same error string serves all the calls below without being reset, so each exact comparison
  // also shows that a failure replaces the earlier text.
  EXPECT_EQ(error, "Linearization file does not exist.");

  const fs::path bad = dir / "bad.qorlin";
  test::write_file(bad, "{not json");
  EXPECT_FALSE(import_linearization_package(bad.string(), RipSettings{}, out, &error));
  EXPECT_EQ(error, "Cannot parse JSON: " + bad.string());

  // Padded with spaces to the cap (read) and one byte past it (refused).
  std::string text = exported_package().dump();
  // JSON allows trailing whitespace, so the padded text still parses and only its size is under
  // test. The exported text must be shorter than the cap, because resize would otherwise cut it.
  text.resize(kLinearizationPackageCap, ' ');
  const fs::path at_cap = dir / "at_cap.qorlin";
  test::write_file(at_cap, text);
  EXPECT_TRUE(import_linearization_package(at_cap.string(), RipSettings{}, out, &error)) << error;
  const fs::path over = dir / "over.qorlin";
  test::write_file(over, text + " ");
  EXPECT_FALSE(import_linearization_package(over.string(), RipSettings{}, out, &error));
  // The message gives the real size before the cap: 2097152 + 1 = 2097153 bytes.
  EXPECT_EQ(error, "File exceeds size cap (2097153 bytes > 2097152): " + over.string());
}

}  // namespace
}  // namespace qor
