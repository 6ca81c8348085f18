#include "apps/gui/interim_entry.h"

#include "core/text_encoding.h"
#include "gui/common/application_style.h"
#include "gui/common/message_boxes.h"

#include <QApplication>

#include <cstdio>

namespace qor::app_gui {

bool display_available() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    if (!get_environment_utf8(name).empty()) return true;
  }
  return false;
}

int run_interim_entry(int& argc, char** argv) {
  // Qt aborts when it finds no display; say why and end like any other failure.
  if (!display_available()) {
    std::fputs("zelvo_gui: no display available\n", stderr);
    return 2;
  }
  QApplication app(argc, argv);
  qtui::apply_application_identity(app);
  qtui::restore_c_numeric_locale();
  qtui::show_message(nullptr, QStringLiteral("ZELVO"), QStringLiteral("The main window of ZELVO is not built yet."),
                     qtui::kMessageWarning);
  return 2;
}

}  // namespace qor::app_gui
