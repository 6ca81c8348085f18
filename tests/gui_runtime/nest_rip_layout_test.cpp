// The RIP of a nest prints the layout its preview showed, on the real
// runtime with real files and the real nest builds: designs imported and
// nested, the preview built by the selection, then "Send to RIP". The
// service's nest build hook counts the builds, since two searches of one
// nest may place differently; a nest whose preview no longer fits its RIP is
// laid out again, and the message log says why.

#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_hooks.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"
#include "gui/runtime/workspace/row_texts.h"
#include "rip_jobs_fixture.h"
#include "rip_road.h"
#include "support/print_file_ink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// The row's job settings override as it is, to change and set again.
JobSettingsOverride job_settings_of(const gui::runtime::RuntimeAreas& areas, const std::string& id) {
  const JobSettingsOverride* job = areas.row_stores().job_settings(id);
  return job != nullptr ? *job : JobSettingsOverride{};
}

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

class NestRipLayoutTest : public SheetRecordingRipJobsTest {
 protected:
  void SetUp() override {
    SheetRecordingRipJobsTest::SetUp();
    designs = make_temp_dir("nest_designs");
  }

  bool quiet(const RuntimeUnderTest& service) const {
    return !service.workspace().nesting().progress_shown() && !service.workspace().nesting().waiting() &&
           !service.workspace().nesting().has_task() && service.workspace().file_previews().running().empty() &&
           service.workspace().file_previews().queue().empty();
  }

  // Imports the designs, nests them as `title` in `mode` and waits for the
  // nest's preview; answers the nest id.
  std::string preview_nest(RuntimeUnderTest& service, const std::string& mode,
                           const std::vector<std::pair<std::string, std::uint32_t>>& files, std::int32_t copies = 1,
                           const std::function<void(const std::string&)>& before_preview = {},
                           const std::string& title = "Gang") {
    std::vector<std::string> paths;
    std::uint8_t shade = 40;
    for (const auto& [name, side] : files) {
      paths.push_back((designs / name).string());
      write_design(paths.back(), shade, 200, static_cast<std::uint8_t>(255 - shade), side);
      shade = static_cast<std::uint8_t>(shade + 60);
    }
    return preview_nest_of(service, mode, paths, copies, before_preview, title);
  }

  // The same for designs already written at `paths`.
  std::string preview_nest_of(RuntimeUnderTest& service, const std::string& mode,
                              const std::vector<std::string>& paths, std::int32_t copies = 1,
                              const std::function<void(const std::string&)>& before_preview = {},
                              const std::string& title = "Gang") {
    service.hooks().nest_build_hook = [builds = builds](const rt::RowNestBuildRequest& build, NestBuildResult& result) {
      builds->record(build, result);
    };
    file_target(service);
    service.settings().set_default_nest_mode(mode);
    EXPECT_EQ(import_paths(service, paths, {}).status, 0);
    std::vector<std::string> ids;
    service.preparation().edit_each([](const qtui::PreparationRow& row) { return row.kind == "file"; },
                                    [&](qtui::PreparationRow& row) {
                                      row.quantity = copies;
                                      ids.push_back(row.id);
                                    });
    EXPECT_TRUE(poll_snapshots_until(service, [&] {
      const auto& rows = service.preparation().rows();
      return std::all_of(rows.begin(), rows.end(), [&](const auto& row) {
        const auto* meta = find_row_file_meta(service, row);
        return row.kind == "nest" || (meta != nullptr && meta->valid);
      }) && quiet(service);
    }));
    const std::string nest = "nest:" + std::to_string(service.row_numbers().next());
    if (before_preview) before_preview(nest);
    const std::vector<std::string> moved = move_files_to_nest(service, ids, title, false, !before_preview);
    if (before_preview) rebuild_preview_from_selection(service);
    EXPECT_EQ(moved.size(), ids.size());
    EXPECT_TRUE(poll_snapshots_until(service, [&] {
      return quiet(service) && service.workspace().shown_row_id() == nest && !service.workspace().sheets().empty();
    })) << service.workspace().title();
    return nest;
  }

  // Sends the nest to the RIP and waits until the job has run.
  void rip(RuntimeUnderTest& service, const std::string& nest) {
    const qtui::CommandResult started = start_rip_for_selection(service, {nest}, {});
    ASSERT_EQ(started.status, 0) << started.message;
    ASSERT_TRUE(poll_snapshots_until(service, [&] {
      return !service.rip_jobs().guard_held() && service.rip_jobs().guard_requests().empty() &&
             service.rip_jobs().idle();
    }));
  }

  static std::vector<std::string> laid_out_again(const RuntimeUnderTest& service) {
    std::vector<std::string> lines;
    for (const auto& line : service.runtime_state().messages()) {
      if (line.rfind("[INFO] RIP lays out Gang again: ", 0) == 0) lines.push_back(line);
    }
    return lines;
  }

  void file_target(RuntimeUnderTest& service) {
    service.settings().update_rip_settings([&](RipSettings& s) {
      s.output_target = "file";
      s.custom_output_folder_enabled = true;
      s.custom_output_folder_path = out_.string();
    });
  }

  std::shared_ptr<CountedNestBuilds> builds = std::make_shared<CountedNestBuilds>();
  fs::path designs;
};

const std::vector<std::pair<std::string, std::uint32_t>> kThreeDesigns = {
    {"a.png", 300}, {"b.png", 450}, {"c.png", 600}};

TEST_F(NestRipLayoutTest, TheRipPrintsThePreviewedLayoutWithoutSearchingAgain) {
  for (const char* mode : {"box", "vector", "vector_grouped"}) {
    SCOPED_TRACE(mode);
    RuntimeUnderTest service;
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
    std::function<void(RuntimeUnderTest&, const std::string&)> change;
    std::string reason;
  };
  const auto child = [](RuntimeUnderTest& service, const std::string& nest) -> qtui::PreparationRow& {
    for (const auto& row : service.preparation().rows()) {
      if (row.parent_id == nest) return *service.preparation().edit(row.id);
    }
    throw std::runtime_error("no nest file");
  };
  const std::vector<Case> cases = {
      {"gap",
       [](auto& s, const std::string& nest) {
         JobSettingsOverride job = job_settings_of(s, nest);
         job.nesting_gap_in = 0.25f;
         s.row_stores().set_job_settings(nest, job);
       },
       "its job settings changed since the preview"},
      {"copies", [&](auto& s, const std::string& nest) { child(s, nest).quantity = 2; },
       "the copies of a.png changed since the preview"},
      {"mode", [](auto& s, const std::string& nest) { s.preparation().edit(nest)->nest_mode = "vector_grouped"; },
       "its nest mode changed since the preview"},
      {"member gone",
       [&](auto& s, const std::string& nest) {
         const std::string id = child(s, nest).id;
         s.preparation().erase_if([&](const auto& row) { return row.id == id; });
       },
       "its files changed since the preview"},
      {"size", [&](auto& s, const std::string& nest) { s.row_stores().set_size_override(child(s, nest).id, {1.5, 1.5}); },
       "the size of a.png changed since the preview"},
      {"another nest previewed since",
       [&](auto& s, const std::string&) { (void)preview_nest(s, "vector", {{"d.png", 300}}, 1, {}, "Other"); },
       "it has no preview layout"},
  };
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.name);
    RuntimeUnderTest service;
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
    RuntimeUnderTest service;
    // One 2 in design in 10 copies, one a sheet.
    const std::string nest = preview_nest(service, mode, {{"big.png", 600}}, 10, [&](const std::string& id) {
      JobSettingsOverride job = job_settings_of(service, id);
      job.sheet_width_in = 2.5f;
      job.max_length_in = 2.5f;
      job.nesting_gap_in = 0.1f;
      service.row_stores().set_job_settings(id, job);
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

// Ten designs of one copy, a sheet each, more sheets than the preview's 8:
// the card counts every design as printing and the RIP prints them all,
// leaving none out, in every mode.
TEST_F(NestRipLayoutTest, TheCardCountsAsPrintingEveryDesignTheRipPrintsPastThePreviewsSheets) {
  std::vector<std::pair<std::string, std::uint32_t>> files;
  for (int i = 0; i < 10; ++i) files.emplace_back("d" + std::to_string(i) + ".png", 600);
  for (const char* mode : {"box", "vector", "vector_grouped"}) {
    SCOPED_TRACE(mode);
    RuntimeUnderTest service;
    const std::string nest = preview_nest(service, mode, files, 1, [&](const std::string& id) {
      JobSettingsOverride job = job_settings_of(service, id);
      job.sheet_width_in = 2.5f;
      job.max_length_in = 2.5f;
      job.nesting_gap_in = 0.1f;
      service.row_stores().set_job_settings(id, job);
    });
    const std::string card = find_preparation_row(service, nest)->copies_text;
    EXPECT_EQ(card.rfind(rt::file_count_text(10) + " | ", 0), 0u) << card;
    rip(service, nest);
    EXPECT_EQ(service.runtime_state().status_text().find("left out"), std::string::npos)
        << service.runtime_state().status_text();
    std::lock_guard lock(ripped_mutex);
    EXPECT_EQ(ripped.size(), 10u);
  }
}

// The same road to the real engine: the print file the RIP writes is read
// back dot by dot.
class NestPrintTest : public NestRipLayoutTest {
 protected:
  void SetUp() override {
    NestRipLayoutTest::SetUp();
    rt::reset_rip_job_runners();
  }
};

// A w x h pixel design at 300 dpi, clear but for an opaque black rectangle.
struct InkedDesign {
  const char* name;
  std::uint32_t width, height;
  std::uint32_t ink_x, ink_y, ink_width, ink_height;
};

std::string write_inked_design(const fs::path& folder, const InkedDesign& d) {
  std::vector<std::uint8_t> rgba(std::size_t{d.width} * d.height * 4, 0);
  for (std::uint32_t y = d.ink_y; y < d.ink_y + d.ink_height; ++y) {
    for (std::uint32_t x = d.ink_x; x < d.ink_x + d.ink_width; ++x) rgba[(std::size_t{y} * d.width + x) * 4 + 3] = 255;
  }
  const std::string path = (folder / d.name).string();
  std::string error;
  if (!write_png_file(path, d.width, d.height, 300.0f, rgba, &error)) throw std::runtime_error(error);
  return path;
}

// Each placement's ink, found in its frame widened by less than half the gap,
// lies on the frame and fills it: within two and a half dots of 300 dpi, as
// the sampling reaches half a dot past each edge and the device grid rounds.
// The sheet may be moved as a whole (alignment, margins): the frames' and
// the ink's common corner match first.
void expect_ink_fills_each_frame(const PrintedInk& ink, const NestingSheet& sheet, double reach_in) {
  constexpr double kDots = 2.5 / 300.0;
  double left = 1e9, top = 1e9;
  for (const NestingPlacement& p : sheet.placements) {
    left = std::min(left, static_cast<double>(p.x));
    top = std::min(top, static_cast<double>(p.y));
  }
  const InkBox all = ink_within(ink);
  ASSERT_TRUE(all.inked);
  const double dx = all.x - left, dy = all.y - top;
  for (const NestingPlacement& p : sheet.placements) {
    SCOPED_TRACE(p.source_path);
    const double x = p.x + dx, y = p.y + dy;
    const InkBox box = ink_within(ink, x - reach_in, y - reach_in, p.width + 2 * reach_in, p.height + 2 * reach_in);
    EXPECT_TRUE(box.inked);
    EXPECT_NEAR(box.x, x, kDots);
    EXPECT_NEAR(box.y, y, kDots);
    EXPECT_NEAR(box.width, p.width, kDots);
    EXPECT_NEAR(box.height, p.height, kDots);
    EXPECT_NEAR(box.area_sq_in, static_cast<double>(p.width) * p.height, 0.05 * p.width * p.height);
  }
}

TEST_F(NestPrintTest, AVectorNestPrintsEachDesignInTheFrameItWasPlacedIn) {
  // Margins of four sizes around the ink, and none.
  const std::vector<InkedDesign> art = {{"corner.png", 600, 600, 0, 0, 300, 300},
                                        {"offset.png", 450, 300, 60, 150, 330, 150},
                                        {"band.png", 300, 150, 30, 10, 240, 100},
                                        {"full.png", 150, 150, 0, 0, 150, 150}};
  for (const char* mode : {"vector", "vector_grouped"}) {
    SCOPED_TRACE(mode);
    RuntimeUnderTest service;
    const fs::path folder = make_temp_dir((std::string("inked_") + mode).c_str());
    std::vector<std::string> paths;
    for (const InkedDesign& d : art) paths.push_back(write_inked_design(folder, d));
    const std::string nest = preview_nest_of(service, mode, paths, 1, [&](const std::string& id) {
      JobSettingsOverride job = job_settings_of(service, id);
      job.sheet_width_in = 4.0f;
      job.max_length_in = 10.0f;
      job.nesting_gap_in = 0.1f;
      service.row_stores().set_job_settings(id, job);
    });
    const NestingLayoutResult shown = builds->last_layout;
    ASSERT_EQ(shown.sheets.size(), 1u);
    ASSERT_EQ(shown.sheets[0].placements.size(), art.size());
    for (const NestingPlacement& p : shown.sheets[0].placements) {
      EXPECT_EQ(std::fmod(p.rotation_deg, 90.0), 0.0) << p.source_path << " (a frame holds its ink turned square)";
    }

    rip(service, nest);
    ASSERT_TRUE(fs::exists(out_ / "Gang.prt")) << ::testing::PrintToString(service.runtime_state().messages());
    const PrintedInk ink = read_printed_ink((out_ / "Gang.prt").string());
    // The white choke's canvas pad adds a dot of 300 dpi on each side.
    EXPECT_LE(ink.width_in(), 4.0 + 2.0 / 300.0 + 1.0 / ink.x_dpi);
    expect_ink_fills_each_frame(ink, shown.sheets[0], 0.04);
    fs::remove(out_ / "Gang.prt");
  }
}

// A PNG saved at 300 dpi stores 11811 px/m: 1200 px measure 4.000008 in, as
// wide as a 4 in sheet within what the file can state. Three copies lie on
// one sheet unturned in every mode, and with the white choke's canvas pad no
// ink lands past the film's edge.
TEST_F(NestPrintTest, DesignsAsWideAsTheSheetShareItUnturnedAndInkStaysOnTheFilm) {
  const InkedDesign full = {"full.png", 1200, 300, 0, 0, 1200, 300};
  for (const char* mode : {"box", "vector", "vector_grouped"}) {
    SCOPED_TRACE(mode);
    RuntimeUnderTest service;
    const fs::path folder = make_temp_dir((std::string("full_width_") + mode).c_str());
    const std::string nest = preview_nest_of(service, mode, {write_inked_design(folder, full)}, 3, [&](const std::string& id) {
      JobSettingsOverride job = job_settings_of(service, id);
      job.sheet_width_in = 4.0f;
      job.max_length_in = 10.0f;
      job.nesting_gap_in = 0.25f;
      job.sheet_margin_left_in = job.sheet_margin_right_in = 0.0f;
      job.white_choke_enabled = true;
      service.row_stores().set_job_settings(id, job);
    });
    const NestingLayoutResult shown = builds->last_layout;
    ASSERT_EQ(shown.sheets.size(), 1u);
    ASSERT_EQ(shown.sheets[0].placements.size(), 3u);
    for (const NestingPlacement& p : shown.sheets[0].placements) EXPECT_FALSE(p.rotated) << p.rotation_deg;

    rip(service, nest);
    ASSERT_TRUE(fs::exists(out_ / "Gang.prt")) << ::testing::PrintToString(service.runtime_state().messages());
    const PrintedInk ink = read_printed_ink((out_ / "Gang.prt").string());
    const InkBox all = ink_within(ink);
    ASSERT_TRUE(all.inked);
    // The device grid samples half a source pixel past the ink's edge: one dot.
    EXPECT_LE(all.x + all.width, 4.0 + 1.0 / ink.x_dpi + 1e-6) << "ink past the film's edge";
    EXPECT_NEAR(all.width, 4.0, 2.5 / 300.0);
    fs::remove(out_ / "Gang.prt");
  }
}

TEST_F(NestPrintTest, TheNestCardCountsTheDesignsTheRipLeavesOut) {
  // Too long for the sheet however turned, or wider than it only by clear
  // margins a vector nest cuts away.
  const std::vector<InkedDesign> art = {{"ok.png", 300, 300, 0, 0, 300, 300},
                                        {"margin.png", 1500, 1500, 300, 300, 900, 900},
                                        {"long.png", 600, 3600, 0, 0, 600, 3600},
                                        {"longer.png", 450, 3300, 0, 0, 450, 3300}};
  struct Case {
    const char* mode;
    std::vector<std::string> left_out;
  };
  for (const Case& c : {Case{"box", {"margin.png", "long.png", "longer.png"}}, Case{"vector", {"long.png", "longer.png"}}}) {
    SCOPED_TRACE(c.mode);
    RuntimeUnderTest service;
    const fs::path folder = make_temp_dir((std::string("counted_") + c.mode).c_str());
    std::vector<std::string> paths;
    for (const InkedDesign& d : art) paths.push_back(write_inked_design(folder, d));
    const std::string nest = preview_nest_of(service, c.mode, paths, 1, [&](const std::string& id) {
      JobSettingsOverride job = job_settings_of(service, id);
      job.sheet_width_in = 4.0f;
      job.max_length_in = 10.0f;
      job.nesting_gap_in = 0.1f;
      service.row_stores().set_job_settings(id, job);
    });
    const std::size_t left = c.left_out.size();
    const std::string card = find_preparation_row(service, nest)->copies_text;
    EXPECT_EQ(card.rfind(rt::file_count_text(art.size() - left) + " (" + std::to_string(left) + " left out)", 0), 0u)
        << card;

    rip(service, nest);
    const std::string status = service.runtime_state().status_text();
    EXPECT_NE(status.find("; " + std::to_string(left) + " design(s) left out: "), std::string::npos) << status;
    for (const std::string& name : c.left_out) EXPECT_NE(status.find(name + " ("), std::string::npos) << status;
    // What the RIP left out stays in the list, a card each; they go before
    // the next case, whose list the session brings back.
    std::vector<std::string> kept;
    std::vector<std::string> ids;
    for (const auto& row : service.preparation().rows()) {
      kept.push_back(row.title);
      ids.push_back(row.id);
    }
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> expected = c.left_out;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);
    for (const std::string& id : ids) remove_preparation_row(service, id, "next case", false);
    fs::remove(out_ / "Gang.prt");
  }
}

}  // namespace
}  // namespace qor::test
