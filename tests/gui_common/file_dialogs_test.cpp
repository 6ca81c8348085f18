/*
 * Runs the save, open and folder choosers with a driver in the user's place. A chooser blocks
 * until its dialog closes, so the ModalDriver is made before the call, acts on the dialog while it
 * is open, and is asked afterwards whether it ran. Outputs start with stale values where a cancel
 * must be seen to clear them.
 */
#include "gui/common/file_dialogs.h"

#include "gui_common/styled_app.h"
#include "support/qt/modal_driver.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>

namespace qor::qtui {
namespace {

const gui::FileFilters kPrintFiles = {gui::FileFilterKind::print_files, gui::FileFilterKind::all_files};

// Accepts the file dialog as it stands, checking what it was given.
test::ModalDriver accept_dialog(QString* title, QStringList* filters) {
  // The pointers are captured by value because the driver outlives this function; the strings they
  // point to must live until the dialog has closed.
  return test::ModalDriver([=](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr) << "the modal window is not a file dialog";
    if (title != nullptr) *title = dialog->windowTitle();
    if (filters != nullptr) *filters = dialog->nameFilters();
    QMetaObject::invokeMethod(dialog, "accept");  // protected in QFileDialog
  });
}

TEST(SaveChooser, CompletesTheDefaultNameWithTheSuffix) {
  test::styled_app();
  // The dialog starts in the current folder; a private one holds no job.prt.
  const QString before = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(test::make_temp_dir("save").string())));
  QString title;
  QStringList filters;
  // A stale value shows that the chooser really writes the path.
  std::string path = "stale";
  {
    auto driver = accept_dialog(&title, &filters);
    // The suffix is passed with a leading space, yet "job" must become "job.prt" with no space in
    // it.
    EXPECT_TRUE(qtui::choose_save_file(0, u"Save RIP Output", kPrintFiles, u" .prt", u"job", path));
    EXPECT_TRUE(driver.ran());
  }
  // The current folder belongs to the whole process, so it is put back for the tests that follow.
  QDir::setCurrent(before);
  // "/job.prt" has 8 characters; only this ending is compared, and the path must be longer, so a
  // folder stands before it.
  EXPECT_TRUE(path.size() > 8 && path.compare(path.size() - 8, 8, "/job.prt") == 0) << path;
  EXPECT_EQ(title, "Save RIP Output");
  EXPECT_EQ(filters, QStringList({"Print files (*.prt *.prn)", "All Files (*)"}));
}

TEST(SaveChooser, CancelAnswersFalseWithAnEmptyPath) {
  test::styled_app();
  std::string path = "stale";
  test::ModalDriver driver([](QWidget* modal) { test::press_key(modal, Qt::Key_Escape); });
  EXPECT_FALSE(qtui::choose_save_file(0, u"Save", {}, nullptr, nullptr, path));
  EXPECT_TRUE(driver.ran());
  EXPECT_EQ(path, "");
}

TEST(FolderChooser, AnswersTheStartFolderWhenAccepted) {
  test::styled_app();
  const auto start = test::make_temp_dir("start folder");
  QWidget window;
  std::string folder;
  QWidget* parent = nullptr;
  test::ModalDriver driver([&](QWidget* modal) {
    // Noted while the dialog is open, as it may be gone once the chooser returns.
    parent = modal->parentWidget();
    QMetaObject::invokeMethod(modal, "accept");
  });
  // The handle of a window makes that window the dialog's parent.
  EXPECT_TRUE(choose_folder(static_cast<NativeWindowHandle>(window.winId()), u"Add folder", start.string(), folder));
  EXPECT_TRUE(driver.ran());
  EXPECT_EQ(parent, &window);
  // Both sides are cleaned so that a trailing or doubled separator does not count as a difference.
  EXPECT_EQ(QDir::cleanPath(QString::fromStdString(folder)), QDir::cleanPath(QString::fromStdString(start.string())));
}

TEST(OpenChoosers, CancelAnswersFalseWithEmptyOutputs) {
  test::styled_app();
  std::string path = "stale";
  std::vector<std::string> paths = {"stale"};
  {
    // Each chooser has its own driver in its own block, so the first is gone before the second is
    // made.
    test::ModalDriver driver([](QWidget* modal) { test::press_key(modal, Qt::Key_Escape); });
    EXPECT_FALSE(qtui::choose_open_file(0, u"Import Color Config", {}, path));
    EXPECT_TRUE(driver.ran());
  }
  {
    test::ModalDriver driver([](QWidget* modal) { test::press_key(modal, Qt::Key_Escape); });
    EXPECT_FALSE(qtui::choose_open_files(0, u"Add archive", {}, paths));
    EXPECT_TRUE(driver.ran());
  }
  EXPECT_EQ(path, "");
  EXPECT_TRUE(paths.empty());
}

}  // namespace
}  // namespace qor::qtui
