/*
 * Tests how many copies of one part are rearranged into repeated rows. A row taken from the
 * baseline sheets serves as template, is tiled at a range of pitches, and each finished layout
 * goes to a callback. The single steps are tested first, then build_repeated_row_layouts as a
 * whole, whose output offered() collects in order. The later tests cover select_repeated_layout,
 * which keeps the better layout in the slot its context points to, and run_repeated_row_layouts,
 * which goes from parts and baseline to the best layout. Lower fitness is better.
 */
#include "nesting/contour/internal/repeated_row_layouts.h"

#include "support/worker_sheet_fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor {
namespace {

using test::rect_prepared_part;
using test::sheet_with;

std::vector<PreparedPlacementPart> copies(std::size_t n, double w, double h, const std::string& key = "tile") {
  return test::repeated_rect_parts(n, w, h, key);
}

std::vector<RepeatedLayout> offered(const std::vector<PreparedPlacementPart>& parts,
                                    const std::vector<WorkerSheet>& baseline, const PolygonBounds& bin,
                                    double spacing = 0.0) {
  std::vector<RepeatedLayout> out;
  build_repeated_row_layouts(parts, baseline, bin, bin.area(), bin.width(), spacing,
                             [&out](RepeatedLayout l) { out.push_back(std::move(l)); });
  return out;
}

TEST(RepeatedRowLayouts, SameRotationWithinAHundredthAcrossZero) {
  // -0.004 is the same angle as 359.996, so the two differ by 0.001 once wrapped around zero; a
  // plain subtraction would give almost 360.
  EXPECT_TRUE(same_rotation_degrees(359.995, -0.004));
  EXPECT_TRUE(same_rotation_degrees(10, 370.005));
  EXPECT_TRUE(same_rotation_degrees(-90, 270));
  EXPECT_FALSE(same_rotation_degrees(0, 0.02));
  EXPECT_FALSE(same_rotation_degrees(0, 180));
}

TEST(RepeatedRowLayouts, PitchesRunFromTheRowHeightPlusGap) {
  const std::vector<double> p = row_template_pitches(2.0, 0.0);
  ASSERT_EQ(p.size(), 9u);
  // The step is a twenty-fourth of the row height, here 2/24, and eight steps above the start give
  // 2.6667.
  for (std::size_t k = 0; k < p.size(); ++k) EXPECT_DOUBLE_EQ(p[k], 2.0 + k * (2.0 / 24.0));
  EXPECT_NEAR(p.back(), 2.6667, 1e-4);
  const std::vector<double> gapped = row_template_pitches(1.0, 0.25);  // 1.25 up to 1.25 + 0.75
  EXPECT_DOUBLE_EQ(gapped.front(), 1.25);
  EXPECT_LE(gapped.back(), 2.0 + 1e-9);
  // The step follows the row height without the gap: a range of 0.75 in steps of 1/24 is 18 steps,
  // or 19 pitches with the start included.
  EXPECT_EQ(gapped.size(), 19u);
}

TEST(RepeatedRowLayouts, TemplateIsTheFullestRow) {
  const std::vector<PreparedPlacementPart> parts = copies(6, 1, 1);
  RowTemplate t;
  // Three rows of one part each hold nothing to repeat, so there is no template.
  EXPECT_FALSE(extract_row_template({sheet_with(parts, {{0, {0, 0}}, {1, {0, 2}}, {2, {0, 4}}})}, 0, t));
  // Two parts lie at y 0 and three around y 2, the one at 2.02 still counting as part of that row.
  // The upper row therefore wins, and its slots come out sorted by x although part 3 is listed
  // before part 4.
  const WorkerSheet sheet = sheet_with(parts, {{0, {0, 0}}, {1, {1.5, 0}}, {2, {0, 2}}, {3, {3, 2.02}}, {4, {1.2, 2}}});
  ASSERT_TRUE(extract_row_template({sheet}, 0, t));
  ASSERT_EQ(t.slots.size(), 3u);
  EXPECT_DOUBLE_EQ(t.slots[0].dx, 0.0);
  EXPECT_DOUBLE_EQ(t.slots[1].dx, 1.2);
  EXPECT_DOUBLE_EQ(t.slots[2].dx, 3.0);
  EXPECT_NEAR(t.slots[2].dy, 0.02, 1e-12);
  EXPECT_NEAR(t.row_height, 1.02, 1e-12);
  EXPECT_DOUBLE_EQ(t.row_width, 4.0);
}

TEST(RepeatedRowLayouts, LeftmostInRowTouchesItsNeighbour) {
  const std::vector<PreparedPlacementPart> parts = copies(2, 2, 1);
  const PolygonBounds bin{0, 0, 10, 20, true};
  const WorkerSheet sheet = sheet_with(parts, {{0, {0, 0}}});
  double x = 0;
  double y = 0;
  PolygonBounds frame;
  ASSERT_TRUE(place_leftmost_in_row(sheet, parts[1], bin, 0.0, 0.0, x, y, frame));
  // The search may stop up to 0.005 to the right of the neighbour's edge at 2, but not to the left
  // of it, where the parts would overlap.
  EXPECT_NEAR(x, 2.0, 0.005);
  EXPECT_GE(x, 2.0 - 1e-9);
  EXPECT_EQ(y, 0.0);
  const PreparedPlacementPart wide = rect_prepared_part("wide", 10.5, 1);
  EXPECT_FALSE(place_leftmost_in_row(WorkerSheet{}, wide, bin, 0.0, 0.0, x, y, frame));
}

TEST(RepeatedRowLayouts, JobsThatDoNotQualifyGetNoLayout) {
  const PolygonBounds bin{0, 0, 10.5, 20, true};
  EXPECT_TRUE(offered(copies(5, 2, 1), {}, bin).empty());
  // Six parts in total, but split over two keys with three each; the total alone does not qualify
  // a job.
  std::vector<PreparedPlacementPart> two_keys = copies(3, 2, 1, "a");
  for (const PreparedPlacementPart& p : copies(3, 2, 1, "b")) two_keys.push_back(p);
  EXPECT_TRUE(offered(two_keys, {}, bin).empty());
  EXPECT_TRUE(offered(copies(6, 2, 1), {}, PolygonBounds{0, 0, 0, 20, true}).empty());
}

TEST(RepeatedRowLayouts, SingleMemberRowsOfferOnlyTheGreedyLayout) {
  std::vector<PreparedPlacementPart> parts = copies(6, 2, 1);
  parts[5] = rect_prepared_part("tile#6", 11, 1, 5);  // wider than the bin
  parts[5].source_id = parts[5].key = "tile";
  const PolygonBounds bin{0, 0, 10.5, 20, true};
  const WorkerSheet singles = sheet_with(parts, {{0, {0, 0}}, {1, {0, 1}}, {2, {0, 2}}});
  const std::vector<RepeatedLayout> layouts = offered(parts, {singles}, bin, 0.25);
  ASSERT_EQ(layouts.size(), 1u);
  const RepeatedLayout& greedy = layouts[0];
  ASSERT_EQ(greedy.sheets.size(), 1u);
  // Five tiles of width 2 take 10 of the 10.5, one row of height 1. The sixth is wider than the
  // bin and is reported by its id in remaining.
  EXPECT_EQ(greedy.sheets[0].placements.size(), 5u);
  EXPECT_EQ(greedy.remaining, (std::vector<std::uint64_t>{5}));
  EXPECT_EQ(greedy.capacity, 5u);
  EXPECT_EQ(greedy.template_rows, 1u);
  EXPECT_NEAR(greedy.sheets[0].used_length, 1.0, 1e-12);
}

TEST(RepeatedRowLayouts, TemplateRowsTileAtEveryPitch) {
  const std::vector<PreparedPlacementPart> parts = copies(12, 2, 1);
  const PolygonBounds bin{0, 0, 10.5, 20, true};
  const WorkerSheet baseline = sheet_with(parts, {{0, {0, 0}}, {1, {2, 0}}, {2, {4, 0}}, {3, {6, 0}}, {4, {8, 0}}});
  const std::vector<RepeatedLayout> layouts = offered(parts, {baseline}, bin, 0.25);
  const std::size_t pitches = row_template_pitches(1.0, 0.25).size();
  // The greedy layout comes first, then two per pitch: the plain tiling and the one with greedy
  // completion. With 19 pitches that makes 39.
  ASSERT_EQ(layouts.size(), 1 + 2 * pitches);
  EXPECT_EQ(layouts[0].capacity, 5u);
  EXPECT_EQ(layouts[0].template_rows, 3u);
  for (std::size_t i = 1; i < layouts.size(); ++i) {
    EXPECT_EQ(layouts[i].capacity, 5u);
    EXPECT_EQ(layouts[i].template_rows, 3u);
    EXPECT_TRUE(layouts[i].remaining.empty());
    EXPECT_EQ(layouts[i].sheets[0].placements.size(), 12u);
  }
  // Rows are lifted at gap 0 onto the row before (prepared outlines carry the
  // spacing already), so every pitch ends at the same length.
  for (std::size_t i = 1; i < layouts.size(); ++i) EXPECT_NEAR(layouts[i].sheets[0].used_length, 3.0, 0.01);
}

TEST(RepeatedRowLayouts, PartlyFilledTemplateRowSkipsOnlyTheGreedyCompletion) {
  const std::vector<PreparedPlacementPart> parts = copies(10, 1, 1);
  const WorkerSheet baseline = sheet_with(parts, {{0, {0, 0}}, {1, {1, 0}}, {2, {2, 0}}, {3, {3, 0}}});
  const PolygonBounds narrow{0, 0, 3.5, 20, true};  // the fourth slot does not fit
  const std::vector<RepeatedLayout> layouts = offered(parts, {baseline}, narrow);
  const std::size_t pitches = row_template_pitches(1.0, 0.0).size();
  ASSERT_EQ(pitches, 9u);
  ASSERT_EQ(layouts.size(), 1 + pitches);  // greedy, then the tilings only
  for (std::size_t i = 1; i < layouts.size(); ++i) {
    // Capacity counts the four slots of the template, although only three of them fit in 3.5.
    EXPECT_EQ(layouts[i].capacity, 4u);
    EXPECT_EQ(layouts[i].template_rows, 4u);  // 3 + 3 + 3 + 1
    EXPECT_EQ(layouts[i].sheets[0].placements.size(), 10u);
  }
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

// A layout of one sheet with the given used length and left-out parts.
RepeatedLayout layout_of(double used_length, std::size_t left_out) {
  const std::vector<PreparedPlacementPart> parts = copies(1, 2, 1);
  WorkerSheet sheet = sheet_with(parts, {{0, {0, 0}}});
  // The length is set by hand, so a test can pick the height to be scored without moving the part.
  sheet.used_length = used_length;
  RepeatedLayout l;
  l.sheets.push_back(sheet);
  l.remaining.assign(left_out, 0);
  return l;
}

TEST(RepeatedLayoutSelection, KeepsTheFitterOrLowerLayout) {
  RepeatedLayout kept;
  RepeatedLayoutContext context{&kept, 10.0, PolygonBounds{0, 0, 10, 100, true}, 1000.0, 0.0};
  select_repeated_layout(context, RepeatedLayout{});  // no sheet: never taken, even over an invalid one
  EXPECT_FALSE(kept.valid);

  select_repeated_layout(context, layout_of(5.0, 0));
  ASSERT_TRUE(kept.valid);
  EXPECT_DOUBLE_EQ(kept.height, 5.0);
  const double fit = kept.fitness;
  // One sheet gives 1.0 and the used length 5 over the bin width 10 gives 0.5; the compactness
  // adjustment is added on top.
  EXPECT_NEAR(fit, 1.0 + 0.5 + kept.compactness.adjustment, 1e-12);

  select_repeated_layout(context, layout_of(5.0 + 5e-9, 0));  // less fit by far under 1e-9 and higher
  EXPECT_DOUBLE_EQ(kept.height, 5.0);
  select_repeated_layout(context, layout_of(4.95, 0));  // fitter by more than 1e-9
  EXPECT_DOUBLE_EQ(kept.height, 4.95);
  select_repeated_layout(context, layout_of(1.0, 1));  // far lower but leaves a part out: fitness loses
  EXPECT_DOUBLE_EQ(kept.height, 4.95);
  EXPECT_TRUE(kept.remaining.empty());
}

TEST(RepeatedLayoutSelection, EqualFitnessGoesToTheLowerLayoutOnly) {
  const PolygonBounds bin{0, 0, 10, 100, true};
  RepeatedLayout scored;
  RepeatedLayoutContext scoring{&scored, 10.0, bin, 1000.0, 0.0};
  select_repeated_layout(scoring, layout_of(4.0, 0));
  ASSERT_TRUE(scored.valid);

  // A kept layout of the same fitness (within 1e-9), a little higher: by less
  // than the 0.08 of the much-higher rule, by more or less than 1e-9.
  struct Case {
    double kept_height;
    double fitness_offset;
    bool replaced;
  };
  // The candidate is 4.0 high in each case. It replaces 4.05, but not a height only 5e-10 above
  // its own, nor the lower 3.95.
  const Case cases[] = {{4.05, 0.0, true}, {4.05, 5e-10, true}, {4.0 + 5e-10, 0.0, false}, {3.95, 0.0, false}};
  for (const Case& c : cases) {
    RepeatedLayout kept;
    kept.valid = true;
    // Taking the fitness from the scored layout makes the tie exact whatever the compactness
    // adjustment comes to; the offset then shifts it within the 1e-9 tolerance.
    kept.fitness = scored.fitness + c.fitness_offset;
    kept.height = c.kept_height;
    RepeatedLayoutContext context{&kept, 10.0, bin, 1000.0, 0.0};
    select_repeated_layout(context, layout_of(4.0, 0));
    // The exact comparison works because 4.0 + 5e-10 is a distinct double, so a kept height that
    // was not replaced does not equal 4.0.
    EXPECT_EQ(kept.height == 4.0, c.replaced) << c.kept_height;
  }
}

TEST(RepeatedLayoutSelection, RowLayoutsOfTwelveTiles) {
  const std::vector<PreparedPlacementPart> parts = copies(12, 2, 1);
  const PolygonBounds bin{0, 0, 10.5, 20, true};
  WorkerSheet baseline = sheet_with(parts, {{0, {0, 0}}, {1, {2, 0}}, {2, {4, 0}}, {3, {6, 0}}, {4, {8, 0}},
                                            {5, {0, 1.5}}, {6, {2, 1.5}}, {7, {4, 1.5}}, {8, {6, 1.5}},
                                            {9, {8, 1.5}}, {10, {0, 3}}, {11, {2, 3}}});
  RepeatedLayout best;
  run_repeated_row_layouts(best, parts, {baseline}, bin, bin.area(), bin.width(), 0.25);
  ASSERT_TRUE(best.valid);
  // The third baseline row starts at 3 and is 1 high, hence 4; closing the gaps of 0.5 between the
  // rows brings the layout down to 3.
  EXPECT_NEAR(best.baseline_height, 4.0, 1e-12);
  EXPECT_NEAR(best.height, 3.0, 0.01);
  EXPECT_TRUE(best.remaining.empty());
  RepeatedLayout none;
  run_repeated_row_layouts(none, copies(5, 2, 1), {baseline}, bin, bin.area(), bin.width(), 0.25);
  EXPECT_FALSE(none.valid);
  // Five copies are too few, and the run ends without recording even the baseline height, although
  // a baseline is passed in.
  EXPECT_EQ(none.baseline_height, 0.0);
}

}  // namespace
}  // namespace qor
