#pragma once

// The popup menus the runtime asks the window's code for: the three context
// menus of the preparation list (file rows, files inside a nest, nests), run
// modally and answered with the code of the chosen entry, and one tracked
// non-modal popup of top-menu items with callbacks. Positions are screen
// coordinates in physical pixels. UI thread only.

#include "gui/runtime/workspace/nest_targets.h"
#include "gui/text/ui_language.h"

#include <QPoint>
#include <QRect>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QMenu;

namespace qor::qtui {

// File rows: 997 job settings override and 998 edit size (with
// `show_settings`), 1000 with the chosen entry's index of `targets` in
// `chosen` ("Add to new nest" or an entry of the "Add to nest" submenu), 999
// remove files; 0 when dismissed or without an application.
int show_file_context_menu(int x, int y, bool show_settings, const gui::runtime::NestTargetMenu& targets,
                           std::optional<std::size_t>& chosen, UiLanguage language);
// Files inside a nest: {0, code} with 1 remove from nest, 2 delete file, 3 edit size.
std::pair<std::int32_t, std::int32_t> show_nest_file_context_menu(int x, int y, UiLanguage language);
// Nests: 11 job settings override, 12 ungroup, 13 delete nest and files.
int show_nest_context_menu(int x, int y, UiLanguage language);

// A menu entry's code (its data), 0 for none.
int action_code(const QAction* action);

// One screen: its geometry in device-independent pixels and its pixel ratio.
struct ScreenArea {
  QRect geometry;
  double device_pixel_ratio = 1.0;
};
// A physical point in the logical coordinates of the first screen whose
// native rectangle (grown by 2 pixels) holds it; unchanged on no screen.
QPoint logical_screen_point(const std::vector<ScreenArea>& screens, int x, int y);
// The same over the application's screens.
QPoint to_logical_screen_point(int x, int y);

struct TopMenuItem {
  int command_id = 0;  // 0: no entry
  bool has_value = false;
  int value = 0;
  bool separator = false;
  std::wstring text;
};

struct TopMenuCallbacks {
  std::function<void(int value)> on_value;
  std::function<void(int command_id)> on_command;
  std::function<void(int menu_id)> on_closed;
};

// Opens the tracked popup for `owner` (true), or keeps it when the same
// owner's same menu is open (true); false for no owner, no items, nothing to
// show or no application. Another menu of the same owner is closed first
// without its closed callback.
bool show_top_menu_popup(std::uintptr_t owner, int menu_id, int x, int y, const std::vector<TopMenuItem>& items,
                         TopMenuCallbacks callbacks);
// Closes the tracked popup when `owner` is 0 or its owner; the closed
// callback runs only with `notify`.
void close_top_menu_popup(std::uintptr_t owner, bool notify);
bool is_top_menu_popup_open(std::uintptr_t owner);
// The menu of the popup tracked for `owner` (any owner for 0), null when none
// is tracked; for the self-test probes, which trigger its entries as a click would.
QMenu* tracked_top_menu_popup_for_probe(std::uintptr_t owner);

}  // namespace qor::qtui
