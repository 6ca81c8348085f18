// The main shell's decisions that come before any window: the mode table, the
// start-up command order and the first-launch test for the bundled colour
// configurations.
#include "apps/gui/main_shell.h"
#include "core/text_encoding.h"
#include "gui/runtime/builtin_color_configs.h"
#include "gui/runtime/first_launch_color_config.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

#include "gui/common/platform_services.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace qor::app_gui {
namespace {

namespace fs = std::filesystem;
using qtui::MainWindowCommand;

// Each row lists the three flags, then the four mode fields expected from them. Without main_shell
// the other two flags count for nothing: false, true, true gives a mode with every field off. With
// it, sample wins over status, so true, true, true turns on sample_runtime and leaves the update
// check and the status off. Only a product run heeds status.
TEST(MainShellMode, FollowsTheFlagTable) {
  struct Row {
    bool main_shell, sample, status;
    bool product, sample_runtime, check, show_status;
  };
  const Row rows[] = {
      {false, true, true, false, false, false, false},
      {true, true, true, false, true, false, false},
      {true, false, false, true, false, true, false},
      {true, false, true, true, false, true, true},
  };
  for (const Row& row : rows) {
    const MainShellMode mode = main_shell_mode_from_flags(row.main_shell, row.sample, row.status);
    // The label joins the flags as digits, so a failure in the last row is reported as "101".
    const std::string label = std::to_string(row.main_shell) + std::to_string(row.sample) + std::to_string(row.status);
    EXPECT_EQ(mode.main_shell, row.main_shell) << label;
    EXPECT_EQ(mode.product_runtime, row.product) << label;
    EXPECT_EQ(mode.sample_runtime, row.sample_runtime) << label;
    EXPECT_EQ(mode.startup_update_check, row.check) << label;
    EXPECT_EQ(mode.show_update_status, row.show_status) << label;
  }
}

// Returns the commands in the order they stand in startup_requests after queue_startup_commands
// has run, and checks on the way that no request carries arguments.
std::vector<MainWindowCommand> queued(const MainShellMode& mode, bool offer) {
  qtui::MainWindowCallbacks callbacks;
  // The offer goes in before the call, so the result shows whether the update commands are
  // appended behind requests that are already waiting.
  if (offer) callbacks.startup_requests.push_back({MainWindowCommand::offer_bundled_color_config, {}});
  queue_startup_commands(mode, callbacks);
  std::vector<MainWindowCommand> commands;
  for (const auto& request : callbacks.startup_requests) {
    EXPECT_TRUE(request.arguments.empty());
    commands.push_back(request.command);
  }
  return commands;
}

TEST(MainShellMode, QueuesTheUpdateCommandsAfterTheOfferAndNoneInSampleMode) {
  EXPECT_EQ(queued(main_shell_mode_from_flags(true, false, true), true),
            (std::vector<MainWindowCommand>{MainWindowCommand::offer_bundled_color_config,
                                            MainWindowCommand::startup_update_check, MainWindowCommand::updates}));
  EXPECT_EQ(queued(main_shell_mode_from_flags(true, false, false), false),
            std::vector<MainWindowCommand>{MainWindowCommand::startup_update_check});
  // The status flag is set here too, yet sample mode queues neither the check nor the updates
  // command.
  EXPECT_TRUE(queued(main_shell_mode_from_flags(true, true, true), false).empty());
}

// The test looks where the runtime's offer looks: the packages in the
// program folder's "color_configs" and the answer file its dialog writes.
class FirstLaunchOffer : public ::testing::Test {
 protected:
  // Settings and program folder are two separate temporary folders, so neither the user's own
  // settings nor packages beside the test binary can sway a result. Both must be in place before
  // package() or prompt() is used, since each builds its path from them.
  void SetUp() override {
    config_root_ = test::make_temp_dir("config");
    program_ = test::make_temp_dir("program");
    env_.set("ZELVO_CONFIG_HOME", config_root_.string());
    gui::runtime::set_executable_dir_override(program_);
  }
  // The override is set through a free function and not held by the fixture, so it is replaced by
  // an empty path after each test.
  void TearDown() override { gui::runtime::set_executable_dir_override({}); }
  fs::path package(std::size_t index) const {
    return program_ / "color_configs" / wide_to_utf8(gui::runtime::builtin_color_configs()[index].file_name);
  }
  fs::path prompt() const { return gui::runtime::first_launch_color_config_prompt_path(); }

  test::ScopedEnv env_;
  fs::path config_root_;
  fs::path program_;
};

TEST_F(FirstLaunchOffer, OffersOnlyOnAFirstLaunchWithABundledPackage) {
  EXPECT_FALSE(should_offer_color_config_packages()) << "no package installed";
  test::write_text(package(1), "{}");
  EXPECT_TRUE(should_offer_color_config_packages()) << "the second package alone";
  fs::remove(package(1));
  test::write_text(package(0), "{}");
  EXPECT_TRUE(should_offer_color_config_packages());
  // The foreign package is written before the last bundled one goes, so "color_configs" still
  // exists and is not empty at the final check: the file name decides, not the folder.
  test::write_text(program_ / "color_configs" / "other.qorcolor", "{}");
  fs::remove(package(0));
  EXPECT_FALSE(should_offer_color_config_packages()) << "only a package of another name";
  // Looking for the settings of either product makes no folder.
  EXPECT_FALSE(fs::exists(config_root_ / "QOR_RIP"));
  EXPECT_FALSE(fs::exists(config_root_ / "ZELVO" / "settings.json"));
}

TEST_F(FirstLaunchOffer, AnyEarlierUseOrAnsweredOfferStopsIt) {
  test::write_text(package(0), "{}");
  // The cases below write to this folder and the loop clears only config_root_. An answer file
  // kept elsewhere would survive from one case into the next.
  ASSERT_EQ(prompt().parent_path(), config_root_ / "ZELVO");
  // The functions only describe the evidence; each runs inside the loop, after the folder has been
  // wiped.
  const std::vector<std::pair<std::string, std::function<void()>>> evidence = {
      {"the answer the offer's dialog saves", [] { gui::runtime::save_first_launch_color_config_prompt("inchtech"); }},
      {"empty answer file", [&] { test::write_text(prompt(), ""); }},
      {"folder at the answer path", [&] { fs::create_directories(prompt()); }},
      {"settings of this product", [&] { test::write_text(config_root_ / "ZELVO" / "settings.json", "{}"); }},
      {"settings of the old product", [&] { test::write_text(config_root_ / "QOR_RIP" / "settings.json", "{}"); }},
      {"a dangling link as settings",
       [&] {
         // create_symlink makes no parent folders, so this comes first. The link's target is never
         // created: a check that followed the link would find nothing and still offer, so the
         // entry itself has to count.
         fs::create_directories(config_root_ / "ZELVO");
         fs::create_symlink(config_root_ / "nowhere", config_root_ / "ZELVO" / "settings.json");
       }},
  };
  for (const auto& [label, make] : evidence) {
    fs::remove_all(config_root_);
    fs::create_directories(config_root_);
    // Proves that the offer stands in the emptied folder, so the refusal after make() can come
    // only from this one piece of evidence.
    ASSERT_TRUE(should_offer_color_config_packages()) << label;
    make();
    EXPECT_FALSE(should_offer_color_config_packages()) << label;
  }
}

TEST_F(FirstLaunchOffer, ConfigFileExistsNeedsAResolvableNameAndAnEntry) {
  EXPECT_FALSE(config_file_exists("ZELVO", "settings.json"));
  EXPECT_FALSE(config_file_exists("ZELVO", ""));
  // The file is written empty on purpose: being there is enough, whatever it holds.
  test::write_text(config_root_ / "ZELVO" / "settings.json", "");
  EXPECT_TRUE(config_file_exists("ZELVO", "settings.json"));
}

}  // namespace
}  // namespace qor::app_gui
