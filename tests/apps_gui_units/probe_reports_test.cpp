// The common ending of the probe modes: printed always, written exactly when
// asked, and the exit code from a boolean "ok" and the write.
#include "apps/gui/probes/probe_reports.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <string>

namespace qor::app_gui {
namespace {

// Only a complete JSON object with the literal true under a top-level "ok" passes. The string
// "true", the number 1, an object inside an array, a report cut off before its closing brace and
// empty text all count as not ok, without an exception.
TEST(ProbeReports, OkIsOnlyATrueBooleanOfATopLevelObject) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"ok":true})", true},           {R"({"ok":false})", false},      {R"({"ok":"true"})", false},
      {R"({"ok":1})", false},             {R"({"details":"x"})", false},   {R"([{"ok":true}])", false},
      {R"({"ok":true)", false},           {"", false},                     {"true", false},
      {R"({"probe":"x","ok":true})", true},
  };
  for (const auto& [report, ok] : cases) EXPECT_EQ(probe_report_ok(report), ok) << report;
}

TEST(ProbeReports, EmitPrintsWritesAndAnswersTheExitCode) {
  const auto dir = test::make_temp_dir("reports");
  const auto file = dir / "report.json";
  // Longer than both reports written over it, so a write that did not truncate would leave a tail
  // for read_text to find.
  test::write_text(file, "an older and longer report that must go");
  struct Case {
    std::string report;
    std::string path;
    int code;
  };
  const Case cases[] = {
      {R"({"ok":true})", "", 0},
      {R"({"ok":true})", file.string(), 0},
      {R"({"ok":false,"probe":"p"})", file.string(), 1},
      {R"({"ok":"true"})", "", 1},
      {R"({"ok":true})", (dir / "missing" / "r.json").string(), 1},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    // The code is 0 only when the report is ok and any requested write succeeded. A failed report
    // is still printed and written, and an ok report that cannot be written gives 1. Standard
    // output gets a closing newline, the file does not.
    const int code = emit_probe_json(c.report, c.path);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.report + "\n") << c.report;
    EXPECT_EQ(code, c.code) << c.report << " -> " << c.path;
    if (c.path == file.string()) {
      EXPECT_EQ(test::read_text(file), c.report);
    }
  }
  // The failed write must not have created the missing parent folder.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(ProbeReports, WriteTextFileReplacesTheFileWithExactlyTheText) {
  const auto file = test::make_temp_dir("write") / "out.json";
  ASSERT_TRUE(write_text_file(file.string(), "first, longer text\n"));
  ASSERT_TRUE(write_text_file(file.string(), "{\"a\":1}"));
  EXPECT_EQ(test::read_text(file), "{\"a\":1}");
  // A missing parent folder and a folder as the target are both answered with false.
  EXPECT_FALSE(write_text_file("/nonexistent/x.json", "{}"));
  EXPECT_FALSE(write_text_file(file.parent_path().string(), "{}")) << "a folder is not a file";
}

}  // namespace
}  // namespace qor::app_gui
