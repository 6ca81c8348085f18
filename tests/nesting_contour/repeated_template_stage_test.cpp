/*
 * Tests the choice between a baseline sheet and a repeated-row layout, and the stage that acts on
 * it. choose_repeated_template is fed plain figures, with cases that move a base set just over or
 * under a margin, and it answers with the rule that took the layout or with baseline.
 * run_repeated_template_stage works on real parts: a winning layout replaces the sheets, the
 * fitness and the compactness figures, and once a layout was measured a note records the outcome.
 * Lower fitness is better.
 */
#include "nesting/contour/internal/repeated_template_stage.h"

#include "support/worker_sheet_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace qor {
namespace {

using test::sheet_with;
using Choice = RepeatedTemplateChoice;

// W 10 and n 10: m1 0.5, m2 0.18, m3 0.3, m4 0.5, m5 0.25, m6 0.15; E = 2.
// The row layout is 0.6 less fit than the baseline, which no test allows.
RepeatedTemplateFigures none_hold() {
  // Ten parts at five a row need two rows, which is the E = 2 above. Rows and heights are level on
  // both sides, so a case that changes one figure shows the effect of that figure.
  RepeatedTemplateFigures f;
  f.valid = true;
  f.baseline_fitness = 2.0;
  f.template_fitness = 2.6;
  f.parts = 10;
  f.baseline_rows = 2;
  f.template_rows = 2;
  f.capacity = 5;
  f.baseline_height = 2.0;
  f.template_height = 2.0;
  f.bin_width = 10;
  return f;
}

TEST(RepeatedTemplateChoice, EachTestAtItsMargin) {
  struct Case {
    const char* name;
    std::function<void(RepeatedTemplateFigures&)> change;
    Choice expected;
  };
  const std::vector<Case> cases{
      {"nothing holds", [](RepeatedTemplateFigures&) {}, Choice::baseline},
      {"fitter by 2e-9", [](RepeatedTemplateFigures& f) { f.template_fitness = 2.0 - 2e-9; }, Choice::fitness},
      {"fitter by 1e-10 only through a preference",
       [](RepeatedTemplateFigures& f) { f.template_fitness = 2.0 - 1e-10; }, Choice::dense_repeated},
      {"fitter by 1e-10 and no preference",
       [](RepeatedTemplateFigures& f) {
         f.template_fitness = 2.0 - 1e-10;
         // With room for one part a row, neither dense repeated nor expected capacity applies, and
         // a gain of 1e-10 is too small for the fitness rule.
         f.capacity = 1;
       },
       Choice::baseline},
      {"invalid layout", [](RepeatedTemplateFigures& f) {
         f.valid = false;
         // A fitness of 0 would win by 2.0, so it is the validity flag that keeps the baseline.
         f.template_fitness = 0.0;
       },
       Choice::baseline},
      {"more left out: fitness still takes it",
       [](RepeatedTemplateFigures& f) {
         f.template_left_out = 1;
         f.template_fitness = 1.0;
       },
       Choice::fitness},
      {"more left out: no preference",
       [](RepeatedTemplateFigures& f) {
         f.template_left_out = 1;
         // These figures would pass otherwise: 0.1 less fit is within m2, the left gap shrinks by
         // 1.0 and the sheet is 1.0 lower. The extra left-out part bars the preferences.
         f.template_fitness = 2.1;
         f.template_height = 1.0;
         f.baseline_left_gap = 1.0;
       },
       Choice::baseline},
      {"stable row: left gap shrinks by more than 0.25",
       [](RepeatedTemplateFigures& f) {
         f.baseline_left_gap = 0.26;
         // 0.18 above the baseline is exactly m2, and the margin includes its end.
         f.template_fitness = 2.18;
       },
       Choice::stable_row},
      {"stable row past m2 falls to dense repeated",
       [](RepeatedTemplateFigures& f) {
         f.baseline_left_gap = 0.26;
         f.template_fitness = 2.19;
       },
       Choice::dense_repeated},
      {"row density: waste lower by 0.55 m1",
       [](RepeatedTemplateFigures& f) { f.baseline_waste = 0.28; }, Choice::row_density},
      {"row density needs at most one more row",
       [](RepeatedTemplateFigures& f) {
         // 0.28 clears 0.55 x 0.5 = 0.275, but four rows are two more than the baseline's two.
         f.baseline_waste = 0.28;
         f.template_rows = 4;
       },
       Choice::baseline},
      {"dense repeated within m3", [](RepeatedTemplateFigures& f) { f.template_fitness = 2.3; },
       Choice::dense_repeated},
      {"dense repeated refused by waste, expected capacity takes it",
       [](RepeatedTemplateFigures& f) {
         f.template_fitness = 2.3;
         // 0.4 of extra waste is too much for dense repeated yet under the 0.85 x 0.5 = 0.425 that
         // expected capacity allows; 0.43 further down is over it.
         f.template_waste = 0.4;
       },
       Choice::expected_capacity},
      {"dense repeated needs no more rows than the baseline",
       [](RepeatedTemplateFigures& f) {
         f.template_fitness = 2.3;
         f.template_rows = 3;
       },
       Choice::expected_capacity},
      {"expected capacity within m4", [](RepeatedTemplateFigures& f) { f.template_fitness = 2.5; },
       Choice::expected_capacity},
      {"expected capacity refused by a higher sheet",
       [](RepeatedTemplateFigures& f) {
         f.template_fitness = 2.5;
         // A fitness gap of 0.5 passes at equal height in the case before; 0.26 of extra height
         // turns it down.
         f.template_height = 2.26;
       },
       Choice::baseline},
      {"expected capacity refused by waste beyond 0.85 m1",
       [](RepeatedTemplateFigures& f) {
         f.template_fitness = 2.5;
         f.template_waste = 0.43;
       },
       Choice::baseline},
      {"height lower by more than m6", [](RepeatedTemplateFigures& f) { f.template_height = 1.84; },
       Choice::height},
      {"height lower by less than m6", [](RepeatedTemplateFigures& f) { f.template_height = 1.86; },
       Choice::baseline},
      {"height margin grows with the bin",
       [](RepeatedTemplateFigures& f) {
         // Four times the width gives four times m6, so a drop of 0.5 that would pass at width 10
         // is too small here.
         f.bin_width = 40;  // m6 0.6
         f.template_height = 1.5;
       },
       Choice::baseline},
  };
  for (const Case& c : cases) {
    RepeatedTemplateFigures f = none_hold();
    c.change(f);
    EXPECT_EQ(choose_repeated_template(f), c.expected) << c.name;
  }
}

// Twelve 2 x 1 tiles in 10.5: rows of five, five and two, 1.5 apart (used
// length 4); the row layouts end at 3.
struct Stage {
  // Must stay ahead of sheets: members are initialized in declaration order, and sheets is built
  // from parts.
  std::vector<PreparedPlacementPart> parts = test::repeated_rect_parts(12, 2, 1);
  PolygonBounds bin{0, 0, 10.5, 20, true};
  std::vector<WorkerSheet> sheets{sheet_with(parts, {{0, {0, 0}}, {1, {2, 0}}, {2, {4, 0}}, {3, {6, 0}}, {4, {8, 0}},
                                                     {5, {0, 1.5}}, {6, {2, 1.5}}, {7, {4, 1.5}}, {8, {6, 1.5}},
                                                     {9, {8, 1.5}}, {10, {0, 3}}, {11, {2, 3}}})};
  std::vector<std::size_t> remaining;
  PlacementWorkerStats stats;

  // The fitness comes in by value and the stage updates this copy by reference, so the return
  // value shows whether it was replaced.
  double run(double sheet_fitness) {
    sheets[0].used_length = 4.0;
    run_repeated_template_stage(parts, sheets, remaining, sheet_fitness, bin, bin.area(), bin.width(), 0.25, stats);
    return sheet_fitness;
  }
};

TEST(RepeatedTemplateStage, FitterLayoutIsSelectedWithoutAPreferenceNote) {
  Stage s;
  s.remaining = {};
  const double f = s.run(100.0);
  ASSERT_TRUE(s.stats.repeated_template_selected);
  EXPECT_TRUE(s.stats.repeated_template_measured);
  EXPECT_EQ(s.stats.notes, (std::vector<std::string>{"Repeated row-template placement selected."}));
  EXPECT_NEAR(s.sheets[0].used_length, 3.0, 0.01);
  EXPECT_NEAR(f, s.stats.repeated_template_fitness, 1e-12);  // nothing left out
  EXPECT_DOUBLE_EQ(s.stats.repeated_baseline_fitness, 100.0);
  EXPECT_NEAR(s.stats.repeated_baseline_height, 4.0, 1e-12);
  EXPECT_EQ(s.stats.repeated_rows, 3u);  // the compactness figures are the layout's
  EXPECT_EQ(s.stats.repeated_template_capacity, 5u);
}

TEST(RepeatedTemplateStage, PreferenceNoteOnlyWhileFewerThanEightNotes) {
  // The limit of eight applies to the preference note alone. The selection note is appended
  // regardless, so seven and eight earlier notes both end at nine.
  for (std::size_t present : {0u, 7u, 8u}) {
    Stage s;
    s.stats.notes.assign(present, "earlier");
    s.run(0.0);  // a baseline F of 0: only the height preference can take the lower layout
    ASSERT_TRUE(s.stats.repeated_template_selected) << present;
    std::vector<std::string> expected(present, "earlier");
    if (present < 8) expected.push_back("Repeated row-template selected by height improvement.");
    expected.push_back("Repeated row-template placement selected.");
    EXPECT_EQ(s.stats.notes, expected) << present;
  }
}

TEST(RepeatedTemplateStage, BaselineKeptOrNothingMeasured) {
  Stage level;  // the baseline is as low as the row layouts
  level.sheets = {sheet_with(level.parts, {{0, {0, 0}}, {1, {2, 0}}, {2, {4, 0}}, {3, {6, 0}}, {4, {8, 0}},
                                           {5, {0, 1}}, {6, {2, 1}}, {7, {4, 1}}, {8, {6, 1}}, {9, {8, 1}},
                                           {10, {0, 2}}, {11, {2, 2}}})};
  // The stage is called directly in this case because run() would reset the used length to 4.
  level.sheets[0].used_length = 3.0;
  double f = 0.0;
  run_repeated_template_stage(level.parts, level.sheets, level.remaining, f, level.bin, level.bin.area(),
                              level.bin.width(), 0.25, level.stats);
  EXPECT_TRUE(level.stats.repeated_template_measured);
  EXPECT_FALSE(level.stats.repeated_template_selected);
  EXPECT_EQ(level.stats.notes,
            (std::vector<std::string>{"Repeated row-template placement measured but baseline selected."}));
  EXPECT_EQ(f, 0.0);
  // The compactness figures are taken over only with a selected layout, so the row count stays 0
  // although the baseline has three rows.
  EXPECT_EQ(level.stats.repeated_rows, 0u);

  Stage few;
  few.parts.resize(5);
  // The default sheet refers to parts up to index 11, so it is rebuilt for the five that are left.
  few.sheets = {sheet_with(few.parts, {{0, {0, 0}}, {1, {2, 0}}, {2, {4, 0}}, {3, {6, 0}}, {4, {8, 0}}})};
  const double kept = few.run(1.5);
  EXPECT_EQ(kept, 1.5);
  EXPECT_FALSE(few.stats.repeated_template_measured);
  EXPECT_TRUE(std::isinf(few.stats.repeated_template_fitness));
  EXPECT_TRUE(few.stats.notes.empty());
  // The text says measured even though the flag is false; the infinite fitness is what shows that
  // no layout was scored.
  EXPECT_NE(format_placement_worker_stats(few.stats).find(", repeated_template=measured"), std::string::npos);
  EXPECT_NE(format_placement_worker_stats(few.stats).find("repeated_template_fitness=inf"), std::string::npos);
}

}  // namespace
}  // namespace qor
