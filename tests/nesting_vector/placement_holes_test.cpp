// Hole rings of a contour placement travel with it: along the roll, through
// the sheet alignment, and into the preview when contours are shown.
#include "nesting/vector/sheet_preview.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

// Frame and outline are the same 4 x 4 square, from (1, 2) to (5, 6); the hole sits 1 in from each
// side, so its first corner is (2, 3).
NestingPlacement ring_placement() {
  NestingPlacement p;
  p.id = p.source_id = "ring";
  p.x = 1;
  p.y = 2;
  p.width = p.height = 4;
  p.outline = {{{1, 2}, {5, 2}, {5, 6}, {1, 6}}};
  p.holes = {{{2, 3}, {4, 3}, {4, 5}, {2, 5}}};
  return p;
}

TEST(PlacementHoles, MoveWithTheAlignmentAndShowWithTheContours) {
  NestingSheet sheet;
  sheet.placements = {ring_placement()};
  sheet.used_length = 6;
  JobSettings job;
  job.sheet_margin_left_in = 0.5f;
  job.sheet_margin_top_in = 1.0f;
  const NestingSheet out = align_sheet_placements(sheet, job, 23.0f);
  const NestingPlacement& p = out.placements[0];
  // The shift is read from the frame of the aligned placement, so the checks require the rings to
  // move exactly as far as the frame and fix no amount themselves.
  const float dx = p.x - 1.0f;
  const float dy = p.y - 2.0f;
  ASSERT_EQ(p.holes.size(), 1u);
  EXPECT_FLOAT_EQ(p.holes[0][0].x, 2.0f + dx);
  EXPECT_FLOAT_EQ(p.holes[0][0].y, 3.0f + dy);
  EXPECT_FLOAT_EQ(p.outline[0][0].x, p.x);

  const auto shown = compose_nest_sheet_preview(out, "id", "cap", 23.0f, {}, {}, true);
  ASSERT_EQ(shown.items.size(), 1u);
  ASSERT_EQ(shown.items[0].holes.size(), 1u);
  // Corner 2 is the far one, (4, 5) before the shift, so the whole ring must have moved, not just
  // its first point.
  EXPECT_DOUBLE_EQ(shown.items[0].holes[0][2].first, 4.0 + dx);
  EXPECT_TRUE(compose_nest_sheet_preview(out, "id", "cap", 23.0f, {}, {}, false).items[0].holes.empty());

  NestingPlacement down = ring_placement();
  down.shift_y(10.0f);
  EXPECT_FLOAT_EQ(down.holes[0][0].y, 13.0f);
}

}  // namespace
}  // namespace qor
