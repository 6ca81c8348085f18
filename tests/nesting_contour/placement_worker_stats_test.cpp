/*
 * Pins the exact text of the statistics line, the timing log lines and the default rotation cost.
 * The statistics line has a fixed head that is printed for any run, followed by optional groups
 * that appear when one of their fields is set, so each case sets a few fields on a common base run
 * and compares the whole string. The timing tests drive the timer with a hand-moved clock and
 * record log and tick events in one list, which makes their order visible. The cost test is a
 * plain table of angles.
 */
#include "nesting/contour/internal/placement_worker_stats.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace qor {
namespace {

// The head expected from two_part_run(), so the two must be changed together. Names, order and
// separators all count, since the comparison is on the full string.
const std::string kFixed =
    "input_parts=2, cancelled=0, valid_parts=2, invalid_parts=0, sheets=1, placed=2, "
    "unplaced=0, placement_passes=1, attempts=2, first_vertices=5, candidate_vertices=7, "
    "render_frame_rejects=0, bin_nfp_missing=0, pair_nfp_missing=0, final_nfp_empty=0, "
    "nfp_requested=3, nfp_unique=3, nfp_generated=3, nfp_cache_hits=0, "
    "nfp_canonical_hits=0, nfp_canonicalized=0, nfp_cache_size=3, nfp_ms=4, "
    "placement_ms=1, materialize_ms=0, elapsed_ms=6";

// Fields not set here print as 0 in the head. The values 9 and 99 are chosen to occur nowhere in
// the expected text, so printing either field by mistake breaks the match.
PlacementWorkerStats two_part_run() {
  PlacementWorkerStats s;
  s.input_parts = 2;
  s.valid_parts = 2;
  s.sheets = 1;
  s.placed = 2;
  s.placement_passes = 1;
  s.attempts = 2;
  s.first_vertices = 5;
  s.candidate_vertices = 7;
  s.small_nfp_polygons = 9;  // never printed
  s.nfp.requested = 3;
  s.nfp.unique = 3;
  s.nfp.generated = 3;
  s.nfp.cacheSize = 3;
  s.nfp.elapsed_ms = 99;  // batch timings are not part of the line
  s.nfp_ms = 4;
  s.placement_ms = 1;
  s.elapsed_ms = 6;
  return s;
}

// Each case starts from a fresh base run, so no field carries over from one to the next. The
// setters capture nothing, which lets them be stored as plain function pointers.
TEST(PlacementWorkerStatsText, PrintsTheOptionalGroupsOnlyWhenSet) {
  struct Case {
    const char* name;
    void (*set)(PlacementWorkerStats&);
    std::string tail;
  };
  const Case cases[] = {
      {"plain run", [](PlacementWorkerStats&) {}, ""},
      {"compactness without compaction",
       [](PlacementWorkerStats& s) {
         // One nonzero field brings out its whole group, zeros included. Numbers carry six
         // significant digits: 1/3 prints as 0.333333, and 1234567 further down as 1.23457e+06.
         s.repeated_adjustment = 0.125;
         s.repeated_rows = 2;
         s.repeated_interlock = 1.0 / 3.0;
       },
       ", repeated_adjustment=0.125, repeated_empty_strip=0, repeated_envelope_empty=0, "
       "repeated_row_left_gap=0, repeated_rows=2, repeated_row_slack=0, "
       "repeated_sparse_last_row_slack=0, repeated_interlock=0.333333"},
      {"compaction moves without the measured flag",
       [](PlacementWorkerStats& s) { s.repeated_row_compaction_moves = 3; },
       ", repeated_row_compaction=not_run, repeated_row_compaction_moves=3, "
       "repeated_row_compaction_ms=0"},
      {"compaction measured",
       [](PlacementWorkerStats& s) { s.repeated_row_compaction_measured = true; },
       ", repeated_row_compaction=measured, repeated_row_compaction_moves=0, "
       "repeated_row_compaction_ms=0"},
      {"template never valid, baseline fitness set",
       [](PlacementWorkerStats& s) {
         // The measured flag stays false here, yet the group is printed as measured because the
         // fitness fields are set. Infinity must come out as "inf".
         s.repeated_template_fitness = std::numeric_limits<double>::infinity();
         s.repeated_baseline_fitness = 1.5;
         s.repeated_baseline_height = 1234567.0;
       },
       ", repeated_template=measured, repeated_template_ms=0, repeated_template_fitness=inf, "
       "repeated_baseline_fitness=1.5, repeated_template_capacity=0, repeated_template_rows=0, "
       "repeated_template_height=0, repeated_baseline_height=1.23457e+06"},
      {"template selected",
       [](PlacementWorkerStats& s) {
         // With both flags set, "selected" takes the place of "measured" in the text.
         s.repeated_template_measured = true;
         s.repeated_template_selected = true;
         s.repeated_template_rows = 4;
       },
       ", repeated_template=selected, repeated_template_ms=0, repeated_template_fitness=0, "
       "repeated_baseline_fitness=0, repeated_template_capacity=0, repeated_template_rows=4, "
       "repeated_template_height=0, repeated_baseline_height=0"},
      {"only the first of three notes",
       [](PlacementWorkerStats& s) { s.notes = {"first", "second", "third"}; },
       ", note=first"},
  };
  for (const Case& c : cases) {
    PlacementWorkerStats s = two_part_run();
    c.set(s);
    EXPECT_EQ(format_placement_worker_stats(s), kFixed + c.tail) << c.name;
  }
}

TEST(PlacementWorkerStatsText, CancelledIsPrintedAsOne) {
  PlacementWorkerStats s;
  s.cancelled = true;
  // rfind with position 0 can match only at the start of the string, so this is a prefix test, and
  // the rest of the line is left open.
  EXPECT_EQ(format_placement_worker_stats(s).rfind("input_parts=0, cancelled=1, valid_parts=0", 0),
            0u);
}

// The timer reads its clock through the lambda, so moving now by hand gives exact times without
// sleeping. Log and tick write to one list, which shows that each line is followed by its own
// tick.
TEST(PlacementWorkerTiming, LinesCarryTotalAndStepAndEachTicksOnceAfterItsLog) {
  using namespace std::chrono;
  steady_clock::time_point now{};
  std::vector<std::string> events;
  gui::ExperimentalContourBackendCallbacks cb;
  cb.log = [&](const std::string& line) { events.push_back(line); };
  cb.tick = [&] { events.push_back("tick"); };
  PlacementWorkerTimer timer(cb, [&] { return now; });

  now += milliseconds(2500);
  log_placement_worker_timing(timer, "first");
  // The clock now stands at 4000.9 ms, and the step since the first line is 1500.9 ms. Both are
  // cut, not rounded, giving 4000 and 1500.
  now += milliseconds(1500) + microseconds(900);  // partial milliseconds are dropped
  log_placement_worker_timing(timer, "second");

  const std::vector<std::string> expected = {
      "[INFO] Experimental contour placement worker: [t+2500ms | +2500ms] first", "tick",
      "[INFO] Experimental contour placement worker: [t+4000ms | +1500ms] second", "tick"};
  EXPECT_EQ(events, expected);
}

// The log and the tick are each optional on their own: a missing log must not suppress the tick, a
// missing tick must not suppress the log, and with both absent the call does nothing.
TEST(PlacementWorkerTiming, AbsentCallbacksAreSkipped) {
  int ticks = 0;
  gui::ExperimentalContourBackendCallbacks only_tick;
  only_tick.tick = [&] { ++ticks; };
  PlacementWorkerTimer timer(only_tick);
  log_placement_worker_timing(timer, "line");
  EXPECT_EQ(ticks, 1);

  std::string logged;
  gui::ExperimentalContourBackendCallbacks only_log;
  only_log.log = [&](const std::string& line) { logged = line; };
  PlacementWorkerTimer log_timer(only_log);
  log_placement_worker_timing(log_timer, "hello");
  EXPECT_NE(logged.find("ms] hello"), std::string::npos);

  PlacementWorkerTimer silent{gui::ExperimentalContourBackendCallbacks{}};
  EXPECT_NO_THROW(log_placement_worker_timing(silent, "dropped"));
}

// Off a right angle the cost is 0.01 plus 0.0001 for each degree to the nearest one. For 60 that
// is 30 degrees from 90, so 0.01 + 0.003 = 0.013, and 225 is 45 degrees from 180, giving 0.0145.
// The value 359.9999999 counts as a right angle; without that tolerance it would cost about 0.01.
TEST(DefaultRotationPenalty, RightAnglesAreFreeAndOffAxisCostsGrowToFortyFive) {
  const struct {
    double angle;
    double penalty;
  } cases[] = {{45, 0.0145},      {30, 0.013},   {60, 0.013}, {0.5, 0.01005},
               {359.9999999, 0},  {90, 0},       {0, 0},      {-90, 0},
               {450, 0},          {225, 0.0145}, {-30, 0.013}};
  for (const auto& c : cases) {
    EXPECT_NEAR(default_rotation_penalty(c.angle), c.penalty, 1e-12) << c.angle;
  }
}

}  // namespace
}  // namespace qor
