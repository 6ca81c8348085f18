#pragma once

// Creates the one runtime service of a run and hands the main window its
// callback bundle bound to it.

#include "gui/runtime/main_window_callbacks.h"

namespace qor::gui::runtime {

// The service in one shared allocation; `runtime` and every slot except the
// reserved 9 hold a reference to it. With `offer_bundled_color_config` the
// bundle's startup requests hold that command (14), with no arguments.
qtui::MainWindowCallbacks make_product_qt_callbacks(bool offer_bundled_color_config);

}  // namespace qor::gui::runtime
