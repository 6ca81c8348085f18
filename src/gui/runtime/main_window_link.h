#pragma once

// How the runtime reaches the main window without depending on it: the window
// installs a link when it is built and removes it when it is destroyed. The
// slot is process-wide and thread-safe; with no link installed the calls do
// nothing and answer false, and a context menu answers 0 (dismissed).

#include "gui/text/ui_language.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qor::gui::runtime {
struct NestTargetMenu;
}  // namespace qor::gui::runtime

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
  // The close in progress, and a later one, asks the operator nothing (a
  // close request of the system). UI thread.
  virtual void skip_close_questions() {}
  // True while the window's close waits for the operator's answer or for
  // the printer sends to stop; the window then ends the event loops itself.
  // UI thread.
  virtual bool close_pending() { return false; }
  // Redraw now (calls from other threads merge into one); true when taken.
  virtual bool refresh_now() { return false; }
  // One line at the end of the window's log view; true when taken.
  virtual bool append_log_line(const std::string& /*line*/) { return false; }

  // The context menus of the preparation list, run modally over `parent` at
  // the screen position. A window without menus dismisses them.
  // File rows: 997 "Job Settings Override..." and 998 "Edit Size..." (when
  // enabled), 1000 with the index of the chosen entry of `nest_menu` in
  // `chosen_entry` ("Add to new nest", submenu "Add to nest"), 999 "Remove files".
  virtual int show_queue_context_menu(std::uintptr_t /*parent*/, int /*x*/, int /*y*/,
                                      bool /*with_job_settings_and_size*/,
                                      const gui::runtime::NestTargetMenu& /*nest_menu*/,
                                      std::optional<std::size_t>& /*chosen_entry*/, UiLanguage /*language*/) {
    return 0;
  }
  // Nest files: the action in the upper 32 bits: 3 "Edit Size...", 1 "Remove
  // from Nest", 2 "Delete file".
  virtual std::uint64_t show_simple_context_menu(std::uintptr_t /*parent*/, int /*x*/, int /*y*/,
                                                 UiLanguage /*language*/) {
    return 0;
  }
  // Nests: 11 "Nest Job Settings Override...", 12 "Ungroup Nest", 13 "Delete Nest and Files".
  virtual int show_rip_output_context_menu(std::uintptr_t /*parent*/, int /*x*/, int /*y*/,
                                           UiLanguage /*language*/) {
    return 0;
  }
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
void skip_main_window_close_questions();
bool main_window_close_pending();
bool refresh_main_window_now();
bool append_main_window_log_line(const std::string& line);

// Through the installed link; 0 without one.
int show_queue_context_menu(std::uintptr_t parent, int x, int y, bool with_job_settings_and_size,
                            const gui::runtime::NestTargetMenu& nest_menu, std::optional<std::size_t>& chosen_entry,
                            UiLanguage language);
std::uint64_t show_simple_context_menu(std::uintptr_t parent, int x, int y, UiLanguage language);
int show_rip_output_context_menu(std::uintptr_t parent, int x, int y, UiLanguage language);

}  // namespace qor::qtui
