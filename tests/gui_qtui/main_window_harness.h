#pragma once

// A main window over a snapshot the test controls: the snapshot callback
// hands out `snapshot` (counting the pulls), the row-command and selection
// callbacks record what the window sends. Each harness has its own
// configuration folder, so the window's saved state starts empty.

#include "gui/qtui/main_window/main_window.h"
#include "gui_common/styled_app.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QAction>
#include <QMenuBar>
#include <QMenu>
#include <QElapsedTimer>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qor::test {

// Runs the event loop until `done` holds or `limit` passes; true when it held.
inline bool wait_with_events(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limit.count()) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qWait(5);
  }
  return true;
}

// The real main window once it is shown.
inline qtui::QtMainWindowPreview* shown_main_window() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* window = dynamic_cast<qtui::QtMainWindowPreview*>(widget);
    if (window != nullptr && window->isVisible()) return window;
  }
  return nullptr;
}

// Opens the menu from the menu bar and clicks the entry, as with the mouse.
inline void choose_menu_entry(qtui::QtMainWindowPreview& w, qtui::UiTextId menu_id, const QString& entry) {
  QMenu* menu = w.find_top_menu_by_text(menu_id);
  ASSERT_NE(menu, nullptr);
  QMenuBar* bar = w.menuBar();
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(menu->menuAction()).center());
  ASSERT_TRUE(wait_with_events([&] { return menu->isVisible(); }, std::chrono::seconds(5))) << "the menu did not open";
  for (QAction* action : menu->actions()) {
    if (action->text() != entry) continue;
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
    return;
  }
  ADD_FAILURE() << "no menu entry " << entry.toStdString();
  menu->close();
}

inline qtui::PreparationRow prep_row(std::string id, std::string kind, std::string parent = {},
                                     std::string title = {}, int quantity = 0) {
  qtui::PreparationRow r;
  r.id = std::move(id);
  r.kind = std::move(kind);
  r.parent_id = std::move(parent);
  r.title = title.empty() ? r.id : std::move(title);
  r.quantity = quantity;
  return r;
}

struct WindowHarness {
  struct RowCommand {
    std::string row_id;
    std::string action;
  };

  explicit WindowHarness(bool with_runtime = true, bool periodic = false, bool with_context_menu = true,
                         qtui::UiLanguage start_language = qtui::UiLanguage::english)
      : config(make_temp_dir("window_config")), language(start_language) {
    styled_app();
    env.set("ZELVO_CONFIG_HOME", config.string());
    qtui::MainWindowCallbacks callbacks;
    callbacks.auto_refresh = periodic;
    if (with_runtime) {
      callbacks.snapshot = [this] {
        ++pulls;
        return snapshot;
      };
    }
    callbacks.row_command = [this](std::string row_id, std::string action, std::uintptr_t) {
      commands.push_back({std::move(row_id), std::move(action)});
    };
    callbacks.selection_changed = [this](std::vector<std::string> ids, std::uintptr_t) {
      selections.push_back(std::move(ids));
    };
    callbacks.rows_in_view = [this](std::vector<std::string> ids) { in_view_reports.push_back(std::move(ids)); };
    callbacks.queue_selection_changed = [this](std::vector<std::string> ids, std::uintptr_t) {
      queue_selections.push_back(std::move(ids));
    };
    callbacks.queue_action = [this](std::vector<std::string> ids, std::string action, std::uintptr_t) {
      queue_actions.push_back({std::move(ids), std::move(action)});
    };
    callbacks.send_to_printer = [this](std::vector<std::string> ids, std::uintptr_t) {
      sends.push_back(std::move(ids));
    };
    callbacks.preparation_setup = [this](std::vector<std::string> ids, std::string target, std::uintptr_t) {
      drops.push_back({std::move(ids), std::move(target)});
    };
    if (with_context_menu) {
      callbacks.context_menu = [this](std::string row_id, std::vector<std::string> ids, int x, int y, std::uintptr_t) {
        context_menus.push_back({std::move(row_id), std::move(ids), QPoint(x, y)});
      };
    }
    callbacks.ui_language = [this] { return language; };
    callbacks.import_paths = [this](std::vector<std::string> paths, std::uintptr_t) {
      imports.push_back(paths);
      return import_answer;
    };
    window = std::make_unique<qtui::QtMainWindowPreview>(snapshot, std::move(callbacks));
  }

  // Applies `snapshot` as a refresh would.
  void refresh() { window->refresh_from_runtime(); }

  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (const auto& c : commands) out.push_back(c.row_id + " " + c.action);
    return out;
  }

  std::filesystem::path config;
  ScopedEnv env;
  qtui::MainWindowSnapshot snapshot;
  // The window's language; a change shows with the next refresh.
  qtui::UiLanguage language = qtui::UiLanguage::english;
  int pulls = 0;
  std::vector<RowCommand> commands;
  std::vector<std::vector<std::string>> selections;
  // The rows the list reported in view without a thumbnail, report by report.
  std::vector<std::vector<std::string>> in_view_reports;
  // Ids with the action text (queue actions) or the drop target (drops).
  struct IdsWith {
    std::vector<std::string> ids;
    std::string text;
  };
  std::vector<std::vector<std::string>> queue_selections;
  std::vector<IdsWith> queue_actions;
  std::vector<std::vector<std::string>> sends;
  std::vector<IdsWith> drops;
  std::vector<std::vector<std::string>> imports;
  struct ContextMenuRequest {
    std::string row_id;
    std::vector<std::string> ids;
    QPoint physical;
  };
  std::vector<ContextMenuRequest> context_menus;
  qtui::CommandResult import_answer;
  std::unique_ptr<qtui::QtMainWindowPreview> window;
};

}  // namespace qor::test
