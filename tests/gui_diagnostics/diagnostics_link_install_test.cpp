/*
 * Checks the link that carries the runtime's UI state to the diagnostics snapshot. Installing it
 * swaps one member of the runtime seams, and what is published through that member ends up, with
 * keys and values tidied, in a snapshot that free functions read and clear. One test publishes by
 * hand, the other lets a runtime service do it. The link has to be installed before the service is
 * built, and the service's destruction empties the snapshot again.
 */
#include "gui/diagnostics/diagnostics_link_install.h"

#include "../gui_runtime/runtime_service_fixture.h"
#include "diagnostics/ui_state_snapshot.h"
#include "gui/runtime/settings_dialog_door.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace qor::test {
namespace {

class DiagnosticsLinkInstall : public RuntimeServiceTest {
 protected:
  // The snapshot is reached through free functions and outlives any single test, so it is cleared
  // on both sides: pairs left by one test would otherwise show up in the next.
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    clear_ui_state_snapshot();
  }
  void TearDown() override {
    clear_ui_state_snapshot();
    RuntimeServiceTest::TearDown();
  }
};

TEST_F(DiagnosticsLinkInstall, ReplacesOnlyTheLinkAndPublishesThroughTheSanitisingSnapshot) {
  auto dialogs = std::make_shared<gui::runtime::DefaultSettingsDialogDoor>();
  // Starts from a copy of the installed seams and changes one member, so the rest of the fixture's
  // set-up survives. The door serves as a marker: finding the same pointer later shows that
  // installing the link kept its neighbours.
  gui::runtime::RuntimeSeams installed = gui::runtime::runtime_seams();
  installed.settings_dialog_door = dialogs;
  gui::runtime::install_runtime_seams(std::move(installed));
  gui::install_diagnostics_link();

  const gui::runtime::RuntimeSeams seams = gui::runtime::runtime_seams();
  EXPECT_EQ(seams.settings_dialog_door, dialogs);
  ASSERT_NE(std::dynamic_pointer_cast<gui::UiStateDiagnosticsLink>(seams.diagnostics), nullptr);

  // The publish of the diagnostics, not a raw store: keys become tokens and
  // long values are cut.
  seams.diagnostics->set_ui_state_snapshot({{"", "x"}, {"ui/page name", std::string(300, 'v')}});
  // The empty key falls back to "diagnostics", and the space and slash in "ui/page name" become
  // underscores. The value of 300 characters is cut to 256 and gets three dots, 259 in all.
  EXPECT_EQ(ui_state_snapshot_pairs(),
            (UiStatePairs{{"diagnostics", "x"}, {"ui_page_name", std::string(256, 'v') + "..."}}));
  seams.diagnostics->clear_ui_state_snapshot();
  EXPECT_TRUE(ui_state_snapshot_pairs().empty());
  EXPECT_TRUE(gui::runtime::not_installed_operations().empty());
}

TEST_F(DiagnosticsLinkInstall, AServiceBuiltAfterwardsPublishesItsStateAndClearsItAtTeardown) {
  gui::install_diagnostics_link();
  {
    // The inner block ends the service's life before the last checks, since its teardown is what
    // has to clear the snapshot.
    RuntimeUnderTest service;
    (void)service.snapshot();
    const UiStatePairs published = ui_state_snapshot_pairs();
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.front(), (std::pair<std::string, std::string>{"ui.status_class", "empty"}));
  }
  EXPECT_TRUE(ui_state_snapshot_pairs().empty());
  // Other operations may be listed here; only a name containing "ui_state_snapshot" would mean
  // that a publish or a clear missed the link.
  for (const std::string& name : gui::runtime::not_installed_operations()) {
    EXPECT_EQ(name.find("ui_state_snapshot"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace qor::test
