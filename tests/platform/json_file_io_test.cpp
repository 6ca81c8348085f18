/*
 * Checks the JSON helpers from raw bytes up: capped reads, putting a file back as it was, parsing,
 * atomic writing, and limits on request bodies and fields. The functions return a bool and explain
 * a failure through an optional error text. A file that does not exist is kept apart from one that
 * cannot be read: it sets the missing flag and leaves the error empty. Out values are preset to
 * wrong or stale content in many tests, to show whether a call really resets them.
 */
#include "platform/json_file_io.h"

#include "core/logger.h"

#include "support/temp_dir.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>
#include <nlohmann/json.hpp>

namespace qor {
namespace {

namespace fs = std::filesystem;

TEST(ReadFileCapped, CapIsInclusiveAndOverflowIsNamed) {
  const fs::path dir = test::make_temp_dir("json");
  const std::string path = (dir / "f.bin").string();
  test::write_text(path, std::string(100, 'z'));
  std::string out, error;
  bool missing = true;
  EXPECT_TRUE(read_file_capped(path, 100, out, &error, &missing));
  EXPECT_EQ(out, std::string(100, 'z'));
  EXPECT_TRUE(error.empty());
  EXPECT_FALSE(missing);
  // A cap of 0 switches the limit off, and both reporting pointers may be left out.
  EXPECT_TRUE(read_file_capped(path, 0, out));  // no cap

  EXPECT_FALSE(read_file_capped(path, 99, out, &error, &missing));
  EXPECT_EQ(error, "File exceeds size cap (100 bytes > 99): " + path);
  // The buffer held 100 bytes from the earlier read; a refused read must empty it so that old
  // content is not taken for the new.
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(missing);
}

TEST(ReadFileCapped, MissingAndUnreadable) {
  const fs::path dir = test::make_temp_dir("json");
  std::string out = "stale", error = "stale";
  bool missing = false;
  // Returns false with an empty error, so callers must look at missing before they report a
  // failure.
  EXPECT_FALSE(read_file_capped((dir / "nope").string(), 0, out, &error, &missing));
  EXPECT_TRUE(missing);
  EXPECT_TRUE(error.empty());
  EXPECT_TRUE(out.empty());

  // A folder exists but has no file size to read, so this is an error and not a missing file.
  EXPECT_FALSE(read_file_capped(dir.string(), 0, out, &error, &missing));
  EXPECT_FALSE(missing);
  EXPECT_EQ(error.rfind("Cannot determine file size: ", 0), 0u) << error;
}

TEST(RememberedFile, PutBackRestoresTheBytesOrTheAbsenceAndLeavesWhatItCouldNotRead) {
  const fs::path dir = test::make_temp_dir("json");
  const fs::path kept = dir / "kept.json";
  const fs::path absent = dir / "absent.json";
  const fs::path unread = dir / "unread.json";
  test::write_text(kept, "{\"gap\": 0.3}");
  // A non-empty folder under the file's name is something that exists but cannot be read as a
  // file, whoever runs the test.
  fs::create_directories(unread / "inside");

  // The snapshots must be taken before the writes below, or put_back_file would restore the
  // changed content.
  const FileBefore kept_before = remember_file(kept.string());
  const FileBefore absent_before = remember_file(absent.string());
  const FileBefore unread_before = remember_file(unread.string());
  test::write_text(kept, "{}");
  test::write_text(absent, "{}");

  std::string error;
  EXPECT_TRUE(put_back_file(kept_before, &error)) << error;
  EXPECT_EQ(test::read_text(kept), "{\"gap\": 0.3}");
  // Putting back an absence means deleting the file that has appeared since.
  EXPECT_TRUE(put_back_file(absent_before, &error)) << error;
  EXPECT_FALSE(fs::exists(absent));
  // What was there but could not be read is not replaced by a guess.
  EXPECT_FALSE(put_back_file(unread_before, &error));
  EXPECT_NE(error.find(unread.string()), std::string::npos) << error;
  EXPECT_TRUE(fs::is_directory(unread / "inside"));
}

TEST(ReadJsonFile, ParsesAnyRootAndRejectsBadText) {
  const fs::path dir = test::make_temp_dir("json");
  struct Case {
    const char* text;
    bool ok;
  };
  // Arrays are accepted as a root, while empty text, comments of both styles and cut-off text are
  // refused: the parser is strict.
  const Case cases[] = {{"{\"a\": 1}", true},
                        {"[1, 2]", true},
                        {"", false},
                        {"{\"a\": 1 /* note */}", false},
                        {"// c\n{}", false},
                        {"{\"a\": ", false}};
  for (const auto& c : cases) {
    const std::string path = (dir / "doc.json").string();
    test::write_text(path, c.text);
    nlohmann::json value = 42;
    std::string error;
    bool missing = true;
    EXPECT_EQ(read_json_file(path, 1 << 20, value, &error, &missing), c.ok) << c.text;
    EXPECT_FALSE(missing);
    if (c.ok) {
      EXPECT_TRUE(error.empty());
      EXPECT_EQ(value, nlohmann::json::parse(c.text));
    } else {
      EXPECT_EQ(error, "Cannot parse JSON: " + path) << c.text;
      // The preset 42 must be gone: a failed parse leaves null, not the previous value.
      EXPECT_TRUE(value.is_null());
    }
  }
  nlohmann::json value = 1;
  std::string error = "x";
  bool missing = false;
  EXPECT_FALSE(read_json_file((dir / "absent.json").string(), 0, value, &error, &missing));
  EXPECT_TRUE(missing);
  EXPECT_TRUE(error.empty());
  EXPECT_TRUE(value.is_null());
}

TEST(WriteJsonFile, SortedIndentedRawUtf8NoTrailingNewline) {
  const fs::path dir = test::make_temp_dir("json");
  const std::string path = (dir / "sub" / "settings.json").string();
  nlohmann::json doc;
  // Keys are added as b, a, f but written as a, b, f, because nlohmann::json keeps object keys
  // sorted by default.
  doc["b"] = 1;
  doc["a"] = "\xC3\xA9";
  // JSON numbers are held as double, and 0.2f widened to double is 0.20000000298023224, which is
  // the text expected below.
  doc["f"] = 0.2f;
  std::string error = "stale";
  ASSERT_TRUE(write_json_file_atomic(path, doc, 2, &error));
  EXPECT_TRUE(error.empty());
  EXPECT_EQ(test::read_text(path), "{\n  \"a\": \"\xC3\xA9\",\n  \"b\": 1,\n  \"f\": 0.20000000298023224\n}");

  ASSERT_TRUE(write_text_file_atomic(path, "plain"));
  EXPECT_EQ(test::read_text(path), "plain");
}

TEST(WriteJsonFile, InvalidUtf8IsAFailureNotAnException) {
  const fs::path dir = test::make_temp_dir("json");
  const std::string path = (dir / "settings.json").string();
  test::write_text(path, "old");
  // nlohmann::json throws when it dumps a string that is not valid UTF-8. The helper must turn
  // that into false with an error before it touches the target, so "old" survives.
  nlohmann::json doc = {{"name", "bad\xC3\x28"}};
  std::string error;
  bool ok = true;
  EXPECT_NO_THROW(ok = write_json_file_atomic(path, doc, 2, &error));
  EXPECT_FALSE(ok);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(test::read_text(path), "old");

  // Here the content is fine and the path is the malformed part; it has to end the same way.
  EXPECT_NO_THROW(ok = write_json_file_atomic((dir / "bad\xFF.json").string(), {{"a", 1}}, 2,
                                              &error));
  EXPECT_FALSE(ok);
  EXPECT_FALSE(error.empty());
}

TEST(WriteJsonFile, ReportsTheFileOpsMessage) {
  const fs::path dir = test::make_temp_dir("json");
  test::write_text(dir / "blocker", "x");
  std::vector<std::string> lines;
  const auto sink = Logger::instance().add_sink(
      [&](LogLevel, const std::string& line) { lines.push_back(line); });
  std::string error;
  EXPECT_FALSE(write_json_file_atomic((dir / "blocker" / "a.json").string(), {{"a", 1}}, 2, &error));
  // Must run before any ASSERT can leave the test, because the sink writes into the local vector
  // lines.
  Logger::instance().remove_sink(sink);
  EXPECT_EQ(error.rfind("Cannot create parent directory: ", 0), 0u) << error;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[WARN ] [diagnostics] JsonFileIo atomic write failed: parent_create_failed"),
            std::string::npos)
      << lines[0];
}

TEST(JsonObjectBody, SizeLimitAndRootType) {
  nlohmann::json out = 7;
  std::string error;
  // The text is exactly 7 bytes, so a limit of 7 lets it through and 6 does not.
  EXPECT_TRUE(parse_json_object_body("{\"k\":1}", 7, out, &error));
  EXPECT_EQ(out["k"], 1);
  out = 7;
  EXPECT_FALSE(parse_json_object_body("{\"k\":1}", 6, out, &error));
  EXPECT_EQ(error, "JSON body exceeds maximum allowed size");
  // A body that is too large leaves out untouched, as does a syntax error further down.
  EXPECT_EQ(out, 7);
  EXPECT_FALSE(parse_json_object_body("[1,2]", 100, out, &error));
  EXPECT_EQ(error, "JSON root must be an object");
  // A root of the wrong type is different: out already holds the parsed array although the call
  // failed, so callers must go by the return value.
  EXPECT_TRUE(out.is_array());
  out = 7;
  EXPECT_FALSE(parse_json_object_body("{\"k\":", 100, out, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(out, 7);
}

TEST(JsonFieldLength, ExactMaximumPasses) {
  std::string error;
  EXPECT_TRUE(check_field_length("abcd", 4, "channel", &error));
  EXPECT_TRUE(error.empty());
  // Five characters against a maximum of four; the error names the field and not its value.
  EXPECT_FALSE(check_field_length("abcde", 4, "channel", &error));
  EXPECT_EQ(error, "Field too long: channel");
  EXPECT_FALSE(check_field_length("abcde", 4, "channel"));
}

}  // namespace
}  // namespace qor
