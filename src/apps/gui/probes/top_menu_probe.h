#pragma once

// The top-menu ownership probe: two tracked popups, one answering with a
// command id and one with a typed command, each triggered as a click would,
// counted through the popup callbacks and closed again.

#include "gui/qtui/menus/context_menus.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QMenu;

namespace qor::app_gui {

// What the popup callbacks received; its address is the owner key of both popups.
struct TopMenuProbeCounters {
  int command_count = 0;
  int last_command = 0;
  int typed_command_count = 0;
  int typed_last_command = 31;  // MainWindowCommand::about
  int close_notification_count = 0;
  int last_closed_menu_index = -1;
};

// The popup machinery the probe drives; the real one by default, a faulty
// one in the probe's own tests.
struct TopMenuPopupOps {
  std::function<bool(std::uintptr_t, int, int, int, const std::vector<qtui::TopMenuItem>&, qtui::TopMenuCallbacks)>
      show;
  std::function<bool(std::uintptr_t)> is_open;
  std::function<void(std::uintptr_t, bool)> close;
  std::function<QMenu*(std::uintptr_t)> tracked_menu;
};
TopMenuPopupOps real_top_menu_popup_ops();

// The report text (compact JSON); needs the QApplication for its checks.
std::string ProbeQtTopMenuOwnershipJson(const TopMenuPopupOps& ops = real_top_menu_popup_ops());

}  // namespace qor::app_gui
