// The import commands through the real choosers on the offscreen platform,
// as an operator uses them: the folder chooser is found by its title, shown
// (its screenshot is not blank), given a folder of designs and accepted; the
// archive chooser given a PNG instead of an archive.

#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui_runtime/runtime_service_fixture.h"

#include "support/import_fixtures.h"
#include "support/qt/modal_driver.h"
#include "support/qt/screenshot.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QLineEdit>

#include <algorithm>

namespace qor::test {
namespace {
using qtui::MainWindowCommand;

class ImportDialogTest : public RuntimeServiceTest {
 protected:
  // Runs the command while the driver puts `path` into the chooser's name
  // field and presses its accept button.
  qtui::CommandResult choose(gui::runtime::RuntimeAreas& areas, MainWindowCommand command, const std::string& path,
                             const QString& accept_button) {
    ModalDriver driver([&](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr) << "the modal window is not a file dialog";
      title_ = dialog->windowTitle();
      shot_ = grab_widget(*dialog, "import_" + title_.toStdString());
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(name, nullptr);
      // As pasted: typing would open the name completer's popup over the buttons.
      name->setText(QString::fromStdString(path));
      click_button(dialog, accept_button);
    });
    auto result = add_files_with_dialog(areas, command, {});
    EXPECT_TRUE(driver.ran());
    return result;
  }

  QString title_;
  RgbImage shot_;
};

TEST_F(ImportDialogTest, AFolderChosenInTheDialogBecomesANestOfItsDesigns) {
  const auto folder = make_temp_dir("designs");
  const auto images = write_design_folder(folder);
  RuntimeUnderTest service;
  const auto result = choose(service, MainWindowCommand::add_folder, folder.string(), "Choose");
  EXPECT_EQ(title_, "Add folder");
  EXPECT_FALSE(is_single_colour(shot_));
  EXPECT_TRUE(std::filesystem::is_regular_file(private_temp_root() / "screenshots" / "import_Add folder.png"));

  EXPECT_EQ(result.status, 0) << result.message;
  const auto messages = service.runtime_state().messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Folder imported to nest: " + folder.string() + " (3 file(s))."),
            messages.end());
  std::vector<std::string> rows;
  for (const auto& row : service.preparation().rows()) rows.push_back(row.kind + " " + row.subtitle);
  EXPECT_EQ(rows, (std::vector<std::string>{"nest box", "nest_file " + images[0], "nest_file " + images[1],
                                            "nest_file " + images[2]}));
}

TEST_F(ImportDialogTest, AnArchiveChoiceWithoutAZipImportsNothing) {
  const auto folder = make_temp_dir("loose");
  write_design_png(folder / "logo.png");
  RuntimeUnderTest service;
  const auto result = choose(service, MainWindowCommand::add_archive, (folder / "logo.png").string(), "Open");
  EXPECT_EQ(title_, "Add archive");
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.key, "product_gui_runtime.add_archive_no_zip");
  EXPECT_EQ(result.message, "No ZIP archive selected.");
  EXPECT_TRUE(service.preparation().empty());
}

}  // namespace
}  // namespace qor::test
