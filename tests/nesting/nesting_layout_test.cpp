/*
 * Checks how rectangular copies are packed onto sheets of limited width, length and number, and
 * how a finishing step then spreads them across the width. The nesting tests send items through a
 * checking helper and read back sheets, unplaced copies and score, while the finalize tests skip
 * packing and start from hand-made sheets. Larger generated inputs are judged by a shared
 * soundness check that counts copies by id and compares rectangles in pairs. Progress and stop
 * hooks are set on the layout before nesting begins, and the last test follows their calls pass by
 * pass.
 */
#include "nesting/rect/nesting_layout.h"

#include "support/layout_oracle.h"
#include "support/nesting_fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace qor {
namespace {

// The copy count and sizes go in unchecked, which lets tests pass zero or negative copies and
// invalid sizes straight to the nester.
NestingItem item(const std::string& id, float w, float h, int copies = 1) {
  NestingItem i;
  i.source_id = id;
  i.source_path = "/img/" + id + ".png";
  i.width = w;
  i.height = h;
  i.copies = copies;
  return i;
}

// Ids stay unset, so the finalize tests tell copies apart by their index in the sheet.
NestingPlacement placed(float x, float y, float w, float h) {
  NestingPlacement p;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  return p;
}

// Used length and score keep their defaults; a test that needs finalize to preserve a value must
// set it first.
NestingLayoutResult one_sheet(std::vector<NestingPlacement> ps) {
  NestingLayoutResult r;
  r.sheets.emplace_back();
  r.sheets[0].placements = std::move(ps);
  return r;
}

// Every copy exactly once, within the sheet limit, inside the sheet, no overlaps.
void expect_sound_layout(const NestingLayoutResult& r, const std::vector<NestingItem>& items, float W, float L,
                         std::int32_t max_sheets) {
  std::map<std::string, int> expected;
  for (const auto& i : items) {
    // A single copy keeps the plain source id, while several copies get a zero-based suffix, so
    // three of "logo" become logo_0 to logo_2. Items with no copies or a negative count add
    // nothing to the expected map.
    for (int c = 0; c < i.copies; ++c) ++expected[i.copies == 1 ? i.source_id : i.source_id + "_" + std::to_string(c)];
  }
  std::map<std::string, int> seen;
  EXPECT_LE(r.sheets.size(), static_cast<std::size_t>(max_sheets));
  for (const auto& s : r.sheets) {
    const auto& ps = s.placements;
    for (std::size_t a = 0; a < ps.size(); ++a) {
      ++seen[ps[a].id];
      EXPECT_GE(ps[a].x, -1e-4f);
      EXPECT_GE(ps[a].y, -1e-4f);
      EXPECT_LE(ps[a].x + ps[a].width, W + 1e-3f) << ps[a].id;
      EXPECT_LE(ps[a].y + ps[a].height, L + 1e-3f) << ps[a].id;
      for (std::size_t b = a + 1; b < ps.size(); ++b) {
        // Two rectangles overlap only if they intersect on both axes by more than 1e-4. With one
        // spanning 0 to 4 and the next starting at 4, the test 4 < 3.9999 fails, so touching
        // passes. The gap between copies is not checked here.
        const bool overlap = ps[a].x < ps[b].x + ps[b].width - 1e-4f && ps[b].x < ps[a].x + ps[a].width - 1e-4f &&
                             ps[a].y < ps[b].y + ps[b].height - 1e-4f && ps[b].y < ps[a].y + ps[a].height - 1e-4f;
        EXPECT_FALSE(overlap) << ps[a].id << " and " << ps[b].id;
      }
    }
  }
  // Unplaced copies count as seen, so a layout that hits the sheet limit can still be sound as
  // long as it reports what it left out.
  for (const auto& u : r.unplaced) ++seen[u.id];
  // Comparing whole maps catches a missing copy, a copy listed twice and an id that was not asked
  // for.
  EXPECT_EQ(seen, expected);
}

TEST(NestingLayoutNest, CopyIds) {
  NestingLayout layout(20, 100, 0.5f, 40);
  auto r = test::checked_nest(layout, {item("logo", 2, 2, 3)});
  std::vector<std::string> ids;
  for (const auto& p : r.sheets.at(0).placements) ids.push_back(p.id);
  // Sorting keeps the check independent of the order in which copies were placed.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"logo_0", "logo_1", "logo_2"}));

  // Zero and negative counts produce neither a placement nor an unplaced entry, and a lone copy
  // carries no suffix.
  r = test::checked_nest(layout, {item("logo", 2, 2, 1), item("none", 2, 2, 0), item("neg", 2, 2, -4)});
  ASSERT_EQ(r.sheets.at(0).placements.size(), 1u);
  EXPECT_EQ(r.sheets[0].placements[0].id, "logo");
  EXPECT_TRUE(r.unplaced.empty());
}

TEST(NestingLayoutNest, TwoTallCopiesLieTurnedInTwoRows) {
  NestingLayout layout(10, 100, 0.5f, 40);
  // Upright, the pair would take a length of 8. Turned, each copy is 8 wide and 2 long, and two
  // rows with the gap need 2 + 0.5 + 2 = 4.5. The second row therefore starts at 2.5, and centring
  // each copy on a width of 10 gives x = (10 - 8) / 2 = 1.
  auto r = test::checked_nest(layout, {item("a", 2, 8, 2)});
  ASSERT_EQ(r.sheets.size(), 1u);
  const auto& ps = r.sheets[0].placements;
  ASSERT_EQ(ps.size(), 2u);
  EXPECT_EQ(ps[0].y, 0.0f);
  EXPECT_EQ(ps[1].y, 2.5f);
  for (const auto& p : ps) {
    EXPECT_TRUE(p.rotated);
    EXPECT_EQ(p.width, 8.0f);
    EXPECT_EQ(p.height, 2.0f);
    EXPECT_EQ(p.x, 1.0f);
  }
  EXPECT_FLOAT_EQ(r.sheets[0].used_length, 4.5f);
  EXPECT_EQ(r.score, 1000004);
  EXPECT_TRUE(r.unplaced.empty());
}

TEST(NestingLayoutNest, CopyOverhangingItsRoomWithinTheFitToleranceIsClippedNotOverlapped) {
  // Two copies 0.004 in wider together than the sheet share one row: the
  // second takes the 4.998 in left beside the first and is clipped to it, so
  // the two touch and stay on the sheet.
  NestingLayout layout(10, 10, 0.0f, 40);
  const auto r = test::checked_nest(layout, {item("tag", 5.002f, 2, 2)});
  ASSERT_EQ(r.sheets.size(), 1u);
  EXPECT_FLOAT_EQ(r.sheets[0].used_length, 2.0f);
  const auto& ps = r.sheets[0].placements;
  ASSERT_EQ(ps.size(), 2u);
  float widths = 0.0f;
  for (const auto& p : ps) {
    EXPECT_LE(p.width, 5.002f) << p.id;
    // The lower bound is the 0.005 fit tolerance plus a little room for float rounding.
    EXPECT_GE(p.width, 5.002f - 0.0051f) << p.id;
    // The item's own width survives the clipping, so the full size can still be read from the
    // placement.
    EXPECT_EQ(p.item_width, 5.002f) << p.id;
    EXPECT_LE(p.x + p.width, 10.0f + 1e-6f) << p.id;
    widths += p.width;
  }
  // With no gap, the widths add up to the sheet: 5.002 + 4.998 = 10. A total of 10.004 would mean
  // nothing was clipped.
  EXPECT_FLOAT_EQ(widths, 10.0f);
}

TEST(NestingLayoutNest, BadInputBecomesUnplaced) {
  // Every ordered comparison with NaN is false, so a check written as "less than or equal to zero"
  // would let it through; these cases pin that it is rejected.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  {
    NestingLayout layout(20, 100, 0.5f, 40);
    auto r = test::checked_nest(layout, {});
    EXPECT_TRUE(r.sheets.empty());
    EXPECT_TRUE(r.unplaced.empty());
    EXPECT_EQ(r.score, 0);

    // An invalid item is reported once per copy, with the same ids its copies would have had on a
    // sheet.
    r = test::checked_nest(layout, {item("n", nan, 5, 2)});
    EXPECT_TRUE(r.sheets.empty());
    ASSERT_EQ(r.unplaced.size(), 2u);
    EXPECT_EQ(r.unplaced[0].id, "n_0");
    EXPECT_EQ(r.unplaced[0].reason, "invalid size (width/height must be positive)");
  }
  {
    // With no sheets allowed, each copy still gets the reason that fits it: the bad size is named
    // as such and listed first, and only the valid item is blamed on the sheet limit.
    NestingLayout layout(20, 100, 0.5f, 0);
    auto r = test::checked_nest(layout, {item("ok", 5, 5), item("bad", 0, 5)});
    EXPECT_TRUE(r.sheets.empty());
    ASSERT_EQ(r.unplaced.size(), 2u);
    EXPECT_EQ(r.unplaced[0].id, "bad");
    EXPECT_EQ(r.unplaced[0].reason, "invalid size (width/height must be positive)");
    EXPECT_EQ(r.unplaced[1].id, "ok");
    EXPECT_EQ(r.unplaced[1].reason, "invalid sheet constraints (max_sheets must be positive)");
  }
  {
    NestingLayout layout(20, nan, 0.5f, 40);
    auto r = test::checked_nest(layout, {item("ok", 5, 5)});
    ASSERT_EQ(r.unplaced.size(), 1u);
    EXPECT_EQ(r.unplaced[0].reason, "invalid sheet constraints (width/max length must be positive)");
  }
}

TEST(NestingLayoutNest, LeftoversOfKeptPassComeBeforeInvalidCopies) {
  NestingLayout layout(10, 10, 0.0f, 40);
  // The input order is bad, wide, ok, yet wide must be reported before bad. The 30 by 30 item has
  // a valid size and fails only because it cannot fit a 10 by 10 sheet either way round.
  auto r = test::checked_nest(layout, {item("bad", -1, 5), item("wide", 30, 30), item("ok", 4, 4)});
  ASSERT_EQ(r.sheets.size(), 1u);
  ASSERT_EQ(r.unplaced.size(), 2u);
  EXPECT_EQ(r.unplaced[0].id, "wide");
  EXPECT_EQ(r.unplaced[1].id, "bad");
}

TEST(NestingLayoutNest, SheetLimitIsReportedAndHeld) {
  NestingLayout layout(10, 10, 0.0f, 40);
  // Two tiles side by side would need 12 on a sheet of 10, so each sheet holds one tile and 45 -
  // 40 = 5 are left over.
  auto r = test::checked_nest(layout, {item("tile", 6, 6, 45)});
  EXPECT_EQ(r.sheets.size(), 40u);
  ASSERT_EQ(r.unplaced.size(), 5u);
  for (const auto& u : r.unplaced) EXPECT_EQ(u.reason, "sheet count limit reached (max 40 sheets)");
}

TEST(NestingLayoutNest, RandomItemsGiveSoundLayout) {
  // The second argument is a fixed number, here and in the other tests using this helper, so it
  // can be kept when a failure is being reproduced.
  const auto items = test::random_nesting_items(300, 20240611);
  NestingLayout layout(22, 60, 0.25f, 40);
  const auto r = test::checked_nest(layout, items);
  expect_sound_layout(r, items, 22, 60, 40);
  EXPECT_TRUE(r.unplaced.empty());
  EXPECT_GT(r.sheets.size(), 1u);

  // A tight length runs into the sheet limit; the layout stays sound.
  const auto many = test::random_nesting_items(300, 7);
  NestingLayout tight(22, 12, 0.25f, 40);
  const auto t = test::checked_nest(tight, many);
  expect_sound_layout(t, many, 22, 12, 40);
}

TEST(NestingLayoutNest, FinalizeOfPackedRandomItemsChangesOnlyX) {
  const auto items = test::random_nesting_items(300, 99);
  NestingLayout layout(22, 60, 0.25f, 40);
  // The packing step is called directly and takes one work item per copy, so the expansion and id
  // naming that nesting would do are repeated here. The names must match those the soundness check
  // expects.
  std::vector<NestingLayout::WorkItem> work;
  for (const auto& i : items) {
    for (int c = 0; c < i.copies; ++c) {
      NestingLayout::WorkItem w;
      w.id = i.copies == 1 ? i.source_id : i.source_id + "_" + std::to_string(c);
      w.width = i.width;
      w.height = i.height;
      work.push_back(w);
    }
  }
  for (int heuristic : {0, 1}) {
    auto packed = layout.pack_with_heuristic(work, heuristic);
    // Finalize changes the layout in place, so the packed original is kept for comparison.
    auto spread = packed;
    layout.finalize(spread);
    expect_sound_layout(spread, items, 22, 60, 40);
    EXPECT_EQ(spread.score, packed.score);
    ASSERT_EQ(spread.sheets.size(), packed.sheets.size());
    for (std::size_t s = 0; s < packed.sheets.size(); ++s) {
      // Placements are matched by id, not index, because finalize sorts them by position.
      std::map<std::string, NestingPlacement> before;
      for (const auto& p : packed.sheets[s].placements) before[p.id] = p;
      EXPECT_EQ(spread.sheets[s].used_length, packed.sheets[s].used_length);
      for (const auto& p : spread.sheets[s].placements) {
        const auto& b = before.at(p.id);
        EXPECT_EQ(p.y, b.y);
        EXPECT_EQ(p.width, b.width);
        EXPECT_EQ(p.height, b.height);
        EXPECT_EQ(p.rotated, b.rotated);
      }
    }
  }
}

TEST(NestingLayoutNest, ConcurrentNestsOnEightThreads) {
  // Every nest draws retry shuffles from the one shared generator.
  const auto items = test::random_nesting_items(60, 5);
  // The vector has its full size before a thread starts, and each thread writes only its own
  // element, so no lock is needed and no element moves.
  std::vector<NestingLayoutResult> results(8);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < results.size(); ++t) {
    // The index is captured by value because the loop goes on changing it while threads run. The
    // items are shared by reference and only read.
    threads.emplace_back([&, t] {
      NestingLayout layout(22, 40, 0.25f, 40);
      results[t] = test::checked_nest(layout, items);
    });
  }
  // All threads must be joined before the results are read; destroying a joinable std::thread
  // would also end the program.
  for (auto& th : threads) th.join();
  for (const auto& r : results) expect_sound_layout(r, items, 22, 40, 40);
}

TEST(NestingLayoutShuffle, PermutesAndLeavesShortListsAlone) {
  // A list of one item is the short case: it must come back as it was.
  std::vector<NestingLayout::WorkItem> one(1);
  one[0].id = "x";
  NestingLayout::reorder_for_retry(one);
  EXPECT_EQ(one[0].id, "x");

  std::vector<NestingLayout::WorkItem> many(50);
  for (std::size_t i = 0; i < many.size(); ++i) many[i].id = std::to_string(i);
  auto shuffled = many;
  NestingLayout::reorder_for_retry(shuffled);
  // Ids sort as text, so "10" comes before "2". That is harmless since both lists use the same
  // order; after sorting, a lost or doubled item shows up as a mismatch. The test does not demand
  // that the shuffle changes the order.
  auto key = [](const NestingLayout::WorkItem& a, const NestingLayout::WorkItem& b) { return a.id < b.id; };
  std::sort(shuffled.begin(), shuffled.end(), key);
  std::sort(many.begin(), many.end(), key);
  for (std::size_t i = 0; i < many.size(); ++i) EXPECT_EQ(shuffled[i].id, many[i].id);
}

TEST(NestingLayoutSorts, DescendingKeys) {
  auto w = [](float width, float height, const char* id) {
    NestingLayout::WorkItem i;
    i.id = id;
    i.width = width;
    i.height = height;
    return i;
  };
  // The keys for tall, square and flat are: area 9, 25, 16; longest side 9, 5, 8; height 9, 5, 2;
  // width 1, 5, 8. Aspect is height over width, giving 9, 1 and 0.25; long side over short side
  // would put flat ahead of square.
  const std::vector<NestingLayout::WorkItem> in = {w(1, 9, "tall"), w(5, 5, "square"), w(8, 2, "flat")};
  // The list is taken by value, so each sort starts from the same input order and not from the
  // previous result.
  auto ids = [](std::vector<NestingLayout::WorkItem> v, void (*sort)(std::vector<NestingLayout::WorkItem>&)) {
    sort(v);
    std::string s;
    for (const auto& i : v) s += i.id + " ";
    return s;
  };
  EXPECT_EQ(ids(in, nesting_sort_by_area), "square flat tall ");
  EXPECT_EQ(ids(in, nesting_sort_by_longest_side), "tall flat square ");
  EXPECT_EQ(ids(in, nesting_sort_by_height), "tall square flat ");
  EXPECT_EQ(ids(in, nesting_sort_by_width), "flat square tall ");
  EXPECT_EQ(ids(in, nesting_sort_by_aspect), "tall square flat ");
}

TEST(NestingLayoutFinalize, TwoCopiesSpreadAndRelax) {
  NestingLayout layout(20, 100, 0.5f, 40);
  auto r = one_sheet({placed(0, 0, 4, 3), placed(4.5f, 0, 4, 3)});
  // Length and score are set by hand to show that finalize leaves the score alone and arrives at
  // the same length, 0 + 3.
  r.sheets[0].used_length = 3.0f;
  r.score = 1000003;
  layout.finalize(r);
  const auto& ps = r.sheets[0].placements;
  // Float arithmetic in the written order; the values read 3.8625364 and
  // 12.190681 at eight significant digits (the second is the float 12.1906805).
  EXPECT_EQ(ps[0].x, 3.8625364f);
  EXPECT_EQ(ps[1].x, 12.1906805f);
  char text[32];
  std::snprintf(text, sizeof text, "%.8g", static_cast<double>(ps[1].x));
  EXPECT_STREQ(text, "12.190681");
  EXPECT_EQ(ps[0].y, 0.0f);
  EXPECT_EQ(r.sheets[0].used_length, 3.0f);
  EXPECT_EQ(r.score, 1000003);
}

TEST(NestingLayoutFinalize, SingleCopyCentres) {
  NestingLayout layout(20, 100, 0.5f, 40);
  // A lone copy gets half the free width on each side: (20 - 6) / 2 = 7.
  auto r = one_sheet({placed(0, 0, 6, 3)});
  layout.finalize(r);
  EXPECT_EQ(r.sheets[0].placements[0].x, 7.0f);
}

TEST(NestingLayoutFinalize, WideCopyOnlyClampsAndOrderIsPosition) {
  NestingLayout layout(20, 100, 0.5f, 40);
  // The second copy is wider than the sheet, so centring would give a negative x; it is held at 0
  // instead. It also has the smaller y and so moves to the front of the list, while the other
  // centres at (20 - 5) / 2 = 7.5.
  auto r = one_sheet({placed(0, 10, 5, 2), placed(3, 0, 20.5f, 4)});
  layout.finalize(r);
  const auto& ps = r.sheets[0].placements;
  EXPECT_EQ(ps[0].y, 0.0f);  // sorted by position
  EXPECT_EQ(ps[0].x, 0.0f);
  EXPECT_EQ(ps[1].x, 7.5f);
  // The length was not set beforehand, so finalize works it out from the furthest end of a copy:
  // 10 + 2 = 12.
  EXPECT_EQ(r.sheets[0].used_length, 12.0f);
}

TEST(NestingLayoutFinalize, TouchingRowsShareARowButNotTheRelaxation) {
  NestingLayout layout(20, 100, 0.0f, 40);
  // Same row (the second starts where the first ends), but their y ranges do not
  // overlap, so each relaxes over the whole width.
  auto r = one_sheet({placed(0, 0, 4, 2), placed(0, 2, 4, 2)});
  layout.finalize(r);
  const auto& ps = r.sheets[0].placements;
  // Each copy centres alone at (20 - 4) / 2 = 8. Treated as neighbours, they would have been
  // pushed apart sideways.
  EXPECT_NEAR(ps[0].x, 8.0f, 1e-3f);
  EXPECT_NEAR(ps[1].x, 8.0f, 1e-3f);
}

TEST(NestingLayoutFinalize, LeavesEmptyAndZeroWidthAlone) {
  NestingLayoutResult empty;
  NestingLayout(20, 100, 0.5f, 40).finalize(empty);
  EXPECT_TRUE(empty.sheets.empty());

  auto r = one_sheet({});
  // A sheet without placements keeps its recorded length instead of having it reset to zero.
  r.sheets[0].used_length = 3.0f;
  NestingLayout(20, 100, 0.5f, 40).finalize(r);
  EXPECT_EQ(r.sheets[0].used_length, 3.0f);

  // With a sheet width of 0 the copy must stay at x = 1; clamping it to the sheet would have moved
  // it to 0.
  auto z = one_sheet({placed(1, 0, 2, 2)});
  NestingLayout(0, 100, 0.5f, 40).finalize(z);
  EXPECT_EQ(z.sheets[0].placements[0].x, 1.0f);
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

// A caller's progress and stop hooks: told before every pass and at the end,
// asked before every pass; a stop ends the nest with its own error.
TEST(NestingLayoutNest, ProgressAndStopHooks) {
  const std::vector<NestingItem> items = {item("a", 1, 1, 30), item("b", 3, 2, 4)};
  // Each case copies this layout before setting hooks, so no hook carries over from one case to
  // the next.
  const NestingLayout plain(10.0f, 20.0f, 0.25f, 3);

  struct Case {
    int stop_at;  // the stop check that answers true; -1 for none
    int reports;  // progress calls made
  };
  // Stop is asked before the report for the same pass, so a stop at check 0 leaves no report and a
  // stop at check 7 leaves those for passes 0 to 6. Check 22 comes before the last of the 23
  // passes.
  for (const Case c : {Case{-1, 23}, Case{0, 0}, Case{7, 7}, Case{22, 22}}) [&] {
    NestingLayout layout = plain;
    std::vector<NestingProgress> seen;
    int asked = 0;
    layout.progress = [&](const NestingProgress& p) { seen.push_back(p); };
    // The counter starts at 0 and rises with each question, so a stop_at of -1 does not match and
    // the nest runs to its end.
    layout.stop = [&] { return asked++ == c.stop_at; };
    if (c.stop_at >= 0) {
      EXPECT_THROW(layout.nest(items), NestingCancelledError) << c.stop_at;
    } else {
      const NestingLayoutResult r = layout.nest(items);
      std::size_t placed = 0;
      for (const auto& sheet : r.sheets) placed += sheet.placements.size();
      // All copies must be on sheets: 30 of a and 4 of b.
      EXPECT_EQ(placed, 34u);
      EXPECT_TRUE(r.unplaced.empty());
    }
    SCOPED_TRACE(c.stop_at);
    // One report before each pass...
    ASSERT_GE(static_cast<int>(seen.size()), c.reports);
    for (int i = 0; i < c.reports; ++i) {
      EXPECT_EQ(seen[static_cast<std::size_t>(i)].done, i);
      EXPECT_EQ(seen[static_cast<std::size_t>(i)].passes, 23);
      EXPECT_FALSE(seen[static_cast<std::size_t>(i)].finishing);
    }
    if (c.stop_at >= 0) {
      EXPECT_EQ(static_cast<int>(seen.size()), c.reports);
      // This leaves only the lambda for the current case; a cancelled nest sends no finishing or
      // final report.
      return;
    }
    // ...then the spreading of the rows, every pass done, and the last one
    // when the nest is done.
    ASSERT_GE(seen.size(), static_cast<std::size_t>(c.reports) + 2);
    for (std::size_t i = static_cast<std::size_t>(c.reports); i + 1 < seen.size(); ++i) {
      EXPECT_TRUE(seen[i].finishing) << i;
      EXPECT_EQ(seen[i].done, 23) << i;
    }
    EXPECT_FALSE(seen.back().finishing);
    EXPECT_EQ(seen.back().done, 23);
    EXPECT_EQ(seen.back().passes, 23);
  }();
}

}  // namespace
}  // namespace qor
