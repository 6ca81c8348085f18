// Saving RIP outputs through the real choosers on the offscreen platform:
// the answer of an accepted dialog reaches the copy, and the copy's outcome
// becomes the result.

#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/side_effects.h"
#include "gui_runtime/executor_fakes.h"
#include "gui_runtime/runtime_service_fixture.h"

#include "support/qt/modal_driver.h"
#include "support/text_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>

namespace qor::test {
namespace {

class OutputSaveDialogTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    folder_ = make_temp_dir("outputs");
    previous_ = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(folder_.string()));
  }
  void TearDown() override {
    QDir::setCurrent(previous_);
    RuntimeServiceTest::TearDown();
  }
  // Runs the save with the dialog accepted as it stands.
  qtui::CommandResult save(gui::runtime::RuntimeAreas& areas, std::vector<std::string> ids, QString* title) {
    auto plan = plan_for(rt::ProductGuiSideEffectAction::save_outputs);
    plan.row_ids = std::move(ids);
    ModalDriver driver([title](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      *title = dialog->windowTitle();
      QMetaObject::invokeMethod(dialog, "accept");
    });
    auto result = areas.execute_main_command(plan, {});
    EXPECT_TRUE(driver.ran());
    return result;
  }

  std::filesystem::path folder_;
  QString previous_;
};

TEST_F(OutputSaveDialogTest, AnAcceptedFileIsCopiedAndReported) {
  RuntimeUnderTest service;
  // The dialog proposes the file's name in the custom output folder.
  service.settings().update_rip_settings([&](RipSettings& s) {
    s.custom_output_folder_enabled = true;
    s.custom_output_folder_path = folder_.string();
  });
  const auto source = make_temp_dir("rip") / "sheet.PRN";
  write_text(source, "PRN bytes");
  service.rip_outputs().put_record("ripout:1", output_record({source.string()}));
  QString title;
  const auto saved = save(service, {"ripout:1"}, &title);
  EXPECT_EQ(title, "Save RIP Output");
  EXPECT_EQ(read_text(folder_ / "sheet.PRN"), "PRN bytes");
  EXPECT_EQ(saved.status, 0);
  EXPECT_EQ(saved.key, "product_gui_runtime.output_save");
  EXPECT_EQ(saved.message, "RIP output saved: " + (folder_ / "sheet.PRN").string());

  // The chosen file must not exist, or the dialog would ask to overwrite it.
  std::filesystem::remove(folder_ / "sheet.PRN");
  std::filesystem::remove(source);
  const auto failed = save(service, {"ripout:1"}, &title);
  EXPECT_EQ(failed.status, 3);
  EXPECT_EQ(failed.key, "product_gui_runtime.output_save_failed");
  EXPECT_EQ(failed.message, "Source output is missing: " + source.string());
  EXPECT_EQ(service.runtime_state().notice.code, "product_gui_runtime.output_save_failed");
  EXPECT_EQ(service.runtime_state().notice.message, failed.message);
}

TEST_F(OutputSaveDialogTest, SeveralFilesGoToAChosenFolder) {
  RuntimeUnderTest service;
  const auto rip = make_temp_dir("rip");
  write_text(rip / "sheet_1.prt", "one");
  write_text(rip / "sheet_2.prt", "two");
  service.rip_outputs().put_record("ripout:1",
                                   output_record({(rip / "sheet_1.prt").string(), (rip / "sheet_2.prt").string()}));
  QString title;
  const auto saved = save(service, {"ripout:1"}, &title);
  EXPECT_EQ(title, "Save RIP Outputs");
  EXPECT_EQ(saved.status, 0);
  // The chooser opens where it was last; the message names the folder it answered.
  const std::string prefix = "RIP outputs saved: ";
  ASSERT_EQ(saved.message.rfind(prefix, 0), 0u) << saved.message;
  const std::filesystem::path chosen = saved.message.substr(prefix.size());
  EXPECT_EQ(read_text(chosen / "sheet_1.prt"), "one");
  EXPECT_EQ(read_text(chosen / "sheet_2.prt"), "two");

  // A folder where the first file would go: the copy fails and says why.
  std::filesystem::remove(chosen / "sheet_1.prt");
  std::filesystem::create_directory(chosen / "sheet_1.prt");
  const auto failed = save(service, {"ripout:1"}, &title);
  EXPECT_EQ(failed.status, 3);
  EXPECT_EQ(failed.message.rfind("Cannot copy RIP output: ", 0), 0u) << failed.message;
}

}  // namespace
}  // namespace qor::test
