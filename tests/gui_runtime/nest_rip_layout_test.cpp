// The RIP of a nest prints the layout its preview showed, on the real
// runtime with real files and the real nest builds: designs imported and
// nested, the preview built by the selection, then "Send to RIP". The
// service's nest build hook counts the builds, since two searches of one
// nest may place differently; a nest whose preview no longer fits its RIP is
// laid out again, and the message log says why.

#include "rip_jobs_fixture.h"
#include "rip_road.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <tuple>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// The real builds, each counted with its sheet limit and its layout. Like a
// search that stops on a time budget, no two builds place alike: each moves
// its designs a hundredth of an inch further right than the build before.
class CountedNestBuilds {
 public:
  void record(const rt::RowNestBuildRequest& build, NestBuildResult& result) {
    const std::uint64_t limit = build.request.max_preview_sheets;
    std::lock_guard lock(mutex);
    const float drift = 0.01f * static_cast<float>(limits.size());
    for (NestingSheet& sheet : result.layout.sheets) {
      for (NestingPlacement& placement : sheet.placements) placement.x += drift;
    }
    limits.push_back(limit);
    if (result.ok && !result.stats.cancelled) {
      last_layout = result.layout;
      if (limit == kRipSheetLimit) last_rip_layout = result.layout;
    }
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return limits.size();
  }
  // The builds a RIP asked for (its sheet limit), apart from the previews a
  // finished RIP may start for what stays selected.
  std::size_t rip_count() {
    std::lock_guard lock(mutex);
    return static_cast<std::size_t>(std::count(limits.begin(), limits.end(), kRipSheetLimit));
  }
  static constexpr std::uint64_t kRipSheetLimit = 40;
  std::mutex mutex;
  std::vector<std::uint64_t> limits;
  NestingLayoutResult last_layout;
  NestingLayoutResult last_rip_layout;
};

using Placed = std::tuple<std::string, float, float, float, float, bool, double>;

// Where each design of each sheet lies, whatever the sheets' labels say.
std::vector<std::vector<Placed>> placements_of(const std::vector<NestingSheet>& sheets) {
  std::vector<std::vector<Placed>> out;
  for (const NestingSheet& sheet : sheets) {
    auto& placed = out.emplace_back();
    for (const NestingPlacement& p : sheet.placements) {
      placed.emplace_back(p.source_path, p.x, p.y, p.width, p.height, p.rotated, p.rotation_deg);
    }
  }
  return out;
}

class NestRipLayoutTest : public RipJobsTest {
 protected:
  void SetUp() override {
    RipJobsTest::SetUp();
    // The sheets as the RIP receives them.
    rt::RipJobRunners runners;
    runners.sheet = [this](const std::vector<NestingSheet>& sheets, const std::string& base, const RipSettings&,
                           const IccSettings&, const RipJobCallbacks&, const std::optional<JobSettings>& job,
                           float) {
      const auto paths = make_sheet_output_paths(base, std::max<std::size_t>(sheets.size(), 1), *job);
      for (const auto& path : paths) write_text(path, "PRT");
      std::lock_guard lock(ripped_mutex);
      ripped = sheets;
      return paths;
    };
    rt::install_rip_job_runners(runners);
    designs = make_temp_dir("nest_designs");
  }

  bool quiet(const rt::ProductQtRuntimeService& service) const {
    return !service.nesting_preview_pending && !service.pending_nesting_preview &&
           !service.nesting_preview_task.result.valid() && service.active_file_previews.empty() &&
           service.file_preview_queue.empty();
  }

  // Imports the designs, nests them as `title` in `mode` and waits for the
  // nest's preview; answers the nest id.
  std::string preview_nest(rt::ProductQtRuntimeService& service, const std::string& mode,
                           const std::vector<std::pair<std::string, std::uint32_t>>& files, std::int32_t copies = 1,
                           const std::function<void(const std::string&)>& before_preview = {},
                           const std::string& title = "Gang") {
    service.nest_build_hook = [builds = builds](const rt::RowNestBuildRequest& build, NestBuildResult& result) {
      builds->record(build, result);
    };
    file_target(service);
    service.default_nest_mode = mode;
    std::vector<std::string> paths;
    std::uint8_t shade = 40;
    for (const auto& [name, side] : files) {
      paths.push_back((designs / name).string());
      write_design(paths.back(), shade, 200, static_cast<std::uint8_t>(255 - shade), side);
      shade = static_cast<std::uint8_t>(shade + 60);
    }
    EXPECT_EQ(service.import_paths(paths, {}).status, 0);
    std::vector<std::string> ids;
    for (auto& row : service.preparation_rows) {
      if (row.kind != "file") continue;
      row.quantity = copies;
      ids.push_back(row.id);
    }
    EXPECT_TRUE(poll_snapshots_until(service, [&] {
      return std::all_of(service.preparation_rows.begin(), service.preparation_rows.end(), [&](const auto& row) {
        const auto* meta = service.find_row_file_meta(row);
        return row.kind == "nest" || (meta != nullptr && meta->valid);
      }) && quiet(service);
    }));
    const std::string nest = "nest:" + std::to_string(service.next_row_number);
    if (before_preview) before_preview(nest);
    const std::vector<std::string> moved = service.move_files_to_nest(ids, title, false, !before_preview);
    if (before_preview) service.rebuild_preview_from_selection();
    EXPECT_EQ(moved.size(), ids.size());
    EXPECT_TRUE(poll_snapshots_until(service, [&] {
      return quiet(service) && service.preview_row_id == nest && !service.preview_sheets.empty();
    })) << service.preview_message;
    return nest;
  }

  // Sends the nest to the RIP and waits until the job has run.
  void rip(rt::ProductQtRuntimeService& service, const std::string& nest) {
    const qtui::CommandResult started = service.start_rip_for_selection({nest}, {});
    ASSERT_EQ(started.status, 0) << started.message;
    ASSERT_TRUE(poll_snapshots_until(service, [&] {
      return !service.pre_rip_guard.result.valid() && service.pre_rip_guard.requests.empty() &&
             service.rip_queue.empty() && service.active_rip_jobs.empty();
    }));
  }

  static std::vector<std::string> laid_out_again(const rt::ProductQtRuntimeService& service) {
    std::vector<std::string> lines;
    for (const auto& line : service.runtime_state.messages()) {
      if (line.rfind("[INFO] RIP lays out Gang again: ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  void file_target(rt::ProductQtRuntimeService& service) {
    service.rip_settings.output_target = "file";
    service.rip_settings.custom_output_folder_enabled = true;
    service.rip_settings.custom_output_folder_path = out_.string();
  }

  std::shared_ptr<CountedNestBuilds> builds = std::make_shared<CountedNestBuilds>();
  std::mutex ripped_mutex;
  std::vector<NestingSheet> ripped;
  fs::path designs;
};

const std::vector<std::pair<std::string, std::uint32_t>> kThreeDesigns = {
    {"a.png", 300}, {"b.png", 450}, {"c.png", 600}};

TEST_F(NestRipLayoutTest, TheRipPrintsThePreviewedLayoutWithoutSearchingAgain) {
  for (const char* mode : {"box", "vector", "vector_grouped"}) {
    SCOPED_TRACE(mode);
    rt::ProductQtRuntimeService service;
    const std::string nest = preview_nest(service, mode, kThreeDesigns);
    const std::size_t previews = builds->count();
    ASSERT_GT(previews, 0u);
    const NestingLayoutResult shown = builds->last_layout;
    ASSERT_FALSE(shown.sheets.empty());

    rip(service, nest);
    EXPECT_EQ(builds->count(), previews) << "the RIP searched again";
    std::lock_guard lock(ripped_mutex);
    EXPECT_EQ(placements_of(ripped), placements_of(shown.sheets));
    EXPECT_TRUE(laid_out_again(service).empty()) << ::testing::PrintToString(laid_out_again(service));
  }
}

TEST_F(NestRipLayoutTest, AChangeSinceThePreviewLaysTheNestOutAgainAndSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(rt::ProductQtRuntimeService&, const std::string&)> change;
    std::string reason;
  };
  const auto child = [](rt::ProductQtRuntimeService& service, const std::string& nest) -> qtui::PreparationRow& {
    for (auto& row : service.preparation_rows) {
      if (row.parent_id == nest) return row;
    }
    throw std::runtime_error("no nest file");
  };
  const std::vector<Case> cases = {
      {"gap", [](auto& s, const std::string& nest) { s.row_job_settings[nest].nesting_gap_in = 0.25f; },
       "its job settings changed since the preview"},
      {"copies", [&](auto& s, const std::string& nest) { child(s, nest).quantity = 2; },
       "the copies of a.png changed since the preview"},
      {"mode", [](auto& s, const std::string& nest) { s.edit_preparation_row(nest)->nest_mode = "vector_grouped"; },
       "its nest mode changed since the preview"},
      {"member gone",
       [&](auto& s, const std::string& nest) {
         const std::string id = child(s, nest).id;
         std::erase_if(s.preparation_rows, [&](const auto& row) { return row.id == id; });
       },
       "its files changed since the preview"},
      {"size", [&](auto& s, const std::string& nest) { s.row_size_overrides[child(s, nest).id] = {1.5, 1.5}; },
       "the size of a.png changed since the preview"},
      {"another nest previewed since",
       [&](auto& s, const std::string&) { (void)preview_nest(s, "vector", {{"d.png", 300}}, 1, {}, "Other"); },
       "it has no preview layout"},
  };
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.name);
    rt::ProductQtRuntimeService service;
    const std::string nest = preview_nest(service, "vector", kThreeDesigns);
    c.change(service, nest);
    const std::size_t rip_builds = builds->rip_count();

    rip(service, nest);
    ASSERT_EQ(builds->rip_count(), rip_builds + 1);
    EXPECT_EQ(laid_out_again(service), std::vector<std::string>{"[INFO] RIP lays out Gang again: " + c.reason + "."});
    std::lock_guard lock(ripped_mutex);
    EXPECT_EQ(placements_of(ripped), placements_of(builds->last_rip_layout.sheets));
  }();
}

TEST_F(NestRipLayoutTest, ANestWithMoreSheetsThanItsPreviewIsLaidOutAgainWithAllOfThem) {
  for (const char* mode : {"box", "vector"}) {
    SCOPED_TRACE(mode);
    rt::ProductQtRuntimeService service;
    // One 2 in design in 10 copies, one a sheet.
    const std::string nest = preview_nest(service, mode, {{"big.png", 600}}, 10, [&](const std::string& id) {
      auto& job = service.row_job_settings[id];
      job.sheet_width_in = 2.5f;
      job.max_length_in = 2.5f;
      job.nesting_gap_in = 0.1f;
    });
    const std::size_t previews = builds->count();
    rip(service, nest);
    ASSERT_EQ(builds->count(), previews + 1);
    EXPECT_EQ(laid_out_again(service),
              std::vector<std::string>{"[INFO] RIP lays out Gang again: it needs more sheets than the preview's 8."});
    std::lock_guard lock(ripped_mutex);
    EXPECT_EQ(ripped.size(), 10u);
  }
}

}  // namespace
}  // namespace qor::test
