#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "nesting/vector/internal/block_positions.h"
#include "support/block_candidate_reference.h"
#include "support/placement_fixtures.h"

namespace qor {
namespace {

using test::placed_box;
using test::set_of;

BlockSearchFrame frame_for(BlockSearch kind, const VectorNestingSheet& target, const VectorNestingSheet& incoming,
                           double sheet_w, double max_length, double gap, double pdx = 0, double pdy = 0) {
  BlockSearchFrame f;
  f.kind = kind;
  f.incoming = placement_set_bounds(incoming);
  f.sheet_w = sheet_w;
  f.max_length = max_length;
  f.length = placement_set_length(target);
  f.preferred_dx = pdx;
  f.preferred_dy = pdy;
  f.gap = gap;
  return f;
}

// A row of n unit boxes 1.5 in apart: with a unit incoming box and gap 0.25
// the only free places are beyond its right end, after about 3 n x offsets.
VectorNestingSheet unit_row(std::size_t n) { return test::box_grid(1, n, 1, 1, 1.5, 1.5); }

TEST(BlockPositions, BoundedSelectionEqualsTheWholeSortedProduct) {
  std::mt19937 gen(42);
  std::uniform_int_distribution<int> targets(1, 14), incomings(1, 4), kinds(0, 2);
  std::uniform_real_distribution<double> gap(0.0, 0.4), pref(-2.0, 12.0);
  for (int c = 0; c < 200; ++c) {
    const VectorNestingSheet target = test::random_star_rows(gen, targets(gen), 4);
    const VectorNestingSheet incoming = normalize_placement_set(test::random_star_rows(gen, incomings(gen), 2));
    const auto kind = static_cast<BlockSearch>(kinds(gen));
    // Quarter-inch preferred offsets give many equal scores.
    const double pdx = std::round(pref(gen) * 4) / 4, pdy = std::round(pref(gen) * 4) / 4;
    const BlockSearchFrame f = frame_for(kind, target, incoming, 10.0, 14.0, gap(gen), pdx, pdy);
    const BlockOffsets offsets = block_candidate_offsets(f, target, incoming);
    for (std::size_t limit : {f.candidate_cap(), std::size_t(7), std::size_t(60)}) {
      const auto mine = leading_block_candidates(f, offsets, limit);
      const auto reference = test::sorted_block_candidate_product(f, offsets, limit);
      ASSERT_EQ(mine.size(), reference.size()) << "case " << c << " limit " << limit;
      for (std::size_t i = 0; i < mine.size(); ++i) {
        ASSERT_EQ(mine[i].dx, reference[i].dx) << "case " << c << " limit " << limit << " at " << i;
        ASSERT_EQ(mine[i].dy, reference[i].dy) << "case " << c << " limit " << limit << " at " << i;
      }
    }
  }
}

TEST(BlockPositions, PreferredOffsetFirstAndTheWinnerNearIt) {
  const VectorNestingSheet target = set_of({placed_box("a", 0, 0, 4, 4)});
  const VectorNestingSheet incoming = set_of({placed_box("b", 0, 0, 2, 2)});
  const BlockSearchFrame f = frame_for(BlockSearch::position, target, incoming, 20, 20, 0.25, 7.3, 1.1);
  const auto leading = leading_block_candidates(f, block_candidate_offsets(f, target, incoming), 1600);
  ASSERT_FALSE(leading.empty());
  EXPECT_EQ(leading[0].dx, 7.3);
  EXPECT_EQ(leading[0].dy, 1.1);
  EXPECT_EQ(leading[0].score, 0.0);
  const BlockPosition free_spot = block_candidate_positions(target, incoming, 20, 20, 7.3, 1.1, 0.25);
  EXPECT_TRUE(free_spot.valid);
  EXPECT_EQ(free_spot.dx, 7.3);
  EXPECT_EQ(free_spot.dy, 1.1);
  // Preferred on top of the target: the nearest free offset, beside it at the gap.
  const BlockPosition moved = block_candidate_positions(target, incoming, 20, 20, 1.0, 1.0, 0.25);
  ASSERT_TRUE(moved.valid);
  EXPECT_DOUBLE_EQ(moved.dx, 4.25);
  EXPECT_DOUBLE_EQ(moved.dy, 1.0);
  EXPECT_EQ(target.placements.size(), 1u);
  // Without a finite preferred offset the scores never decide.
  BlockSearchFrame nan_frame = f;
  nan_frame.preferred_dx = std::numeric_limits<double>::quiet_NaN();
  const BlockOffsets nan_offsets = block_candidate_offsets(nan_frame, target, incoming);
  const auto nan_mine = leading_block_candidates(nan_frame, nan_offsets, 30);
  const auto nan_reference = test::sorted_block_candidate_product(nan_frame, nan_offsets, 30);
  ASSERT_EQ(nan_mine.size(), nan_reference.size());
  for (std::size_t i = 0; i < nan_mine.size(); ++i) {
    EXPECT_EQ(nan_mine[i].dx, nan_reference[i].dx);
    EXPECT_EQ(nan_mine[i].dy, nan_reference[i].dy);
  }
  // A line is never placed.
  EXPECT_FALSE(block_candidate_positions(target, set_of({placed_box("l", 0, 0, 2, 0)}), 20, 20, 8, 8, 0.25).valid);
}

TEST(BlockPositions, NearOffsetsCollapse) {
  const VectorNestingSheet target = set_of({placed_box("a", 1, 0, 1, 1), placed_box("b", 1.002, 3, 1, 1)});
  const VectorNestingSheet incoming = set_of({placed_box("c", 0, 0, 1, 1)});
  const BlockSearchFrame f = frame_for(BlockSearch::position, target, incoming, 10, 10, 0.5);
  const BlockOffsets o = block_candidate_offsets(f, target, incoming);
  EXPECT_EQ(std::count(o.xs.begin(), o.xs.end(), 1.0), 1);
  EXPECT_EQ(std::count(o.xs.begin(), o.xs.end(), 1.002), 0);
  for (std::size_t i = 1; i < o.xs.size(); ++i) EXPECT_GT(o.xs[i] - o.xs[i - 1], OFFSET_MERGE_DISTANCE);
  // Only offsets that keep the set on the sheet.
  for (double x : o.xs) EXPECT_TRUE(x >= 0.0 && x <= 9.0) << x;
}

TEST(BlockPositions, FillStaysWithinTheLengthAttachMayGrow) {
  // A full-width block 1 in long and a set 3 in high.
  const VectorNestingSheet block = set_of({placed_box("a", 0, 0, 10, 1)});
  const VectorNestingSheet tall = set_of({placed_box("t", 0, 0, 1, 3)});
  VectorNestingSheet filled = block;
  EXPECT_FALSE(fill_into_block(filled, tall, 10, 50, 0.25));
  EXPECT_EQ(filled.placements.size(), 1u);
  VectorNestingSheet attached = block;
  ASSERT_TRUE(attach_to_block(attached, tall, 10, 50, 0.25));
  ASSERT_EQ(attached.placements.size(), 2u);
  EXPECT_DOUBLE_EQ(attached.placements[1].bounds.min_y, 1.25);
  EXPECT_DOUBLE_EQ(attached.used_length, 4.25);
  // Not beyond the maximum length.
  attached = block;
  EXPECT_FALSE(attach_to_block(attached, tall, 10, 4.0, 0.25));
  // Empty sets and a block without length take nothing.
  VectorNestingSheet empty;
  EXPECT_FALSE(attach_to_block(empty, tall, 10, 50, 0.25));
  VectorNestingSheet flat = set_of({placed_box("f", 0, 0, 3, 0)});
  EXPECT_FALSE(fill_into_block(flat, tall, 10, 50, 0.25));
}

TEST(BlockPositions, AttachPrefersPlacesWithinTheBlock) {
  // Beside a tall part inside the length wins over below it.
  VectorNestingSheet block = set_of({placed_box("a", 0, 0, 2, 3)});
  ASSERT_TRUE(attach_to_block(block, set_of({placed_box("b", 0, 0, 1, 1)}), 3.5, 50, 0.25));
  EXPECT_DOUBLE_EQ(block.placements[1].bounds.min_x, 2.25);
  EXPECT_DOUBLE_EQ(block.placements[1].bounds.min_y, 0.0);
  EXPECT_DOUBLE_EQ(block.used_length, 3.0);
  // Filling the same gap, top first.
  VectorNestingSheet two = set_of({placed_box("a", 0, 0, 2, 3)});
  ASSERT_TRUE(fill_into_block(two, set_of({placed_box("b", 0, 0, 1, 1)}), 3.5, 50, 0.25));
  EXPECT_DOUBLE_EQ(two.placements[1].bounds.min_y, 0.0);
}

TEST(BlockPositions, CandidateCapsEndTheSearch) {
  const VectorNestingSheet unit = set_of({placed_box("u", 0, 0, 1, 1)});
  // 280 boxes: the free place is about the 840th candidate, within the cap of 900.
  VectorNestingSheet shorter = unit_row(280);
  EXPECT_TRUE(fill_into_block(shorter, unit, 1.5 * 280 + 1, 1.0, 0.25));
  // 320 boxes: about the 960th. Fill gives up after 900; attach (1,200) finds it.
  const VectorNestingSheet row = unit_row(320);
  const double w = 1.5 * 320 + 1;
  const BlockSearchFrame f = frame_for(BlockSearch::fill, row, unit, w, 1.0, 0.25);
  EXPECT_GT(block_candidate_offsets(f, row, unit).xs.size(), 900u);
  EXPECT_EQ(leading_block_candidates(f, block_candidate_offsets(f, row, unit), 900).size(), 900u);
  VectorNestingSheet filled = row;
  EXPECT_FALSE(fill_into_block(filled, unit, w, 1.0, 0.25));
  VectorNestingSheet attached = row;
  ASSERT_TRUE(attach_to_block(attached, unit, w, 1.0, 0.25));
  EXPECT_DOUBLE_EQ(attached.placements.back().bounds.min_x, 1.5 * 319 + 1.25);
}

}  // namespace
}  // namespace qor
