/*
 * Runs the placement worker on small jobs whose layouts can be worked out by hand and checks the
 * result, log, statistics and cache it leaves behind. A run prepares its parts, requests an NFP
 * for each part against the bin and against each earlier part, then fills sheets in passes until
 * no remaining part can be placed. Several tests compare two runs that must agree although one
 * takes a shortcut, such as a shared store, reused failed searches or known positions. Others pin
 * the cost formula, the unplaced list and the behaviour on cancel. Most runs go through
 * checked_worker with a cache of their own, so that one job's NFPs do not reach another.
 */
#include "nesting/contour/internal/placement_worker.h"

#include "support/contour_layout_checks.h"
#include "support/polygon_fixtures.h"
#include "support/vector_nesting_fixtures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qor {
namespace {

using test::rect_ring;

// Stops just before the elapsed time, which differs from run to run.
constexpr const char* kPrefix = "[INFO] Experimental contour placement worker: [t+";

// Every log line with the number of ticks that followed it.
struct WorkerRecorder {
  std::vector<std::string> lines;
  std::vector<int> ticks_after;
  // The callbacks hold a pointer to this recorder, so it must stay in place and outlive the run
  // that uses them.
  gui::ExperimentalContourBackendCallbacks callbacks() {
    gui::ExperimentalContourBackendCallbacks cb;
    cb.log = [this](const std::string& line) {
      lines.push_back(line);
      ticks_after.push_back(0);
    };
    cb.tick = [this] {
      // A tick is credited to the latest line. One that arrives before any line has nowhere to go
      // and is dropped.
      if (!ticks_after.empty()) ++ticks_after.back();
    };
    return cb;
  }
};

// The message after the bracketed clock.
std::string message_of(const std::string& line) { return line.substr(line.find("ms] ") + 4); }

// Id, source id and key are all the same name, so two rectangles with different names do not count
// as copies of each other, even at equal size. An empty id leaves all three empty.
PlacementWorkerPart rect_part(const std::string& id, double w, double h, double rotation = 0.0) {
  PlacementWorkerPart p;
  p.id = id;
  p.source_id = id;
  p.key = id;
  p.outline = rect_ring(0, 0, w, h);
  p.rotation = rotation;
  return p;
}

// An L of area 12 inside a 4 x 4 box. Copies differ in id but share source id and key, which is
// what makes them copies to the worker and lets them share NFPs. Rotation is kept apart from the
// outline, which stays unrotated.
PlacementWorkerPart l_part(const std::string& id, double rotation) {
  PlacementWorkerPart p;
  p.id = id;
  p.source_id = "L";
  p.key = "L";
  p.outline = {{0, 0}, {4, 0}, {4, 2}, {2, 2}, {2, 4}, {0, 4}};
  p.rotation = rotation;
  return p;
}

PlacementWorkerInput bin_input(double w, double h) {
  PlacementWorkerInput in;
  in.bin_polygon = rect_ring(0, 0, w, h);
  return in;
}

TEST(PlacementWorker, AMissingPairNfpFallsBackToTheHullsOfThePair) {
  // The orbiting NFP is refused, so no pair of parts has its own NFP: each
  // pair is kept apart by the NFP of the two parts' hulls instead of sending
  // every later part to a sheet of its own.
  PlacementWorkerInput in = bin_input(10, 10);
  in.concave_orbit = true;
  in.parts = {l_part("a", 0), l_part("b", 180), rect_part("c", 2, 2)};
  NfpCache cache;
  const PlacementWorkerResult r = test::checked_worker(in, cache, {});
  ASSERT_TRUE(r.ok) << r.message;
  // Shows that the fallback was really taken; without this, one sheet with three parts could also
  // come from ordinary pair NFPs.
  EXPECT_GT(r.stats.pair_nfp_missing, 0u);
  EXPECT_EQ(r.placements.size(), 3u);
  EXPECT_TRUE(r.unplaced.empty());
  EXPECT_EQ(r.sheets.size(), 1u);
}

// One job on a 22 in strip and the same job scaled to a 40 in strip: the
// same layout, scaled. A 16 x 7 in block leaves a slot of 6 x 7 in beside it
// whose feasible region for a 5 x 6 in design is 1 x 1 in, under the floor of
// a twentieth of the design's area at both scales (an absolute 2 sq in cap
// let the scaled region of 3.3 sq in through); small logos and L-shapes fill
// the rest.
TEST(PlacementWorker, TheSameLayoutAtTwoScales) {
  // Scales the bin and each outline by the same k but leaves settings such as spacing at their
  // defaults, so any limit held in absolute units would show up as a different layout.
  const auto job = [](double k) {
    PlacementWorkerInput in = bin_input(22 * k, 7 * k);
    const auto part = [k](const std::string& id, Polygon ring) {
      PlacementWorkerPart p;
      p.id = p.source_id = p.key = id;
      for (PointD& q : ring) q = {q.x * k, q.y * k};
      p.outline = std::move(ring);
      return p;
    };
    in.parts = {part("block", rect_ring(0, 0, 16, 7)), part("design", rect_ring(0, 0, 5, 6)),
                part("logo1", {{0, 0}, {1.5, 0}, {0.75, 1.3}}), part("logo2", rect_ring(0, 0, 1.2, 0.8)),
                part("ell", {{0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {0, 3}}),
                part("label", rect_ring(0, 0, 1.8, 0.6))};
    return in;
  };
  // About 1.818, which makes the large bin 40 x 12.73. Each scale gets its own cache because both
  // jobs use the same names, and a cache key is made from names and angles, not sizes.
  const double k = 40.0 / 22.0;
  NfpCache small_cache;
  NfpCache large_cache;
  const PlacementWorkerResult a = test::checked_worker(job(1.0), small_cache, {});
  const PlacementWorkerResult b = test::checked_worker(job(k), large_cache, {});
  ASSERT_TRUE(a.ok && b.ok);
  // The loop below indexes both lists with one counter, so a length mismatch has to end the test
  // here.
  ASSERT_EQ(a.placements.size(), b.placements.size());
  EXPECT_EQ(a.sheets.size(), b.sheets.size());
  for (std::size_t i = 0; i < a.placements.size(); ++i) {
    const PlacementWorkerPlacement& p = a.placements[i];
    const PlacementWorkerPlacement& q = b.placements[i];
    SCOPED_TRACE(p.id);
    EXPECT_EQ(p.id, q.id);
    EXPECT_EQ(p.sheet_index, q.sheet_index);
    // Clipper's grid of 0.001 in at both scales.
    EXPECT_NEAR(p.local_x * k, q.local_x, 2e-3 * k);
    EXPECT_NEAR(p.local_y * k, q.local_y, 2e-3 * k);
  }
  EXPECT_EQ(a.unplaced.size(), b.unplaced.size());
}

// Made ahead on one cache of a store, a run's NFPs are all in that cache,
// and a run on another cache of the store gives the layout a fresh cache
// gives. A cancel stops the making.
TEST(PlacementWorker, NfpsMadeAheadServeLaterRunsOfTheStore) {
  PlacementWorkerInput in = bin_input(12, 12);
  // A nonzero margin, so that the NFPs made ahead have to take account of it as the run itself
  // does.
  in.pair_nfp_margin = 0.05;
  in.parts = {l_part("L#1", 0), l_part("L#2", 90), rect_part("r", 3, 2), l_part("L#3", 180)};
  NfpCache fresh;
  const PlacementWorkerResult want = run_experimental_contour_placement_worker(in, fresh, {});
  ASSERT_TRUE(want.ok);

  // The store is declared before the caches that point to it, so it is destroyed after them.
  NfpSharedStore store;
  NfpCache ahead(&store);
  ASSERT_TRUE(prefetch_placement_nfps(in, ahead, {}));
  // Equal sizes mean the making ahead covered as many NFPs as a full run leaves behind, neither
  // skipping any nor adding extra ones.
  EXPECT_EQ(ahead.size(), fresh.size());
  NfpCache later(&store);
  const PlacementWorkerResult got = run_experimental_contour_placement_worker(in, later, {});
  ASSERT_TRUE(got.ok);
  ASSERT_EQ(got.placements.size(), want.placements.size());
  for (std::size_t k = 0; k < want.placements.size(); ++k) {
    EXPECT_EQ(got.placements[k].id, want.placements[k].id);
    // Compared exactly, with no tolerance: an NFP taken from the store must lead to the very same
    // position as one made in the run.
    EXPECT_EQ(got.placements[k].x, want.placements[k].x) << k;
    EXPECT_EQ(got.placements[k].y, want.placements[k].y) << k;
  }
  EXPECT_EQ(got.fitness, want.fitness);

  gui::ExperimentalContourBackendCallbacks stop;
  stop.cancel = [] { return true; };
  // The store is already full at this point, yet a cancelled call must return false and leave its
  // own cache empty.
  NfpCache stopped(&store);
  EXPECT_FALSE(prefetch_placement_nfps(in, stopped, stop));
  EXPECT_EQ(stopped.size(), 0u);
}

// The same placements, fitness and search counters.
void expect_same_run(const PlacementWorkerResult& got, const PlacementWorkerResult& want) {
  // A failed ASSERT leaves only this helper, not the test that called it, so the caller goes on to
  // its next statement.
  ASSERT_TRUE(got.ok && want.ok);
  ASSERT_EQ(got.placements.size(), want.placements.size());
  for (std::size_t k = 0; k < want.placements.size(); ++k) {
    SCOPED_TRACE(want.placements[k].id);
    EXPECT_EQ(got.placements[k].id, want.placements[k].id);
    EXPECT_EQ(got.placements[k].sheet_index, want.placements[k].sheet_index);
    EXPECT_EQ(got.placements[k].x, want.placements[k].x);
    EXPECT_EQ(got.placements[k].y, want.placements[k].y);
    EXPECT_EQ(got.placements[k].rotation, want.placements[k].rotation);
  }
  EXPECT_EQ(got.unplaced.size(), want.unplaced.size());
  EXPECT_EQ(got.fitness, want.fitness);
  // Holds only counters that must agree between a run with a shortcut and one without. Timings,
  // failed_searches_reused and known_positions_used are left out because they differ by design.
  const auto counters = [](const PlacementWorkerStats& s) {
    return std::vector<std::uint64_t>{s.attempts,           s.placement_passes,     s.first_vertices,
                                      s.candidate_vertices, s.render_frame_rejects, s.final_nfp_empty,
                                      s.small_nfp_polygons, s.bin_nfp_missing,      s.pair_nfp_missing};
  };
  EXPECT_EQ(counters(got.stats), counters(want.stats));
}

// Copies that no longer fit a full sheet: once one copy at a rotation has
// found no place, the later copies at that rotation are answered without a
// search of their own, and the run is the one that searches every copy (the
// same parts, each keyed by its own id, so no two share an NFP set), counters
// included.
TEST(PlacementWorker, CopiesThatFindNoPlaceOnAFullSheetAreNotSearchedAgain) {
  // Fourteen Ls of area 12 make 168, more than the 100 of one sheet, so some copies must fail on
  // the first. The angles alternate between 0 and 90, which gives two groups of copies whose
  // failures are remembered separately.
  const auto job = [](bool shared_keys) {
    PlacementWorkerInput in = bin_input(10, 10);
    for (int k = 0; k < 14; ++k) {
      PlacementWorkerPart p = l_part("L#" + std::to_string(k + 1), k % 2 == 0 ? 0.0 : 90.0);
      // With its own key no part is a copy of another, which switches the reuse off while the
      // geometry stays the same.
      if (!shared_keys) p.key = p.id;
      in.parts.push_back(p);
    }
    // A part of another shape after the copies. It must still get a search of its own, whatever
    // the Ls before it were answered.
    in.parts.push_back(rect_part("tall", 2, 9));
    return in;
  };
  NfpCache shared_cache;
  NfpCache own_cache;
  const PlacementWorkerResult got = test::checked_worker(job(true), shared_cache, {});
  const PlacementWorkerResult want = test::checked_worker(job(false), own_cache, {});
  ASSERT_TRUE(got.ok && want.ok);
  // A second sheet proves that some copies found no place on the first; without such failures
  // there would be nothing to reuse.
  ASSERT_GE(want.sheets.size(), 2u);
  EXPECT_GT(got.stats.failed_searches_reused, 0u);
  EXPECT_EQ(want.stats.failed_searches_reused, 0u);
  expect_same_run(got, want);
}

// A run given the position answers of an earlier run of its input searches
// nothing and comes out as that run did; a run of another input takes them
// only up to its first different search.
TEST(PlacementWorker, KnownPositionAnswersGiveTheSameRun) {
  // Twelve Ls of area 12 need 144 of a 100 sheet, so the recorded answers span at least two sheets
  // and include searches that found no place.
  PlacementWorkerInput in = bin_input(10, 10);
  for (int k = 0; k < 12; ++k) in.parts.push_back(l_part("L#" + std::to_string(k + 1), k % 2 == 0 ? 0.0 : 90.0));
  in.parts.push_back(rect_part("tall", 2, 9));
  NfpCache cache;
  const PlacementWorkerResult first = test::checked_worker(in, cache, {});
  ASSERT_TRUE(first.ok);
  ASSERT_TRUE(first.position_answers);
  ASSERT_GE(first.sheets.size(), 2u);
  EXPECT_EQ(first.stats.known_positions_used, 0u);

  PlacementWorkerInput again = in;
  again.known_positions = first.position_answers;
  // An empty cache, so the replay cannot lean on anything left from the first run except the
  // answers handed to it.
  NfpCache fresh;
  const PlacementWorkerResult replayed = test::checked_worker(again, fresh, {});
  // Each recorded answer is used exactly once when the input is unchanged.
  EXPECT_EQ(replayed.stats.known_positions_used, first.position_answers->size());
  expect_same_run(replayed, first);

  PlacementWorkerInput other = in;
  // Parts 0 to 8 keep their rotation, so the early searches match the recorded ones. From part 9
  // on the angle is 180, and the first search that differs ends the use of known answers.
  for (std::size_t k = 9; k < other.parts.size(); ++k) other.parts[k].rotation = 180.0;
  NfpCache other_cache;
  // The reference run comes before the answers are attached, so it searches everything itself.
  const PlacementWorkerResult want = test::checked_worker(other, other_cache, {});
  other.known_positions = first.position_answers;
  NfpCache known_cache;
  const PlacementWorkerResult got = test::checked_worker(other, known_cache, {});
  EXPECT_GT(got.stats.known_positions_used, 0u);
  // Strictly fewer than the run's own answers, so part of the run was searched anew. Together with
  // the check above this pins a partial reuse, neither none nor all.
  EXPECT_LT(got.stats.known_positions_used, got.position_answers->size());
  expect_same_run(got, want);
}

// An empty job is a success, not an error. It still passes through each stage and logs its four
// lines, with fitness 0 and bounds that stay invalid because nothing was placed.
TEST(PlacementWorker, NoPartsLogsEachStageWithOneTick) {
  WorkerRecorder rec;
  NfpCache cache;
  const PlacementWorkerResult r = test::checked_worker(bin_input(10, 10), cache, rec.callbacks());
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.fitness, 0.0);
  EXPECT_FALSE(r.bounds.valid);
  ASSERT_EQ(rec.lines.size(), 4u);
  for (std::size_t i = 0; i < rec.lines.size(); ++i) {
    EXPECT_EQ(rec.lines[i].rfind(kPrefix, 0), 0u) << rec.lines[i];
    EXPECT_EQ(rec.ticks_after[i], 1);
  }
  EXPECT_EQ(message_of(rec.lines[0]), "starting ordered placement evaluation for 0 part(s).");
  EXPECT_EQ(message_of(rec.lines[1]), "requesting 0 placement NFP pair(s).");
  // Only the start is compared, as the rest of this line is left open.
  EXPECT_EQ(message_of(rec.lines[2]).rfind("NFP pass complete: requested=0, ", 0), 0u);
  EXPECT_EQ(message_of(rec.lines[3]), "placement finished: sheets=0, placed=0, unplaced=0, fitness=0.000000.");
}

// The bin is 4.5 wide, so two 4-wide Ls cannot lie side by side. Turned by 180 about its origin,
// the second L spans -4 to 0 on both axes; placed at (4, 6) it covers x 0 to 4 and y 2 to 6, with
// its arm in the first one's notch. The fitness is one sheet plus length over bin area: 1 + 6 / 90
// = 1.066667.
TEST(PlacementWorker, InterlocksTwoLShapes) {
  PlacementWorkerInput in = bin_input(4.5, 20);
  in.parts = {l_part("L#1", 0), l_part("L#2", 180)};
  WorkerRecorder rec;
  NfpCache cache;
  const PlacementWorkerResult r = test::checked_worker(in, cache, rec.callbacks());
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(r.sheets.size(), 1u);
  EXPECT_NEAR(r.sheets[0].used_length, 6.0, 1e-9);  // bounding boxes would need 8
  ASSERT_EQ(r.placements.size(), 2u);
  EXPECT_EQ(r.placements[1].id, "L#2");
  EXPECT_NEAR(r.placements[1].x, 4.0, 1e-9);
  EXPECT_NEAR(r.placements[1].y, 6.0, 1e-9);
  EXPECT_EQ(message_of(rec.lines.back()), "placement finished: sheets=1, placed=2, unplaced=0, fitness=1.066667.");
  const std::string text = format_placement_worker_stats(r.stats);
  EXPECT_EQ(text.rfind("input_parts=2, cancelled=0, valid_parts=2, invalid_parts=0, sheets=1, placed=2, unplaced=0, "
                       "placement_passes=1, attempts=2,",
                       0),
            0u)
      << text;
  // Three NFPs: the bin against each of the two rotations, and the one pair of parts.
  EXPECT_NE(text.find("nfp_requested=3, nfp_unique=3, nfp_generated=3"), std::string::npos) << text;
}

// For each part in turn the bin comes first, then the earlier parts in order. Four parts give 4
// bin requests and 6 pairs, 10 in all, and the callback runs once for each. Only bin requests are
// marked inside, since there the part moves within the other shape and not around it.
TEST(PlacementWorker, RequestsEachBinThenEveryEarlierPair) {
  std::vector<PreparedPlacementPart> parts;
  for (int k = 0; k < 4; ++k) parts.push_back(prepare_placement_part(rect_part("p" + std::to_string(k), 1, 1), k));
  PlacementWorkerInput in = bin_input(10, 10);
  int calls = 0;
  const std::vector<NfpRequest> requests =
      build_placement_nfp_requests(bin_nfp_shape(in), parts, false, [&calls] { ++calls; });
  const std::vector<std::pair<std::string, std::string>> expected{
      {"-1", "p0"}, {"-1", "p1"}, {"p0", "p1"}, {"-1", "p2"}, {"p0", "p2"},
      {"p1", "p2"}, {"-1", "p3"}, {"p0", "p3"}, {"p1", "p3"}, {"p2", "p3"}};
  ASSERT_EQ(requests.size(), expected.size());
  EXPECT_EQ(calls, 10);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(requests[i].a_id, expected[i].first) << i;
    EXPECT_EQ(requests[i].b_id, expected[i].second) << i;
    EXPECT_EQ(requests[i].inside, expected[i].first == "-1") << i;
  }
}

// Two points enclose no area, so the run ends right after its start line. All five parts are
// counted as invalid although their own outlines are fine, and each one carries the bin's message
// as its reason. The unnamed fifth part still gets its label.
TEST(PlacementWorker, BadBinLeavesEveryPartUnplaced) {
  PlacementWorkerInput in;
  in.bin_polygon = {{0, 0}, {10, 0}};
  for (int k = 0; k < 5; ++k) in.parts.push_back(rect_part(k == 4 ? "" : "p" + std::to_string(k), 1, 1));
  WorkerRecorder rec;
  NfpCache cache;
  const PlacementWorkerResult r = test::checked_worker(in, cache, rec.callbacks());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "invalid placement worker bin polygon");
  EXPECT_EQ(r.stats.invalid_parts, 5u);
  EXPECT_EQ(r.stats.unplaced, 5u);
  ASSERT_EQ(r.unplaced.size(), 5u);
  for (const PlacementWorkerUnplaced& u : r.unplaced) EXPECT_EQ(u.reason, "invalid placement worker bin polygon");
  EXPECT_EQ(r.unplaced[4].id, "part#5");
  EXPECT_EQ(r.unplaced[4].part_index, 4u);
  EXPECT_EQ(rec.lines.size(), 1u);  // only the start line
}

// The label must be the same in the result and in the cache keys. If the keys kept the empty name
// instead, several unnamed parts would share entries.
TEST(PlacementWorker, PartWithoutIdIsLabelledByItsInputPosition) {
  PlacementWorkerInput in = bin_input(10, 10);
  for (int k = 0; k < 5; ++k) in.parts.push_back(rect_part(k == 4 ? "" : "p" + std::to_string(k), 1, 1));
  NfpCache cache;
  const PlacementWorkerResult r = test::checked_worker(in, cache, {});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.placements.size(), 5u);
  EXPECT_EQ(r.placements[4].id, "part#5");
  EXPECT_EQ(r.placements[4].source_id, "part#5");
  EXPECT_TRUE(cache.contains(nfp_cache_key_json("-1", "part#5", true, 0, 0)));
  EXPECT_TRUE(cache.contains(nfp_cache_key_json("p0", "part#5", false, 0, 0)));
}

// Parts a and b fit side by side, 3 + 3 in 6.5, and use a length of 2. The part "huge" is wider
// than the bin, so a second pass places nothing. The fitness is 1 for the sheet, 1 for the empty
// pass and 2 for the unplaced part, plus 2 / 130, where 130 is the bin's area.
TEST(PlacementWorker, PartTooLargeCostsTwoAndAnEmptyPass) {
  PlacementWorkerInput in = bin_input(6.5, 20);
  in.parts = {rect_part("a", 3, 2), rect_part("huge", 8, 2), rect_part("b", 3, 2)};
  NfpCache cache;
  const PlacementWorkerResult r = test::checked_worker(in, cache, {});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.sheets.size(), 1u);
  EXPECT_EQ(r.stats.placement_passes, 2u);
  EXPECT_NEAR(r.fitness, 4.0 + r.sheets[0].used_length / 130.0, 1e-12);
  EXPECT_NEAR(r.sheets[0].used_length, 2.0, 1e-9);
  EXPECT_EQ(r.rotation_penalty_total, 0.0);
  ASSERT_EQ(r.unplaced.size(), 1u);
  EXPECT_EQ(r.unplaced[0].id, "huge");
  EXPECT_EQ(r.unplaced[0].reason, "not placed by SVGnest placement worker");
  EXPECT_EQ(r.stats.bin_nfp_missing, 2u);  // once per pass
}

// Neither 5 + 5 in a width of 6 nor 10.5 + 7.25 in a length of 11 fits, so each part gets its own
// sheet. The second sheet starts at 10.5, the length used by the first, and not at the bin's 11.
// Local coordinates start over on each sheet, while y and the bounds run along the roll: 10.5 +
// 7.25 = 17.75, and the fitness is 2 + 17.75 / 66.
TEST(PlacementWorker, SheetsFollowEachOtherOnTheRoll) {
  PlacementWorkerInput in = bin_input(6, 11);
  in.parts = {rect_part("a", 5, 10.5), rect_part("b", 5, 7.25)};
  NfpCache cache;
  const PlacementWorkerResult r = test::checked_worker(in, cache, {});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.sheets.size(), 2u);
  EXPECT_EQ(r.sheets[0].offset_y, 0.0);
  EXPECT_NEAR(r.sheets[1].offset_y, 10.5, 1e-9);
  EXPECT_EQ(r.sheets[1].first_placement, 1u);
  ASSERT_EQ(r.placements.size(), 2u);
  EXPECT_EQ(r.placements[0].y, r.placements[0].local_y);
  EXPECT_EQ(r.placements[1].sheet_index, 1u);
  EXPECT_NEAR(r.placements[1].local_y, 0.0, 1e-9);
  EXPECT_NEAR(r.placements[1].y, 10.5, 1e-9);
  EXPECT_NEAR(r.placements[1].bounds.min_y, 10.5, 1e-9);
  EXPECT_NEAR(r.total_length, 17.75, 1e-9);
  EXPECT_NEAR(r.bounds.max_y, 17.75, 1e-9);
  EXPECT_NEAR(r.fitness, 2.0 + 17.75 / 66.0, 1e-12);
}

// The flat part has no area and is set aside before placement, so it is listed ahead of "huge",
// which is valid but finds no place. The part_index still gives the input position, 2 and then 1,
// so the list must not be read as being in input order.
TEST(PlacementWorker, InvalidPartsComeFirstInTheUnplacedList) {
  PlacementWorkerInput in = bin_input(6, 11);
  in.parts = {rect_part("a", 5, 10.5), rect_part("huge", 8, 1), rect_part("flat", 5, 0)};
  NfpCache cache;
  const PlacementWorkerResult r = test::checked_worker(in, cache, {});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.unplaced.size(), 2u);
  EXPECT_EQ(r.unplaced[0].id, "flat");
  EXPECT_EQ(r.unplaced[0].part_index, 2u);
  EXPECT_EQ(r.unplaced[0].reason, "invalid placement worker part polygon");
  EXPECT_EQ(r.unplaced[1].id, "huge");
  EXPECT_EQ(r.unplaced[1].part_index, 1u);
  EXPECT_EQ(r.stats.invalid_parts, 1u);
  EXPECT_EQ(r.stats.unplaced, 2u);
}

// The repeated groups depend on the job and not only on the switches. Two different parts print
// none of them, although compaction is enabled by default.
TEST(PlacementWorker, StatsGroupsFollowTheRun) {
  NfpCache cache;
  PlacementWorkerInput plain = bin_input(10, 20);
  plain.parts = {rect_part("a", 2, 2), rect_part("b", 3, 2)};
  const std::string plain_text = format_placement_worker_stats(test::checked_worker(plain, cache, {}).stats);
  EXPECT_EQ(plain_text.find("repeated_"), std::string::npos) << plain_text;

  PlacementWorkerInput repeated = bin_input(10, 20);
  // Six copies with one source id are the smallest job that counts as repeated.
  for (int k = 1; k <= 6; ++k) {
    PlacementWorkerPart p = rect_part("tile#" + std::to_string(k), 3, 2);
    p.source_id = p.key = "tile";
    repeated.parts.push_back(p);
  }
  // Turns off only the compaction; the compactness score is still computed and its note is still
  // written.
  repeated.repeated_row_compaction_enabled = false;
  const PlacementWorkerResult r = test::checked_worker(repeated, cache, {});
  ASSERT_TRUE(r.ok);
  const std::string text = format_placement_worker_stats(r.stats);
  EXPECT_EQ(text.find("repeated_row_compaction="), std::string::npos) << text;
  EXPECT_NE(text.find(", repeated_adjustment="), std::string::npos) << text;
  EXPECT_NE(text.find(", note=Repeated placement compactness scoring enabled."), std::string::npos) << text;
  EXPECT_EQ(r.placements.size(), 6u);

  repeated.repeated_row_compaction_enabled = true;
  const std::string compacted = format_placement_worker_stats(test::checked_worker(repeated, cache, {}).stats);
  EXPECT_NE(compacted.find(", repeated_row_compaction=measured"), std::string::npos) << compacted;
}

// Five tiles of width 2 fit in 10.5, so twelve need three rows of height 1, a length of 3.
TEST(PlacementWorker, RepeatedRowTemplatesAreMeasuredAndReported) {
  PlacementWorkerInput in = bin_input(10.5, 20);
  for (int k = 1; k <= 12; ++k) {
    PlacementWorkerPart p = rect_part("tile#" + std::to_string(k), 2, 1);
    p.source_id = p.key = "tile";
    in.parts.push_back(p);
  }
  in.repeated_row_template_enabled = true;
  NfpCache cache;
  const PlacementWorkerResult r = test::checked_worker(in, cache, {});
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.placements.size(), 12u);
  EXPECT_EQ(r.stats.notes.front(), "Repeated placement compactness scoring enabled.");
  EXPECT_TRUE(r.stats.repeated_template_measured);
  const std::string text = format_placement_worker_stats(r.stats);
  // Either outcome is accepted, because the test does not fix which layout wins. What it does fix
  // is that the flag, the statistics text and the last note tell the same story.
  const bool selected = r.stats.repeated_template_selected;
  EXPECT_NE(text.find(selected ? ", repeated_template=selected" : ", repeated_template=measured"), std::string::npos)
      << text;
  const std::string last = selected ? "Repeated row-template placement selected."
                                    : "Repeated row-template placement measured but baseline selected.";
  EXPECT_EQ(r.stats.notes.back(), last);
  EXPECT_NEAR(r.total_length, 3.0, 0.01);  // three rows of five, four and three... at most five a row

  // Five parts are below the six a repeated job needs, so the stage is skipped even though its
  // switch is still on.
  in.parts.resize(5);  // no repeats: the stage does not run
  const PlacementWorkerResult few = test::checked_worker(in, cache, {});
  EXPECT_TRUE(few.ok);
  EXPECT_EQ(format_placement_worker_stats(few.stats).find("repeated_"), std::string::npos);
}

TEST(PlacementWorker, CancelStopsAtEveryCheck) {
  PlacementWorkerInput in = bin_input(10, 20);
  in.parts = {rect_part("a", 2, 2), rect_part("b", 3, 2), rect_part("c", 1, 4)};
  NfpCache cache;
  gui::ExperimentalContourBackendCallbacks cb;
  // Cancels at the first check, so no part is prepared and no NFP is requested; only the input
  // count is filled in.
  cb.cancel = [] { return true; };
  const PlacementWorkerResult first = test::checked_worker(in, cache, cb);
  EXPECT_FALSE(first.ok);
  EXPECT_TRUE(first.stats.cancelled);
  EXPECT_EQ(first.stats.input_parts, 3u);
  EXPECT_EQ(first.stats.valid_parts, 0u);
  EXPECT_EQ(first.stats.nfp.requested, 0u);
  EXPECT_EQ(cache.size(), 0u);

  // Count the checks of a whole run, then cancel at each one in turn: every
  // run ends cancelled, none placed anything after its stop.
  int checks = 0;
  // Counts the checks without cancelling. The total sets the range of the loop below, so a newly
  // added check is covered without changing the test.
  cb.cancel = [&checks] {
    ++checks;
    return false;
  };
  ASSERT_TRUE(test::checked_worker(in, cache, cb).ok);
  ASSERT_GT(checks, 20);
  for (int stop = 1; stop <= checks; ++stop) {
    int calls = 0;
    // Answers true at one single check and false again afterwards. The worker must therefore
    // remember the first true, as asking again later would let the run carry on.
    cb.cancel = [&calls, stop] { return ++calls == stop; };
    const PlacementWorkerResult r = test::checked_worker(in, cache, cb);
    EXPECT_FALSE(r.ok) << stop;
    EXPECT_TRUE(r.stats.cancelled) << stop;
    // A cancel is not an error: ok is false and the cancelled flag is set, but there is no
    // message.
    EXPECT_TRUE(r.message.empty());
  }
}

// By default the 45 degree part costs 0.0145 and the 90 degree part nothing. The replacement
// charges 1 for any angle, so the total of 2 shows that it is asked about both parts, right angles
// included.
TEST(PlacementWorker, RotationPenaltyUsesTheInputFunction) {
  PlacementWorkerInput in = bin_input(10, 20);
  in.parts = {rect_part("a", 2, 2, 45), rect_part("b", 3, 2, 90)};
  NfpCache cache;
  const PlacementWorkerResult r = test::checked_worker(in, cache, {});
  ASSERT_TRUE(r.ok);
  EXPECT_NEAR(r.rotation_penalty_total, 0.0145, 1e-12);
  in.rotation_penalty = [](double) { return 1.0; };
  EXPECT_NEAR(test::checked_worker(in, cache, {}).rotation_penalty_total, 2.0, 1e-12);
  // The function is still set at this point, so the switch has to win over it. With no penalty
  // added, the fitness equals the base fitness exactly.
  in.rotation_penalty_enabled = false;
  const PlacementWorkerResult off = test::checked_worker(in, cache, {});
  EXPECT_EQ(off.rotation_penalty_total, 0.0);
  EXPECT_EQ(off.fitness, off.base_fitness);
}

}  // namespace
}  // namespace qor
