// Sequential placement of group blocks, the weighing of its options and the
// order of complete layouts.
#include "nesting/vector/internal/grouped_layout_candidate.h"

#include "support/placement_fixtures.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

using test::placed_box;
using test::plain_box_block;
using test::set_of;

// Callbacks and request are plain members, so a test changes them first and then calls context(),
// which builds a new context from their current values. The context keeps pointers to
// group_unplaced and cancelled, so the fixture has to outlive it.
struct Fixture {
  gui::ExperimentalContourBackendRequest request;
  gui::ExperimentalContourBackendCallbacks callbacks;
  bool cancelled = false;
  std::vector<VectorNestingUnplaced> group_unplaced;

  Fixture(double sheet_w, double max_length, double gap) {
    request.sheet_w = sheet_w;
    request.max_length = max_length;
    request.gap = gap;
  }
  GroupedBackendContext context() {
    GroupedBackendContext c = make_grouped_backend_context(request, callbacks);
    c.group_unplaced = &group_unplaced;
    c.cancelled = &cancelled;
    return c;
  }
};

// Starting at 99 tells a counter that was set to 0 from one that was never written. The empty-list
// test relies on the first, the cancel test on the second.
struct Counters {
  std::uint64_t rotated = 99, fit = 99, overlaps = 99, appended = 99;
};

std::optional<GroupedLayoutCandidate> place(Fixture& f, const std::vector<GroupBlock>& blocks, Counters& c) {
  return place_group_blocks_in_sequence(f.context(), blocks, &c.rotated, &c.fit, &c.overlaps, &c.appended);
}

TEST(SequentialBlockPlacement, EmptyListAndFirstBlock) {
  Fixture f(20, 100, 0.25);
  Counters c;
  // An empty list still returns a candidate, but an invalid one with nothing placed; a missing
  // candidate is how a cancelled run shows.
  const auto empty = place(f, {}, c);
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->valid);
  EXPECT_EQ(empty->placed, 0u);
  EXPECT_EQ(c.rotated + c.fit + c.overlaps + c.appended, 0u);

  // Members far from the origin still land at (0, 0), by an append.
  const GroupBlock far = test::group_block_of(set_of({placed_box("a", 7, 9, 4, 2)}), 0);
  // The block's members start at (7, 9); their common corner has to be moved to the sheet's
  // origin. With no open sheet to grow into, the first block counts as an append and not as a fit.
  const auto one = place(f, {far}, c);
  ASSERT_TRUE(one && one->valid);
  const PolygonBounds b = placement_set_bounds(one->sheets.at(0));
  EXPECT_NEAR(b.min_x, 0.0, 1e-9);
  EXPECT_NEAR(b.min_y, 0.0, 1e-9);
  EXPECT_EQ(c.appended, 1u);
  EXPECT_EQ(c.fit, 0u);
  EXPECT_EQ(one->placed_blocks, 1u);
}

// A block that fits nowhere closes the open sheet first (it did not fit
// there either); the next block opens the new sheet.
TEST(SequentialBlockPlacement, UnfitBlockIsReportedAndTheNextOneStillPlaced) {
  // Blocks of 3 x 3, 3 x 12 and 3 x 3 meet a length limit of 10. A quarter turn would make the
  // middle one 12 x 3, which has room on a sheet 20 wide, so the case depends on the helper's
  // block not offering that turn.
  Fixture f(20, 10, 0.25);
  f.group_unplaced.push_back({"earlier", "x", "no room"});
  Counters c;
  const auto r = place(f, {plain_box_block(4, 3, 3), plain_box_block(5, 3, 12), plain_box_block(6, 3, 3)}, c);
  ASSERT_TRUE(r && r->valid);
  // Box 6 would have had room beside box 4. It lands on a second sheet because the block between
  // them closed the first.
  ASSERT_EQ(r->sheet_count, 2u);
  EXPECT_EQ(r->placed, 2u);
  ASSERT_EQ(r->unplaced.size(), 2u);
  EXPECT_EQ(r->unplaced[0].name, "earlier");  // the group stage's items come first
  EXPECT_EQ(r->unplaced[1].name, "group-block-5");
  // A block too large for a sheet is reported as one entry named after its index, with an empty
  // id.
  EXPECT_EQ(r->unplaced[1].id, "");
  EXPECT_EQ(r->unplaced[1].reason, "group block does not fit");
  EXPECT_EQ(r->placed_blocks, 2u);
  // Boxes 4 and 6 are each the first on their sheet, hence two appends.
  EXPECT_EQ(c.appended, 2u);
  EXPECT_EQ(c.overlaps, 0u);
  EXPECT_EQ(r->sheets[1].placements.at(0).name, "box6");
}

TEST(SequentialBlockPlacement, OpensAsManySheetsAsTheBlocksNeed) {
  Fixture f(5, 10, 0.25);
  Counters c;
  // 9.5 long leaves an append offset of 9.75: the 0.6-high block no longer fits below.
  const auto r = place(f, {plain_box_block(0, 5, 9.5), plain_box_block(1, 5, 0.6), plain_box_block(2, 5, 6),
                          plain_box_block(3, 5, 6)},
                      c);
  ASSERT_TRUE(r && r->valid);
  EXPECT_EQ(r->sheet_count, 3u);  // [9.5], [0.6 + 6], [6]
  EXPECT_TRUE(r->unplaced.empty());
  EXPECT_EQ(c.appended + c.fit, 4u);  // growing into the free length counts as a fit
  EXPECT_EQ(c.overlaps, 0u);
  // The height is that of the longest sheet, while total_length and area add up the sheets. The
  // second sheet is 0.6 + 0.25 gap + 6 = 6.85 long; another 6 would start at 7.1 and end at 13.1,
  // past the limit of 10, which forces the third sheet.
  EXPECT_NEAR(r->height, 9.5, 1e-9);
  EXPECT_NEAR(r->total_length, 9.5 + 6.85 + 6, 1e-9);
  EXPECT_NEAR(r->area, 5 * (9.5 + 6.85 + 6), 1e-9);
  EXPECT_NEAR(r->width, 5, 1e-9);
}

// On the last sheet allowed, a block that does not fit is left out for the
// limit and the open sheet takes the blocks after it; a block that fits no
// sheet at all keeps its own reason.
TEST(SequentialBlockPlacement, StopsAtTheSheetLimit) {
  Fixture f(5, 10, 0.25);
  f.request.max_sheets = 2;
  Counters c;
  // Two members make a block of 5 x 6, since 3 + 0.25 + 2.75 = 6. Having two shows whether a
  // left-out block is reported by member or as a whole.
  GroupBlock pair = test::group_block_of(set_of({placed_box("p1", 0, 0, 5, 3), placed_box("p2", 0, 3.25, 5, 2.75)}), 2);
  const auto r = place(f, {plain_box_block(0, 5, 9.5), plain_box_block(1, 5, 0.6), plain_box_block(3, 5, 6), pair,
                          plain_box_block(4, 5, 12), plain_box_block(5, 5, 2)},
                      c);
  ASSERT_TRUE(r && r->valid);
  ASSERT_EQ(r->sheet_count, 2u);  // [9.5], [0.6 + 6 + 2]
  ASSERT_EQ(r->sheets[1].placements.size(), 3u);
  // After 0.6 and 6 the next offset is 7.1. The pair would end at 13.1 and is left out, but box 5
  // ends at 9.1 and still goes on the open sheet.
  EXPECT_EQ(r->sheets[1].placements[2].name, "box5");
  ASSERT_EQ(r->unplaced.size(), 3u);
  // Blocks left out for the sheet limit are listed member by member, unlike the oversized block 4
  // below, which gets a single entry under its block name.
  EXPECT_EQ(r->unplaced[0].name, "p1");
  EXPECT_EQ(r->unplaced[1].name, "p2");
  for (int i : {0, 1}) EXPECT_EQ(r->unplaced[i].reason, kSheetLimitReason);
  EXPECT_EQ(r->unplaced[2].name, "group-block-4");
  EXPECT_EQ(r->unplaced[2].reason, "group block does not fit");
  EXPECT_EQ(r->placed_blocks, 4u);

  // Candidates made of more sheets than allowed keep the first ones.
  f.request.max_sheets = 1;
  // The context is built again here so that it carries the lowered limit. The parts of the dropped
  // second sheet move to unplaced with the limit as their reason.
  const GroupedLayoutCandidate cut = make_layout_candidate(
      f.context(), {set_of({placed_box("a", 0, 0, 5, 2)}), set_of({placed_box("b", 0, 0, 5, 2)})}, {}, 0, 2);
  ASSERT_EQ(cut.sheet_count, 1u);
  EXPECT_EQ(cut.placed, 1u);
  ASSERT_EQ(cut.unplaced.size(), 1u);
  EXPECT_EQ(cut.unplaced[0].name, "b");
  EXPECT_EQ(cut.unplaced[0].reason, kSheetLimitReason);
}

TEST(SequentialBlockPlacement, CancelGivesNoCandidateAndKeepsTheCounters) {
  Fixture f(20, 100, 0.25);
  int calls = 0;
  // The first three polls answer no and the fourth yes, so the run has to poll at least four times
  // for three blocks to be cancelled at all.
  f.callbacks.cancel = [&calls] { return ++calls > 3; };
  Counters c;
  EXPECT_FALSE(place(f, {plain_box_block(0, 2, 2), plain_box_block(1, 2, 2), plain_box_block(2, 2, 2)}, c));
  EXPECT_TRUE(f.cancelled);
  // Still the starting value: a cancelled run returns before it writes its counters.
  EXPECT_EQ(c.appended, 99u);
}

TEST(BlockOptions, FitBeatsAppendOfTheSameLengthThenWidthAngleOrder) {
  // With no gap the next offset equals the option's length, 4.0 for the narrow box. The limit of
  // 10 rules out the 10.5 long one.
  Fixture f(20, 10, 0.0);
  const GroupedBackendContext context = f.context();
  GroupBlockOrientation straight;
  GroupBlockOrientation turned;
  turned.angle = 90;
  turned.angle_distance = 90;
  GroupBlockOrientation back;
  back.angle = 270;
  back.angle_distance = 90;
  const VectorNestingSheet narrow = set_of({placed_box("n", 0, 0, 2, 4)});
  const VectorNestingSheet wide = set_of({placed_box("w", 0, 0, 6, 4)});
  const VectorNestingSheet longer = set_of({placed_box("l", 0, 0, 1, 5)});
  const VectorNestingSheet too_long = set_of({placed_box("t", 0, 0, 1, 10.5)});

  // The calls below share this one option, which is replaced when a better one comes along, so
  // their order matters.
  std::optional<BlockOption> best;
  consider_block_option(context, best, too_long, BlockOptionKind::append, straight);
  EXPECT_FALSE(best);
  consider_block_option(context, best, narrow, BlockOptionKind::append, straight);
  ASSERT_TRUE(best);
  EXPECT_NEAR(best->next_offset, 4.0, 1e-12);
  consider_block_option(context, best, wide, BlockOptionKind::fit, turned);
  EXPECT_EQ(best->kind, BlockOptionKind::fit);  // same length: the fit wins although wider
  consider_block_option(context, best, narrow, BlockOptionKind::append, straight);
  EXPECT_EQ(best->kind, BlockOptionKind::fit);  // and an append never takes it back
  consider_block_option(context, best, narrow, BlockOptionKind::fit, turned);
  // Between two fits of equal length and angle, width 2 beats width 6.
  EXPECT_NEAR(best->width, 2.0, 1e-12);
  consider_block_option(context, best, narrow, BlockOptionKind::fit, straight);
  // With length and width equal, the unturned option wins over the one 90 degrees away.
  EXPECT_EQ(best->angle_distance, 0.0);
  consider_block_option(context, best, longer, BlockOptionKind::fit, straight);
  // The longer box is narrower, 1 against 2, yet loses because length is weighed before width.
  EXPECT_NEAR(best->length, 4.0, 1e-12);

  std::optional<BlockOption> by_angle;
  consider_block_option(context, by_angle, narrow, BlockOptionKind::append, back);
  consider_block_option(context, by_angle, narrow, BlockOptionKind::append, turned);
  // Both turns are 90 degrees from upright, so the smaller angle decides, although 270 was offered
  // first.
  EXPECT_EQ(by_angle->angle, 90.0);
}

TEST(BlockOptions, AppendBelowStartsTheBlockAtTheOffset) {
  GroupBlockOrientation o;
  o.members = set_of({placed_box("a", 3, 4, 2, 1), placed_box("b", 5.5, 4, 1, 2)});
  const VectorNestingSheet open = set_of({placed_box("z", 0, 0, 8, 3)});
  // The members' common corner (3, 4) moves to (0, 3.25), a shift of -3 and -0.75. The second box
  // thus starts at x = 5.5 - 3 = 2.5, and its lower end, 6, becomes the used length 5.25.
  const VectorNestingSheet out = append_block_below(open, o, 3.25);
  ASSERT_EQ(out.placements.size(), 3u);
  EXPECT_NEAR(out.placements[1].bounds.min_x, 0.0, 1e-12);
  EXPECT_NEAR(out.placements[1].bounds.min_y, 3.25, 1e-12);
  EXPECT_NEAR(out.placements[2].bounds.min_x, 2.5, 1e-12);
  EXPECT_NEAR(out.used_length, 5.25, 1e-12);
  // The open sheet is left as it was, so other options can be tried against it.
  EXPECT_EQ(open.placements.size(), 1u);
}

TEST(LayoutCandidates, StrictOrder) {
  GroupedLayoutCandidate base;
  base.valid = true;
  base.placed = 10;
  base.sheet_count = 1;
  base.height = 20;
  base.total_length = 20;
  base.area = 200;
  base.width = 10;
  // One unplaced item in the base lets a case improve on it by clearing the list.
  base.unplaced.resize(1);
  const auto with = [&base](auto change) {
    GroupedLayoutCandidate c = base;
    change(c);
    return c;
  };
  struct Case {
    const char* what;
    GroupedLayoutCandidate a;
    bool a_better;
    bool b_better;
  };
  // Several cases make a later criterion worse or better against the earlier one, so the expected
  // winner shows which is compared first.
  const Case cases[] = {
      {"equal within 1e-6", with([](auto& c) {
         c.height += 5e-7;
         c.total_length -= 5e-7;
         c.area += 5e-7;
         c.width -= 5e-7;
       }),
       false, false},
      {"invalid", with([](auto& c) { c.valid = false; }), false, true},
      {"fewer unplaced beats more placed", with([](auto& c) {
         c.unplaced.clear();
         c.placed = 1;
       }),
       true, false},
      {"more placed beats more sheets", with([](auto& c) {
         c.placed = 11;
         c.sheet_count = 3;
       }),
       true, false},
      {"fewer sheets beats height", with([](auto& c) {
         c.sheet_count = 0;
         c.height = 90;
       }),
       true, false},
      {"height before length", with([](auto& c) {
         c.height = 19;
         c.total_length = 40;
       }),
       true, false},
      {"length before area", with([](auto& c) {
         c.total_length = 21;
         c.area = 1;
       }),
       false, true},
      {"area before width", with([](auto& c) {
         c.area = 199;
         c.width = 50;
       }),
       true, false},
      {"width last", with([](auto& c) { c.width = 11; }), false, true},
  };
  for (const Case& c : cases) {
    // Comparing both ways round also checks that a tie is better in neither direction.
    EXPECT_EQ(is_better_layout_candidate(c.a, base), c.a_better) << c.what;
    EXPECT_EQ(is_better_layout_candidate(base, c.a), c.b_better) << c.what;
  }
  // Two invalid candidates tie as well.
  GroupedLayoutCandidate none;
  EXPECT_FALSE(is_better_layout_candidate(none, none));
}

}  // namespace
}  // namespace qor
