#pragma once

// The platform services' boxes and folder opening through Qt widgets. Before
// the program has a QApplication each makes a temporary one for the call;
// when none can be had it gives its no-application answer. The program makes
// them the platform UI with install_qt_ui_services (gui/common/qt_ui_services.h).

#include "gui/platform/platform_services.h"

#include <functional>

class QApplication;

namespace qor::gui::runtime {

// The Qt platform UI, alive until exit.
PlatformUi& qt_platform_ui();

// Called with each temporary application right after the dialog guard made
// it, before the dialog runs: tests answer the dialog from there. Empty: none.
using TemporaryApplicationHook = std::function<void(QApplication&)>;
void set_temporary_application_hook(TemporaryApplicationHook hook);

}  // namespace qor::gui::runtime
