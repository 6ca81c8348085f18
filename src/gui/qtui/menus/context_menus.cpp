// The preparation list's three context menus and the tracked top-menu popup.

#include "gui/qtui/menus/context_menus.h"

#include "gui/common/application_style.h"
#include "gui/common/dialog_helpers.h"
#include "gui/text/ui_text.h"

#include <QAction>
#include <QApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QPointer>
#include <QScreen>

#include <cmath>
#include <memory>

namespace qor::qtui {
namespace {

// Builds the preparation list's popup menus and turns the operator's choice into a number or a
// callback. Entries carry their code as the action's data. The three context menus live on the
// stack and block in exec until an entry is picked or the menu is dismissed. The top-menu popup
// returns at once, so its owner, callbacks and menu pointer stay in one static record. Whichever
// comes first, the menu hiding or a close call, moves that record out, so the closed callback runs
// at most once per popup.
QString text_of(UiTextId id, UiLanguage language) { return to_qstring(ui_text(id, language)); }

QAction* add_entry(QMenu& menu, const QString& text, int code) {
  QAction* action = menu.addAction(text);
  action->setData(code);
  return action;
}

int run_menu(QMenu& menu, int x, int y) { return action_code(menu.exec(to_logical_screen_point(x, y))); }

struct TrackedPopup {
  // Becomes null by itself once the menu, which deletes itself on close, is gone; check it before
  // use.
  QPointer<QMenu> menu;
  std::uintptr_t owner = 0;
  int menu_id = 0;
  // Set by close_top_menu_popup just before it closes the menu, and read by the hide handler that
  // the close triggers.
  bool suppress_notification = false;
  TopMenuCallbacks callbacks;
};

std::unique_ptr<TrackedPopup>& tracked_popup() {
  static std::unique_ptr<TrackedPopup> popup;
  return popup;
}

// A menu that is no longer the tracked one is ignored. The record leaves the slot before the
// callback runs, so a callback that opens another popup finds the slot free and its new record is
// not overwritten.
void on_popup_hidden(QMenu* menu) {
  auto& tracked = tracked_popup();
  if (!tracked || tracked->menu != menu) return;
  const std::unique_ptr<TrackedPopup> record = std::move(tracked);
  if (!record->suppress_notification && record->callbacks.on_closed) record->callbacks.on_closed(record->menu_id);
}

}  // namespace

int action_code(const QAction* action) { return action == nullptr ? 0 : action->data().toInt(); }

QPoint logical_screen_point(const std::vector<ScreenArea>& screens, int x, int y) {
  for (const ScreenArea& screen : screens) {
    // Ratios below 1 count as 1, which also keeps the divisions below away from zero.
    const double r = std::max(1.0, screen.device_pixel_ratio);
    const QRect& g = screen.geometry;
    const QRect native(static_cast<int>(g.x() * r), static_cast<int>(g.y() * r), static_cast<int>(g.width() * r),
                       static_cast<int>(g.height() * r));
    if (!native.adjusted(-2, -2, 2, 2).contains(x, y)) continue;
    // At ratio 1.5 a 1280x720 screen at 0,0 covers 1920x1080 physical pixels, and the point
    // 1000,500 becomes 667,333.
    return {static_cast<int>(std::lround(g.x() + (x - native.x()) / r)),
            static_cast<int>(std::lround(g.y() + (y - native.y()) / r))};
  }
  return {x, y};
}

QPoint to_logical_screen_point(int x, int y) {
  std::vector<ScreenArea> areas;
  for (const QScreen* screen : QGuiApplication::screens()) {
    areas.push_back({screen->geometry(), screen->devicePixelRatio()});
  }
  return logical_screen_point(areas, x, y);
}

int show_file_context_menu(int x, int y, bool show_settings, const gui::runtime::NestTargetMenu& targets,
                           std::optional<std::size_t>& chosen, UiLanguage language) {
  // Reset before any early return, so an index from an earlier call can't survive a dismissal.
  chosen.reset();
  if (qt_application() == nullptr) return 0;
  QMenu menu;
  if (show_settings) {
    add_entry(menu, text_of(UiTextId::ContextFileJobSettingsOverride, language), 997);
    add_entry(menu, text_of(UiTextId::ContextEditSize, language), 998);
    menu.addSeparator();
  }
  QAction* new_nest = nullptr;
  QMenu* add_to_nest = nullptr;
  // Runs parallel to targets.entries, so a position here is the index reported in `chosen`; slots
  // other than existing nests stay null.
  std::vector<QAction*> entries(targets.entries.size(), nullptr);
  for (std::size_t i = 0; i < targets.entries.size(); ++i) {
    const auto& target = targets.entries[i];
    if (target.kind == gui::runtime::NestGroupEntryKind::new_nest) {
      new_nest = add_entry(menu, text_of(UiTextId::ContextAddToNewNest, language), static_cast<int>(i));
    } else if (target.kind == gui::runtime::NestGroupEntryKind::existing_nest) {
      // The submenu is created on the first existing nest, so without one no empty submenu
      // appears.
      if (add_to_nest == nullptr) add_to_nest = menu.addMenu(text_of(UiTextId::ContextAddToNest, language));
      entries[i] = add_entry(*add_to_nest, to_qstring(target.title), static_cast<int>(i));
    }
  }
  menu.addSeparator();
  add_entry(menu, text_of(UiTextId::ContextRemoveFiles, language), 999);
  QAction* picked = menu.exec(to_logical_screen_point(x, y));
  if (picked == nullptr) return 0;
  // Nest entries hold an index as their data, not a menu code, so they are recognised by pointer
  // before action_code is used as the result. With a new nest at 0 and existing nests at 1 and 2,
  // picking the last gives `chosen` 2 and returns 1000.
  if (picked == new_nest) {
    chosen = static_cast<std::size_t>(action_code(picked));
    return 1000;
  }
  for (std::size_t j = 0; j < entries.size(); ++j) {
    if (entries[j] == picked) {
      chosen = j;
      return 1000;
    }
  }
  return action_code(picked);
}

std::pair<std::int32_t, std::int32_t> show_nest_file_context_menu(int x, int y, UiLanguage language) {
  if (qt_application() == nullptr) return {0, 0};
  QMenu menu;
  add_entry(menu, text_of(UiTextId::ContextEditSize, language), 3);
  menu.addSeparator();
  add_entry(menu, text_of(UiTextId::ContextNestFileRemoveFromNest, language), 1);
  menu.addSeparator();
  add_entry(menu, text_of(UiTextId::ContextNestFileDeleteFile, language), 2);
  return {0, run_menu(menu, x, y)};
}

int show_nest_context_menu(int x, int y, UiLanguage language) {
  if (qt_application() == nullptr) return 0;
  QMenu menu;
  add_entry(menu, text_of(UiTextId::ContextNestJobSettingsOverride, language), 11);
  menu.addSeparator();
  add_entry(menu, text_of(UiTextId::ContextNestUngroup, language), 12);
  add_entry(menu, text_of(UiTextId::ContextNestDeleteAndFiles, language), 13);
  return run_menu(menu, x, y);
}

bool show_top_menu_popup(std::uintptr_t owner, int menu_id, int x, int y, const std::vector<TopMenuItem>& items,
                         TopMenuCallbacks callbacks) {
  if (owner == 0 || items.empty() || qt_application() == nullptr) return false;
  auto& tracked = tracked_popup();
  // The open menu keeps its own items and callbacks; those passed in this call are dropped.
  if (tracked && tracked->menu && tracked->owner == owner && tracked->menu_id == menu_id) return true;
  close_top_menu_popup(owner, false);

  auto record = std::make_unique<TrackedPopup>();
  record->owner = owner;
  record->menu_id = menu_id;
  // Copied, not moved, because the entry handlers below capture `callbacks` too.
  record->callbacks = callbacks;
  auto* menu = new QMenu;
  menu->setAttribute(Qt::WA_DeleteOnClose, true);
  record->menu = menu;
  for (const TopMenuItem& item : items) {
    if (item.separator) {
      menu->addSeparator();
      continue;
    }
    // An entry with a value also needs a nonzero command id and a text, or it is skipped.
    if (item.command_id == 0 || item.text.empty()) continue;
    QAction* action = menu->addAction(QString::fromStdWString(item.text));
    action->setData(item.command_id);
    QPointer<QMenu> guarded = menu;
    // The item is captured by value because the handler outlives this call and the caller's
    // vector.
    QObject::connect(action, &QAction::triggered, menu, [item, callbacks, guarded] {
      if (item.has_value) {
        if (callbacks.on_value) callbacks.on_value(item.value);
      } else if (callbacks.on_command) {
        callbacks.on_command(item.command_id);
      }
      // Triggering an action from code does not hide its menu, so the handler closes it; the guard
      // covers a callback that already destroyed it.
      if (guarded) guarded->close();
    });
  }
  if (menu->actions().isEmpty()) {
    // A menu never shown is never closed, so delete-on-close would not free it.
    menu->deleteLater();
    return false;
  }
  QObject::connect(menu, &QMenu::aboutToHide, menu, [menu] { on_popup_hidden(menu); });
  // Stored before popup(), so the hide handler finds the record from the first moment the menu is
  // visible.
  tracked = std::move(record);
  menu->popup(to_logical_screen_point(x, y));
  return true;
}

void close_top_menu_popup(std::uintptr_t owner, bool notify) {
  auto& tracked = tracked_popup();
  if (!tracked || (owner != 0 && owner != tracked->owner)) return;
  // Must precede close(), which runs the hide handler synchronously.
  tracked->suppress_notification = !notify;
  if (tracked->menu) {
    // A shown menu's hide handler takes the record and notifies.
    const TrackedPopup* before = tracked.get();
    tracked->menu->close();
    // A changed slot means the handler took the record, and perhaps that its callback opened a new
    // popup, which must stay untouched.
    if (tracked.get() != before) return;
  }
  // Reached when the menu was already destroyed or was not visible, so no hide handler ran and the
  // record is dropped here.
  const std::unique_ptr<TrackedPopup> record = std::move(tracked);
  if (notify && record->callbacks.on_closed) record->callbacks.on_closed(record->menu_id);
}

bool is_top_menu_popup_open(std::uintptr_t owner) {
  const auto& tracked = tracked_popup();
  // A record alone is not enough: the menu must still exist and be visible.
  return tracked && tracked->menu && tracked->menu->isVisible() && (owner == 0 || owner == tracked->owner);
}

QMenu* tracked_top_menu_popup_for_probe(std::uintptr_t owner) {
  const auto& tracked = tracked_popup();
  if (!tracked || (owner != 0 && owner != tracked->owner)) return nullptr;
  return tracked->menu.data();
}

}  // namespace qor::qtui
