#pragma once

// A runtime service with a preparation list built in the test, rows that can
// be made hot-folder imports, gang-sheet dates fixed, and a main-window link
// whose context menus answer scripted choices.

#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_hooks.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/nest_targets.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "recording_link.h"
#include "runtime_service_fixture.h"

#include "gui/runtime/main_window_link.h"
#include "gui/runtime/workspace/row_operations.h"

#include <algorithm>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qor::test {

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
    install();
    qtui::install_main_window_link(link);
    service = std::make_unique<RuntimeUnderTest>();
    service->hooks().wall_clock = [this] { return today; };
  }
  void TearDown() override {
    service.reset();
    qtui::remove_main_window_link(link.get());
    RuntimeServiceTest::TearDown();
    tzset();
  }

  // Rows file:1 .. file:n, the counter after them.
  void files(int n) {
    for (int i = 1; i <= n; ++i) service->preparation().push(file_row(i));
    service->row_numbers().reset(static_cast<std::uint64_t>(n) + 1);
  }
  // A nest "nest:<key>" with nest files of the given file numbers, appended as rows.
  void nest(int key, std::string title, std::vector<int> file_numbers) {
    qtui::PreparationRow nest_row;
    nest_row.id = "nest:" + std::to_string(key);
    nest_row.kind = "nest";
    nest_row.title = std::move(title);
    service->preparation().push(nest_row);
    for (int n : file_numbers) {
      auto file = file_row(n);
      file.id = "nestfile:" + std::to_string(key) + ":" + file.id;
      file.kind = "nest_file";
      file.parent_id = nest_row.id;
      service->preparation().push(file);
    }
  }
  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& row : service->preparation().rows()) out.push_back(row.id);
    return out;
  }
  qtui::PreparationRow& row(const std::string& id) {
    auto* found = service->preparation().edit(id);
    if (found == nullptr) throw std::runtime_error("test: no row " + id);
    return *found;
  }
  // Makes the file and nest-file rows now in the list hot-folder imports
  // whose sources are deleted once finished. `finished` then collects the
  // ids (as they were here) of the rows whose sources were deleted, and
  // `rows_present` how many of those rows were still in the list then.
  void hot_folder_sources() {
    service->settings().update_hotfolder_settings(
        [&](HotFolderSettings& s) { s.success_source_handling = HotFolderSuccessSourceHandling::delete_source; });
    for (const auto& r : service->preparation().rows()) {
      if (r.kind != "file" && r.kind != "nest_file") continue;
      SourceIdentitySnapshot source;
      source.normalized_path = kHotSources + r.id;
      mark_hotfolder_source(*service, r.id, source);
    }
    service->hotfolder().set_source_deleter([this](const HotFolderReadyFile& file, std::string*) {
      const std::string id = file.normalized_path.substr(kHotSources.size());
      finished.push_back(id);
      rows_present += find_preparation_row(*service, id) != nullptr ? 1 : 0;
      return HotFolderSourceDeleteOutcome::deleted;
    });
  }
  // How often the runtime reported finishing sources with this reason and count.
  std::size_t finish_reports(const std::string& reason, int ordinary) const {
    const std::string line = "[INFO] Hot Folder source lifecycle finalized (" + reason +
                             "): ordinary=" + std::to_string(ordinary) + ", archive=0, failed=0";
    const auto messages = service->runtime_state().messages();
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), line));
  }

  std::shared_ptr<MenuLink> link = std::make_shared<MenuLink>();
  std::unique_ptr<RuntimeUnderTest> service;
  std::time_t today = noon_utc(3, 14);
  ScopedEnv tz_;
  inline static const std::string kHotSources = "/hot/";
  std::vector<std::string> finished;
  int rows_present = 0;
};

}  // namespace qor::test
