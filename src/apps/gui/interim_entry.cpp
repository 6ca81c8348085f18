#include "apps/gui/interim_entry.h"

// Engine headers before any Qt header: Qt's emit and signals macros clash.
#include "core/text_encoding.h"
#include "gui/qtui/main_window.h"
#include "gui/runtime/product_qt_callbacks.h"

#include "gui/common/application_style.h"
#include "gui/qtui/dialogs/settings_dialog_launchers.h"

#include <QApplication>

#include <cstdio>
#include <exception>
#include <utility>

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
  qtui::point_window_settings_into_config_root();
  qtui::install_settings_dialogs();
  qtui::MainWindowCallbacks callbacks;
  try {
    callbacks = gui::runtime::make_product_qt_callbacks(false);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zelvo_gui: %s\n", error.what());
    return 2;
  }
  const qtui::MainWindowSnapshot initial = callbacks.runtime->snapshot();
  // The window holds the only references to the runtime: it goes with the
  // window once the event loop has ended.
  return qtui::run_main_window(initial, std::move(callbacks));
}

}  // namespace qor::app_gui
