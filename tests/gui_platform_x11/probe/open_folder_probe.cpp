// Opens the folder named by its argument through the platform services and
// prints the answer as "ok=<0|1> message=<text>".
#include "gui/common/platform_services.h"
#include "gui/common/qt_ui_services.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: open_folder_probe <folder>\n");
    return 2;
  }
  qor::qtui::install_qt_ui_services();
  QApplication app(argc, argv);
  const auto result = qor::gui::runtime::product_gui_platform_services().open_folder(argv[1]);
  std::printf("ok=%d message=%s\n", result.ok ? 1 : 0, result.message.c_str());
  return 0;
}
