// The block solver: when an attempt runs, the nester's blocks rebuilt from
// their members, and the block ids it reads back.
#include "nesting/vector/group_block_solver.h"

#include "support/placement_fixtures.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

using test::placed_box;
using test::plain_box_block;
using test::set_of;

struct Fixture {
  gui::ExperimentalContourBackendRequest request;
  gui::ExperimentalContourBackendCallbacks callbacks;
  Fixture() {
    request.sheet_w = 20;
    request.max_length = 100;
    request.gap = 0.25;
    request.max_candidates = 100;  // raised to 3500 for blocks
  }
  GroupedBackendContext context() const { return make_grouped_backend_context(request, callbacks); }
};

TEST(GroupBlockIndex, Parse) {
  struct Case {
    const char* id;
    std::uint64_t index;
    bool ok;
  };
  const Case cases[] = {{"group-block-", 0, true},   {"group-block-0", 0, true},  {"group-block-42", 42, true},
                        {"group-block-3a", 0, false}, {"group-block--1", 0, false}, {"Group-block-1", 0, false},
                        {"group-bloc", 0, false},     {"", 0, false},              {"x-group-block-1", 0, false}};
  for (const Case& c : cases) {
    const auto [index, ok] = parse_group_block_index(c.id);
    EXPECT_EQ(ok, c.ok) << c.id;
    if (c.ok) {
      EXPECT_EQ(index, c.index) << c.id;
    }
  }
  EXPECT_TRUE(parse_group_block_index("group-block-99999999999999999999999").second);  // too large: out of range later
}

TEST(GroupBlockSolver, EntryChecksAndGivingUp) {
  const Fixture f;
  const GroupBlock a = test::group_block_of(test::box_grid(2, 3, 1, 1, 1.5, 1.5), 0);
  const GroupBlock b = test::group_block_of(set_of({placed_box("b", 0, 0, 3, 2)}), 1);
  ASSERT_GE(a.outline.size(), 3u);
  GroupBlock bare = b;
  bare.outline.clear();
  GroupBlock bare2 = a;
  bare2.outline.clear();

  EXPECT_FALSE(solve_group_block_attempt(f.context(), {a}).ran);
  EXPECT_FALSE(solve_group_block_attempt(f.context(), {bare, bare2}).ran);
  const GroupedBlockSolverAttempt partial = solve_group_block_attempt(f.context(), {a, bare});
  EXPECT_TRUE(partial.ran);
  EXPECT_FALSE(partial.candidate);
  EXPECT_FALSE(partial.cancelled);
  EXPECT_EQ(partial.boundaries, 1u);
}

TEST(GroupBlockSolver, NestsBlocksAndRebuildsTheirMembers) {
  const Fixture f;
  std::vector<GroupBlock> blocks{test::group_block_of(test::box_grid(2, 3, 1, 1, 1.5, 1.5), 0),
                                 test::group_block_of(set_of({placed_box("b", 0, 0, 3, 2)}), 1),
                                 test::group_block_of(test::box_grid(1, 4, 1, 2, 1.25, 0), 2)};
  const GroupedBlockSolverAttempt r = solve_group_block_attempt(f.context(), blocks);
  ASSERT_TRUE(r.ran);
  ASSERT_TRUE(r.candidate);
  EXPECT_EQ(r.boundaries, 3u);
  EXPECT_GE(r.boundary_vertices, 12u);
  EXPECT_GT(r.counters.placed, 0u);
  EXPECT_EQ(r.candidate->placed_blocks, 3u);
  EXPECT_EQ(r.candidate->placed, 6u + 1u + 4u);
  for (const VectorNestingSheet& sheet : r.candidate->sheets) {
    for (std::size_t i = 0; i < sheet.placements.size(); ++i) {
      const PolygonBounds b = placement_bounds(sheet.placements[i]);
      EXPECT_GE(b.min_x, -1e-9);
      EXPECT_LE(b.max_x, 20 + 1e-9);
      for (std::size_t j = i + 1; j < sheet.placements.size(); ++j) {
        EXPECT_FALSE(placements_conflict(sheet.placements[i], sheet.placements[j], 0.25 - 1e-6));
      }
    }
  }

  Fixture cancelled;
  cancelled.callbacks.cancel = [] { return true; };
  const GroupedBlockSolverAttempt c = solve_group_block_attempt(cancelled.context(), blocks);
  EXPECT_TRUE(c.cancelled);
  EXPECT_FALSE(c.candidate);
}

VectorNestingPlacement nested_at(const std::string& id, double x, double y, double w, double h, double angle) {
  VectorNestingPlacement p = placed_box(id + "#0", x, y, w, h);
  p.id = id;
  p.angle = angle;
  return p;
}

TEST(GroupBlockSolver, RebuildReadsTheNestedIds) {
  const Fixture f;
  std::vector<GroupBlock> blocks;
  for (std::uint64_t i = 0; i < 7; ++i) blocks.push_back(plain_box_block(i, 2, 1));
  bool cancelled = false;

  VectorNestingResult nested;
  nested.sheets.resize(1);
  nested.sheets[0].placements = {nested_at("group-block-0", 0, 0, 2, 1, 360), nested_at("group-block-1", 0, 3, 2, 1, 180),
                                 nested_at("", 5, 0, 2, 1, 0)};
  nested.sheets[0].placements[2].name = "group-block-2";  // the name stands in for an empty id
  const auto good = rebuild_nested_blocks(f.context(), blocks, nested, cancelled);
  ASSERT_TRUE(good);
  EXPECT_EQ(good->placed_blocks, 3u);
  EXPECT_EQ(good->rotated_blocks, 1u);  // 180 counts, 360 does not
  ASSERT_EQ(good->sheets.size(), 1u);
  EXPECT_EQ(good->sheets[0].placements[0].name, "box0");
  EXPECT_EQ(good->sheets[0].placements[2].name, "box2");
  EXPECT_NEAR(good->sheets[0].placements[2].bounds.min_x, 5.0, 1e-9);

  // Two blocks nested on the same spot: the second moves to the nearest free offset.
  VectorNestingResult crowded = nested;
  crowded.sheets[0].placements[1] = nested_at("group-block-1", 0, 0, 2, 1, 0);
  const auto moved = rebuild_nested_blocks(f.context(), blocks, crowded, cancelled);
  ASSERT_TRUE(moved);
  EXPECT_FALSE(placements_conflict(moved->sheets[0].placements[0], moved->sheets[0].placements[1], 0.25 - 1e-6));

  VectorNestingResult out_of_range = nested;
  out_of_range.sheets[0].placements[1].id = "group-block-7";
  EXPECT_FALSE(rebuild_nested_blocks(f.context(), blocks, out_of_range, cancelled));
  VectorNestingResult left_out = nested;
  left_out.unplaced.push_back({"group-block-3", "group-block-3", "no room"});
  EXPECT_FALSE(rebuild_nested_blocks(f.context(), blocks, left_out, cancelled));
  EXPECT_FALSE(cancelled);
}

}  // namespace
}  // namespace qor
