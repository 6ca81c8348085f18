// The contour backend end to end: the entry's lines and answers, the reduced
// searches, the fitness threads, failures and cancellation.
#include "nesting/contour/contour_backend.h"
#include "nesting/contour/internal/parity_strategy.h"
#include "platform/usable_cores.h"
#include "support/contour_layout_checks.h"
#include "support/vector_nesting_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor {
namespace {

using test::rect_at;
using test::shape_of;

// An empty request must carry this as its only note, and its summary is compared with it to the
// last character.
constexpr const char* kStrategyNote =
    "Native SVGnest-parity strategy selected: built-in genetic search, NFP cache and placement worker.";

// Lines and ticks share one list, so a test can check their order as well as their text. The
// callbacks hold a pointer to the recorder, which must therefore outlive them and stay where it
// is.
struct Recorder {
  std::vector<std::string> events;  // lines, and "tick" after each
  gui::ExperimentalContourBackendCallbacks callbacks() {
    gui::ExperimentalContourBackendCallbacks c;
    c.log = [this](const std::string& line) { events.push_back(line); };
    c.tick = [this] { events.push_back("tick"); };
    return c;
  }
  bool logged(const std::string& part) const {
    return std::any_of(events.begin(), events.end(), [&](const std::string& e) { return e.find(part) != std::string::npos; });
  }
};

// A 4 by 4 square without its upper right 2 by 2 quarter, the concave counterpart to the squares
// and bars.
Polygon l_shape() { return {{0, 0}, {4, 0}, {4, 2}, {2, 2}, {2, 4}, {0, 4}}; }

// Only the shapes, the rotations and the gap are set; the sheet keeps the request's defaults
// unless a test changes it afterwards.
gui::ExperimentalContourBackendRequest request_of(std::vector<ContourShape> shapes, std::vector<double> rotations) {
  gui::ExperimentalContourBackendRequest r;
  r.shapes = std::move(shapes);
  r.default_rotations = std::move(rotations);
  r.gap = 0.25;
  return r;
}

TEST(ContourBackend, CancelledBeforeTheStartSaysNothing) {
  Recorder rec;
  gui::ExperimentalContourBackendCallbacks c = rec.callbacks();
  // True from the first call, so the run ends before its opening line. The answer still counts the
  // input shape, and the recorder stays empty.
  c.cancel = [] { return true; };
  const gui::ExperimentalContourBackendResult r =
      test::checked_contour_backend(request_of({shape_of("a", test::rect_ring(1, 1), 1)}, {}), c);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.backend, "experimental-contour-native");
  EXPECT_EQ(r.summary, "cancelled=1");
  EXPECT_EQ(r.layout.stats.input_shapes, 1u);
  EXPECT_TRUE(r.layout.stats.cancelled);
  EXPECT_TRUE(rec.events.empty());
}

TEST(ContourBackend, EmptyRequestRunsTheSolver) {
  Recorder rec;
  const gui::ExperimentalContourBackendResult r =
      test::checked_contour_backend(gui::ExperimentalContourBackendRequest{}, rec.callbacks());
  ASSERT_TRUE(r.ok) << r.error;
  const std::string solver = "[INFO] Experimental contour native solver: [t+";
  const std::vector<std::string> tails{
      "starting compiled placement request for 0 shape(s).", "prepared 0 solver shape(s) in ",
      "running native SVGnest-parity placement strategy.", "SVGnest-parity placement skipped; no part instances."};
  // Six lines with a tick after each: the backend's opening line at 0, the four solver lines at 2,
  // 4, 6 and 8, and the closing line at 10.
  ASSERT_EQ(rec.events.size(), 12u);
  EXPECT_EQ(rec.events[0],
            "[INFO] Experimental contour native backend: evaluating placements with the native C++ SVGnest-parity "
            "solver.");
  for (std::size_t i = 0; i < tails.size(); ++i) {
    const std::string& line = rec.events[2 + 2 * i];
    EXPECT_EQ(line.rfind(solver, 0), 0u) << line;
    EXPECT_NE(line.find("ms] " + tails[i]), std::string::npos) << line;
  }
  // The prepared line must end its duration with "ms."; the stamp in front of it has "ms]" and
  // cannot satisfy this by chance.
  EXPECT_NE(rec.events[4].find("ms."), std::string::npos);
  EXPECT_EQ(rec.events[10], "[INFO] Experimental contour native backend: native solver completed successfully.");
  for (std::size_t i = 1; i < rec.events.size(); i += 2) EXPECT_EQ(rec.events[i], "tick");
  // The summary is compared from both ends because the millisecond figures between them change
  // from run to run.
  EXPECT_EQ(r.summary.rfind("strategy=svgnest-parity-placement, cancelled=0, input_shapes=0, solver_shapes=0, "
                            "sheets=0, placed=0, unplaced=0, prepare_ms=",
                            0),
            0u)
      << r.summary;
  const std::string tail = std::string(", candidate_positions=0, notes=[") + kStrategyNote + "]";
  EXPECT_EQ(r.summary.substr(r.summary.size() - tail.size()), tail) << r.summary;
  EXPECT_NE(r.summary.find("placement_ms=" + std::to_string(r.extra_timings_ms[1]) + ","), std::string::npos);
}

// Builds the part instances the search works on, one for each copy. The rotations go in as the
// shape's own list, and the sheet of 23 by 120 is far larger than any shape used here, so size
// rules out no angle.
std::vector<ParityPartInstance> copies_of(const Polygon& ring, std::int32_t qty, std::vector<double> rotations) {
  ContourShape s = shape_of("s", ring, qty);
  s.shape_rotations = std::move(rotations);
  gui::ExperimentalContourBackendRequest request;
  request.shapes = {s};
  VectorNesting settings;
  settings.sheet_w = 23;
  settings.max_length = 120;
  return build_svgnest_parity_parts({s}, request, settings);
}

TEST(ContourBackend, ReducedSearchesOfOneRepeatedShape) {
  struct Case {
    const char* name;
    std::vector<ParityPartInstance> instances;
    bool concave;
    bool single_fast;
  };
  // Six copies that differ in a single key: one odd key among them is enough to lose the reduced
  // search.
  std::vector<ParityPartInstance> two_keys = copies_of(test::rect_ring(2, 2), 6, {0, 90});
  two_keys[5].part.key = "other";
  // Each row changes one thing about a case that qualifies. Five copies are too few where six are
  // enough. A 4 by 1 bar qualifies with 0 and 180, which lie along one axis, but not with 0 and 90
  // or with 45. A nearly square 2 by 2.2 piece qualifies even with 45. The L shape takes the
  // concave search with 0 and 90, and the single-source one with 0 alone.
  const std::vector<Case> cases{
      {"six squares", copies_of(test::rect_ring(2, 2), 6, {0, 90}), false, true},
      {"six L shapes", copies_of(l_shape(), 6, {0, 90}), true, false},
      {"five squares", copies_of(test::rect_ring(2, 2), 5, {0, 90}), false, false},
      {"two keys", two_keys, false, false},
      {"long bars, both families", copies_of(test::rect_ring(4, 1), 6, {0, 90}), false, false},
      {"long bars, one family", copies_of(test::rect_ring(4, 1), 6, {0, 180}), false, true},
      {"long bars, odd angle", copies_of(test::rect_ring(4, 1), 6, {0, 45}), false, false},
      {"near square, odd angle", copies_of(test::rect_ring(2, 2.2), 6, {0, 45}), false, true},
      {"L shapes, one family", copies_of(l_shape(), 6, {0}), false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parity_repeated_concave(c.instances), c.concave) << c.name;
    EXPECT_EQ(parity_single_source_fast(c.instances), c.single_fast) << c.name;
  }
  EXPECT_TRUE(is_concave_outline(copies_of(l_shape(), 1, {})[0]));
  EXPECT_FALSE(is_concave_outline(copies_of(test::rect_ring(2, 2), 1, {})[0]));
}

TEST(ContourBackend, FitnessThreads) {
  // The expected counts fit one thread fewer than the hardware has, at most 4 and at least 1: 16
  // gives 4, 4 gives 3, 2 gives 1, and an unknown count of 0 gives 1. A first argument below 8, or
  // a true second one, keeps the search on one thread.
  EXPECT_EQ(parity_fitness_thread_count(8, false, 16), 4u);
  EXPECT_EQ(parity_fitness_thread_count(8, false, 2), 1u);
  EXPECT_EQ(parity_fitness_thread_count(7, false, 16), 1u);
  EXPECT_EQ(parity_fitness_thread_count(8, true, 16), 1u);
  EXPECT_EQ(parity_fitness_thread_count(10, false, 4), 3u);
  EXPECT_EQ(parity_fitness_thread_count(10, false, 0), 1u);
}

std::string summary_of(const gui::ExperimentalContourBackendResult& r) { return r.summary; }

TEST(ContourBackend, SixSquaresTakeTheSingleCandidateAndReuseItsRun) {
  Recorder rec;
  const gui::ExperimentalContourBackendResult r = test::checked_contour_backend(
      request_of({shape_of("sq", test::rect_ring(2, 2), 6)}, {0, 90}), rec.callbacks());
  ASSERT_TRUE(r.ok) << r.error;
  const std::string s = summary_of(r);
  EXPECT_NE(s.find("single_source_fast=1"), std::string::npos) << s;
  EXPECT_NE(s.find("parallel_fitness_threads=1"), std::string::npos) << s;
  // The single candidate was already evaluated during the search, so the final step takes that run
  // over instead of placing the parts again.
  EXPECT_NE(s.find("Final placement worker result=cached."), std::string::npos) << s;
  EXPECT_NE(s.find("Placement worker: "), std::string::npos) << s;
  EXPECT_TRUE(rec.logged("reusing cached placement worker evaluation."));
  // Copies are summed over the sheets, so the check does not depend on how many sheets were
  // opened.
  std::size_t placed = 0;
  for (const VectorNestingSheet& sheet : r.layout.sheets) placed += sheet.placements.size();
  EXPECT_EQ(placed, 6u);

  // Six L shapes with both quarter turns take the concave reduced search instead: one generation
  // on one thread, without the single-source shortcut.
  const gui::ExperimentalContourBackendResult l = test::checked_contour_backend(
      request_of({shape_of("l", l_shape(), 6)}, {0, 90}), {});
  ASSERT_TRUE(l.ok) << l.error;
  EXPECT_NE(l.summary.find("generations=1, parallel_fitness_threads=1, single_source_fast=0"), std::string::npos)
      << l.summary;
}

TEST(ContourBackend, CopiesBeyondTheSheetLimitAreUnplaced) {
  // Each 6 in square needs a sheet of its own; one sheet may be opened.
  gui::ExperimentalContourBackendRequest request = request_of({shape_of("sq", test::rect_ring(6, 6), 3)}, {0});
  // Two squares side by side need 12 in and the sheet has 10 each way, so even without a gap it
  // holds one.
  request.sheet_w = 10;
  request.max_length = 10;
  request.gap = 0;
  request.max_sheets = 1;
  const gui::ExperimentalContourBackendResult r = test::checked_contour_backend(request, {});
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.layout.sheets.size(), 1u);
  EXPECT_EQ(r.layout.sheets[0].placements.size(), 1u);
  ASSERT_EQ(r.layout.unplaced.size(), 2u);
  // Unplaced copies are listed one by one, so the same id appears twice, each time with its
  // reason.
  for (const VectorNestingUnplaced& u : r.layout.unplaced) {
    EXPECT_EQ(u.id, "sq");
    EXPECT_EQ(u.reason, "sheet count limit reached");
  }
  EXPECT_EQ(r.layout.stats.placed, 1u);
  EXPECT_NE(r.summary.find("unplaced=2"), std::string::npos) << r.summary;
}

// Near-rectangular designs on a sheet a little longer than the first row: the
// last one fits only in the room left beside and below the others, with a
// quarter and a tenth of an inch to spare. That room is where it goes, however
// little play its reference point has there, not on a second sheet.
TEST(ContourBackend, ADesignTakesTheSnugRoomLeftBesideTheOthers) {
  // Side by side the three would need over 13 in of the 10, so the last must go in the same column
  // as the second. That column just fits beside the first: 6 + 0.25 + 3.5 = 9.75. Rotation 0 is
  // the only one allowed, so turning a design is no way out.
  std::vector<ContourShape> shapes{shape_of("a", test::rect_ring(6, 4), 1), shape_of("b", test::rect_ring(3.5, 2), 1),
                                   shape_of("c", test::rect_ring(3.5, 1.9), 1)};
  // The drawn size is set to the size of the outline. This has to happen before request_of, which
  // takes its own copy of the shapes.
  for (ContourShape& s : shapes) {
    const PolygonBounds b = polygon_bounds(s.contour);
    s.render_w = b.width();
    s.render_h = b.height();
  }
  gui::ExperimentalContourBackendRequest request = request_of(shapes, {0});
  request.sheet_w = 10;
  request.max_length = 4.5;
  const gui::ExperimentalContourBackendResult r = test::checked_contour_backend(request, {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.layout.unplaced.empty());
  ASSERT_EQ(r.layout.sheets.size(), 1u);
  EXPECT_EQ(r.layout.sheets[0].placements.size(), 3u);
}

// A copy no allowed rotation fits on the sheet is named for that, in the
// vector nester's words, not as one the worker did not get to.
TEST(ContourBackend, ACopyThatNoRotationFitsIsNamedForIt) {
  struct Case {
    const char* name;
    double width, height;
    std::vector<double> rotations;
    const char* reason;  // nullptr: placed
  };
  // The sheet is 23 by 120. A 30 by 5 bar fits once turned, 5 wide and 30 long; a 25 in square is
  // too wide at either angle; a half turn leaves the 130 in length as it was.
  const Case cases[] = {
      {"wider than the sheet, not turned", 30, 5, {0}, "polygon bounds exceed sheet constraints"},
      {"wider than the sheet, turned", 30, 5, {0, 90}, nullptr},
      {"wider than the sheet every way", 25, 25, {0, 90}, "polygon bounds exceed sheet constraints"},
      {"longer than the sheet every way", 10, 130, {0, 180}, "polygon bounds exceed sheet constraints"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    gui::ExperimentalContourBackendRequest request =
        request_of({shape_of("big", test::rect_ring(c.width, c.height), 1), shape_of("small", test::rect_ring(2, 2), 1)},
                   c.rotations);
    request.sheet_w = 23;
    request.max_length = 120;
    const gui::ExperimentalContourBackendResult r = calculate_experimental_contour_native_backend(request, {});
    ASSERT_TRUE(r.ok) << r.error;
    std::vector<std::string> unplaced;
    for (const VectorNestingUnplaced& u : r.layout.unplaced) unplaced.push_back(u.id + ": " + u.reason);
    // The whole list is compared, so the small square must be placed in every case: an oversized
    // neighbour may not take it down with it.
    EXPECT_EQ(unplaced, c.reason == nullptr ? std::vector<std::string>{}
                                            : std::vector<std::string>{std::string("big: ") + c.reason});
  }
}

TEST(ContourBackend, FailuresAndExceptionsEndInTheResult) {
  Recorder rec;
  gui::ExperimentalContourBackendRequest narrow = request_of({shape_of("a", test::rect_ring(1, 1), 1)}, {});
  // A width of zero is turned down inside the search. The message must come back unchanged in the
  // result, appear in the log as a warning, and leave a note in the summary.
  narrow.sheet_w = 0;
  const gui::ExperimentalContourBackendResult r = test::checked_contour_backend(narrow, rec.callbacks());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "sheet_width and max_length must be finite positive values");
  EXPECT_TRUE(rec.logged(
      "[WARN] Experimental contour native backend failed: sheet_width and max_length must be finite positive values."));
  EXPECT_NE(r.summary.find("Genetic search failed before final placement."), std::string::npos);

  Recorder boom_rec;
  gui::ExperimentalContourBackendCallbacks boom = boom_rec.callbacks();
  int calls = 0;
  // The first call answers false so that the run gets under way; the second throws from inside it.
  // The exception must not reach the caller: its text becomes the error, and the summary and the
  // layout stay empty.
  boom.cancel = [&calls]() -> bool {
    if (++calls >= 2) throw std::runtime_error("boom");
    return false;
  };
  const gui::ExperimentalContourBackendResult b =
      test::checked_contour_backend(request_of({shape_of("a", test::rect_ring(1, 1), 1)}, {}), boom);
  EXPECT_FALSE(b.ok);
  EXPECT_EQ(b.error, "boom");
  EXPECT_EQ(b.backend, "experimental-contour-native");
  EXPECT_TRUE(b.summary.empty());
  EXPECT_TRUE(b.layout.sheets.empty());
  // The warning is the last line but not the last event, since its tick follows it.
  EXPECT_EQ(boom_rec.events[boom_rec.events.size() - 2], "[WARN] Experimental contour native backend threw: boom.");

  gui::ExperimentalContourBackendRequest fallback;
  fallback.strategy = ExperimentalContourStrategy::vector_nesting_fallback;
  // Goes to the solver directly with a strategy it does not offer; the error names that strategy
  // in its text form.
  const ExperimentalContourSolverResult f = test::checked_contour_solver(fallback, {});
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.error, "contour strategy is not available: vector-nesting-fallback");
}

TEST(ContourBackend, CancelDuringTheSearchStopsWithoutAFinalRun) {
  Recorder rec;
  gui::ExperimentalContourBackendCallbacks c = rec.callbacks();
  std::atomic<int> calls{0};
  // Says no eight times and yes from then on, so the run is stopped after it has started and stays
  // stopped however often it asks again. The counter is atomic so that it stays right if several
  // threads ask at once.
  c.cancel = [&calls] { return ++calls > 8; };
  const gui::ExperimentalContourBackendResult r =
      test::checked_contour_backend(request_of(test::random_contour_shapes(6, 1, 7), {0, 90}), c);
  EXPECT_FALSE(r.ok);
  // A cancel is told by the flag and the summary. The error stays empty, which sets it apart from
  // a failure.
  EXPECT_TRUE(r.error.empty());
  EXPECT_TRUE(r.layout.stats.cancelled);
  EXPECT_NE(r.summary.find("cancelled=1"), std::string::npos) << r.summary;
  EXPECT_FALSE(rec.logged("running final placement worker evaluation."));
  EXPECT_FALSE(rec.logged("native solver completed successfully."));
}

TEST(ContourBackend, RepeatableAndLaidAlongTheRoll) {
  gui::ExperimentalContourBackendRequest req = request_of({shape_of("sq", test::rect_ring(2, 2), 24)}, {0});
  // Two rows take 2 + 0.25 + 2 = 4.25 in of the 5, a third would need 6.5. Of the 24 squares some
  // must therefore go on a second sheet, which the last check needs.
  req.max_length = 5;  // two rows of ten a sheet
  const gui::ExperimentalContourBackendResult a = test::checked_contour_backend(req, {});
  const gui::ExperimentalContourBackendResult b = test::checked_contour_backend(req, {});
  ASSERT_TRUE(a.ok) << a.error;
  VectorNestingResult la = a.layout;
  VectorNestingResult lb = b.layout;
  la.stats.elapsed_ms = lb.stats.elapsed_ms = 0;  // the worker's clock
  EXPECT_TRUE(test::results_equal(la, lb));
  ASSERT_GE(a.layout.sheets.size(), 2u);
  // Positions run on along the roll instead of starting at 0 on each sheet: whatever lies on the
  // second sheet begins at or after the used length of the first.
  for (const VectorNestingPlacement& p : a.layout.sheets[1].placements) {
    EXPECT_GE(p.y, a.layout.sheets[0].used_length - 1e-9);
  }
}

// The number after `key` in the search note, or -1.
double search_figure(const ExperimentalContourSolverResult& r, const std::string& key) {
  for (const std::string& note : r.stats.notes) {
    if (note.rfind("Genetic search ", 0) != 0) continue;
    const std::size_t at = note.find(key);
    // std::stod stops at the first character that is not part of the number, so the comma after a
    // figure does no harm. A search note without the key is passed over and the next one tried.
    if (at != std::string::npos) return std::stod(note.substr(at + key.size()));
  }
  return -1;
}

// A search that finishes its plan inside its time limit does not depend on
// the machine: the same request gives the same layout again, and on one
// fitness thread the same as on several. Eight different shapes with four
// quarter turns plan 8 individuals over 3 generations, 22 evaluations.
TEST(ContourBackend, AFinishedSearchGivesOneLayoutWhateverTheThreads) {
  const gui::ExperimentalContourBackendRequest request =
      to_svgnest_parity_request(request_of(test::random_contour_shapes(8, 1, 23), {0, 90, 180, 270}));
  struct Run {
    std::uint64_t hardware_threads;
    double fitness_threads;
  };
  // What a count of 8 hardware threads should give on this machine: between 2 and 4, following the
  // cores the process may use. Three usable cores give 3, sixteen give 4.
  const double many = static_cast<double>(std::min<std::uint32_t>(4, std::max<std::uint32_t>(2, usable_core_count())));
  // The first two runs are the same on purpose and test that a run repeats itself; the third has
  // one thread and tests that the thread count does not matter. With fewer than two usable cores
  // all three run on one.
  const Run runs[] = {{8, usable_core_count() < 2 ? 1.0 : many}, {8, usable_core_count() < 2 ? 1.0 : many}, {1, 1.0}};
  std::vector<VectorNestingResult> layouts;
  for (const Run& run : runs) {
    const ExperimentalContourSolverResult r = test::checked_contour_solver(request, {}, run.hardware_threads);
    ASSERT_TRUE(r.ok) << r.error;
    const std::string notes = format_experimental_contour_solver_summary(r.stats);
    const double generations = search_figure(r, "generations=");
    // Also catches the -1 that stands for a missing figure, which would make the sum below
    // meaningless.
    ASSERT_GE(generations, 1.0) << notes;
    // Every generation started was evaluated whole: 8, then 7 new ones each.
    EXPECT_EQ(search_figure(r, "evaluations="), 8.0 + 7.0 * (generations - 1.0)) << notes;
    EXPECT_EQ(search_figure(r, "parallel_fitness_threads="), run.fitness_threads) << notes;
    VectorNestingResult layout = r.layout;
    layout.stats.elapsed_ms = 0;  // the worker's clock
    layouts.push_back(std::move(layout));
  }
  EXPECT_TRUE(test::results_equal(layouts[0], layouts[1]));
  EXPECT_TRUE(test::results_equal(layouts[0], layouts[2]));
  EXPECT_EQ(layouts[0].sheets.at(0).placements.size(), 8u);
}

// Every placement's name, sheet, position and angle, in placing order, as
// one FNV-1a digest.
std::uint64_t layout_digest(const VectorNestingResult& layout) {
  std::uint64_t h = 1469598103934665603ull;
  char line[160];
  for (std::size_t s = 0; s < layout.sheets.size(); ++s) {
    for (const VectorNestingPlacement& p : layout.sheets[s].placements) {
      // Fixed six decimals keep differences far below a millionth of an inch out of the digest as
      // a rule. The sheet index is part of the line, so a part that moves to another sheet changes
      // the digest even at the same position.
      std::snprintf(line, sizeof line, "%zu %s %.6f %.6f %.6f\n", s, p.name.c_str(), p.x, p.y, p.angle);
      for (const char* c = line; *c != 0; ++c) {
        h ^= static_cast<unsigned char>(*c);
        h *= 1099511628211ull;
      }
    }
  }
  return h;
}

// The layouts of finished searches on concave shapes, one of distinct
// designs and one of repeated copies (compactness scoring), pinned: how the
// no-fit polygons and feasible regions are computed and shared between the
// fitness threads may change their cost, never a placement.
TEST(ContourBackend, FinishedSearchesKeepTheirPinnedLayouts) {
  struct Case {
    std::size_t shapes;
    std::int32_t copies;
    std::uint32_t seed;
    std::uint64_t digest;
  };
  // Both cases come to 12 parts: twelve designs once each, and four designs three times each.
  const Case cases[] = {{12, 1, 41, 0x5f51847053ff0435ull}, {4, 3, 42, 0x8ed538c0b0df67fdull}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    const gui::ExperimentalContourBackendRequest request = to_svgnest_parity_request(
        request_of(test::random_contour_shapes(c.shapes, c.copies, c.seed), {0, 90, 180, 270}));
    const ExperimentalContourSolverResult r = test::checked_contour_solver(request, {}, 4);
    ASSERT_TRUE(r.ok) << r.error;
    const double generations = search_figure(r, "generations=");
    // The population is the number of parts up to a cap, 12 for distinct designs and 10 for
    // repeated ones, so these cases give 12 and 10.
    const double population = std::min<double>(static_cast<double>(c.shapes) * c.copies, c.copies > 2 ? 10 : 12);
    // Later generations keep one individual and evaluate the rest: with 12, three generations
    // would make 12 + 11 + 11 = 34. A generation cut short by the clock would make the layout
    // depend on the machine, so the digest is compared only after this holds.
    ASSERT_EQ(search_figure(r, "evaluations="), population + (population - 1) * (generations - 1))
        << "the plan did not finish: " << format_experimental_contour_solver_summary(r.stats);
    // A mismatch prints the new digest in hex, the form the table uses.
    EXPECT_EQ(layout_digest(r.layout), c.digest) << std::hex << layout_digest(r.layout);
  }
}

TEST(ContourBackend, FitnessThreadCachesDoNotCarryIntoTheNextRun) {
  // Ten shapes on up to four fitness threads, first on a 23 in sheet, then on a
  // 10 in one: NFPs of the wide bin would place parts beyond x = 10.
  const gui::ExperimentalContourBackendRequest wide =
      to_svgnest_parity_request(request_of(test::random_contour_shapes(10, 1, 11), {0, 90}));
  // A copy in which only the width differs, so both runs nest the same shapes with the same
  // settings. The wide run has to come first: its results are the ones that must not turn up in
  // the narrow run.
  gui::ExperimentalContourBackendRequest narrow = wide;
  narrow.sheet_w = 10;
  const ExperimentalContourSolverResult first = test::checked_contour_solver(wide, {}, 8);
  ASSERT_TRUE(first.ok) << first.error;
  const std::string notes = format_experimental_contour_solver_summary(first.stats);
  // Four threads where the process may use four cores; the search runs no more than it has.
  const std::uint32_t threads = std::min<std::uint32_t>(4, std::max<std::uint32_t>(1, usable_core_count()));
  // The comma closes the number, so a count that merely starts with the same digit does not match.
  EXPECT_NE(notes.find("parallel_fitness_threads=" + std::to_string(threads) + ","), std::string::npos) << notes;
  const ExperimentalContourSolverResult second = test::checked_contour_solver(narrow, {}, 8);
  ASSERT_TRUE(second.ok) << second.error;
  for (const VectorNestingSheet& sheet : second.layout.sheets) {
    for (const VectorNestingPlacement& p : sheet.placements) {
      // Measures the placed outline itself, not the reference point, so a part that starts inside
      // the sheet but reaches past x = 10 is caught too.
      const PolygonBounds b = multi_polygon_bounds(p.polygons);
      EXPECT_GE(b.min_x, -1e-9) << p.name;
      EXPECT_LE(b.max_x, 10 + 1e-9) << p.name;
    }
  }
}

}  // namespace
}  // namespace qor
