// Faint ink a vector nest's outline must hold, on the real runtime with real
// files and the real nest builds: a design imported, its copies nested in
// vector mode, the preview built, then "Send to RIP". The sheets the RIP
// receives are checked against the file each placement is ripped from: every
// pixel of it with alpha above 0 lies inside the placed outline.

#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_hooks.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "rip_jobs_fixture.h"
#include "rip_road.h"

#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/preview_effect_operations.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/row_operations.h"
#include "imaging/png/png_io.h"
#include "support/printed_footprint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kSide = 1200;  // 4 in at 300 dpi: the thumbnail samples it down
// An opaque disc and, far from it and from each other, lone pixels of alpha 3
// near the corners and edges and a one-pixel line of alpha 2: most lie
// between the pixels a downscaled preview samples, and the RIP (which reads
// the file at full resolution) prints each.
std::vector<std::uint8_t> faint_specks_rgba(bool specks = true) {
  std::vector<std::uint8_t> rgba(std::size_t{kSide} * kSide * 4, 0);
  const auto ink = [&](std::uint32_t x, std::uint32_t y, std::uint8_t alpha) {
    std::uint8_t* p = &rgba[(std::size_t{y} * kSide + x) * 4];
    p[0] = 200;
    p[1] = 60;
    p[2] = 30;
    p[3] = alpha;
  };
  const double c = kSide / 2.0, r = 0.3 * kSide;
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      if (std::hypot(x + 0.5 - c, y + 0.5 - c) < r) ink(x, y, 255);
    }
  }
  if (!specks) return rgba;
  const std::uint32_t near = 6, far = kSide - 7, mid = kSide / 2 + 1;
  for (const auto& [x, y] : {std::pair{near, near}, {far, near}, {near, far}, {far, far}, {mid, near}, {near, mid},
                             {far, mid}, {mid, far}}) {
    ink(x, y, 3);
  }
  for (std::uint32_t x = kSide / 12; x < kSide / 3; ++x) ink(x, kSide - 8, 2);  // a thin line below the disc
  return rgba;
}

// Only the faint pixels: the disc lies well inside any outline of it, and a
// check of its million pixels would only cost time.
PrintedArt faint_pixels_of(const DecodedRgbaImage& image) {
  PrintedArt art{image.pixels, image.width, image.height};
  for (std::size_t i = 3; i < art.rgba.size(); i += 4) {
    if (art.rgba[i] == 255) art.rgba[i] = 0;
  }
  return art;
}

class NestOutlineInkTest : public SheetRecordingRipJobsTest {
 protected:
  void SetUp() override {
    SheetRecordingRipJobsTest::SetUp();
    const fs::path dir = make_temp_dir("outline_designs");
    faint = dir / "faint.png";
    disc = dir / "disc.png";
    std::string error;
    ASSERT_TRUE(write_png_file(faint.string(), kSide, kSide, 300.0f, faint_specks_rgba(), &error)) << error;
    ASSERT_TRUE(write_png_file(disc.string(), kSide, kSide, 300.0f, faint_specks_rgba(false), &error)) << error;
  }

  static bool quiet(const RuntimeUnderTest& service) {
    return !service.workspace().nesting().progress_shown() && !service.workspace().nesting().waiting() &&
           !service.workspace().nesting().has_task() && service.workspace().file_previews().running().empty() &&
           service.workspace().file_previews().queue().empty() && service.workspace().processed_tasks().empty();
  }

  // Imports the design in two copies, with a colour knockout when asked, nests it
  // in `mode`, shows the nest's preview and sends it to the RIP.
  void nest_and_rip(RuntimeUnderTest& service, const fs::path& design, const std::string& mode,
                    bool knockout) {
    service.settings().update_rip_settings([&](RipSettings& s) {
      s.output_target = "file";
      s.custom_output_folder_enabled = true;
      s.custom_output_folder_path = out_.string();
    });
    service.settings().set_default_nest_mode(mode);
    ASSERT_EQ(import_paths(service, {design.string()}, {}).status, 0);
    ASSERT_EQ(service.preparation().size(), 1u);
    const std::string id = service.preparation().rows()[0].id;
    service.preparation().edit(id)->quantity = 2;
    ASSERT_TRUE(poll_snapshots_until(service, [&] {
      const auto* meta = find_row_file_meta(service, service.preparation().rows()[0]);
      const auto* row = find_preparation_row(service, id);
      return meta != nullptr && meta->valid && row != nullptr && qtui::preview_image_is_valid(row->thumbnail) &&
             quiet(service);
    }));
    if (knockout) {
      // A colour the design has no pixel of: the nest takes the processed preview.
      for (const char* action :
           {"set_knockout_color_rgb:0000ff", "set_knockout_tolerance_pct:1", "set_knockout_enabled:1"}) {
        qtui::MainWindowCommandRequest request;
        request.arguments = {id, action};
        EXPECT_EQ(apply_preview_effect_command(service, request, qtui::make_ui_window_context(0)).status, 0)
            << action;
      }
      EXPECT_TRUE(processed_preview_ready(service, id));
    }
    // The raster each build traces its outline from, when the row has one:
    // its width and its pixels of alpha 1 (the design has none).
    service.hooks().nest_build_hook = [this](const rt::RowNestBuildRequest& build, NestBuildResult&) {
      std::lock_guard lock(ripped_mutex);
      for (const NestSource& s : build.request.sources) {
        std::size_t ones = 0;
        for (std::size_t i = 3; i < s.rgba.size(); i += 4) ones += s.rgba[i] == 1 ? 1 : 0;
        rasters.emplace_back(s.rgba_width, ones);
      }
    };
    const std::string nest = "nest:" + std::to_string(service.row_numbers().next());
    const auto moved = move_files_to_nest(service, {id}, "Gang", false, true);
    ASSERT_EQ(moved.size(), 1u);
    ASSERT_TRUE(poll_snapshots_until(service, [&] {
      return quiet(service) && service.workspace().shown_row_id() == nest && !service.workspace().sheets().empty();
    })) << service.workspace().title();
    const qtui::CommandResult started = start_rip_for_selection(service, {nest}, {});
    ASSERT_EQ(started.status, 0) << started.message;
    ASSERT_TRUE(poll_snapshots_until(service, [&] {
      return !service.rip_jobs().guard_held() && service.rip_jobs().guard_requests().empty() &&
             service.rip_jobs().idle();
    }));
    // The RIP prints the layout the preview showed.
    for (const std::string& line : service.runtime_state().messages()) {
      EXPECT_NE(line.rfind("[INFO] RIP lays out", 0), 0u) << line;
    }
  }

  // Every faint pixel of the file each placement is ripped from, against its
  // placed outline.
  void expect_faint_ink_inside() {
    std::lock_guard lock(ripped_mutex);
    ASSERT_FALSE(ripped.empty()) << "nothing reached the RIP";
    std::map<std::string, PrintedArt> art;
    std::size_t placed = 0;
    for (const NestingSheet& sheet : ripped) {
      for (const NestingPlacement& p : sheet.placements) {
        ++placed;
        if (art.count(p.source_id) != 0) continue;
        const DecodedRgbaImage image = decode_png_rgba(p.source_path);
        ASSERT_GT(image.width, 0u) << p.source_path;
        art[p.source_id] = faint_pixels_of(image);
      }
    }
    EXPECT_EQ(placed, 2u);
    const std::vector<std::string> faults = printed_outside_outline(ripped, art);
    std::string text;
    for (const std::string& fault : faults) text += fault + "\n";
    EXPECT_TRUE(faults.empty()) << faults.size() << " placements print faint ink outside:\n" << text;
  }

  std::vector<std::pair<std::uint32_t, std::size_t>> rasters;
  fs::path faint;
  fs::path disc;
};

TEST_F(NestOutlineInkTest, FaintSpecksTheRipPrintsLieInsideThePlacedOutline) {
  struct Case {
    const char* name;
    const char* mode;
    bool knockout;
  };
  const Case cases[] = {
      {"mixed", "vector", false},
      {"grouped", "vector_grouped", false},
      {"mixed, knockout", "vector", true},
      {"grouped, knockout", "vector_grouped", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::lock_guard lock(ripped_mutex);
      ripped.clear();
      rasters.clear();
    }
    RuntimeUnderTest service;
    nest_and_rip(service, faint, c.mode, c.knockout);
    expect_faint_ink_inside();
    // The knockout's outline comes from the processed thumbnail, its specks
    // put back; without an effect the file itself is read.
    std::lock_guard lock(ripped_mutex);
    ASSERT_FALSE(rasters.empty());
    EXPECT_EQ(rasters.back().first, c.knockout ? 512u : 0u);
    EXPECT_EQ(rasters.back().second > 0, c.knockout);
  }
}

// The same disc without the specks: the edge pixels the thumbnail's samples
// pass over lie beside its ink, inside the outline already, so the raster the
// outline is traced from stays as the preview made it (and the layout with it).
TEST_F(NestOutlineInkTest, ArtworkWithoutSpecksKeepsTheRasterItsOutlineIsTracedFrom) {
  RuntimeUnderTest service;
  nest_and_rip(service, disc, "vector", true);
  expect_faint_ink_inside();
  std::lock_guard lock(ripped_mutex);
  ASSERT_FALSE(rasters.empty());
  for (const auto& [width, ones] : rasters) {
    EXPECT_EQ(width, 512u);
    EXPECT_EQ(ones, 0u);
  }
}

}  // namespace
}  // namespace qor::test
