/*
 * Finds the top-level widget behind a native handle, takes it out of use, puts it back or raises
 * it. Taking it out of use disables its enabled direct children and records them in one static
 * list; putting it back works from that record, so children that were disabled before stay so.
 */
#include "gui/common/native_window.h"

#include <QPointer>
#include <QWidget>

#include <cstdio>
#include <vector>

namespace qor::qtui {
namespace {

// The windows taken out of use, each with the children that were enabled
// then and were disabled here. UI thread only.
struct DisabledWindow {
  QPointer<QWidget> window;
  std::vector<QPointer<QWidget>> children;
};

std::vector<DisabledWindow>& disabled_windows() {
  static std::vector<DisabledWindow> list;
  return list;
}

// The entry of the window, after dropping those of windows that are gone.
DisabledWindow* find_disabled(QWidget* window) {
  // The returned pointer points into this vector, so it must not be used after an entry is added
  // or erased.
  auto& list = disabled_windows();
  std::erase_if(list, [](const DisabledWindow& entry) { return entry.window.isNull(); });
  for (auto& entry : list) {
    if (entry.window == window) return &entry;
  }
  return nullptr;
}

QWidget* top_level(NativeWindowHandle handle) {
  QWidget* widget = find_native_widget(handle);
  return widget != nullptr && widget->isWindow() ? widget : nullptr;
}

}  // namespace

bool native_window_exists(NativeWindowHandle handle) { return top_level(handle) != nullptr; }

bool native_window_enabled(NativeWindowHandle handle) {
  QWidget* window = top_level(handle);
  if (window == nullptr) return false;
  return window->isEnabled() && find_disabled(window) == nullptr;
}

void set_native_window_enabled(NativeWindowHandle handle, bool enabled) {
  QWidget* window = top_level(handle);
  if (window == nullptr) return;
  DisabledWindow* entry = find_disabled(window);
  if (!enabled) {
    // Repeated calls do not nest: a single enabling call undoes them all.
    if (entry != nullptr) return;
    DisabledWindow added{window, {}};
    for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      // Child windows are skipped, so a dialog parented to this window stays usable.
      if (child->isWindow() || !child->isEnabled()) continue;
      child->setEnabled(false);
      added.children.emplace_back(child);
    }
    disabled_windows().push_back(std::move(added));
    return;
  }
  if (entry == nullptr) return;
  for (const QPointer<QWidget>& child : entry->children) {
    // A child may have been deleted since it was recorded; its QPointer is then null.
    if (child) child->setEnabled(true);
  }
  std::erase_if(disabled_windows(), [window](const DisabledWindow& e) { return e.window == window; });
}

void activate_native_window(NativeWindowHandle handle) {
  QWidget* window = top_level(handle);
  if (window == nullptr) return;
  window->raise();
  window->activateWindow();
}

void write_debugger_line(const std::string& line) {
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace qor::qtui
