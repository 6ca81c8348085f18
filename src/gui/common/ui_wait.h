#pragma once

// Blocking work that the UI thread must wait for without freezing the
// window: the work runs on a thread of its own while the UI thread keeps
// painting and running its timers in a local event loop that takes no user
// input (so the operator cannot start a second action meanwhile, and the
// hang watchdog sees a live thread).

#include <functional>

namespace qor::qtui {

// Runs `work` and returns when it has finished. Off the application's thread,
// or without an application, `work` simply runs on the caller. An exception
// thrown by `work` is rethrown here.
void run_while_ui_waits(const std::function<void()>& work);

}  // namespace qor::qtui
