/*
 * Checks how rows of a placement set close up towards the top of the sheet, and the fit test for a
 * shifted row. Cases build a small set of boxes, compact it in place, then compare the count of
 * moved rows, the top edges and used_length. The last case calls the fit test directly, with the
 * moving row and the settled placements given as index lists.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "nesting/vector/internal/block_row_compaction.h"
#include "support/placement_fixtures.h"

namespace qor {
namespace {

using test::placed_box;
using test::set_of;

constexpr double kW = 10.0;
constexpr double kL = 50.0;
constexpr double kGap = 0.25;

double top_of(const VectorNestingSheet& set, std::size_t i) { return placement_bounds(set.placements[i]).min_y; }

TEST(RowCompaction, FreeRowRisesToTheTop) {
  VectorNestingSheet set = set_of({placed_box("a", 0, 0.5, 1, 1), placed_box("b", 2, 0.5, 1, 1), VectorNestingPlacement{}});
  EXPECT_EQ(compact_rows_upward(set, kW, kL, kGap), 1u);
  EXPECT_EQ(top_of(set, 0), 0.0);
  EXPECT_EQ(top_of(set, 1), 0.0);
  EXPECT_EQ(set.used_length, 1.0);
  EXPECT_FALSE(set.placements[2].bounds.valid);  // no box: never moved
}

TEST(RowCompaction, RowsStopAtTheGapAndNeverPassTheRowBefore) {
  VectorNestingSheet set = set_of({
      placed_box("wide", 0, 0, 7, 1.45),    // row 1, at the top already
      placed_box("blocked", 0, 2, 1, 1),    // row 2: wants 2 up, can rise 0.3
      placed_box("free", 8, 4, 1, 0.5),     // row 3: a free column, but not above row 2
  });
  // The wide row already starts at 0, so it isn't counted.
  EXPECT_EQ(compact_rows_upward(set, kW, kL, kGap), 2u);
  EXPECT_EQ(top_of(set, 0), 0.0);
  // The wide box ends at 1.45, and the gap of 0.25 makes 1.7 the highest top allowed. The upper
  // bound adds the wanted rise of 2 halved 42 times.
  const double blocked = top_of(set, 1);
  EXPECT_GE(blocked, 1.7 - 1e-9);
  EXPECT_LE(blocked, 1.7 + 2.0 / std::pow(2.0, 42) + 1e-9);
  EXPECT_NEAR(top_of(set, 2), blocked, 1e-12);
  // The blocked box ends lowest, at about 2.7; the free one, 0.5 high, ends at about 2.2.
  EXPECT_NEAR(set.used_length, blocked + 1.0, 1e-12);
}

TEST(RowCompaction, NestedRowRisesToThePreviousTop) {
  // The second row fits between the first row's parts and rises level with them.
  VectorNestingSheet set = set_of({placed_box("a", 0, 0.4, 1, 1), placed_box("b", 4, 0.4, 1, 1),
                                   placed_box("c", 2, 3, 1, 1)});
  EXPECT_EQ(compact_rows_upward(set, kW, kL, kGap), 2u);
  EXPECT_EQ(top_of(set, 0), 0.0);
  EXPECT_EQ(top_of(set, 2), 0.0);
}

TEST(RowCompaction, PackedSetsAndTinyRisesStay) {
  VectorNestingSheet packed = set_of({placed_box("a", 0, 0, 10, 1), placed_box("b", 0, 1.25 + 5e-6, 1, 1)});
  // A deliberately wrong length shows that used_length isn't recomputed when no row moves.
  packed.used_length = 99.0;
  EXPECT_EQ(compact_rows_upward(packed, kW, kL, kGap), 0u);
  EXPECT_EQ(packed.used_length, 99.0);
  EXPECT_EQ(top_of(packed, 1), 1.25 + 5e-6);
  // A lone placement stays at 3 despite the free space above it.
  VectorNestingSheet single = set_of({placed_box("a", 0, 3, 1, 1)});
  EXPECT_EQ(compact_rows_upward(single, kW, kL, kGap), 0u);
  EXPECT_EQ(top_of(single, 0), 3.0);
}

TEST(RowCompaction, ShiftTestsTheSheetAndTheSettledParts) {
  const VectorNestingSheet set = set_of({placed_box("a", 0, 0, 2, 1), placed_box("b", 0, 2, 2, 1)});
  struct Case {
    std::vector<std::size_t> row, settled;
    double shift;
    bool fits;
  };
  // Box b spans 2 to 3, so a shift of -0.75 leaves exactly the gap below a, and 47 ends exactly at
  // the maximum length of 50: both limits are inclusive.
  const Case cases[] = {
      {{1}, {0}, -0.75, true},   // 0.25 below the settled part
      {{1}, {0}, -0.8, false},   // within the gap
      {{1}, {}, -2.0, true},
      {{1}, {}, -2.001, false},  // off the sheet
      {{1}, {}, 47.0, true},
      {{1}, {}, 47.1, false},
      {{5}, {}, 0.0, false},     // no such placement
      {{1}, {7}, 0.0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(row_shift_fits(set, c.row, c.settled, kW, kL, c.shift, kGap), c.fits) << c.shift;
  }
}

}  // namespace
}  // namespace qor
