#pragma once

// Blocking work the UI thread must wait for without freezing the window, as
// the runtime asks for it without a UI toolkit. The program installs the
// toolkit's wait at start (the Qt one, gui/common/ui_wait.h: the work runs on
// a thread of its own while the UI thread keeps painting); without one the
// work simply runs on the caller.

#include <functional>

namespace qor::gui {

// Runs `work` and returns when it has finished; an exception thrown by
// `work` is rethrown here.
using UiWait = void (*)(const std::function<void()>& work);

// Makes `wait` the process's; null restores running on the caller.
void set_ui_wait(UiWait wait);

void run_while_ui_waits(const std::function<void()>& work);

}  // namespace qor::gui
