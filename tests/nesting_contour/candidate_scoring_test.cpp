/*
 * Checks how placement candidates are ranked and how a partly filled sheet is scored. The first
 * two tests set a candidate or a cached position against the best so far, where near-equal values
 * count as ties and a full tie keeps the earlier one. The others lay small rectangles on a sheet
 * and compare row and compactness figures with sums that can be done by hand.
 */
#include "nesting/contour/internal/candidate_scoring.h"

#include "support/worker_sheet_fixtures.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

using test::rect_prepared_part;
using test::sheet_with;

// The defaults equal the values of `best` below, so a case that names only x and y ties on
// everything else and reaches the position rules.
CandidateScore score_at(double x, double y, double extent = 5, double width = 3, double weighted = 100,
                        double score = 0) {
  CandidateScore c;
  c.valid = true;
  c.x = x;
  c.y = y;
  c.extent = extent;
  c.width = width;
  c.weighted_extent = weighted;
  c.score = score;
  return c;
}

TEST(CandidateScoring, TiesFallThroughToYThenX) {
  const CandidateScore best = score_at(2, 1);
  struct Case {
    CandidateScore candidate;
    bool compactness;
    bool better;
  };
  // With compactness on, a score of -1 wins despite the larger extent of 5.1, so the score is
  // compared before the extent. Width and weighted extent win even at x = 9, so they come before
  // the position.
  const Case cases[] = {
      {score_at(1, 1 + 1e-10), false, true},             // y within the tolerance: lower x wins
      {score_at(2, 1 + 1e-10), false, false},            // equal x keeps the first
      {score_at(3, 1 - 1e-10), false, false},
      {score_at(9, 0.5), false, true},                   // lower y
      {score_at(0, 1, 5.1), false, false},               // larger extent first
      {score_at(9, 1, 5, 2.9), false, true},             // narrower
      {score_at(9, 1, 5, 3, 99), false, true},           // lower weighted extent
      {score_at(9, 1, 5.1, 3, 100, -1), false, false},   // score ignored without compactness
      {score_at(9, 1, 5.1, 3, 100, -1), true, true},     // and decides with it
      {score_at(0, 0, 4, 3, 100, 1), true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(candidate_better_than(c.candidate, best, c.compactness), c.better)
        << c.candidate.x << " " << c.candidate.y << " " << c.compactness;
  }
  EXPECT_TRUE(candidate_better_than(best, CandidateScore{}, false));
}

TEST(CandidateScoring, CachedPositionPrefersLowYThenLowX) {
  // The third argument tells whether there is a best yet: with false, (5, 5) wins although it lies
  // beyond (0, 0).
  EXPECT_TRUE(cached_position_better(5, 5, false, 0, 0));
  EXPECT_TRUE(cached_position_better(1, 2 + 1e-10, true, 2, 2));
  EXPECT_FALSE(cached_position_better(2, 2, true, 2, 2));
  EXPECT_TRUE(cached_position_better(9, 1, true, 2, 2));
  EXPECT_FALSE(cached_position_better(0, 3, true, 2, 2));
}

TEST(CandidateScoring, RowAlignmentAndStraddle) {
  const std::vector<PreparedPlacementPart> parts{rect_prepared_part("a", 2, 2)};
  const WorkerSheet sheet = sheet_with(parts, {{0, {0, 0}}});
  const auto top_at = [](double y) { return PolygonBounds{5, y, 6, y + 1, true}; };
  EXPECT_DOUBLE_EQ(row_straddle_depth(sheet, top_at(1e-9)), 0.0);  // the span test is strict by 1e-9
  EXPECT_DOUBLE_EQ(row_straddle_depth(sheet, top_at(2 - 1e-9)), 0.0);
  EXPECT_DOUBLE_EQ(row_straddle_depth(sheet, top_at(0.5)), 0.5);
  EXPECT_DOUBLE_EQ(row_straddle_depth(sheet, top_at(1)), 1.0);
  // The nearer row start counts: 0.3 is 0.3 from the part's edge at 0, but 1.95 from 2 + 0.25 =
  // 2.25.
  EXPECT_DOUBLE_EQ(row_alignment_distance(sheet, top_at(0.3), 0.25), 0.3);
  EXPECT_NEAR(row_alignment_distance(sheet, top_at(2.2), 0.25), 0.05, 1e-12);  // below the part plus the spacing
  EXPECT_DOUBLE_EQ(row_alignment_distance(WorkerSheet{}, top_at(0.3), 0.25), 0.0);
  EXPECT_DOUBLE_EQ(row_alignment_distance(sheet, PolygonBounds{}, 0.25), 0.0);
}

TEST(CandidateScoring, RepeatedCompactnessOfASheet) {
  const std::vector<PreparedPlacementPart> parts{rect_prepared_part("a", 2, 2)};
  const PolygonBounds bin{0, 0, 10, 20, true};
  const WorkerSheet one_row = sheet_with(parts, {{0, {0, 0}}, {0, {3, 0}}});
  // Two squares cover 8. The used strip of 2 by 10 leaves 12 empty, the envelope of 5 by 2 leaves
  // 2, and the row ends 5 short of the width.
  const RepeatedCompactness c = repeated_compactness_score(one_row, bin, 200, 10, 0);
  EXPECT_EQ(c.rows, 1u);
  EXPECT_DOUBLE_EQ(c.sparse_last_row_slack, 0.0);  // one row, however short
  EXPECT_DOUBLE_EQ(c.interlock, 0.0);
  EXPECT_DOUBLE_EQ(c.empty_strip, 2 * 10 - 8.0);
  EXPECT_DOUBLE_EQ(c.envelope_empty, 10 - 8.0);
  EXPECT_DOUBLE_EQ(c.row_slack, 5.0);
  EXPECT_NEAR(c.adjustment, (0.03 * 2 + 0.015 * 12) / 200, 1e-15);
  EXPECT_GE(c.adjustment, 0.0);

  const WorkerSheet two_rows = sheet_with(parts, {{0, {1, 0}}, {0, {3, 0}}, {0, {1.5, 1.5}}});
  const RepeatedCompactness d = repeated_compactness_score(two_rows, bin, 200, 10, 0);
  EXPECT_EQ(d.rows, 2u);
  EXPECT_DOUBLE_EQ(d.row_left_gap, 1 + 1.5);
  EXPECT_DOUBLE_EQ(d.sparse_last_row_slack, 8.0);
  // The upper square spans x 1.5 to 3.5 and dips 0.5 into the lower row, so it shares 1.5 in of
  // width with the first square and 0.5 in with the second.
  EXPECT_DOUBLE_EQ(d.interlock, 1.5 * 0.5 + 0.5 * 0.5);

  // A zero area or width gives an all-zero result, rows included, so the adjustment is never
  // divided by a zero area.
  for (const auto& [area, width] : {std::pair{0.0, 10.0}, std::pair{200.0, 0.0}}) {
    const RepeatedCompactness z = repeated_compactness_score(two_rows, bin, area, width, 0);
    EXPECT_EQ(z.rows, 0u);
    EXPECT_EQ(z.adjustment, 0.0);
    EXPECT_EQ(z.empty_strip, 0.0);
    EXPECT_EQ(z.interlock, 0.0);
  }
}

TEST(CandidateScoring, SheetRowsJoinTheNearestKey) {
  const std::vector<PreparedPlacementPart> parts{rect_prepared_part("a", 1, 1)};
  const WorkerSheet sheet = sheet_with(parts, {{0, {4, 1}}, {0, {0, 0}}, {0, {2, 0.04}}, {0, {6, 1.03}}});
  // The rows come out by rising key although the copy at y = 1 was placed first, and 0.04 joins
  // the row at 0 without moving its key.
  const std::vector<SheetRow> rows = group_sheet_rows(sheet, 0);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_DOUBLE_EQ(rows[0].key_y, 0.0);
  EXPECT_EQ(rows[0].count, 2u);
  EXPECT_DOUBLE_EQ(rows[0].max_x, 3.0);
  EXPECT_DOUBLE_EQ(rows[1].key_y, 1.0);
  EXPECT_EQ(rows[1].count, 2u);
}

}  // namespace
}  // namespace qor
