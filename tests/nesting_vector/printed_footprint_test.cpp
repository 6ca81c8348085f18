// What the RIP prints of each placed design lies inside the ring the nester
// placed it by, in every build: faint ink (a glow at alpha 1 to 8) is part of
// the outline, so the gap between designs holds for the ink itself.
#include "nesting/contour/contour_backend.h"
#include "nesting/vector/internal/contour_layout.h"
#include "nesting/vector/nest_build.h"
#include "nesting/vector/internal/source_contour.h"
#include "support/contour_fixtures.h"
#include "support/nest_build_checks.h"
#include "support/printed_footprint.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace qor {
namespace {

// A solid square of `ink_px` in the middle of a `size_px` image whose border
// has alpha `border_alpha`; 100 pixels to the inch.
std::vector<std::uint8_t> square_with_border(std::uint32_t size_px, std::uint32_t ink_px, std::uint8_t border_alpha) {
  // The vector starts at zero, but the loop below writes all four channels of each pixel, so
  // border and ink share one colour and differ in alpha alone.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(size_px) * size_px * 4, 0);
  // For 140 and 100 this gives 20: ink fills pixels 20 to 119, leaving 20 pixels, or 0.2 in, on
  // each side. An odd difference would leave the extra pixel on the right and bottom.
  const std::uint32_t lo = (size_px - ink_px) / 2;
  for (std::uint32_t y = 0; y < size_px; ++y) {
    for (std::uint32_t x = 0; x < size_px; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * size_px + x) * 4];
      const bool ink = x >= lo && x < lo + ink_px && y >= lo && y < lo + ink_px;
      p[0] = 30;
      p[1] = 90;
      p[2] = 160;
      p[3] = ink ? 255 : border_alpha;
    }
  }
  return px;
}

// A shape of the fixtures with a faint glow (alpha 1 to 8) reaching `glow_px` beyond its ink.
std::vector<std::uint8_t> glowing_shape(test::AlphaShape shape, std::uint32_t size_px, std::uint32_t glow_px) {
  std::vector<std::uint8_t> px = test::alpha_shape_rgba(shape, size_px, size_px);
  // Distances are measured in this copy of the shape while the glow is written to px, so the
  // result does not depend on the order in which pixels are visited.
  const std::vector<std::uint8_t> ink = px;
  const int n = static_cast<int>(size_px);
  const int g = static_cast<int>(glow_px);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      std::uint8_t& a = px[(static_cast<std::size_t>(y) * size_px + x) * 4 + 3];
      if (a != 0) continue;
      // One more than the reach stands for no ink found; such a pixel fails the test after the
      // search and stays at alpha 0.
      int best = g + 1;
      for (int dy = -g; dy <= g; ++dy) {
        for (int dx = -g; dx <= g; ++dx) {
          const int xx = x + dx, yy = y + dy;
          if (xx < 0 || yy < 0 || xx >= n || yy >= n) continue;
          // The distance is the larger of the two axis offsets, so the glow grows in square rings:
          // ink 3 across and 5 down counts as 5 away.
          if (ink[(static_cast<std::size_t>(yy) * size_px + xx) * 4 + 3] > 8) best = std::min(best, std::max(std::abs(dx), std::abs(dy)));
        }
      }
      // Alpha falls with distance in whole steps. With a reach of 12, a pixel next to the ink gets
      // 1 + 77 / 12 = 7 and one 12 away gets 1, so the glow never fades to 0 within its reach. The
      // max keeps the divisor from being zero.
      if (best <= g) a = static_cast<std::uint8_t>(1 + 7 * (g - best) / std::max(g, 1));
    }
  }
  return px;
}

// The image is square in pixels and in inches, so size_px / inches is its resolution: 120 px at
// 1.2 in is 100 to the inch, at 1.5 in it is 80.
struct FootprintArt {
  std::string id;
  std::vector<std::uint8_t> rgba;
  std::uint32_t size_px = 0;
  float inches = 0.0f;
  int copies = 1;
};

// The source carries its pixels in memory; the path is just built from the id, and no file is
// written for it here. The caller must pass a different signature for each art.
NestSource footprint_source(const FootprintArt& a, std::uint64_t signature) {
  NestSource s;
  s.id = a.id;
  s.title = a.id;
  s.path = "/art/" + a.id + ".png";
  s.width_in = a.inches;
  s.height_in = a.inches;
  s.copies = a.copies;
  s.source_width_px = a.size_px;
  s.source_height_px = a.size_px;
  s.rgba = a.rgba;
  s.rgba_width = a.size_px;
  s.rgba_height = a.size_px;
  s.rgba_signature = signature;
  return s;
}

// Runs the contour backend directly: each source's pixels become a contour, the contours and the
// job's sheet limits form one backend request, and the result is turned back into a layout so that
// the test can check it like those of the other builds.
NestingLayoutResult contour_entry_layout(const NestBuildRequest& request) {
  gui::ExperimentalContourBackendRequest backend;
  for (const NestSource& s : request.sources) {
    // The input points into the pixels of the source, which the request keeps alive throughout the
    // loop.
    const RgbaContourInput in{s.rgba.data(), s.rgba.size(), s.rgba_width, s.rgba_height, s.width_in, s.height_in, {}};
    const SourceContour c = extract_rgba_contour(in, ContourExtractionOptions{});
    ContourShape shape;
    shape.id = s.id;
    shape.contour = c.outline;
    shape.components = c.components;
    shape.preview = c.preview_components;
    shape.render_w = s.width_in;
    shape.render_h = s.height_in;
    shape.qty = std::max(1, s.copies);
    backend.shapes.push_back(shape);
  }
  backend.sheet_w = request.job_settings.sheet_width_in;
  backend.max_length = request.job_settings.max_length_in;
  backend.gap = request.job_settings.nesting_gap_in;
  backend.placement_step = 0.05;
  backend.max_sheets = 4;
  const gui::ExperimentalContourBackendResult r = calculate_experimental_contour_native_backend(backend, {});
  // EXPECT is needed here because a fatal ASSERT can't be used in a function that returns a value;
  // the layout is still built and returned after a failure.
  EXPECT_TRUE(r.ok) << r.error;
  return layout_result_from_contour_backend(r, request.sources);
}

TEST(PrintedFootprint, InkOfEveryBuildLiesInsideItsPlacedOutline) {
  struct Case {
    const char* name;
    std::vector<FootprintArt> art;
    float sheet_w;
    float gap;
  };
  const std::vector<Case> cases = {
      // A 1 in square in a 1.4 in image whose 0.2 in border has alpha 8, and a plain 1 in square.
      {"faint border", {{"F", square_with_border(140, 100, 8), 140, 1.4f}, {"S", square_with_border(100, 100, 0), 100, 1.0f}}, 3.0f, 0.1f},
      {"glows",
       {{"disc", glowing_shape(test::AlphaShape::disc, 120, 12), 120, 1.2f, 3},
        {"star", glowing_shape(test::AlphaShape::star, 120, 12), 120, 1.5f, 2}},
       4.0f, 0.05f},
  };
  // Counts on across the cases, so the four arts get 0x5f01 to 0x5f04 and no two share a
  // signature.
  std::uint64_t signature = 0x5f00;
  // Each case runs in its own lambda because a failed ASSERT returns from the enclosing function:
  // it ends that case and the next one still runs.
  for (const Case& c : cases) [&] {
    std::map<std::string, test::PrintedArt> art;
    std::vector<NestSource> sources;
    for (const FootprintArt& a : c.art) {
      // Keyed by the same id as the source, so the printed pixels can be matched to its
      // placements.
      art[a.id] = {a.rgba, a.size_px, a.size_px};
      sources.push_back(footprint_source(a, ++signature));
    }
    NestBuildRequest request;
    request.nest_id = std::string("footprint ") + c.name;
    request.title = c.name;
    request.job_settings.sheet_width_in = c.sheet_w;
    request.job_settings.max_length_in = 10.0f;
    request.job_settings.nesting_gap_in = c.gap;
    request.max_preview_sheets = 4;
    request.sources = sources;

    // Copied once the request is complete, so both vector builds get the same designs and job and
    // differ in the mode alone.
    NestBuildRequest grouped = request;
    grouped.grouped = true;
    const std::vector<std::pair<const char*, NestingLayoutResult>> builds = {
        {"box", test::checked_box_build(request).layout},
        {"mixed", test::checked_vector_build(request).layout},
        {"grouped", test::checked_vector_build(grouped).layout},
        {"contour entry", contour_entry_layout(request)},
    };
    for (const auto& [build, layout] : builds) {
      SCOPED_TRACE(std::string(c.name) + ", " + build);
      // Without sheets there would be nothing to compare and the outline check would pass for no
      // reason.
      ASSERT_FALSE(layout.sheets.empty());
      EXPECT_TRUE(layout.unplaced.empty());
      const std::vector<std::string> faults = test::printed_outside_outline(layout.sheets, art);
      EXPECT_TRUE(faults.empty()) << test::describe_faults(faults);
    }
  }();
}

// A file large enough for the sampled decode, with faint ink between the rows
// it reads: the builds take the file's contour as the runtime hands it over
// (a path, no pixels), and the faint ink still lies inside the placed rings.
TEST(PrintedFootprint, FaintSpecksOfALargeFileLieInsideTheOutline) {
  const std::uint32_t n = 1200;
  const std::string path = (test::make_temp_dir("footprint") / "specks.png").string();
  test::write_alpha_shape_png(path, test::AlphaShape::faint_specks, n, n);
  // No pixels are set on this source, so the contour has to come from the file at its path.
  NestSource source;
  source.id = "specks";
  source.title = "specks";
  source.path = path;
  source.width_in = 4.0f;
  source.height_in = 4.0f;
  source.copies = 2;
  source.source_width_px = n;
  source.source_height_px = n;
  // The reference pixels are generated again at full size with the arguments used for the file, so
  // they hold the specks whatever rows a decode of the file reads.
  const std::map<std::string, test::PrintedArt> art = {
      {"specks", {test::alpha_shape_rgba(test::AlphaShape::faint_specks, n, n), n, n}}};
  NestBuildRequest request;
  request.nest_id = "footprint faint specks";
  request.title = "faint specks";
  // Two 4 in frames and the 0.1 in gap take 8.1 in, so both copies fit side by side.
  request.job_settings.sheet_width_in = 9.0f;
  request.job_settings.max_length_in = 10.0f;
  request.job_settings.nesting_gap_in = 0.1f;
  request.max_preview_sheets = 4;
  request.sources = {source};
  NestBuildRequest grouped = request;
  grouped.grouped = true;
  const std::vector<std::pair<const char*, NestingLayoutResult>> builds = {
      {"mixed", test::checked_vector_build(request).layout},
      {"grouped", test::checked_vector_build(grouped).layout},
  };
  for (const auto& [build, layout] : builds) {
    SCOPED_TRACE(build);
    EXPECT_FALSE(layout.sheets.empty());
    EXPECT_TRUE(layout.unplaced.empty());
    const std::vector<std::string> faults = test::printed_outside_outline(layout.sheets, art);
    EXPECT_TRUE(faults.empty()) << test::describe_faults(faults);
  }
}

}  // namespace
}  // namespace qor
