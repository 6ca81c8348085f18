#pragma once

// The entry of zelvo_gui until the application shell takes over its options
// and modes: the application, the real runtime and the main window over it.

namespace qor::app_gui {

// True when Qt has a display to open: DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM is set and not empty.
bool display_available();

// The event loop's exit code; 2 with "zelvo_gui: no display available" on
// standard error without a display, or when the runtime cannot be built.
// argc and argv must outlive the call (QApplication keeps them).
int run_interim_entry(int& argc, char** argv);

}  // namespace qor::app_gui
