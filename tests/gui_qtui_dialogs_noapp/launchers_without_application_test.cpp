// Every launcher of the settings dialogs in a process without a
// QApplication: nothing is shown, each answers its cancelled key, and no
// settings file changes.

#include "gui/qtui/dialogs/about_dialog.h"
#include "gui/qtui/dialogs/edit_size_dialog.h"
#include "gui/qtui/dialogs/settings_dialog_launchers.h"
#include "gui/qtui/dialogs/update_dialog.h"
#include "gui/qtui/dialogs/whats_new_dialog.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_dialog_calls.h"
#include "gui/runtime/side_effects.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/row_stores.h"
#include "gui_runtime/runtime_service_fixture.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings_file.h"
#include "settings/sibling_files.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace qor::test {
namespace {

// Calls the dialog launchers directly, with no QApplication in the process, and checks the answers
// they give instead of a window. The fixture first runs the base set-up and then installs the
// settings dialogs, so the launchers under test go through the Qt entry points. One test walks a
// table of launchers and compares the settings files before and after. Another covers the dialogs
// that have no cancelled key. The edit size runner is called without the fixture, because it takes
// its request and result as plain values and needs no service.
class NoApplicationTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    qtui::install_settings_dialogs();
  }
};

TEST_F(NoApplicationTest, EveryLauncherAnswersItsCancelledKey) {
  // All the expectations below rest on this. With an application instance the launchers could open
  // real dialogs and wait for an answer.
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  // Both files are written first so that there is text to compare at the end. They are read back
  // before the service exists, so a write made while it starts up would count as a change too.
  ASSERT_TRUE(save_rip_settings(RipSettings{}));
  ASSERT_TRUE(save_job_settings(JobSettings{}));
  const std::string settings = read_text(rip_settings_path());
  const std::string job = read_text(job_settings_path());
  RuntimeUnderTest service;
  // Two of the launches name the row "file:1": the job settings for a row and the size edit. The
  // row has to be in the list before they run.
  service.preparation().push(preparation_row("file:1", "file", {}, "logo.png"));
  using Launch = std::function<qtui::CommandResult()>;
  const struct {
    // Serves both as the expected key and as the trace label, so a failing entry names itself.
    const char* key;
    Launch launch;
  } cases[] = {
      {"product_gui_runtime.printer_cancelled", [&] { return show_printer_settings_with_result(service, {}); }},
      {"product_gui_runtime.output_cancelled", [&] { return show_output_settings_with_result(service, {}); }},
      {"product_gui_runtime.default_job_cancelled", [&] { return show_default_job_settings_with_result(service, {}); }},
      {"product_gui_runtime.job_settings_cancelled",
       [&] { return show_job_settings_for_row_with_result(service, "file:1", {}); }},
      {"product_gui_runtime.filename_copies_cancelled",
       [&] { return show_filename_copies_with_result(service, {}); }},
      {"product_gui_runtime.hotfolder_cancelled", [&] { return show_hot_folder_with_result(service, {}); }},
      {"product_gui_runtime.nesting_cancelled", [&] { return show_nesting_settings_with_result(service, {}); }},
      {"product_gui_runtime.image_processing_cancelled",
       [&] { return show_image_processing_with_result(service, {}); }},
      {"product_gui_runtime.performance_cancelled", [&] { return show_rip_performance_with_result(service, {}); }},
      {"product_gui_runtime.sheet_labels_cancelled", [&] { return show_sheet_labels_with_result(service, {}); }},
      {"product_gui_runtime.export_color_config_cancelled", [&] { return export_color_config(service, {}); }},
      {"product_gui_runtime.import_color_config_cancelled", [&] { return import_color_config_command(service, {}); }},
      {"product_gui_runtime.export_linearization_cancelled", [&] { return export_linearization(service, {}); }},
      {"product_gui_runtime.import_linearization_cancelled", [&] { return import_linearization(service, {}); }},
      {"product_gui_runtime.language_cancelled",
       [&] { return handle_app_menu_command(service, {qtui::MainWindowCommand::language, {}}, {}); }},
      {"product_gui_runtime.size_cancelled", [&] {
         // The size dialog is reached through a side effect plan and not through a launcher
         // function. The context row and the target row are the same row here.
         gui::runtime::ProductGuiSideEffectPlan plan = gui::runtime::make_side_effect_plan();
         plan.action = gui::runtime::ProductGuiSideEffectAction::edit_size;
         plan.target_row_id = plan.context_row_id = "file:1";
         return service.execute_main_command(plan, {});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto result = c.launch();
    // Status 5 goes with the cancelled keys. The About test below gets 3 for a dialog that failed
    // and 0 for a completed command.
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(result.key, c.key);
  }
  // The whole text is compared, so even a changed order or number format would fail.
  EXPECT_EQ(read_text(rip_settings_path()), settings);
  EXPECT_EQ(read_text(job_settings_path()), job);
  // This file is not saved above, so the check is for its absence and not for equal text.
  EXPECT_FALSE(std::filesystem::exists(hotfolder_settings_path()));
  EXPECT_TRUE(service.row_stores().row_job_settings().empty());
}

TEST_F(NoApplicationTest, AboutSaysItCouldNotBeShownAndWhatsNewStillCompletes) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  // The direct calls report failure in two ways: About returns 1, while the update and What's New
  // runners return false.
  EXPECT_EQ(qtui::show_about_dialog(), 1);
  EXPECT_FALSE(qtui::run_update_dialog(qtui::UpdateDialogCallbacks{}));
  EXPECT_FALSE(qtui::run_whats_new_dialog_for_window(0, {"What's New", "", "", "Close"}));
  RuntimeUnderTest service;
  const auto result = handle_app_menu_command(service, {qtui::MainWindowCommand::about, {}}, {});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.key, "product_gui_runtime.about_failed");
  EXPECT_EQ(result.message, "About dialog could not be shown.");
  // Counted and not just searched for, so a notice posted twice fails as well.
  int notices = 0;
  for (const auto& event : service.runtime_state().events()) {
    if (event.has_notice && event.notice.title == "Runtime command unavailable") ++notices;
  }
  EXPECT_EQ(notices, 1);
  // What's New answers completed whether or not anything could be shown.
  const auto whats_new = handle_app_menu_command(service, {qtui::MainWindowCommand::whats_new, {}}, {});
  EXPECT_EQ(whats_new.status, 0);
  EXPECT_EQ(whats_new.key, "product_gui_runtime.whats_new_dialog");
}

TEST(EditSizeWithoutApplication, TheRunnerSaysSoOnStandardErrorAndAnswersFalse) {
  qtui::EditSizeRequest request;
  request.width_in = 3.0;
  request.height_in = 4.0;
  qtui::EditSizeResult result;
  // Preset to true, so the false expected at the end shows that the runner wrote the field itself.
  result.accepted = true;
  // Capturing has to start before the call. Reading the captured text also ends the capture.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(qtui::run_edit_size_dialog_for_window(0, request, result));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[EditSizeDialog] Qt dialog unavailable in Qt release path; legacy fallback suppressed.\n");
  EXPECT_FALSE(result.accepted);
  // The requested 3 by 4 inches come back in the result even though nothing was accepted.
  EXPECT_EQ(result.width_in, 3.0);
  EXPECT_EQ(result.height_in, 4.0);
}

}  // namespace
}  // namespace qor::test
