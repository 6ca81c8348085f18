// Main of the Qt test executables: the private folders of the plain main, the
// offscreen platform unless another is asked for, no desktop theme, the Qt
// answers of the runtime's seams and the runtime's update client as the
// program installs them, and one QApplication for the whole run with numbers
// in the C locale.
#include "gui/common/application_style.h"
#include "gui/common/qt_ui_services.h"
#include "gui/runtime/update/runtime_update_client.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>
#include <filesystem>
#include <memory>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  qor::qtui::install_qt_ui_services();
  qor::gui::runtime::install_runtime_update_client();
  qor::test::enter_private_temp_root();
  const auto runtime = qor::test::private_temp_root() / "runtime";
  std::filesystem::create_directories(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QT_QPA_PLATFORMTHEME", "", 1);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  int rc = 0;
  {
    // Listing the cases (as ctest's discovery does) needs no application.
    std::unique_ptr<QApplication> app;
    if (!testing::GTEST_FLAG(list_tests)) {
      app = std::make_unique<QApplication>(argc, argv);
      qor::qtui::restore_c_numeric_locale();
    }
    rc = RUN_ALL_TESTS();
  }
  qor::test::leave_private_temp_root();
  return rc;
}
