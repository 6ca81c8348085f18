// The preview of a nest's RIP output shows every design with its thumbnail,
// on the real runtime with real files and the real engine: a folder of
// designs imported as a nest, ripped for the printer (the output keeps its
// print files and its preview sheets, and is not sent), then the output's
// preview read back as the RIP output list shows it and as its store keeps it.

#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "rip_jobs_fixture.h"
#include "rip_road.h"

#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/rip_output_preview_store.h"
#include "gui/runtime/workspace/previews/preview_task_launcher.h"
#include "gui/runtime/workspace/row_operations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <set>
#include <vector>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// The runtime's own preview launcher, except that after the first
// `run_first` tasks it keeps every task until the test runs it: the preview
// tasks behind those wait, as on a slow disk or behind a long preview queue.
// All on the UI thread, as the service calls its launcher.
class HoldingLauncher {
 public:
  rt::PreviewTaskLauncher launcher() {
    return [this](rt::PreviewTask task) {
      if (launched_++ < run_first) return async_(std::move(task));
      held.push_back(std::move(task));
      return std::future<void>{};
    };
  }
  // Runs the newest held task here and now.
  void run_newest() {
    rt::PreviewTask task = std::move(held.back());
    held.pop_back();
    task();
  }
  // Runs what is held, then every later task at once.
  void open() {
    run_first = SIZE_MAX;
    for (auto& task : held) task();
    held.clear();
  }

  std::size_t run_first = SIZE_MAX;
  std::vector<rt::PreviewTask> held;

 private:
  rt::PreviewTaskLauncher async_ = rt::async_preview_task_launcher();
  std::size_t launched_ = 0;
};

class RipOutputThumbnailsTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    rt::RuntimeSeams seams;
    seams.tcp_delivery = gated_delivery(std::make_shared<StandInGate>());
    seams.update_client = std::make_shared<rt::RuntimeUpdateClient>(unreachable_update_client());
    rt::install_runtime_seams(std::move(seams));
  }

  // Six designs of a quarter inch in a folder of their own, named a.png to f.png.
  fs::path write_designs(const std::string& folder_name) {
    const fs::path folder = make_temp_dir("designs") / folder_name;
    fs::create_directories(folder);
    std::uint8_t shade = 20;
    for (const char* name : {"a.png", "b.png", "c.png", "d.png", "e.png", "f.png"}) {
      write_design(folder / name, shade, 180, static_cast<std::uint8_t>(255 - shade), 75);
      shade = static_cast<std::uint8_t>(shade + 40);
    }
    return folder;
  }

  static void rip_for_printer(RuntimeUnderTest& service) {
    service.settings().update_rip_settings([&](RipSettings& s) {
      s.output_target = "tcp";
      s.output_tcp_host = "127.0.0.1";
      s.output_tcp_auto_send = false;
      s.sheet_width_in = 1.5f;  // small print files: the RIP is not what these cases look at
    });
  }

  static const qtui::PreparationRow* nest_of(const RuntimeUnderTest& service, const std::string& title) {
    for (const auto& row : service.preparation().rows()) {
      if (row.kind == "nest" && row.title == title) return &row;
    }
    return nullptr;
  }
  static std::vector<const qtui::PreparationRow*> children_of(const RuntimeUnderTest& service,
                                                             const std::string& nest_id) {
    std::vector<const qtui::PreparationRow*> out;
    for (const auto& row : service.preparation().rows()) {
      if (row.kind == "nest_file" && row.parent_id == nest_id) out.push_back(&row);
    }
    return out;
  }
  static bool metadata_in(const RuntimeUnderTest& service) {
    return std::all_of(service.preparation().rows().begin(), service.preparation().rows().end(), [&](const auto& row) {
      const auto* meta = find_row_file_meta(service, row);
      return row.kind == "nest" || (meta != nullptr && meta->valid);
    });
  }
  static bool previews_quiet(const RuntimeUnderTest& service) {
    return service.workspace().file_previews().idle() &&
           !service.workspace().nesting().progress_shown() && !service.workspace().nesting().waiting() &&
           !service.workspace().nesting().has_task();
  }

  // Waits until the RIP that was started has run; answers its output's id.
  static std::string finish_rip(RuntimeUnderTest& service) {
    EXPECT_TRUE(poll_snapshots_until(service, [&] {
      return !service.rip_jobs().guard_held() && service.rip_jobs().guard_requests().empty() &&
             service.rip_jobs().idle();
    })) << service.runtime_state().status_text();
    EXPECT_EQ(service.rip_outputs().records().size(), 1u) << service.runtime_state().status_text();
    if (service.rip_outputs().records().empty()) return {};
    // The stored preview is written in the background.
    (void)service.rip_outputs().wait_for_preview_store_writes();
    return service.rip_outputs().records().begin()->first;
  }

  // The designs on the sheets without a thumbnail, by file name; empty when
  // every one has its own.
  static std::set<std::string> without_thumbnail(const std::vector<qtui::PreviewSheet>& sheets) {
    std::set<std::string> names;
    for (const auto& sheet : sheets) {
      for (const auto& item : sheet.items) {
        if (!qtui::preview_image_is_valid(item.thumbnail_image) || item.thumbnail_width_px <= 0) {
          names.insert(fs::path(item.image_path).filename().string());
        }
      }
    }
    return names;
  }
  static std::size_t items_on(const std::vector<qtui::PreviewSheet>& sheets) {
    std::size_t n = 0;
    for (const auto& sheet : sheets) n += sheet.items.size();
    return n;
  }

  HoldingLauncher previews;
};

// The import selects the new folder nest while its files still load; the
// preview is built once the sizes are in and the thumbnails arrive later, so
// the nest on screen gets them drawn in afterwards.
TEST_F(RipOutputThumbnailsTest, AFolderNestsOutputShowsTheThumbnailsThatCameAfterItsPreview) {
  const fs::path folder = write_designs("Gang");
  // The six metadata probes run; the thumbnails that follow them wait.
  previews.run_first = 6;
  RuntimeUnderTest service;
  service.workspace().set_task_launcher(previews.launcher());
  rip_for_printer(service);
  ASSERT_EQ(import_paths(service, {folder.string()}, {}).status, 0);
  const qtui::PreparationRow* nest = nest_of(service, "Gang");
  ASSERT_NE(nest, nullptr);
  const std::string nest_id = nest->id;
  ASSERT_EQ(selected_nest_row(service), nest);
  // The nest's build is the task the preview starts once the sizes are in;
  // nothing else finishes while the thumbnails wait, so it is the newest.
  ASSERT_TRUE(poll_snapshots_until(service, [&] {
    return metadata_in(service) && service.workspace().nesting().has_task();
  })) << service.workspace().title();
  previews.run_newest();
  ASSERT_TRUE(poll_snapshots_until(service, [&] {
    return !service.workspace().nesting().progress_shown() && !service.workspace().nesting().waiting() &&
           !service.workspace().nesting().has_task() && service.workspace().shown_row_id() == nest_id &&
           !service.workspace().sheets().empty();
  })) << service.workspace().title();
  ASSERT_EQ(items_on(service.workspace().sheets()), 6u);
  ASSERT_FALSE(without_thumbnail(service.workspace().sheets()).empty()) << "no thumbnail came after the preview";

  previews.open();
  ASSERT_TRUE(poll_snapshots_until(service, [&] {
    const auto children = children_of(service, nest_id);
    return previews_quiet(service) && children.size() == 6u &&
           std::all_of(children.begin(), children.end(),
                       [](const auto* row) { return qtui::preview_image_is_valid(row->thumbnail); });
  }));
  // What the operator sees before the RIP: all six.
  ASSERT_EQ(without_thumbnail(service.workspace().sheets()), std::set<std::string>{});

  const qtui::CommandResult started = start_rip_for_selection(service, {nest_id}, {});
  ASSERT_EQ(started.status, 0) << started.message;
  const std::string output = finish_rip(service);
  ASSERT_FALSE(output.empty());
  const auto& shown = service.rip_outputs().records().at(output).preview_sheets;
  EXPECT_EQ(items_on(shown), 6u);
  EXPECT_EQ(without_thumbnail(shown), std::set<std::string>{});
  const auto stored = rt::read_rip_output_preview_store(output);
  EXPECT_EQ(items_on(stored), 6u);
  EXPECT_EQ(without_thumbnail(stored), std::set<std::string>{});
}

// In a long list a nest that was not selected while its files loaded has no
// thumbnails: none is decoded for it up front, not even by "Send to RIP" (here
// by its id, as the hot folder's automatic RIP sends it); the RIP task
// decodes what the output's preview needs.
TEST_F(RipOutputThumbnailsTest, ANestOfALongListGetsItsThumbnailsFromTheRipTask) {
  const fs::path loose = make_temp_dir("loose");
  std::vector<std::string> paths;
  for (int i = 0; i < 26; ++i) {
    paths.push_back((loose / ("loose" + std::to_string(i) + ".png")).string());
    write_design(paths.back(), 90, 90, static_cast<std::uint8_t>(i * 9), 60);
  }
  RuntimeUnderTest service;
  rip_for_printer(service);
  ASSERT_EQ(import_paths(service, paths, {}).status, 0);
  ASSERT_TRUE(poll_snapshots_until(service, [&] { return metadata_in(service) && previews_quiet(service); }));

  const fs::path folder = write_designs("Later");
  ASSERT_EQ(import_paths(service, {folder.string()}, {}).status, 0);
  const qtui::PreparationRow* nest = nest_of(service, "Later");
  ASSERT_NE(nest, nullptr);
  const std::string nest_id = nest->id;
  // The operator goes on with a loose design before the nest's files are read.
  (void)set_preparation_selection(service, {service.preparation().rows().front().id});
  ASSERT_TRUE(poll_snapshots_until(service, [&] { return metadata_in(service) && previews_quiet(service); }));
  const auto no_thumbnails = [&] {
    const auto children = children_of(service, nest_id);
    return children.size() == 6u && std::none_of(children.begin(), children.end(), [](const auto* row) {
             return qtui::preview_image_is_valid(row->thumbnail);
           });
  };
  ASSERT_TRUE(no_thumbnails()) << "the nest's thumbnails were decoded up front";

  const qtui::CommandResult started = start_rip_for_selection(service, {nest_id}, {});
  ASSERT_EQ(started.status, 0) << started.message;
  EXPECT_TRUE(no_thumbnails()) << "Send to RIP decoded thumbnails on the UI thread";
  EXPECT_TRUE(service.workspace().file_previews().queue().empty());

  const std::string output = finish_rip(service);
  ASSERT_FALSE(output.empty());
  const auto& shown = service.rip_outputs().records().at(output).preview_sheets;
  EXPECT_EQ(items_on(shown), 6u);
  EXPECT_EQ(without_thumbnail(shown), std::set<std::string>{});
  const auto stored = rt::read_rip_output_preview_store(output);
  EXPECT_EQ(items_on(stored), 6u);
  EXPECT_EQ(without_thumbnail(stored), std::set<std::string>{});
}

}  // namespace
}  // namespace qor::test
