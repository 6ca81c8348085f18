/*
 * Exercises the settings file from record to disk and back. Saving checks the record by the
 * reader's limits before the old file is replaced; loading takes either a whole valid document or
 * plain defaults, so one bad key discards the rest. Tests that use the standard location first
 * redirect the configuration home to a temporary root, while the others pass a path of their own.
 * Captured log lines are compared because they are how a fallback shows itself, apart from the
 * returned defaults.
 */
#include "settings/rip_settings_file.h"

#include "support/log_capture.h"
#include "settings_file_support.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace qor {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// ZELVO_SOURCE_DIR must be defined by the build, so the golden file is found whatever the working
// directory.
const fs::path kGolden = fs::path(ZELVO_SOURCE_DIR) / "tests" / "settings" / "golden" / "default_settings.json";

TEST(RipSettingsFile, DefaultsMatchTheGoldenFileAndReload) {
  // The redirect has to come before any load or save, which otherwise would use the real
  // configuration folder.
  test::ScopedConfigHome home;
  ASSERT_TRUE(save_rip_settings(RipSettings{}));
  const fs::path written = home.root() / "ZELVO" / "settings.json";
  EXPECT_EQ(rip_settings_path(), written.string());
  // The files are compared as text, so a changed default, key order or indentation also requires a
  // new golden file.
  EXPECT_EQ(test::read_text(written), test::read_text(kGolden));
  test::LogCapture log;
  EXPECT_EQ(load_rip_settings(), RipSettings{});
  EXPECT_TRUE(log.messages().empty());
}

TEST(RipSettingsFile, ChangedRecordRoundTrips) {
  const fs::path path = test::make_temp_dir("rip") / "settings.json";
  RipSettings s;
  // Index 3 is K, as the last check of this test confirms. The table mixes a fraction that binary
  // cannot hold exactly with 255, the upper limit.
  s.channel_curves[3].lut.assign(256, 0.1f);
  s.channel_curves[3].lut[255] = 255.0f;
  s.channel_curves[7] = {12.5f, 0.3f, {}};
  s.last_tiff_path = "/art/\xD0\x9B\xD0\xBE\xD0\xB3\xD0\xBE.tif";
  s.nesting_gap_in = 0.01f;
  s.default_nesting_mode = "vector_grouped";
  s.output_target = "tcp";
  s.output_tcp_port = 9200;
  s.display_units = "mm";
  s.rip_performance.mode = ParallelMode::manual;
  s.rip_performance.sheet_threads = 3;
  s.filename_copies.enabled = true;
  s.filename_copies.markers = {"pcs"};
  s.image_processing.halftone_enabled = true;
  s.image_processing.knockout_color_rgb = 0x123456;
  s.sheet_annotations.sheet_label_logo_path = "/logo.png";
  ASSERT_TRUE(write_rip_settings_file(s, path.string()));
  EXPECT_EQ(read_rip_settings_file(path.string()), s);
  const json doc = json::parse(test::read_text(path));
  // The float is widened to double and written with enough digits to narrow back to the same
  // float. This is what allows the exact record comparison above.
  EXPECT_EQ(doc["nesting_gap_in"].dump(), "0.009999999776482582");
  EXPECT_EQ(doc["channels"]["K"]["lut"].size(), 256u);
}

TEST(RipSettingsFile, OneBadKeyRejectsTheWholeFile) {
  struct Case {
    const char* doc;
    const char* message;
  };
  // The first two rows put a valid ui_language after and before the bad key, and neither position
  // saves it. The port rows separate three faults: 70000 is too large, -1 is negative, and 9100.0
  // is refused for being a JSON float although its value is whole.
  const Case cases[] = {
      {R"({"nesting_gap_in":150,"ui_language":"ru"})", "nesting_gap_in must be finite and in range 0..100."},
      {R"({"ui_language":"ru","sheet_width_in":0})", "sheet_width_in must be finite and in range 0.01..500."},
      {R"({"output_tcp_port":70000})", "output_tcp_port exceeds maximum 65535."},
      {R"({"output_tcp_port":-1})", "output_tcp_port must be non-negative."},
      {R"({"output_tcp_port":9100.0})", "output_tcp_port must be a non-negative integer."},
      {R"({"custom_output_folder_enabled":1})", "custom_output_folder_enabled must be a boolean."},
      {R"({"print_mode_id":null})", "print_mode_id must be a string."},
      {R"({"display_units":5})", "display_units must be a string."},
      {R"({"channels":[]})", "channels must be an object."},
      {R"({"channels":{"C":3}})", "channels.C must be an object."},
      {R"({"channels":{"C":{"gamma":0}}})", "channels.C.gamma must be finite and in range 0.1..5."},
      {R"({"channels":{"K":{"lut":[1,2]}}})", "channels.K.lut must be null or an array of exactly 256 numbers."},
      {R"({"rip_performance":{"sheet_threads":1025}})", "rip_performance.sheet_threads exceeds maximum 1024."},
      {R"({"filename_copies":{"markers":5}})", "filename_copies.markers must be a string or array."},
      {R"({"image_processing":{"halftone_pattern":"Grid"}})", "image_processing.halftone_pattern is invalid."},
      {R"({"sheet_annotations":[]})", "sheet_annotations must be an object."},
      {R"([1,2])", "top-level JSON must be an object."},
  };
  // Each case runs inside a lambda called on the spot, so a failed ASSERT_EQ returns from that
  // lambda alone and the remaining cases still run.
  for (const Case& c : cases) [&] {
    const fs::path path = test::make_temp_dir("bad") / "settings.json";
    test::write_text(path, c.doc);
    test::LogCapture log;
    EXPECT_EQ(read_rip_settings_file(path.string()), RipSettings{}) << c.doc;
    const auto entries = log.entries();
    // Exactly one line per bad file: the reader must neither repeat the error nor add another for
    // the fallback.
    ASSERT_EQ(entries.size(), 1u) << c.doc;
    EXPECT_EQ(entries[0].level, LogLevel::error);
    EXPECT_EQ(entries[0].message, "RipSettings: invalid config for '" + path.string() + "': " + c.message +
                                      "; falling back to defaults.");
  }();
}

TEST(RipSettingsFile, LutEntryErrorNamesIndex) {
  json lut = json::array();
  // The table has the full 256 entries, so the length check passes and the string at index 7 is
  // what fails. Both branches build a json value because the conditional needs a common type.
  for (int i = 0; i < 256; ++i) lut.push_back(i == 7 ? json("x") : json(1));
  RipSettings s;
  std::string error;
  // Nested lists of key and value pairs become JSON objects here. The parser returns the bare
  // message through the pointer; the file reader adds the path and the note about defaults.
  EXPECT_FALSE(parse_rip_settings_json(json{{"channels", {{"K", {{"lut", lut}}}}}}, s, &error));
  EXPECT_EQ(error, "channels.K.lut[7] must be a finite number.");
}

TEST(RipSettingsFile, AcceptedValuesAndTokens) {
  const fs::path path = test::make_temp_dir("ok") / "settings.json";
  // The long path is exactly 32768 bytes, the largest accepted. The lower-case "c" entry is there
  // to compete with the real "C" entry.
  test::write_text(path, R"({"output_tcp_port":0,"output_target":"PORT","default_nesting_mode":"Group_Nest",
      "channels":{"c":{"limit":1},"C":{"limit":100,"lut":null}},"unknown_key":[1],"last_tiff_path":")" +
                             std::string(32768, 'a') + R"("})");
  test::LogCapture log;
  RipSettings s = read_rip_settings_file(path.string());
  EXPECT_TRUE(log.messages().empty());
  // Port 0 is accepted and replaced by 9100 without a log line, unlike 70000 or -1, which reject
  // the file.
  EXPECT_EQ(s.output_tcp_port, 9100u);
  EXPECT_EQ(s.output_target, "tcp");
  EXPECT_EQ(s.default_nesting_mode, "vector_grouped");
  // The limit is 100, not 1, so the lower-case entry did not reach this curve. The gamma missing
  // from the file keeps its default.
  EXPECT_EQ(s.channel_curves[0].limit, 100.0f);
  EXPECT_EQ(s.channel_curves[0].gamma, 1.2f);
  EXPECT_EQ(s.last_tiff_path.size(), 32768u);
  EXPECT_EQ(canonical_nest_mode("Contour"), "vector");
  EXPECT_EQ(canonical_nest_mode(" box "), "box");
  EXPECT_EQ(parse_nesting_mode_name("GROUPED"), "vector_grouped");

  ASSERT_TRUE(write_rip_settings_file(s, path.string()));
  // Saving writes the known fields of the record, so keys the reader ignored are gone after a load
  // and a save.
  EXPECT_FALSE(json::parse(test::read_text(path)).contains("unknown_key"));

  // One byte more than the limit rejects the whole file, not just this field.
  test::write_text(path, R"({"last_tiff_path":")" + std::string(32769, 'a') + R"("})");
  EXPECT_EQ(read_rip_settings_file(path.string()), RipSettings{});
  EXPECT_NE(log.messages().back().find("last_tiff_path is too large."), std::string::npos);
}

TEST(RipSettingsFile, DisplayUnitsWarning) {
  const fs::path path = test::make_temp_dir("units") / "settings.json";
  test::write_text(path, R"({"display_units":"mtr"})");
  test::LogCapture log;
  // An unknown unit name is milder than a wrong type: it costs a warning and falls back to inches,
  // whereas a number under this key rejects the file.
  EXPECT_EQ(read_rip_settings_file(path.string()).display_units, "in");
  EXPECT_EQ(log.messages(), std::vector<std::string>{"DisplayUnits: unknown display_units token 'mtr'; using in."});
  // Case and the hyphen are ignored, so this spelling is recognised as mm.
  test::write_text(path, R"({"display_units":"Milli-meters"})");
  EXPECT_EQ(read_rip_settings_file(path.string()).display_units, "mm");
}

TEST(RipSettingsFile, UnreadableFilesFallBackWithOneLine) {
  const fs::path dir = test::make_temp_dir("cap");
  // One capture spans all the files below, so the final count also proves that the accepted ones
  // logged nothing.
  test::LogCapture log;
  // A missing file is a normal first start and stays silent.
  EXPECT_EQ(read_rip_settings_file((dir / "absent.json").string()), RipSettings{});
  EXPECT_TRUE(log.messages().empty());

  const fs::path empty_object = dir / "empty.json";
  test::write_text(empty_object, "{}");
  EXPECT_EQ(read_rip_settings_file(empty_object.string()), RipSettings{});
  EXPECT_TRUE(log.messages().empty());

  const fs::path at_cap = dir / "at_cap.json";
  // The object is 20 bytes long, so the padding brings the file to exactly 1048576 bytes, which is
  // still accepted. Trailing spaces are valid JSON, leaving size as the sole thing under test.
  test::write_text(at_cap, "{\"ui_language\":\"ru\"}" + std::string(1048576 - 20, ' '));
  EXPECT_EQ(read_rip_settings_file(at_cap.string()).ui_language, "ru");

  const fs::path big = dir / "big.json";
  // Two bytes plus 1048575 spaces make 1048577, one over the cap.
  test::write_text(big, "{}" + std::string(1048575, ' '));
  EXPECT_EQ(read_rip_settings_file(big.string()), RipSettings{});
  const fs::path zero = dir / "zero.json";
  // An empty file is not like a missing one: it exists but holds no JSON, so it is reported.
  test::write_text(zero, "");
  EXPECT_EQ(read_rip_settings_file(zero.string()), RipSettings{});
  const auto messages = log.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "RipSettings: falling back to defaults for '" + big.string() +
                             "': File exceeds size cap (1048577 bytes > 1048576): " + big.string());
  EXPECT_EQ(messages[1], "RipSettings: falling back to defaults for '" + zero.string() +
                             "': Cannot parse JSON: " + zero.string());
}

TEST(RipSettingsFile, LegacyFileIsCopiedOnce) {
  test::ScopedConfigHome home;
  const fs::path legacy = home.root() / "QOR_RIP" / "settings.json";
  // The legacy file must be in place before the first load, because the copy happens during a load
  // that finds no new file.
  test::write_text(legacy, R"({"ui_language":"fr"})");
  EXPECT_EQ(load_rip_settings().ui_language, "fr");
  const fs::path fresh = home.root() / "ZELVO" / "settings.json";
  EXPECT_TRUE(fs::exists(fresh));
  // The legacy file is copied, not moved, so it stays where it was.
  EXPECT_TRUE(fs::exists(legacy));
  // Once the new file exists the legacy one is no longer consulted.
  test::write_text(legacy, R"({"ui_language":"es"})");
  EXPECT_EQ(load_rip_settings().ui_language, "fr");
}

TEST(RipSettingsFile, LookingForTheLegacyFileCreatesNoFolder) {
  test::ScopedConfigHome home;
  EXPECT_EQ(load_rip_settings(), RipSettings{});
  // Loading prepares the current folder even when there is nothing to read, but the legacy lookup
  // must leave no trace.
  EXPECT_TRUE(fs::is_directory(home.root() / "ZELVO"));
  EXPECT_FALSE(fs::exists(home.root() / "QOR_RIP"));
}

TEST(RipSettingsFile, UnpreparedConfigFolderIsReported) {
  test::ScopedConfigHome home;
  // A regular file with the folder's name makes creating the directory fail.
  test::write_text(home.root() / "ZELVO", "a file where the folder should be");
  test::LogCapture log;
  const std::string path = rip_settings_path();
  // The path is still returned after the failure, so the caller learns of the problem from the log
  // line and from the failing save below.
  EXPECT_EQ(path, (home.root() / "ZELVO" / "settings.json").string());
  const auto messages = log.messages();
  ASSERT_EQ(messages.size(), 1u);
  // The text between prefix and suffix is not fixed here, so just the two ends are compared.
  EXPECT_EQ(messages[0].rfind("RipSettings: cannot prepare settings path '" + path + "' (cannot create directory '", 0),
            0u);
  EXPECT_EQ(messages[0].substr(messages[0].size() - 2), ").");
  EXPECT_FALSE(save_rip_settings(RipSettings{}));
}

TEST(RipSettingsFile, InvalidUtf8TextFailsTheSaveWithoutThrowing) {
  const fs::path path = test::make_temp_dir("utf8") / "settings.json";
  RipSettings s;
  // The lone lead byte 0xC3 has no continuation byte. The JSON library throws on such text when
  // writing it out, and the save has to turn that into a false result.
  s.output_tcp_host = "bad\xC3";
  test::LogCapture log;
  // Starting from true ensures that the false checked below comes from the call itself.
  bool saved = true;
  EXPECT_NO_THROW(saved = write_rip_settings_file(s, path.string()));
  EXPECT_FALSE(saved);
  // No file may be left behind, not even an empty or partial one.
  EXPECT_FALSE(fs::exists(path));
  ASSERT_FALSE(log.messages().empty());
  EXPECT_EQ(log.messages().back().rfind("RipSettings: save failed for '" + path.string() + "': ", 0), 0u);
}

TEST(RipSettingsFile, RecordTheReaderWouldRefuseIsNotSaved) {
  const fs::path path = test::make_temp_dir("unreadable") / "settings.json";
  RipSettings good;
  good.ui_language = "ru";
  // A good file is saved first, so that each refused save has something it could damage.
  ASSERT_TRUE(write_rip_settings_file(good, path.string()));
  const std::string before = test::read_text(path);
  struct Case {
    // Lambdas without captures convert to this plain function pointer, which lets each row carry
    // its own edit.
    void (*edit)(RipSettings&);
    const char* message;
  };
  // The messages are the reader's own, which shows that both directions apply the same ranges. In
  // the W row all 256 entries are too large, and the first of them, index 0, is the one named.
  const Case cases[] = {
      {[](RipSettings& s) { s.channel_curves[0].limit = std::nanf(""); },
       "channels.C.limit must be finite and in range 0..255."},
      {[](RipSettings& s) { s.channel_curves[3].gamma = 7.0f; }, "channels.K.gamma must be finite and in range 0.1..5."},
      {[](RipSettings& s) { s.channel_curves[4].lut.assign(256, 256.0f); },
       "channels.W.lut[0] must be finite and in range 0..255."},
      {[](RipSettings& s) { s.sheet_width_in = 0.0f; }, "sheet_width_in must be finite and in range 0.01..500."},
      {[](RipSettings& s) { s.sheet_annotations.label_edge_margin_in = 11.0f; },
       "sheet_annotations.label_edge_margin_in must be finite and in range 0..10."},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy, so a single field is out of range at a time.
    RipSettings bad = good;
    c.edit(bad);
    test::LogCapture log;
    EXPECT_FALSE(write_rip_settings_file(bad, path.string())) << c.message;
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"RipSettings: save failed for '" + path.string() + "': " + c.message});
    // The old file must be unchanged to the byte, so the check has to come before anything is
    // written over it.
    EXPECT_EQ(test::read_text(path), before);
  }
  EXPECT_EQ(read_rip_settings_file(path.string()).ui_language, "ru");
}

}  // namespace
}  // namespace qor
