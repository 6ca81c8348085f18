// Without a QApplication the linearization dialogs and the wizard cannot be
// shown: every runner says so and leaves the settings alone.

#include "support/log_capture.h"
#include "gui/qtui/linearization/draft_linearization_dialog.h"
#include "gui/qtui/linearization/linearization_dialog.h"
#include "gui/qtui/linearization/linearization_ui.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qor::test {
namespace {

using qtui::UiLanguage;

// The run functions answer with status 2 and the show functions with false, whether called
// directly or through the seam object.
TEST(LinearizationNoApplication, EveryRunnerAnswersNotShown) {
  RipSettings settings;
  // Set before the copy is taken, so the final comparison also covers a channel field that was
  // written to.
  settings.channel_curves[0].limit = 90.0f;
  const RipSettings before = settings;
  // Has to exist before the first runner is called, or the warnings counted at the end would be
  // missed.
  LogCapture log;
  EXPECT_EQ(qtui::run_draft_linearization_dialog(0, settings, UiLanguage::english, std::nullopt), 2);
  EXPECT_FALSE(qtui::show_draft_linearization_dialog(0, settings, UiLanguage::english, JobSettings{}));
  EXPECT_EQ(qtui::run_linearization_dialog(0, settings, UiLanguage::english), 2);
  EXPECT_EQ(qtui::run_linearization_dialog_with_job(0, settings, JobSettings{}, UiLanguage::english), 2);
  qtui::QtLinearizationUi seam;
  EXPECT_EQ(seam.run_linearization_dialog_with_job(0, settings, JobSettings{}, UiLanguage::english), 2);
  EXPECT_FALSE(seam.show_draft_linearization_dialog(0, settings, UiLanguage::english, std::nullopt));
  bool called = false;
  gui::runtime::LinearizationWizardCallbacks callbacks;
  // Captures a local by reference, so the flag is declared ahead of the wizard that receives the
  // callback. It must stay false: the refusal comes before any status is reported.
  callbacks.set_status = [&called](const std::string&) { called = true; };
  qtui::QtLinearizationWizard wizard;
  EXPECT_FALSE(wizard.run_linearization_wizard(0, start_linearization_wizard_session(settings, JobSettings{}),
                                               std::move(callbacks), UiLanguage::english));
  EXPECT_FALSE(called);
  EXPECT_TRUE(settings == before);
  const auto entries = log.entries();
  // Matches level and full text, so unrelated log entries do not disturb the count.
  const auto warnings = std::count_if(entries.begin(), entries.end(), [](const LogCapture::Entry& e) {
    return e.level == LogLevel::warn && e.message == "[DraftLinearization] Qt dialog unavailable in Qt release path.";
  });
  EXPECT_EQ(warnings, 2);  // once per show, none for the plain run
}

}  // namespace
}  // namespace qor::test
