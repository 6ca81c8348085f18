#include "apps/gui/interim_entry.h"

// Engine headers before any Qt header: Qt's emit and signals macros clash.
#include "core/text_encoding.h"
#include "gui/runtime/product_qt_callbacks.h"

#include "gui/common/application_style.h"
#include "gui/common/message_boxes.h"

#include <QApplication>

#include <cstdio>
#include <exception>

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
  // The runtime is built and torn down as the real program will, around the
  // notice that stands in for the main window.
  qtui::MainWindowCallbacks callbacks;
  try {
    callbacks = gui::runtime::make_product_qt_callbacks(false);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zelvo_gui: %s\n", error.what());
    return 2;
  }
  qtui::show_message(nullptr, QStringLiteral("ZELVO"), QStringLiteral("The main window of ZELVO is not built yet."),
                     qtui::kMessageWarning);
  callbacks = qtui::MainWindowCallbacks{};
  return 2;
}

}  // namespace qor::app_gui
