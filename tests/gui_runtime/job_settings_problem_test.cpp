// A "job_settings.json" that cannot be used, seen by the real runtime: the
// window hears of it once per load, with the file and the cause, and nothing
// the runtime does rewrites the file.

#include "gui/runtime/runtime_state.h"
#include "hotfolder_runtime_fixture.h"

#include "settings/job_settings_file.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

namespace qor::test {
namespace {

using JobSettingsProblem = HotFolderRuntimeTest;

std::vector<std::string> warnings_about_job_settings(const std::vector<std::string>& messages) {
  std::vector<std::string> found;
  for (const auto& message : messages) {
    if (message.rfind("[WARN] Job settings file '", 0) == 0) found.push_back(message);
  }
  return found;
}

TEST_F(JobSettingsProblem, ABrokenFileIsToldOncePerLoadAndNeverRewritten) {
  struct Case {
    const char* what;
    std::string text;
    const char* cause;
  };
  const Case cases[] = {
      {"truncated", R"({"nesting_gap_in": 0.3, "sheet_wi)", "Cannot parse JSON"},
      {"empty", "", "Cannot parse JSON"},
      {"array", "[]", "it holds an array, not an object"},
      {"null", "null", "it holds null, not an object"},
      {"number", "42", "it holds a number, not an object"},
  };
  const std::string path = job_settings_path();
  bool ripped = false;
  for (const Case& c : cases) [&] {
    write_text(path, c.text);
    start_runtime();
    for (int i = 0; i < 3; ++i) (void)service->snapshot();
    std::vector<std::string> told = warnings_about_job_settings(messages());
    ASSERT_EQ(told.size(), 1u) << c.what << ": " << ::testing::PrintToString(messages());
    const std::string expected_start = "[WARN] Job settings file '" + path + "' cannot be used (" + c.cause;
    EXPECT_EQ(told[0].rfind(expected_start, 0), 0u) << told[0];
    EXPECT_TRUE(told[0].ends_with("); defaults are in use.")) << told[0];
    EXPECT_EQ(service->runtime_state().status_text(), told[0].substr(7)) << c.what;

    if (!ripped) {
      // A RIP reads the file again and again; it is neither told again nor written.
      ripped = true;
      write_design_png(watched("design.png"));
      deliver(ready_file_for(watched("design.png")));
      ASSERT_TRUE(poll_until([&] { return outputs() == 1 && idle(); })) << ::testing::PrintToString(messages());
      EXPECT_EQ(warnings_about_job_settings(messages()).size(), 1u) << c.what;
    }
    service.reset();
    EXPECT_EQ(read_text(path), c.text) << c.what;
  }();
}

}  // namespace
}  // namespace qor::test
