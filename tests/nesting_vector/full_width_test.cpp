// Designs exactly as wide as the sheet (or nearly) share one sheet: the gap
// keeps parts apart from each other, not from the sheet's edges, so a design
// whose printed width fits the sheet is placed on it.
#include "nesting/contour/contour_backend.h"
#include "nesting/vector/nest_build.h"
#include "nesting_vector/inked_design.h"
#include "support/contour_layout_checks.h"
#include "support/nest_build_checks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace qor {
namespace {

// A solid `w_px` x `h_px` design at 100 pixels to the inch.
NestSource solid_design(const std::string& id, std::uint32_t w_px, std::uint32_t h_px, std::uint64_t signature) {
  return test::inked_rows_design(id, w_px, h_px, 0, signature);
}

// Sheet width and gap in inches, for designs 4 inches wide.
struct WidthCase {
  float sheet;
  float gap;
};

// Covers no slack, 0.02 and 0.05 inches of slack, with and without a gap. On the 4.00 sheet with a
// gap of 0.25, a design grown by half the gap on each side would measure 4.25, yet it must still
// be placed.
const std::vector<WidthCase> kWidthCases = {{4.00f, 0.0f},  {4.02f, 0.0f}, {4.05f, 0.0f},
                                            {4.00f, 0.1f},  {4.02f, 0.1f}, {4.05f, 0.1f},
                                            {4.00f, 0.25f}, {4.05f, 0.25f}};

std::string width_case_name(const WidthCase& c) {
  return "sheet " + std::to_string(c.sheet) + " gap " + std::to_string(c.gap);
}


// A vector build on a sheet without margins, up to four preview sheets.
NestBuildRequest marginless_request(const std::string& id, const std::string& title, bool grouped, float sheet,
                                    float max_length, float gap) {
  NestBuildRequest request;
  // Callers build a different id for each case and mode, so no two requests within a test share
  // one.
  request.nest_id = id;
  request.title = title;
  request.grouped = grouped;
  request.max_preview_sheets = 4;
  request.job_settings.sheet_width_in = sheet;
  request.job_settings.max_length_in = max_length;
  request.job_settings.nesting_gap_in = gap;
  // With any side margin, the usable width would fall below the 4 inches that the designs need on
  // a 4.00 sheet.
  request.job_settings.sheet_margin_left_in = 0.0f;
  request.job_settings.sheet_margin_right_in = 0.0f;
  request.job_settings.sheet_margin_top_in = 0.0f;
  request.job_settings.sheet_margin_bottom_in = 0.0f;
  return request;
}

TEST(FullWidthDesigns, TwoShareOneSheetInTheVectorBuilds) {
  for (const bool grouped : {false, true}) {
    // Each case runs in its own lambda, so a failed ASSERT or an early return ends that case only
    // and the rest still run.
    for (const WidthCase& c : kWidthCases) [&] {
      SCOPED_TRACE(std::string(grouped ? "grouped " : "mixed ") + width_case_name(c));
      NestBuildRequest request = marginless_request(
          "full-width" + std::to_string(c.sheet) + std::to_string(c.gap) + (grouped ? "g" : "m"), "full width",
          grouped, c.sheet, 20.0f, c.gap);
      // Square, so that no turn makes them narrower.
      request.sources = {solid_design("A", 400, 400, 0x5e01), solid_design("B", 400, 400, 0x5e02)};
      const NestBuildResult result = test::checked_vector_build(request);
      EXPECT_TRUE(result.ok) << result.message;
      if (!result.ok) return;
      EXPECT_TRUE(result.layout.unplaced.empty());
      // Stacked, the two designs need at most 4 + 0.25 + 4 = 8.25 inches of the 20 available, so a
      // second sheet would mean the width was refused.
      EXPECT_EQ(result.layout.sheets.size(), 1u);
      ASSERT_FALSE(result.layout.sheets.empty());
      const std::vector<NestingPlacement>& placed = result.layout.sheets.front().placements;
      EXPECT_EQ(placed.size(), 2u);
      // The checks below index both placements, so any other count must stop here.
      if (placed.size() != 2u) return;
      for (const NestingPlacement& p : placed) {
        EXPECT_GE(p.x, -1e-4f) << p.id;
        EXPECT_LE(p.x + p.width, c.sheet + 1e-4f) << p.id;
      }
      // Solid designs: their boxes are their outlines, the gap apart.
      const NestingPlacement& a = placed[0];
      const NestingPlacement& b = placed[1];
      // Distance between the boxes along each axis, negative where they overlap. With A at y = 0
      // and B at y = 4.25, both at x = 0, apart_x is -4 and apart_y is 0.25; the larger value must
      // reach the gap, less a small rounding allowance.
      const float apart_x = std::max(b.x - (a.x + a.width), a.x - (b.x + b.width));
      const float apart_y = std::max(b.y - (a.y + a.height), a.y - (b.y + b.height));
      EXPECT_GE(std::max(apart_x, apart_y), c.gap - 1e-3f);
    }();
  }
}

TEST(FullWidthDesigns, TwoShareOneSheetThroughTheContourEntry) {
  for (const WidthCase& c : kWidthCases) [&] {
    SCOPED_TRACE(width_case_name(c));
    gui::ExperimentalContourBackendRequest request;
    ContourShape square;
    square.id = "square";
    square.contour = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
    square.render_w = 4.0;
    square.render_h = 4.0;
    // Here the pair is one shape with a quantity of two, not two separate sources.
    square.qty = 2;
    square.shape_rotations = {0.0};
    request.shapes = {square};
    request.sheet_w = c.sheet;
    request.max_length = 20.0;
    request.gap = c.gap;
    // All three rotation lists hold only 0, so the squares can share the sheet only by lying one
    // above the other.
    request.default_rotations = {0.0};
    request.solver_rotations = {0.0};
    const gui::ExperimentalContourBackendResult r = test::checked_contour_backend(request, {});
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.layout.unplaced.empty());
    EXPECT_EQ(r.layout.sheets.size(), 1u);
    ASSERT_FALSE(r.layout.sheets.empty());
    EXPECT_EQ(r.layout.sheets.front().placements.size(), 2u);
  }();
}

// Designs whose printed width fits the sheet but whose outline, grown by half
// the gap on each side, does not: turned they need a sheet each, unturned
// they share one. Every build lays them unturned.
struct NarrowSideCase {
  std::uint32_t w_px;
  std::uint32_t h_px;
  int copies;
  float sheet;
  float gap;
};

// On the 8 inch sheets used below, a turned pair fits neither way. For 400 x 200 with a gap of
// 0.1, side by side takes 2 + 0.1 + 2 = 4.1 of 4.00 inches and end to end takes 8.1 of 8.
// Unturned, even three copies with a gap of 0.5 need only 3 * 2 + 2 * 0.5 = 7 inches.
const std::vector<NarrowSideCase> kNarrowSideCases = {
    {398, 200, 2, 4.05f, 0.1f}, {400, 200, 3, 4.00f, 0.1f}, {400, 200, 3, 4.00f, 0.25f}, {400, 200, 3, 4.00f, 0.5f}};

std::string narrow_case_name(const NarrowSideCase& c) {
  return std::to_string(c.w_px) + "x" + std::to_string(c.h_px) + " px x" + std::to_string(c.copies) + " on " +
         width_case_name({c.sheet, c.gap});
}

bool unturned(double degrees) {
  // Brings the angle into 0 to 360; fmod keeps the sign, so -180 becomes 180 only after adding
  // 360. A tiny negative angle ends up just below 360, which is why 360 is tested beside 0. A half
  // turn counts as unturned because it leaves the width as it was.
  const double a = std::fmod(std::fmod(degrees, 360.0) + 360.0, 360.0);
  return std::fabs(a) < 1e-6 || std::fabs(a - 180.0) < 1e-6 || std::fabs(a - 360.0) < 1e-6;
}

TEST(FullWidthDesigns, WithinTheGapOfTheWidthLieUnturnedInTheVectorBuilds) {
  for (const bool grouped : {false, true}) {
    for (const NarrowSideCase& c : kNarrowSideCases) {
      SCOPED_TRACE(std::string(grouped ? "grouped " : "mixed ") + narrow_case_name(c));
      NestBuildRequest request = marginless_request("narrow-side " + narrow_case_name(c) + (grouped ? " g" : " m"),
                                                    "narrow side", grouped, c.sheet, 8.0f, c.gap);
      NestSource design = solid_design("N", c.w_px, c.h_px, 0x5e10 + c.w_px + c.copies);
      design.copies = c.copies;
      request.sources = {design};
      const NestBuildResult result = test::checked_vector_build(request);
      EXPECT_TRUE(result.ok) << result.message;
      EXPECT_TRUE(result.layout.unplaced.empty());
      EXPECT_EQ(result.layout.sheets.size(), 1u);
      // Counted over all sheets, so a wrong sheet count and a lost copy show up as separate
      // failures.
      std::size_t placed = 0;
      for (const NestingSheet& sheet : result.layout.sheets) placed += sheet.placements.size();
      EXPECT_EQ(placed, static_cast<std::size_t>(c.copies));
      for (const NestingSheet& sheet : result.layout.sheets) {
        for (const NestingPlacement& p : sheet.placements) {
          EXPECT_TRUE(unturned(p.rotation_deg)) << p.id << " at " << p.rotation_deg;
          EXPECT_GE(p.x, -1e-4f) << p.id;
          EXPECT_LE(p.x + p.width, c.sheet + 1e-4f) << p.id;
        }
      }
    }
  }
}

// A PNG at 300 dpi stores 11811 px/m, so a design of 1200 px measures
// 4.000008 in and one of 6600 px 22.000044 in: as wide as the sheet within
// what the file can state. Every build lays its copies on one sheet
// unturned, and none reaches past the sheet's edge.
TEST(FullWidthDesigns, AsWideAsTheSheetByTheFilesResolutionLieUnturnedInEveryBuild) {
  const struct {
    std::uint32_t w_px;
    float width_in;
    float sheet;
    int copies;
  } cases[] = {{400, 4.000008f, 4.0f, 3}, {2200, 22.000044f, 22.0f, 2}};
  for (const auto& c : cases) {
    // Build 0 goes through the box build; 1 and 2 go through the vector build, mixed and grouped.
    for (const int build : {0, 1, 2}) {
      const char* name = build == 0 ? "box" : build == 1 ? "mixed" : "grouped";
      SCOPED_TRACE(std::string(name) + " " + std::to_string(c.width_in) + " on " + std::to_string(c.sheet));
      NestBuildRequest request = marginless_request("stated-width " + std::to_string(c.w_px) + name, "stated width",
                                                    build == 2, c.sheet, 20.0f, 0.25f);
      NestSource design = solid_design("W", c.w_px, 200, 0x5e20 + c.w_px);
      // Replaces the size at 100 pixels to the inch with the one the file would state, 0.000008
      // inches over the 4 inch sheet.
      design.width_in = c.width_in;
      // Scales the height by the same inches per pixel to keep the proportions: 4.000008 / 400 *
      // 200 is 2.000004.
      design.height_in = c.width_in / static_cast<float>(c.w_px) * 200.0f;
      design.copies = c.copies;
      request.sources = {design};
      const NestBuildResult result = build == 0 ? test::checked_box_build(request) : test::checked_vector_build(request);
      ASSERT_TRUE(result.ok) << result.message;
      EXPECT_TRUE(result.layout.unplaced.empty());
      EXPECT_EQ(result.layout.sheets.size(), 1u);
      std::size_t placed = 0;
      for (const NestingSheet& sheet : result.layout.sheets) {
        for (const NestingPlacement& p : sheet.placements) {
          ++placed;
          EXPECT_TRUE(unturned(p.rotation_deg) && !p.rotated) << p.id << " at " << p.rotation_deg;
          EXPECT_GE(p.x, 0.0f) << p.id;
          // No tolerance here, unlike the tests above: the design is slightly wider than the
          // sheet, and its placement must still end at or before the edge.
          EXPECT_LE(p.x + p.width, c.sheet) << p.id;
        }
      }
      EXPECT_EQ(placed, static_cast<std::size_t>(c.copies));
    }
  }
}

TEST(FullWidthDesigns, WithinTheGapOfTheWidthLieUnturnedThroughTheContourEntry) {
  for (const NarrowSideCase& c : kNarrowSideCases) {
    SCOPED_TRACE(narrow_case_name(c));
    // The same 100 pixels to the inch as solid_design, so both entries are tested with equal
    // sizes.
    const double w = c.w_px / 100.0;
    const double h = c.h_px / 100.0;
    gui::ExperimentalContourBackendRequest request;
    ContourShape design;
    design.id = "design";
    design.contour = {{0, 0}, {w, 0}, {w, h}, {0, h}};
    design.render_w = w;
    design.render_h = h;
    design.qty = c.copies;
    request.shapes = {design};
    request.sheet_w = c.sheet;
    request.max_length = 8.0;
    request.gap = c.gap;
    // Eight directions are offered, so lying unturned has to be the outcome of the layout and is
    // not forced by the request as in the square test above.
    request.default_rotations = {0, 45, 90, 135, 180, 225, 270, 315};
    const gui::ExperimentalContourBackendResult r = test::checked_contour_backend(request, {});
    EXPECT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(r.layout.unplaced.empty());
    EXPECT_EQ(r.layout.sheets.size(), 1u);
    std::size_t placed = 0;
    for (const VectorNestingSheet& sheet : r.layout.sheets) {
      placed += sheet.placements.size();
      for (const VectorNestingPlacement& p : sheet.placements) {
        EXPECT_TRUE(unturned(p.angle)) << p.name << " at " << p.angle;
      }
    }
    EXPECT_EQ(placed, static_cast<std::size_t>(c.copies));
  }
}

}  // namespace
}  // namespace qor
