// No sheet of a nest build runs past the job's maximum length, whatever the
// transparent margins of the designs' frames: what does not fit is unplaced
// with its reason.
#include "nesting/vector/nest_build.h"
#include "nesting/vector/sheet_preview.h"
#include "nesting_vector/inked_design.h"
#include "support/nest_build_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor {
namespace {

using test::inked_rows_design;

TEST(NestSheetLength, NoSheetRunsPastTheMaximumLength) {
  NestBuildRequest request;
  request.nest_id = "length";
  request.title = "length";
  request.job_settings.sheet_width_in = 4.0f;
  request.job_settings.max_length_in = 4.2f;
  request.job_settings.nesting_gap_in = 0.0f;
  request.max_preview_sheets = 4;
  // Grouped: A, 4 x 4 in with ink only in its bottom 3 in, and B, a solid
  // 4 x 1 in, whose outlines stack to 4 in below A's clear top inch.
  const std::vector<NestSource> stacked = {inked_rows_design("A", 400, 400, 100, 0x7a01),
                                           inked_rows_design("B", 400, 100, 0, 0x7a02)};
  // Mixed gives every design a sheet of its own: T, 4 x 4.6 in with ink in
  // its bottom 4.1 in, has an outline within the length and a frame past it.
  const std::vector<NestSource> tall_frame = {inked_rows_design("T", 400, 460, 50, 0x7a03),
                                              inked_rows_design("B", 400, 100, 0, 0x7a02)};
  struct Case {
    bool grouped;
    float top;
    float bottom;
    const std::vector<NestSource>& sources;
  };
  for (const Case& c : {Case{false, 0.0f, 0.0f, tall_frame}, Case{true, 0.0f, 0.0f, stacked},
                        Case{false, 0.1f, 0.1f, tall_frame}, Case{true, 0.1f, 0.05f, stacked}}) [&] {
    SCOPED_TRACE(std::string(c.grouped ? "grouped" : "mixed") + " margins " + std::to_string(c.top) + " " +
                 std::to_string(c.bottom));
    NestBuildRequest r = request;
    r.nest_id += std::to_string(c.top) + std::to_string(c.bottom);
    r.grouped = c.grouped;
    r.sources = c.sources;
    r.job_settings.sheet_margin_top_in = c.top;
    r.job_settings.sheet_margin_bottom_in = c.bottom;
    const NestBuildResult result = test::checked_vector_build(r);
    ASSERT_TRUE(result.ok) << result.message;
    std::size_t placed = 0;
    for (const NestingSheet& sheet : result.layout.sheets) {
      EXPECT_LE(sheet.used_length, 4.2f + 1e-4f);
      for (const NestingPlacement& p : sheet.placements) {
        ++placed;
        EXPECT_GE(p.y, -1e-4f) << p.id;
        EXPECT_LE(p.y + p.height, 4.2f + 1e-4f) << p.id;
      }
    }
    EXPECT_EQ(placed + result.layout.unplaced.size(), 2u);
    for (const NestingUnplacedItem& u : result.layout.unplaced) EXPECT_FALSE(u.reason.empty()) << u.id;
  }();
}

NestingPlacement frame_at(const std::string& id, float y, float height) {
  NestingPlacement p;
  p.id = id;
  p.source_id = id;
  p.x = 0.5f;
  p.y = y;
  p.width = 2.0f;
  p.height = height;
  p.item_width = 2.0f;
  p.item_height = height;
  p.outline = {{{0.5f, y}, {2.5f, y}, {2.5f, y + height}, {0.5f, y + height}}};
  return p;
}

NestingSheet sheet_with_placements(std::vector<NestingPlacement> placements) {
  NestingSheet s;
  for (const NestingPlacement& p : placements) s.used_length = std::max(s.used_length, p.y + p.height);
  s.placements = std::move(placements);
  return s;
}

// Placements whose frames end past the length go below the next sheet's
// content when it has room, else onto a sheet of their own, else they are
// unplaced; one taller than the length is unplaced whatever the room.
TEST(NestSheetLength, FramesPastTheLimitMoveOnOrAreUnplaced) {
  JobSettings job;
  job.max_length_in = 4.2f;
  job.nesting_gap_in = 0.1f;
  struct Case {
    const char* name;
    std::vector<NestingSheet> sheets;
    std::size_t max_sheets;
    std::vector<std::vector<std::string>> ids;  // per sheet after the cut
    std::vector<std::string> unplaced_reasons;
  };
  const std::vector<Case> cases = {
      {"onto the next sheet",
       {sheet_with_placements({frame_at("a", 0, 3), frame_at("b", 3, 2)}), sheet_with_placements({frame_at("c", 0, 1)})},
       2,
       {{"a"}, {"c", "b"}},
       {}},
      {"onto a new sheet", {sheet_with_placements({frame_at("a", 0, 3), frame_at("b", 3, 2)})}, 2, {{"a"}, {"b"}}, {}},
      {"no sheet left",
       {sheet_with_placements({frame_at("a", 0, 3), frame_at("b", 3, 2)})},
       1,
       {{"a"}},
       {"sheet count limit reached (max 1 sheets)"}},
      {"taller than the length", {sheet_with_placements({frame_at("t", 0, 5), frame_at("s", 0, 1)})}, 2, {{"s"}},
       {"taller than the maximum sheet length"}},
  };
  for (const Case& c : cases) [&] {
    SCOPED_TRACE(c.name);
    NestingLayoutResult layout;
    layout.sheets = c.sheets;
    keep_sheets_within_length(layout, job, 4.0f, c.max_sheets);
    ASSERT_EQ(layout.sheets.size(), c.ids.size());
    for (std::size_t i = 0; i < c.ids.size(); ++i) {
      std::vector<std::string> ids;
      float lowest = 0.0f;
      for (const NestingPlacement& p : layout.sheets[i].placements) {
        ids.push_back(p.id);
        lowest = std::max(lowest, p.y + p.height);
        EXPECT_NEAR(p.outline[0][0].y, p.y, 1e-5f) << p.id;  // the rings move with the frame
      }
      EXPECT_EQ(ids, c.ids[i]) << "sheet " << i;
      EXPECT_LE(layout.sheets[i].used_length, 4.2f + 1e-4f) << "sheet " << i;
      EXPECT_GE(layout.sheets[i].used_length, lowest - 1e-5f) << "sheet " << i;
    }
    std::vector<std::string> reasons;
    for (const NestingUnplacedItem& u : layout.unplaced) reasons.push_back(u.reason);
    EXPECT_EQ(reasons, c.unplaced_reasons);
  }();
  // Below the next sheet's content, a gap below its lowest frame.
  NestingLayoutResult stacked;
  stacked.sheets = {sheet_with_placements({frame_at("a", 0, 3), frame_at("b", 3, 2)}), sheet_with_placements({frame_at("c", 0, 1)})};
  keep_sheets_within_length(stacked, job, 4.0f, 2);
  ASSERT_EQ(stacked.sheets.size(), 2u);
  ASSERT_EQ(stacked.sheets[1].placements.size(), 2u);
  EXPECT_NEAR(stacked.sheets[1].placements[1].y, 1.1f, 1e-5f);
}

}  // namespace
}  // namespace qor
