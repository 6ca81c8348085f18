#pragma once

// The runtime knows the main window only by its native handle. These answer
// the questions a modal run asks about that window (does it still exist, is
// it enabled) and take it out of and back into use around the run.

#include "gui/common/dialog_helpers.h"

#include <string>

namespace qor::qtui {

// A handle names a window when it belongs to a top-level widget.
bool native_window_exists(NativeWindowHandle handle);

// False for a window taken out of use (or disabled by Qt), and for no window.
bool native_window_enabled(NativeWindowHandle handle);

// Taking a window out of use disables its own children (central widget,
// menu bar, status bar, ...) but never the window itself: Qt hands a
// window's disabled state on to its child windows, and the modal dialog,
// parented to that window, would come up disabled. Putting it back enables
// exactly the children it disabled. Unknown handles are ignored.
void set_native_window_enabled(NativeWindowHandle handle, bool enabled);

// Raises the window and gives it the input focus.
void activate_native_window(NativeWindowHandle handle);

// A line for whoever watches the program's diagnostics: standard error here.
void write_debugger_line(const std::string& line);

}  // namespace qor::qtui
