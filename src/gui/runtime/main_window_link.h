#pragma once

// How the runtime reaches the main window without depending on it: the window
// installs a link when it is built and removes it when it is destroyed. The
// slot is process-wide and thread-safe; with no link installed the calls do
// nothing and answer false.

#include <memory>

namespace qor::qtui {

class MainWindowLink {
 public:
  virtual ~MainWindowLink() = default;
  // Redraw from a new snapshot now. Called from any thread.
  virtual void notify_changed() = 0;
  // One refresh after `delay_ms` (already clamped to 1..1000); true when the
  // request was taken or merged with a pending one.
  virtual bool request_refresh(int delay_ms) = 0;
  // True when a live window was asked to close.
  virtual bool close() = 0;
};

// Replaces any installed link.
void install_main_window_link(std::shared_ptr<MainWindowLink> link);
// Removes `link` when it is the installed one (a newer window's link stays).
// A call already running on another thread keeps its own reference until it
// returns, so the link must stay safe to call while its window goes away.
void remove_main_window_link(const MainWindowLink* link);

void notify_main_window_changed();
bool request_main_window_refresh(int delay_ms);
bool close_main_window();

}  // namespace qor::qtui
