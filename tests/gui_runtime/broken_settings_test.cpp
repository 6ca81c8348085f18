// Damaged settings files and a missing one-program guard, met by the real
// runtime at start: the window hears once which file and why, the file is
// left as it was, the defaults are in force, and the hot folder rips nothing
// by itself on defaults nobody chose or while another copy may print too.

#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "hotfolder_runtime_fixture.h"

#include "gui/runtime/hotfolder/hotfolder_operations.h"
#include "gui/runtime/program_guard.h"
#include "gui/runtime/side_effects.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "settings/rip_settings_file.h"
#include "settings/sibling_files.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <random>

namespace qor::test {
namespace {

class BrokenSettings : public HotFolderRuntimeTest {
 protected:
  void TearDown() override {
    HotFolderRuntimeTest::TearDown();
    rt::set_program_guard_missing({});
  }

  std::vector<std::string> warnings_starting(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& message : messages()) {
      if (message.rfind(prefix, 0) == 0) found.push_back(message);
    }
    return found;
  }
  void snapshots(int count = 3) {
    for (int i = 0; i < count; ++i) (void)service->snapshot();
  }
  // A design arrives and is imported; true when no RIP starts for it.
  bool arrives_without_rip(const std::string& name) {
    const std::size_t files = rows_of_kind("file");
    write_design_png(watched(name));
    deliver(ready_file_for(watched(name)));
    poll_hotfolder(*service);
    snapshots();
    EXPECT_EQ(rows_of_kind("file"), files + 1) << name;
    return service->hotfolder().store().pending_intents.empty() && idle() && outputs() == 0;
  }
};

std::string damaged_settings_bytes(std::size_t count) {
  std::mt19937 generator(130);
  std::string bytes(count, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xFF);
  return bytes;
}

TEST_F(BrokenSettings, ARandomSettingsFileIsToldOnceKeptAndHoldsTheAutomaticRipUntilTheOperatorSaves) {
  const std::string path = rip_settings_path();
  const std::string damaged = damaged_settings_bytes(200);
  write_text(path, damaged);
  settings.enabled = true;
  start_runtime();
  ASSERT_NE(service->hotfolder().service(), nullptr) << ::testing::PrintToString(messages());
  service->hotfolder().service()->pause();  // files arrive by hand only
  snapshots();

  const auto told = warnings_starting("[WARN] Settings file '");
  ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(messages());
  EXPECT_EQ(told[0].rfind("[WARN] Settings file '" + path + "' cannot be used (", 0), 0u) << told[0];
  EXPECT_TRUE(told[0].ends_with("); defaults are in use.")) << told[0];
  const auto held = warnings_starting("[WARN] Hot Folder automatic RIP is held: the settings file '" + path + "'");
  EXPECT_EQ(held.size(), 1u) << ::testing::PrintToString(messages());
  EXPECT_EQ(service->runtime_state().output_target_text, "file");  // the defaults are in force

  // The defaults would print into the watched folder: nothing rips by itself.
  EXPECT_TRUE(arrives_without_rip("first.png")) << ::testing::PrintToString(messages());
  EXPECT_EQ(warnings_starting("[WARN] Settings file '").size(), 1u);
  service.reset();
  EXPECT_EQ(read_text(path), damaged);

  // The next start tells it again; once the operator's settings are applied,
  // files rip by themselves again.
  start_runtime();
  snapshots();
  EXPECT_EQ(warnings_starting("[WARN] Settings file '").size(), 1u);
  apply_settings_to_preview_defaults(*service, RipSettings{});
  write_design_png(watched("second.png"));
  deliver(ready_file_for(watched("second.png")));
  ASSERT_TRUE(poll_until([&] { return outputs() == 1 && idle(); })) << ::testing::PrintToString(messages());
}

// A shop's settings cut short: a save that is not the settings dialog's
// (the preview's background) leaves the file as it is, so the next start
// warns and holds again instead of printing from defaults; a save that
// replaces it keeps it as ".bad" first.
TEST_F(BrokenSettings, ACutSettingsFileOutlivesAnUnrelatedSaveAndIsKeptBeforeItIsReplaced) {
  const std::string path = rip_settings_path();
  RipSettings shop;
  shop.output_target = "tcp";
  shop.output_tcp_host = "127.0.0.1";
  shop.output_tcp_port = 9;
  ASSERT_TRUE(save_rip_settings(shop));
  const std::string whole = read_text(path);
  const std::string cut = whole.substr(0, whole.size() * 2 / 3);
  write_text(path, cut);
  settings.enabled = true;
  start_runtime();
  ASSERT_NE(service->hotfolder().service(), nullptr) << ::testing::PrintToString(messages());
  service->hotfolder().service()->pause();
  snapshots();
  const std::string hold = "[WARN] Hot Folder automatic RIP is held: the settings file '" + path + "'";
  ASSERT_EQ(warnings_starting(hold).size(), 1u) << ::testing::PrintToString(messages());
  EXPECT_EQ(rt::run_preview_background_side_effect(service->side_effect_adapters(), "solid", 0x223344, {}).status, 0);
  EXPECT_EQ(read_text(path), cut);
  service.reset();

  start_runtime();
  service->hotfolder().service()->pause();
  snapshots();
  EXPECT_EQ(warnings_starting(hold).size(), 1u) << ::testing::PrintToString(messages());
  EXPECT_TRUE(arrives_without_rip("after.png")) << ::testing::PrintToString(messages());
  ASSERT_TRUE(save_rip_settings(shop));
  EXPECT_EQ(read_text(path + ".bad"), cut);
  EXPECT_EQ(read_text(path), whole);
}

TEST_F(BrokenSettings, ADamagedHotFolderSettingsFileIsToldOnceKeptAndLeavesTheHotFolderOff) {
  settings.enabled = true;
  ASSERT_TRUE(save_hotfolder_settings(settings));
  const std::string path = hotfolder_settings_path();
  const std::string whole = read_text(path);
  struct Case {
    const char* what;
    std::string text;
    const char* cause;
  };
  const Case cases[] = {
      {"cut to half", whole.substr(0, whole.size() / 2), "Cannot parse JSON"},
      {"random bytes", damaged_settings_bytes(200), ""},
      {"array", "[]", "it holds an array, not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(path, c.text);
    service = std::make_unique<RuntimeUnderTest>();
    snapshots();
    const auto told = warnings_starting("[WARN] Hot folder settings file '");
    ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(messages());
    EXPECT_EQ(told[0].rfind("[WARN] Hot folder settings file '" + path + "' cannot be used (" + c.cause, 0), 0u)
        << told[0];
    EXPECT_TRUE(told[0].ends_with("); defaults are in use, so the hot folder is off.")) << told[0];
    EXPECT_EQ(service->hotfolder().service(), nullptr);
    EXPECT_FALSE(service->settings().hotfolder_settings().enabled);
    service.reset();
    EXPECT_EQ(read_text(path), c.text);
  }
}

TEST_F(BrokenSettings, WithoutTheOneProgramGuardTheWindowSaysWhyAndNothingRipsByItself) {
  const std::string why = "cannot lock " + (config_home_ / "ZELVO" / "zelvo_gui.lock").string() +
                          " (Read-only file system)";
  rt::set_program_guard_missing(why);
  settings.enabled = true;
  start_runtime();
  ASSERT_NE(service->hotfolder().service(), nullptr) << ::testing::PrintToString(messages());
  service->hotfolder().service()->pause();
  snapshots();
  EXPECT_EQ(warnings_starting("[WARN] This program runs without the one-program guard (" + why + ")").size(), 1u)
      << ::testing::PrintToString(messages());
  EXPECT_EQ(warnings_starting("[WARN] Hot Folder automatic RIP is held: this program runs without the "
                              "one-program guard (" + why + ")")
                .size(),
            1u)
      << ::testing::PrintToString(messages());
  EXPECT_TRUE(arrives_without_rip("design.png")) << ::testing::PrintToString(messages());
  service.reset();

  // With the guard held, the same arrival rips.
  rt::set_program_guard_missing({});
  start_runtime();
  write_design_png(watched("later.png"));
  deliver(ready_file_for(watched("later.png")));
  ASSERT_TRUE(poll_until([&] { return outputs() == 1 && idle(); })) << ::testing::PrintToString(messages());
  EXPECT_TRUE(warnings_starting("[WARN] Hot Folder automatic RIP is held").empty());
}

}  // namespace
}  // namespace qor::test
