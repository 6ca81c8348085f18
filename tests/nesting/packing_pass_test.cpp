/*
 * Runs the two packing passes on small sheets whose results can be worked out by hand.
 * pack_with_heuristic places copies into free rectangles and may turn them, with heuristic 0 or 1
 * steering the choice; pack_in_order fills rows in input order. The free-rectangle steps (choose,
 * split, prune, compact) are also called directly, so a wrong position can be traced to one step.
 * Expected coordinates have x across the sheet and y along its length, starting at 0, with the gap
 * kept out of the used length.
 */
#include "nesting/rect/nesting_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor {
namespace {

NestingLayout::WorkItem work(float w, float h, const std::string& id = "a") {
  NestingLayout::WorkItem item;
  item.id = id;
  item.source_id = id;
  item.width = w;
  item.height = h;
  return item;
}

// Numbered ids, c_0 upwards, let a test tell which of several equal copies was left over.
std::vector<NestingLayout::WorkItem> copies(int n, float w, float h) {
  std::vector<NestingLayout::WorkItem> items;
  for (int i = 0; i < n; ++i) items.push_back(work(w, h, "c_" + std::to_string(i)));
  return items;
}

void expect_rect(const FreeRect& r, float x, float y, float w, float h) {
  EXPECT_FLOAT_EQ(r.x, x);
  EXPECT_FLOAT_EQ(r.y, y);
  EXPECT_FLOAT_EQ(r.width, w);
  EXPECT_FLOAT_EQ(r.height, h);
}

TEST(FreeRectPass, SplitAfterFirstPlacementAndSmallerYWins) {
  OpenSheet sheet(10, 100);
  FreeRectChoice c;
  ASSERT_TRUE(NestingLayout::choose_free_rect(sheet.free_rects, 4, 4, 0, c));
  EXPECT_FALSE(c.rotated);
  // The 4 x 4 copy with its 0.5 gap blocks 4.5 in both directions. What remains is two overlapping
  // rectangles: the full width from y 4.5 on (100 - 4.5 = 95.5 long) and the full length from x
  // 4.5 on (10 - 4.5 = 5.5 wide). Later splits have to cut both, since they share an area.
  NestingLayout::split_free_rects(sheet, c, 4, 4, 0.5f);
  ASSERT_EQ(sheet.free_rects.size(), 2u);
  expect_rect(sheet.free_rects[0], 0, 4.5f, 10, 95.5f);
  expect_rect(sheet.free_rects[1], 4.5f, 0, 5.5f, 100);

  ASSERT_TRUE(NestingLayout::choose_free_rect(sheet.free_rects, 4, 4, 0, c));
  // Both rectangles could take the copy. The second in the list wins because its y is 0 against
  // 4.5, so list order does not decide.
  EXPECT_EQ(c.rect.x, 4.5f);
  EXPECT_EQ(c.rect.y, 0.0f);
}

TEST(FreeRectPass, ChooseFailsWhenNothingFits) {
  FreeRectChoice c;
  // 11 x 101 misses the 10 wide rectangle upright and turned; an empty list fails the same way
  // instead of being an error.
  EXPECT_FALSE(NestingLayout::choose_free_rect({{0, 0, 10, 100}}, 11, 101, 0, c));
  EXPECT_FALSE(NestingLayout::choose_free_rect({}, 1, 1, 0, c));
}

TEST(FreeRectPass, ThreeCopiesWithFillingSweep) {
  NestingLayout layout(10, 100, 0.5f, 40);
  // Areas are 40, 36 and 10.5. Beside "a" there is 10 - 4.5 = 5.5 of width, too little for the 6
  // wide "b", which therefore starts at y 10 + 0.5. The strip at x 4.5 stays open for "c". The
  // sheet ends at 10.5 + 6 = 16.5, and the score drops the half.
  auto r = layout.pack_with_heuristic({work(4, 10, "a"), work(6, 6, "b"), work(1, 10.5f, "c")}, 0);
  ASSERT_EQ(r.sheets.size(), 1u);
  const auto& ps = r.sheets[0].placements;
  ASSERT_EQ(ps.size(), 3u);
  // Large copies first (largest area first), the small one in the filling sweep.
  EXPECT_EQ(ps[0].id, "a");
  EXPECT_EQ(ps[0].x, 0.0f);
  EXPECT_EQ(ps[0].y, 0.0f);
  EXPECT_EQ(ps[1].id, "b");
  EXPECT_EQ(ps[1].x, 0.0f);
  EXPECT_EQ(ps[1].y, 10.5f);
  EXPECT_EQ(ps[2].id, "c");
  EXPECT_EQ(ps[2].x, 4.5f);
  EXPECT_EQ(ps[2].y, 0.0f);
  for (const auto& p : ps) EXPECT_FALSE(p.rotated);
  EXPECT_FLOAT_EQ(r.sheets[0].used_length, 16.5f);
  EXPECT_EQ(r.score, 1000016);
  EXPECT_TRUE(r.unplaced.empty());
}

TEST(FreeRectPass, OverhangWithinToleranceIsClipped) {
  NestingLayout layout(10, 100, 0.5f, 40);
  auto r = layout.pack_with_heuristic({work(10.004f, 3)}, 0);
  ASSERT_EQ(r.sheets.size(), 1u);
  const auto& p = r.sheets[0].placements.at(0);
  // The placed width is cut to the sheet, while item_width keeps the size that was asked for.
  EXPECT_EQ(p.width, 10.0f);
  EXPECT_EQ(p.height, 3.0f);
  EXPECT_EQ(p.item_width, 10.004f);
  EXPECT_FALSE(p.rotated);
}

TEST(FreeRectPass, LoneTallCopyLiesFlat) {
  NestingLayout layout(10, 100, 0.5f, 40);
  for (int heuristic : {0, 1}) {
    // Upright the copy would use 8 of the length, turned it uses 2. The placement reports the
    // turned size, 8 x 2, but item_width remains that of the unturned copy.
    auto r = layout.pack_with_heuristic({work(2, 8)}, heuristic);
    ASSERT_EQ(r.sheets.size(), 1u);
    const auto& p = r.sheets[0].placements.at(0);
    EXPECT_TRUE(p.rotated) << heuristic;
    EXPECT_EQ(p.width, 8.0f);
    EXPECT_EQ(p.height, 2.0f);
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_EQ(p.item_width, 2.0f);
    EXPECT_FLOAT_EQ(r.sheets[0].used_length, 2.0f);
  }
  // Two side by side share their band and stay upright under heuristic 0.
  auto r = layout.pack_with_heuristic(copies(2, 2, 8), 0);
  ASSERT_EQ(r.sheets.size(), 1u);
  for (const auto& p : r.sheets[0].placements) {
    EXPECT_FALSE(p.rotated);
    EXPECT_EQ(p.y, 0.0f);
  }
  // Under heuristic 1 both lie turned in two rows.
  r = layout.pack_with_heuristic(copies(2, 2, 8), 1);
  ASSERT_EQ(r.sheets.size(), 1u);
  // Turned copies are 8 wide, so two cannot share a width of 10. The rows take 2 + 0.5 + 2 = 4.5,
  // against 8 for two upright copies side by side.
  EXPECT_FLOAT_EQ(r.sheets[0].used_length, 4.5f);
  EXPECT_EQ(r.score, 1000004);
}

TEST(FreeRectPass, TooWideCopyGetsItsSizeReasonNotTheLimit) {
  NestingLayout layout(10, 100, 0.5f, 40);
  auto r = layout.pack_with_heuristic({work(4, 4, "ok"), work(12, 120, "wide")}, 0);
  ASSERT_EQ(r.sheets.size(), 1u);
  ASSERT_EQ(r.unplaced.size(), 1u);
  EXPECT_EQ(r.unplaced[0].id, "wide");
  EXPECT_EQ(r.unplaced[0].reason.rfind("too wide for sheet width in both orientations", 0), 0u);
}

TEST(FreeRectPass, SheetLimitReasons) {
  NestingLayout layout(10, 10, 0.0f, 1);
  auto items = copies(5, 5, 5);  // four fit one sheet
  items.push_back(work(20, 30, "wide"));
  auto r = layout.pack_with_heuristic(items, 0);
  ASSERT_EQ(r.sheets.size(), 1u);
  EXPECT_EQ(r.sheets[0].placements.size(), 4u);
  ASSERT_EQ(r.unplaced.size(), 2u);
  // Records are told apart by id because this test does not fix their order. The 20 x 30 copy must
  // keep its size reason although the sheet limit was reached too.
  for (const auto& u : r.unplaced) {
    if (u.id == "wide") {
      EXPECT_EQ(u.reason.rfind("too wide", 0), 0u);
    } else {
      EXPECT_EQ(u.reason, "sheet count limit reached (max 1 sheets)");
    }
  }
}

TEST(FreeRectPass, NegativeGapCountsAsZero) {
  NestingLayout layout(10, 100, -3.0f, 40);
  auto r = layout.pack_with_heuristic(copies(2, 5, 5), 0);
  ASSERT_EQ(r.sheets.size(), 1u);
  const auto& ps = r.sheets[0].placements;
  ASSERT_EQ(ps.size(), 2u);
  // Used as given, a gap of -3 would put the second copy at x 2, on top of the first. Counted as
  // zero, it starts at 5.
  EXPECT_EQ(ps[1].x, 5.0f);
  EXPECT_EQ(ps[1].y, 0.0f);
}

TEST(FreeRectPass, EmptyInput) {
  NestingLayout layout(10, 100, 0.5f, 40);
  auto r = layout.pack_with_heuristic({}, 0);
  EXPECT_TRUE(r.sheets.empty());
  EXPECT_TRUE(r.unplaced.empty());
  EXPECT_EQ(r.score, 0);
}

TEST(FreeRectHelpers, PruneDropsContainedAndEqualRects) {
  // The rectangles at x 20 differ by 0.00005 in width, count as equal, and neither is in the
  // result. The survivors keep their input order.
  const auto out = prune_free_rects({{0, 0, 10, 10}, {1, 1, 2, 2}, {20, 0, 5, 5}, {20, 0, 5.00005f, 5}, {30, 0, 1, 1}});
  ASSERT_EQ(out.size(), 2u);
  expect_rect(out[0], 0, 0, 10, 10);
  expect_rect(out[1], 30, 0, 1, 1);
}

TEST(FreeRectHelpers, CompactMovesTowardsSheetStart) {
  OpenSheet sheet;
  auto placed = [](float x, float y, float w, float h) {
    NestingPlacement p;
    p.x = x;
    p.y = y;
    p.width = w;
    p.height = h;
    return p;
  };
  // B sits below A across the width; C has nothing before it across its width.
  sheet.placements = {placed(0, 5, 4, 2), placed(2, 12, 4, 3), placed(7, 9, 2, 2)};
  compact_sheet_placements(sheet, 0.5f);
  EXPECT_EQ(sheet.placements[0].y, 0.0f);
  // B spans x 2 to 6 and A spans 0 to 4, so B has to stop behind A. It is measured from A's new
  // place, 0 + 2 + 0.5 = 2.5; A's old place would give 7.5.
  EXPECT_EQ(sheet.placements[1].y, 2.5f);
  EXPECT_EQ(sheet.placements[2].y, 0.0f);
}

TEST(ShelfPass, RowsAndGap) {
  NestingLayout layout(10, 100, 0.5f, 40);
  // The second copy ends at 4 + 0.5 + 4 = 8.5. A third would start at 9 and end at 13, past the
  // width of 10, so a new row opens at 2 + 0.5.
  auto r = layout.pack_in_order(copies(3, 4, 2));
  ASSERT_EQ(r.sheets.size(), 1u);
  const auto& ps = r.sheets[0].placements;
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_EQ(ps[0].x, 0.0f);
  EXPECT_EQ(ps[1].x, 4.5f);
  EXPECT_EQ(ps[1].y, 0.0f);
  EXPECT_EQ(ps[2].x, 0.0f);
  EXPECT_EQ(ps[2].y, 2.5f);
  EXPECT_FLOAT_EQ(r.sheets[0].used_length, 4.5f);
  EXPECT_EQ(r.score, 1000004);
}

TEST(ShelfPass, SheetLimitStopsTheWalk) {
  NestingLayout layout(10, 10, 0.0f, 1);
  auto items = copies(6, 5, 5);
  // The huge copy sits second in the input and still must neither stop the walk nor use up the one
  // sheet: c_1 to c_3 are placed after it.
  items.insert(items.begin() + 1, work(30, 30, "huge"));
  auto r = layout.pack_in_order(items);
  ASSERT_EQ(r.sheets.size(), 1u);
  EXPECT_EQ(r.sheets[0].placements.size(), 4u);
  ASSERT_EQ(r.unplaced.size(), 3u);
  // Over-limit copies first, in order, then the ones that fit nowhere.
  EXPECT_EQ(r.unplaced[0].id, "c_4");
  EXPECT_EQ(r.unplaced[0].reason, "sheet count limit reached (max 1 sheets)");
  EXPECT_EQ(r.unplaced[1].id, "c_5");
  EXPECT_EQ(r.unplaced[2].id, "huge");
  EXPECT_EQ(r.unplaced[2].reason.rfind("too wide", 0), 0u);
}

TEST(ShelfPass, CopyThatFitsOnlyTurned) {
  NestingLayout layout(10, 100, 0.5f, 40);
  // 30 is wider than the sheet, so the copy is turned to 4 x 30. item_width keeps the 30.
  auto r = layout.pack_in_order({work(30, 4)});
  ASSERT_EQ(r.sheets.size(), 1u);
  const auto& p = r.sheets[0].placements.at(0);
  EXPECT_TRUE(p.rotated);
  EXPECT_EQ(p.width, 4.0f);
  EXPECT_EQ(p.height, 30.0f);
  EXPECT_EQ(p.item_width, 30.0f);
}

TEST(ShelfPass, NewSheetWhenRowRunsPastLength) {
  NestingLayout layout(10, 10, 1.0f, 40);
  // Two copies need 6 + 1 + 6 = 13 of width, so each row holds one. The second row ends at 9; a
  // third would run from 10 to 14, beyond the length of 10. The score adds the used lengths of
  // both sheets, 9 + 4 = 13.
  auto r = layout.pack_in_order(copies(3, 6, 4));
  ASSERT_EQ(r.sheets.size(), 2u);
  EXPECT_EQ(r.sheets[0].placements.size(), 2u);  // rows at 0 and 5
  EXPECT_EQ(r.sheets[0].placements[1].y, 5.0f);
  EXPECT_EQ(r.sheets[1].placements.at(0).y, 0.0f);
  EXPECT_EQ(r.score, 2000013);
}

}  // namespace
}  // namespace qor
