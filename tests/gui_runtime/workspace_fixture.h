#pragma once

// A runtime service with a preparation list built in the test, the preview
// rebuild counted, the hot-folder finalisation recorded, gang-sheet dates
// fixed, and a main-window link whose context menus answer scripted choices.

#include "recording_link.h"
#include "runtime_service_fixture.h"

#include "gui/runtime/main_window_link.h"

#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qor::test {

class RecordingHotFolderSeam : public gui::runtime::DefaultHotFolderSeam {
 public:
  void finalize_runtime_hotfolder_sources_for_removed_rows(gui::runtime::ProductQtRuntimeService& service,
                                                           const std::set<std::string>& row_ids,
                                                           const std::string& reason) override {
    // The rows are still in the list when their sources are finished.
    for (const auto& id : row_ids) rows_present += service.find_preparation_row(id) != nullptr ? 1 : 0;
    finalized.push_back({row_ids, reason});
  }
  struct Call {
    std::set<std::string> ids;
    std::string reason;
  };
  std::vector<Call> finalized;
  int rows_present = 0;
};

// Answers each menu with the next scripted action and records what it was shown.
class MenuLink : public RecordingLink {
 public:
  int show_queue_context_menu(std::uintptr_t, int, int, bool with_job_settings_and_size,
                              const gui::runtime::NestTargetMenu& nest_menu, std::optional<std::size_t>& chosen_entry,
                              qtui::UiLanguage) override {
    menus.push_back("queue");
    job_settings_and_size = with_job_settings_and_size;
    shown_nest_menu = nest_menu;
    chosen_entry = next_entry;
    return next_action;
  }
  std::uint64_t show_simple_context_menu(std::uintptr_t, int, int, qtui::UiLanguage) override {
    menus.push_back("simple");
    return static_cast<std::uint64_t>(next_action) << 32;
  }
  int show_rip_output_context_menu(std::uintptr_t, int, int, qtui::UiLanguage) override {
    menus.push_back("nest");
    return next_action;
  }
  int next_action = 0;
  std::optional<std::size_t> next_entry;
  std::vector<std::string> menus;
  bool job_settings_and_size = false;
  gui::runtime::NestTargetMenu shown_nest_menu;
};

inline qtui::PreparationRow file_row(int n, std::string title = {}) {
  qtui::PreparationRow row;
  row.id = "file:" + std::to_string(n);
  row.kind = "file";
  row.title = title.empty() ? "f" + std::to_string(n) + ".png" : std::move(title);
  row.quantity = 1;
  row.update_copies_text();
  return row;
}

// Noon UTC of a day in 2026, with TZ set to UTC by the fixture.
inline std::time_t noon_utc(int month, int day) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  return timegm(&tm);
}

class WorkspaceTest : public RuntimeServiceTest {
 public:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    tz_.set("TZ", "UTC");
    tzset();
    install(workspace, hotfolder);
    qtui::install_main_window_link(link);
    service = std::make_unique<gui::runtime::ProductQtRuntimeService>();
    service->wall_clock = [this] { return today; };
  }
  void TearDown() override {
    service.reset();
    qtui::remove_main_window_link(link.get());
    RuntimeServiceTest::TearDown();
    tzset();
  }

  // Rows file:1 .. file:n, the counter after them.
  void files(int n) {
    for (int i = 1; i <= n; ++i) service->preparation_rows.push_back(file_row(i));
    service->next_row_number = static_cast<std::uint64_t>(n) + 1;
  }
  // A nest "nest:<key>" with nest files of the given file numbers, appended as rows.
  void nest(int key, std::string title, std::vector<int> file_numbers) {
    qtui::PreparationRow nest_row;
    nest_row.id = "nest:" + std::to_string(key);
    nest_row.kind = "nest";
    nest_row.title = std::move(title);
    service->preparation_rows.push_back(nest_row);
    for (int n : file_numbers) {
      auto file = file_row(n);
      file.id = "nestfile:" + std::to_string(key) + ":" + file.id;
      file.kind = "nest_file";
      file.parent_id = nest_row.id;
      service->preparation_rows.push_back(file);
    }
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& row : service->preparation_rows) out.push_back(row.id);
    return out;
  }
  qtui::PreparationRow& row(const std::string& id) {
    auto* found = service->find_preparation_row(id);
    if (found == nullptr) throw std::runtime_error("test: no row " + id);
    return *found;
  }

  std::shared_ptr<FakeWorkspaceSeam> workspace = std::make_shared<FakeWorkspaceSeam>();
  std::shared_ptr<RecordingHotFolderSeam> hotfolder = std::make_shared<RecordingHotFolderSeam>();
  std::shared_ptr<MenuLink> link = std::make_shared<MenuLink>();
  std::unique_ptr<gui::runtime::ProductQtRuntimeService> service;
  std::time_t today = noon_utc(3, 14);
  ScopedEnv tz_;
};

}  // namespace qor::test
