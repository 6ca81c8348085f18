// The first-launch answer file: where it goes, its exact bytes, and that a
// write that fails is told rather than lost.

#include "gui_runtime/runtime_service_fixture.h"
#include "support/runtime/runtime_under_test.h"

#include "core/build_info.h"
#include "gui/runtime/first_launch_color_config.h"
#include "settings/rip_settings_file.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/text_file.h"

#include "gui/platform/platform_services.h"

#include <algorithm>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
namespace rt = gui::runtime;

class FirstLaunchAnswerTest : public RuntimeServiceTest {};

TEST_F(FirstLaunchAnswerTest, TheAnswerLiesBesideTheSettingsAndHoldsFourSortedMembers) {
  const std::string path = rt::first_launch_color_config_prompt_path();
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(rip_settings_path()).parent_path());
  EXPECT_EQ(fs::path(path).filename(), "first_launch_color_config_prompt.json");

  const BuildInfo build = current_build_info();
  const auto expected = [&](const std::string& choice) {
    return "{\n  \"app_version\": \"" + build.version + "\",\n  \"build_id\": \"" + build.build_id +
           "\",\n  \"choice\": \"" + choice + "\",\n  \"schema_version\": 1\n}";
  };
  rt::save_first_launch_color_config_prompt("inchtech");
  EXPECT_EQ(read_text(path), expected("inchtech"));
  rt::save_first_launch_color_config_prompt(nullptr);  // replaces the old answer
  EXPECT_EQ(read_text(path), expected("unknown"));
}

TEST_F(FirstLaunchAnswerTest, AWriteThatFailsIsLoggedEveryTime) {
  const std::string path = rt::first_launch_color_config_prompt_path();
  // A folder that is not empty cannot be replaced by the file.
  fs::create_directories(fs::path(path) / "inside");
  LogCapture log;
  rt::save_first_launch_color_config_prompt("skipped");
  rt::save_first_launch_color_config_prompt("skipped");
  const auto lines = log.entries();
  const auto warnings = std::count_if(lines.begin(), lines.end(), [](const LogCapture::Entry& e) {
    return e.level == LogLevel::warn && e.message.rfind("[general] Could not write first-launch color config marker: ", 0) == 0;
  });
  EXPECT_EQ(warnings, 2) << testing::PrintToString(log.messages());
  EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(FirstLaunchAnswerTest, TheOfferedPackagesAreLookedUpInTheProgramFolder) {
  const fs::path program = make_temp_dir("program");
  rt::set_executable_dir_override(program);
  const auto entries = rt::builtin_color_configs();
  EXPECT_EQ(rt::bundled_color_configs_dir(), program / "color_configs");
  EXPECT_EQ(rt::bundled_color_config_path(entries[1]), program / "color_configs" / "i3200 6 Pass DTF Ink.qorcolor");
  rt::set_executable_dir_override({});
  EXPECT_EQ(rt::bundled_color_configs_dir(), fs::canonical("/proc/self/exe").parent_path() / "color_configs");
}

// Until the operator picks a language, the program speaks the system's
// (the message locale here), so the first start and its colour-config offer
// read in it; a language once saved wins over the system's.
TEST_F(FirstLaunchAnswerTest, TheFirstStartSpeaksTheSystemLanguageUntilOneIsSaved) {
  const struct {
    const char* settings;  // the settings file, none when null
    const char* lc_messages;
    qtui::UiLanguage expected;
  } cases[] = {
      {nullptr, "ru_RU.UTF-8", qtui::UiLanguage::russian},
      {nullptr, "fr_FR.UTF-8", qtui::UiLanguage::french},
      {nullptr, "de_DE.UTF-8", qtui::UiLanguage::english},
      {"{\"display_units\": \"mm\"}", "zh_CN.UTF-8", qtui::UiLanguage::chinese},
      {"{\"ui_language\": \"en\"}", "ru_RU.UTF-8", qtui::UiLanguage::english},
      {"{\"ui_language\": \"es\"}", "ru_RU.UTF-8", qtui::UiLanguage::spanish},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.settings != nullptr ? c.settings : "no settings") + " " + c.lc_messages);
    ScopedEnv locale;
    locale.set("LC_ALL", "").set("LANGUAGE", "").set("LANG", "").set("LC_MESSAGES", c.lc_messages);
    fs::remove(rip_settings_path());
    if (c.settings != nullptr) write_text(rip_settings_path(), c.settings);
    RuntimeUnderTest service;
    EXPECT_EQ(service.ui_language(), c.expected);
  }
}

}  // namespace
}  // namespace qor::test
