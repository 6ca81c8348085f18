/*
 * Checks the conversions around the contour solver: a backend request into the one the parity
 * placement runs on, a solver result into the backend's answer with its one-line summary, and a
 * cancelled run into a result that says so. Timing lines go through a log built from the caller's
 * callbacks. The cancel helpers write to that log too, so the last test counts lines and ticks
 * across all of them in order.
 */
#include "nesting/contour/contour_backend_records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor {
namespace {

TEST(ContourBackendRecords, ParityRequestKeepsThePlacementSettingsOnly) {
  gui::ExperimentalContourBackendRequest in;
  in.sheet_w = 10;
  in.gap = 0.25;
  in.max_sheets = 3;
  // An empty list makes the conversion fall back to the four quarter turns. The 15 set in
  // solver_rotations below is dropped either way, as are the caller's preparation settings and
  // strategy.
  in.default_rotations = {};
  in.preparation.max_vertices = 99;
  in.preparation.mode = 3;
  in.strategy = ExperimentalContourStrategy::vector_nesting_fallback;
  in.solver_rotations = {15};
  const gui::ExperimentalContourBackendRequest r = to_svgnest_parity_request(in);
  EXPECT_EQ(r.sheet_w, 10);
  EXPECT_EQ(r.gap, 0.25);
  EXPECT_EQ(r.max_sheets, 3);
  EXPECT_EQ(r.solver_rotations, (std::vector<double>{0, 90, 180, 270}));
  EXPECT_EQ(r.preparation.max_vertices, 40u);
  EXPECT_EQ(r.preparation.mode, 0);
  EXPECT_EQ(r.strategy, ExperimentalContourStrategy::svgnest_parity_placement);
  EXPECT_TRUE(r.prepare_shapes);
  in.default_rotations = {0, 45};
  EXPECT_EQ(to_svgnest_parity_request(in).solver_rotations, (std::vector<double>{0, 45}));
}

TEST(ContourBackendRecords, SummaryAndBackendResult) {
  ExperimentalContourSolverResult solved;
  solved.ok = true;
  solved.stats.strategy = "svgnest-parity-placement";
  solved.stats.input_shapes = 2;
  solved.stats.placement_ms = 7;
  solved.stats.extra_timings_ms = {0, 7, 0};
  // The summary prints this count as candidate_positions.
  solved.stats.layout_stats.evaluations = 12;
  solved.stats.notes = {"one", "two"};
  const gui::ExperimentalContourBackendResult r = to_experimental_contour_backend_result(solved);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.backend, "experimental-contour-native");
  EXPECT_EQ(r.extra_timings_ms[1], 7u);
  EXPECT_EQ(r.summary,
            "strategy=svgnest-parity-placement, cancelled=0, input_shapes=2, solver_shapes=0, sheets=0, placed=0, "
            "unplaced=0, prepare_ms=0, preprocess_ms=0, placement_ms=7, elapsed_ms=0, candidate_positions=12, "
            "notes=[one | two]");
  // Without notes the summary leaves out the whole notes part, not just its contents.
  solved.stats.notes.clear();
  solved.backend = "other";
  EXPECT_EQ(to_experimental_contour_backend_result(solved).backend, "other");
  EXPECT_EQ(format_experimental_contour_solver_summary(solved.stats).find("notes"), std::string::npos);
}

TEST(ContourBackendRecords, TimingLinesTickOnceEachAndCancelledResults) {
  std::vector<std::string> lines;
  int ticks = 0;
  gui::ExperimentalContourBackendCallbacks callbacks;
  callbacks.log = [&](const std::string& line) { lines.push_back(line); };
  callbacks.tick = [&] { ++ticks; };
  ExperimentalContourTimingLog timing = make_experimental_contour_timing_log(callbacks);
  log_experimental_contour_solver_timing(timing, "first.");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(ticks, 1);
  // The first line's total and step figures are one and the same span.
  const std::string& first = lines[0];
  ASSERT_EQ(first.rfind("[INFO] Experimental contour native solver: [t+", 0), 0u) << first;
  // Cuts both figures out of "[t+Nms | +Nms]": 3 is the length of "[t+" and 6 that of "ms | +".
  const std::size_t t = first.find("[t+") + 3;
  const std::size_t bar = first.find("ms | +");
  const std::size_t end = first.find("ms] first.");
  ASSERT_NE(end, std::string::npos) << first;
  EXPECT_EQ(first.substr(t, bar - t), first.substr(bar + 6, end - bar - 6)) << first;

  ExperimentalContourSolverResult r;
  r.ok = true;
  r.error = "x";
  // A cancelled run is neither a success nor an error, so the ok and the "x" set above must both
  // be gone. The cancelled flag has to be set in all three stats records, since callers may read
  // any of them.
  const ExperimentalContourSolverResult c = make_native_solver_cancelled_result(r, timing.start, timing);
  EXPECT_FALSE(c.ok);
  EXPECT_TRUE(c.error.empty());
  EXPECT_TRUE(c.stats.cancelled && c.layout.stats.cancelled && c.stats.layout_stats.cancelled);
  EXPECT_EQ(c.stats.notes.back(), "Native solver cancelled.");
  EXPECT_NE(lines.back().find("] native solver cancelled."), std::string::npos);
  EXPECT_NE(format_experimental_contour_solver_summary(c.stats).find("cancelled=1"), std::string::npos);

  ExperimentalContourSolverResult p;
  p.layout.stats.items = 4;
  // The layout's own stats are copied into the solver's, so the 4 items counted before the cancel
  // survive.
  const ExperimentalContourSolverResult pc = make_svgnest_parity_cancelled_result(p, timing.start, timing);
  EXPECT_EQ(pc.stats.notes.back(), "Placement cancelled.");
  EXPECT_EQ(pc.stats.layout_stats.items, 4u);
  EXPECT_TRUE(pc.stats.layout_stats.cancelled);
  EXPECT_EQ(pc.stats.extra_timings_ms[1], pc.stats.placement_ms);
  EXPECT_NE(lines.back().find("] SVGnest-parity placement cancelled."), std::string::npos);
  // One tick for the first line and one for each of the two cancel lines.
  EXPECT_EQ(ticks, 3);

  // A caller may give a tick and no log: the line is dropped, the tick still comes.
  gui::ExperimentalContourBackendCallbacks ticks_only;
  ticks_only.tick = [&] { ++ticks; };
  ExperimentalContourTimingLog quiet = make_experimental_contour_timing_log(ticks_only);
  log_experimental_contour_solver_timing(quiet, "no log.");
  EXPECT_EQ(ticks, 4);
}

}  // namespace
}  // namespace qor
