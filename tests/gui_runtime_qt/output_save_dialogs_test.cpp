// Saving RIP outputs through the real choosers on the offscreen platform:
// the answer of an accepted dialog reaches the copy, and the copy's outcome
// becomes the result.

#include "gui_runtime/executor_fakes.h"
#include "gui_runtime/runtime_service_fixture.h"

#include "support/qt/modal_driver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>

namespace qor::test {
namespace {

using rt::ProductQtRuntimeService;

class OutputSaveDialogTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    folder_ = make_temp_dir("outputs");
    previous_ = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(folder_.string()));
    rip_jobs->suggested = (folder_ / "sheet.PRN").string();
    rt::RuntimeSeams seams;
    seams.rip_jobs = rip_jobs;
    rt::install_runtime_seams(std::move(seams));
  }
  void TearDown() override {
    QDir::setCurrent(previous_);
    RuntimeServiceTest::TearDown();
  }
  // Runs the save with the dialog accepted as it stands.
  qtui::CommandResult save(ProductQtRuntimeService& service, std::vector<std::string> ids, QString* title) {
    auto plan = plan_for(rt::ProductGuiSideEffectAction::save_outputs);
    plan.row_ids = std::move(ids);
    ModalDriver driver([title](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      *title = dialog->windowTitle();
      QMetaObject::invokeMethod(dialog, "accept");
    });
    auto result = service.execute_main_command(plan, {});
    EXPECT_TRUE(driver.ran());
    return result;
  }

  std::filesystem::path folder_;
  QString previous_;
  std::shared_ptr<CopyingRipJobs> rip_jobs = std::make_shared<CopyingRipJobs>();
};

TEST_F(OutputSaveDialogTest, AnAcceptedFileIsCopiedAndReported) {
  ProductQtRuntimeService service;
  service.rip_outputs["ripout:1"].output_paths = {"/rip/one.prn"};
  QString title;
  const auto saved = save(service, {"ripout:1"}, &title);
  EXPECT_EQ(title, "Save RIP Output");
  ASSERT_EQ(rip_jobs->single_saves.size(), 1u);
  EXPECT_EQ(rip_jobs->single_saves[0].id, "ripout:1");
  EXPECT_EQ(rip_jobs->single_saves[0].path, (folder_ / "sheet.PRN").string());
  EXPECT_EQ(saved.status, 0);
  EXPECT_EQ(saved.key, "product_gui_runtime.output_save");
  EXPECT_EQ(saved.message, "RIP output saved: " + (folder_ / "sheet.PRN").string());

  rip_jobs->copy_succeeds = false;
  const auto failed = save(service, {"ripout:1"}, &title);
  EXPECT_EQ(failed.status, 3);
  EXPECT_EQ(failed.key, "product_gui_runtime.output_save_failed");
  EXPECT_EQ(failed.message, "Cannot save RIP output.");
  EXPECT_EQ(service.runtime_state.notice.code, "product_gui_runtime.output_save_failed");
  EXPECT_EQ(service.runtime_state.notice.message, "Cannot save RIP output.");
}

TEST_F(OutputSaveDialogTest, SeveralFilesGoToAChosenFolder) {
  ProductQtRuntimeService service;
  service.rip_outputs["ripout:1"].output_paths = {"/rip/sheet_1.prt", "/rip/sheet_2.prt"};
  QString title;
  const auto saved = save(service, {"ripout:1"}, &title);
  EXPECT_EQ(title, "Save RIP Outputs");
  ASSERT_EQ(rip_jobs->folder_saves.size(), 1u);
  const std::string folder = rip_jobs->folder_saves[0].path;
  EXPECT_FALSE(folder.empty());
  EXPECT_EQ(saved.status, 0);
  EXPECT_EQ(saved.message, "RIP outputs saved: " + folder);

  rip_jobs->copy_succeeds = false;
  rip_jobs->copy_error = "Cannot copy RIP output: disk full";
  const auto failed = save(service, {"ripout:1"}, &title);
  EXPECT_EQ(failed.status, 3);
  EXPECT_EQ(failed.message, "Cannot copy RIP output: disk full");
}

}  // namespace
}  // namespace qor::test
