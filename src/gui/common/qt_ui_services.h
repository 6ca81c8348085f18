#pragma once

// The Qt answers of the seams the Qt-free GUI runtime asks through: the
// platform services' boxes and folder opening, the file choosers and the UI
// wait. The program (and the Qt test main) installs them at start.

namespace qor::qtui {

// Safe to call more than once; the installed answers live until exit.
void install_qt_ui_services();

}  // namespace qor::qtui
