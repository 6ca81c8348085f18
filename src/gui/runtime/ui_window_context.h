#pragma once

// The window on whose behalf a command runs, so that dialogs it opens get the
// right parent.

#include <cstdint>
#include <string>

namespace qor::qtui {

struct UiWindowContext {
  std::uintptr_t native_window = 0;  // the Qt window id
  std::string toolkit;               // "qt" for a window of this program
};

inline UiWindowContext make_ui_window_context(std::uintptr_t native_window) {
  return UiWindowContext{native_window, "qt"};
}

}  // namespace qor::qtui
