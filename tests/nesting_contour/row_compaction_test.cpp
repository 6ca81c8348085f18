#include "nesting/contour/internal/row_compaction.h"

#include "support/worker_sheet_fixtures.h"

#include <gtest/gtest.h>

#include <limits>

namespace qor {
namespace {

using test::rect_prepared_part;
using test::sheet_with;

const PolygonBounds kRowBin{0, 0, 10, 20, true};

const std::vector<PreparedPlacementPart>& tiles() {
  static const std::vector<PreparedPlacementPart> parts{rect_prepared_part("tile", 2, 2)};
  return parts;
}

TEST(RowCompaction, ToleranceZeroStillGroupsTopsFiveHundredthsApart) {
  const WorkerSheet sheet = sheet_with(tiles(), {{0, {0, 0}}, {0, {3, 0.05}}, {0, {6, 0.06 + 0.05}}});
  const std::vector<PlacementRow> rows = group_placements_into_rows(sheet, 0.0);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].indices, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(rows[1].indices, (std::vector<std::size_t>{2}));
  EXPECT_EQ(group_placements_into_rows(sheet, 0.1).size(), 1u);  // 0.15 with a spacing of 0.1
}

TEST(RowCompaction, SweepThenBisectFindsTheLeftmostAcceptedX) {
  struct Case {
    double free_from;   // accepted from here on
    double give_up_at;
    bool found;
    double x;           // within a 1024th of the 0.1 sweep step
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {3.33, inf, true, 3.33},   // sweep stops at 3.4, bisection closes in
      {0.0, inf, true, 0.0},     // the start itself: nothing to bisect
      {3.33, 3.3, false, 0.0},   // first accepted sweep x 3.4 is past the limit
      {9.95, inf, false, 0.0},   // nothing accepted up to the end (9.9 + 1e-9)
  };
  for (const Case& c : cases) [&] {
    int calls = 0;
    const LeftmostPosition at =
        sweep_leftmost_position(0.0, 9.9, 4.8, c.give_up_at, [&](double x, PolygonBounds& frame) {
          ++calls;
          frame = {x, 0, x + 1, 1, true};
          return x >= c.free_from;
        });
    ASSERT_EQ(at.found, c.found) << c.free_from;
    if (!c.found) return;
    EXPECT_GE(at.x, c.free_from) << c.free_from;
    EXPECT_LE(at.x, c.x + 0.1 / 1024) << c.free_from;
    EXPECT_DOUBLE_EQ(at.frame.min_x, at.x);  // the frame of the chosen x
    EXPECT_LE(calls, 100 + 10);
  }();
}

TEST(RowCompaction, EqualRowsStayPut) {
  WorkerSheet sheet = sheet_with(tiles(), {{0, {1, 0}}, {0, {4, 0}}, {0, {1, 3}}, {0, {4, 3}}});
  EXPECT_EQ(left_compact_short_rows(sheet, tiles(), kRowBin, 0.0), 0u);
  EXPECT_EQ(sheet.placements[0].x, 1.0);
}

TEST(RowCompaction, ShortRowSlidesLeftUnlessTheGainIsTiny) {
  WorkerSheet sheet =
      sheet_with(tiles(), {{0, {0, 0}}, {0, {2, 0}}, {0, {4, 0}}, {0, {0.002, 3}}, {0, {5, 3}}});
  EXPECT_EQ(left_compact_short_rows(sheet, tiles(), kRowBin, 0.0), 1u);
  EXPECT_EQ(sheet.placements[3].x, 0.002);  // 0.002 to gain: not worth a move
  EXPECT_NEAR(sheet.placements[4].x, 2.002, 0.005);
  EXPECT_GE(sheet.placements[4].x, 2.002 - 1e-9);  // never into its neighbour
  EXPECT_NEAR(sheet.outline_bounds.max_x, 6.0, 1e-12);  // the extent was refreshed
}

TEST(RowCompaction, SlideKeepsTheGap) {
  WorkerSheet sheet = sheet_with(tiles(), {{0, {0, 0}}, {0, {2.5, 0}}, {0, {5, 0}}, {0, {0, 3}}, {0, {6, 3}}});
  double x = 0;
  double y = 0;
  PolygonBounds frame;
  ASSERT_TRUE(slide_placement_left(sheet, tiles(), 4, kRowBin, 0.5, 0.0, x, y, frame));
  EXPECT_NEAR(x, 2.5, 0.01);
  EXPECT_GE(x, 2.5 - 1e-9);
  EXPECT_EQ(y, 3.0);
}

TEST(RowCompaction, RowsLiftUntilTheyTouchTheRowBefore) {
  WorkerSheet sheet = sheet_with(tiles(), {{0, {0, 0}}, {0, {0, 3}}, {0, {3, 3}}});
  EXPECT_EQ(lift_rows(sheet, tiles(), kRowBin, 0.0), 1u);
  EXPECT_NEAR(sheet.placements[1].y, 2.0, 0.01);
  EXPECT_GE(sheet.placements[1].y, 2.0 - 1e-9);
  EXPECT_EQ(sheet.placements[1].y, sheet.placements[2].y);  // the row moves as one
  EXPECT_NEAR(sheet.used_length, sheet.placements[1].y + 2, 1e-12);
}

TEST(RowCompaction, RowsBarelyBelowTheTopOrBlockedAtOnceStay) {
  // The first row sits above the bin's top edge, so the second is measured from it alone.
  WorkerSheet near_top = sheet_with(tiles(), {{0, {5, -3}}, {0, {0, 0.005}}});
  EXPECT_EQ(lift_rows(near_top, tiles(), kRowBin, 0.0), 0u);
  WorkerSheet tiny = sheet_with(tiles(), {{0, {5, -3}}, {0, {0, 0.002}}});
  EXPECT_EQ(lift_rows(tiny, tiles(), kRowBin, 0.0), 0u);
  WorkerSheet blocked = sheet_with(tiles(), {{0, {0, 0}}, {0, {0, 2.005}}});
  EXPECT_EQ(lift_rows(blocked, tiles(), kRowBin, 0.0), 0u);  // the first step of 0.0627 already hits
  EXPECT_EQ(blocked.placements[1].y, 2.005);
}

TEST(RowCompaction, RowShiftIgnoresItsOwnOverlaps) {
  const WorkerSheet sheet = sheet_with(tiles(), {{0, {0, 0}}, {0, {0, 3}}, {0, {1, 3}}});
  const PlacementRow row{3.0, {1, 2}};
  EXPECT_TRUE(row_shift_feasible(sheet, row, {0}, kRowBin, 0.0, -1.0));
  EXPECT_FALSE(row_shift_feasible(sheet, row, {0}, kRowBin, 0.0, -1.5));
  EXPECT_FALSE(row_shift_feasible(sheet, row, {0}, kRowBin, 0.0, -3.5));  // out of the bin
  EXPECT_FALSE(row_shift_feasible(sheet, row, {0}, PolygonBounds{}, 0.0, -1.0));
}

TEST(RowCompaction, MoveKeepsInvalidBoundsInvalid) {
  WorkerPlacement p = make_worker_placement(tiles()[0], 0, 1, 1);
  p.frame_bounds = {};
  move_worker_placement(p, 0.5, -0.25);
  EXPECT_EQ(p.x, 1.5);
  EXPECT_EQ(p.y, 0.75);
  EXPECT_EQ(p.outline.front(), (PointD{1.5, 0.75}));
  EXPECT_EQ(p.outline_bounds.min_x, 1.5);
  EXPECT_FALSE(p.frame_bounds.valid);
  move_worker_placement(p, 1e-10, 0);
  EXPECT_EQ(p.x, 1.5);
}

}  // namespace
}  // namespace qor
