#pragma once

// The entry of zelvo_gui until its main window is built: it builds the
// runtime, says in a warning box that the window is missing, tears the
// runtime down and exits with 2, so that no run looks like a working one.

namespace qor::app_gui {

// True when Qt has a display to open: DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM is set and not empty.
bool display_available();

// Exit code 2 in every case: "zelvo_gui: no display available" on standard
// error without a display, otherwise after the operator closes the box.
// argc and argv must outlive the call (QApplication keeps them).
int run_interim_entry(int& argc, char** argv);

}  // namespace qor::app_gui
