// The grouped backend end to end on rectangles and small random contours:
// its summary line, the per-call group cache and its keys, failures,
// cancellation, the two solver threads, the layouts it returns and their
// repeatability.
#include "nesting/vector/internal/grouped_rows_backend.h"

#include "nesting/contour/contour_backend.h"
#include "nesting/vector/internal/group_backend_cache.h"
#include "nesting/vector/internal/placement_geometry.h"
#include "platform/usable_cores.h"

#include "support/nest_build_checks.h"
#include "support/contour_layout_checks.h"
#include "support/grouped_layout_checks.h"
#include "support/vector_nesting_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <system_error>
#include <thread>

namespace qor {
namespace {

// The grouped backend's answer, checked by the layout oracle. Its sheets are
// sheet-local, and a turned block turns each member's anchor with it.
gui::ExperimentalContourBackendResult checked_grouped(const gui::ExperimentalContourBackendRequest& request,
                                                      const gui::ExperimentalContourBackendCallbacks& callbacks,
                                                      const GroupedBackendOptions& options = {}) {
  // Failing and cancelled answers go through the same oracle as good ones, so it also has to
  // accept a result whose `ok` is false and whose layout is empty.
  gui::ExperimentalContourBackendResult r = calculate_grouped_vector_rows_backend(request, callbacks, options);
  test::expect_sound_contour_answer(request, r, false, false);
  return r;
}

using test::rect_ring;
using test::shape_of;

// The sheet and solver settings come from the shared fixture. CacheKeys below spells them out
// (sheet_w=10, max_length=40, gap=0.25, four rotations), so a change to the fixture's defaults
// breaks that text.
gui::ExperimentalContourBackendRequest backend_request_of(std::vector<ContourShape> shapes) {
  return test::grouped_backend_request(std::move(shapes));
}

// The render size is set to the ring's own size because the group cache key writes both. Two calls
// with equal sizes and quantity therefore give equal keys whatever the ids are.
ContourShape rect_shape(const std::string& id, double w, double h, std::int32_t qty) {
  ContourShape s = shape_of(id, rect_ring(w, h), qty);
  s.render_w = w;
  s.render_h = h;
  return s;
}

// The value after " key=" (or "key=" at the start) up to the next space.
std::string summary_value(const std::string& summary, const std::string& key) {
  // The leading space and the trailing "=" make the match a whole key: "block_solver" does not
  // stop at " block_solver_boundary=", and "selected_height" is not found inside a longer name.
  // The first key of the line has no space before it, hence the separate test at position 0.
  std::size_t at = summary.rfind(key + "=", 0) == 0 ? 0 : summary.find(" " + key + "=");
  if (at == std::string::npos) return "<missing>";
  // `at` is on the key's first letter or on the space before it, so the value begins just past the
  // next "=".
  at = summary.find('=', at) + 1;
  // A ";" ends the value too, since the group notes follow the last key directly. If neither
  // character is found, npos - at is still a huge count and substr stops at the end of the text.
  return summary.substr(at, summary.find_first_of(" ;", at) - at);
}

// Counts the placements that are really on the sheets, independent of the total the backend
// reports in its stats.
std::size_t placed_count(const gui::ExperimentalContourBackendResult& r) {
  std::size_t n = 0;
  for (const VectorNestingSheet& s : r.layout.sheets) n += s.placements.size();
  return n;
}

// An empty request is a failure but not a cancellation, and it still gets the full line. Comparing
// the whole text pins the order of the keys, the six decimals of heights and areas, and the words
// used when no block attempt ran ("skipped", "none").
TEST(GroupedRowsBackend, NoShapesStillWritesTheWholeSummary) {
  const gui::ExperimentalContourBackendResult r = checked_grouped(backend_request_of({}), {});
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.layout.stats.cancelled);
  EXPECT_EQ(r.backend, "grouped-vector-row-blocks");
  EXPECT_EQ(r.error, "Grouped vector backend produced no sheets.");
  EXPECT_EQ(r.summary,
            "groups=0 group_sheets=0 row_blocks=0 compound_blocks=0 ordered_chunk_blocks=0 split_sheets=0 "
            "order=footprint-desc+orient orientation_variants=0 block_solver=skipped block_contours=0 "
            "block_vertices=0 block_components=0 block_component_vertices=0 block_loops=0 block_hulls=0 "
            "block_solver_boundary=silhouette block_solver_boundaries=0 block_solver_boundary_vertices=0 "
            "group_cache_hits=0 group_cache_misses=0 block_contour_ms=0 block_layout_ms=0 block_parallel=0 "
            "sequential_height=0.000000 sequential_area=0.000000 sequential_sheets=0 sequential_placed=0 "
            "sequential_unplaced=0 block_candidate_height=0.000000 block_candidate_source=none "
            "split_block_candidate_height=0.000000 whole_block_candidate_height=0.000000 "
            "block_candidate_area=0.000000 block_candidate_sheets=0 block_candidate_placed=0 "
            "block_candidate_unplaced=0 rotated_blocks=0 hole_fits=0 compact_overlaps=0 appended=0 "
            "selected_height=0.000000 selected_area=0.000000");
}

// Both copies of A end up in one row block, and a single block leaves nothing to rearrange. The
// block solver is skipped, no block candidate exists, and the sequential layout is the answer.
TEST(GroupedRowsBackend, OneGroupOfOneBlockTakesTheSequentialBaseline) {
  const gui::ExperimentalContourBackendResult r =
      checked_grouped(backend_request_of({rect_shape("A", 2, 1.5, 2)}), {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(placed_count(r), 2u);
  EXPECT_EQ(summary_value(r.summary, "groups"), "1");
  EXPECT_EQ(summary_value(r.summary, "row_blocks"), "1");
  EXPECT_EQ(summary_value(r.summary, "block_solver"), "skipped");
  EXPECT_EQ(summary_value(r.summary, "order"), "footprint-desc+orient");
  EXPECT_EQ(summary_value(r.summary, "block_candidate_source"), "none");
  // This counts blocks, not copies: the one appended block carries both placements.
  EXPECT_EQ(summary_value(r.summary, "appended"), "1");
  // The two values are compared as text, so they agree to the six decimals the summary writes.
  EXPECT_EQ(summary_value(r.summary, "selected_height"), summary_value(r.summary, "sequential_height"));
  EXPECT_EQ(summary_value(r.summary, "sequential_placed"), "2");
  EXPECT_EQ(summary_value(r.summary, "group_cache_misses"), "1");
  // The group's own notes follow the line.
  EXPECT_NE(r.summary.find("; "), std::string::npos);
}

// A and B differ in id alone, and the id is not part of the key. A is solved and stored (one
// miss), then B takes the stored answer (one hit) and has to get its own ids and names.
TEST(GroupedRowsBackend, IdenticalGroupsAreNestedOnceAndRenamed) {
  ContourShape b = rect_shape("B", 2, 1, 3);
  const gui::ExperimentalContourBackendResult r =
      checked_grouped(backend_request_of({rect_shape("A", 2, 1, 3), b}), {});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(summary_value(r.summary, "group_cache_hits"), "1");
  EXPECT_EQ(summary_value(r.summary, "group_cache_misses"), "1");
  std::set<std::string> b_names;
  for (const VectorNestingSheet& s : r.layout.sheets) {
    for (const VectorNestingPlacement& p : s.placements) {
      // A set drops duplicates, so the comparison below also fails if two copies of B were given
      // the same number.
      if (p.id == "B") b_names.insert(p.name);
    }
  }
  EXPECT_EQ(b_names, (std::set<std::string>{"B#grouped:0", "B#grouped:1", "B#grouped:2"}));

  // The renaming is then tried directly on a hand-made answer with two placements on the first
  // sheet, one on the second and two copies unplaced.
  gui::ExperimentalContourBackendResult cached;
  cached.layout.sheets.resize(2);
  cached.layout.sheets[0].placements.resize(2);
  cached.layout.sheets[1].placements.resize(1);
  cached.layout.unplaced.resize(2);
  rekey_cached_group_result(cached, b);
  // Numbering runs on across sheets: the first sheet takes 0 and 1, so the first placement of the
  // second sheet is 2. Unplaced copies are counted separately, again from 0.
  EXPECT_EQ(cached.layout.sheets[1].placements[0].name, "B#grouped:2");
  EXPECT_EQ(cached.layout.sheets[1].placements[0].id, "B");
  EXPECT_EQ(cached.layout.unplaced[1].name, "B#unplaced:1");
  EXPECT_EQ(cached.layout.unplaced[1].id, "B");
}

// Pins the text of the group key, so a changed field order or number format shows up here. It also
// shows which fields separate two groups and which do not.
TEST(GroupedRowsBackend, CacheKeys) {
  const gui::ExperimentalContourBackendRequest request = backend_request_of({});
  // One third has no finite decimal form, so it shows the rounding to nine significant digits:
  // 0.333333333.
  ContourShape s = rect_shape("A", 2.5, 1.0 / 3.0, 3);
  const std::string key = vector_group_backend_cache_key(request, s);
  // rfind with position 0 can match at the start alone, so this is a "begins with" test. The rest
  // of the ring after the second point is left open.
  EXPECT_EQ(key.rfind("qt_vector_group_backend_v1|sheet_w=10|max_length=40|gap=0.25|placement_step=0.125"
                      "|max_sheets=40|max_candidates=3500|default_rotations=4|r=0|r=90|r=180|r=270"
                      "|render_w=2.5|render_h=0.333333333|qty=3|shape_rotations=0|contour_n=4|x=0|y=0|x=2.5|y=0",
                      0),
            0u)
      << key;
  // The counts are written even when they are zero, so a shape without holes still differs in text
  // from one that has them.
  EXPECT_NE(key.find("|components_count=0|preview_count=0|holes_count=0"), std::string::npos) << key;

  ContourShape renamed = s;
  // The id stays out of the key, which lets equal shapes share one answer. Renaming the cached
  // result afterwards makes up for it.
  renamed.id = "other";
  EXPECT_EQ(vector_group_backend_cache_key(request, renamed), key);
  ContourShape more = s;
  // The quantity has to be in the key because the stored answer is a layout of that many copies.
  more.qty = 4;
  EXPECT_NE(vector_group_backend_cache_key(request, more), key);
  ContourShape wide = s;
  // A value that is not finite is written as "nan", infinity included.
  wide.render_w = std::numeric_limits<double>::infinity();
  EXPECT_NE(vector_group_backend_cache_key(request, wide).find("|render_w=nan|"), std::string::npos);
  // A shape's own rotations and its holes are written as a count followed by the values: one
  // rotation gives "shape_rotations=1|sr=90", and one square hole gives its four points after
  // "holes_n=4".
  ContourShape ringed = s;
  ringed.holes = {rect_ring(1, 1)};
  ringed.shape_rotations = {90};
  const std::string ringed_key = vector_group_backend_cache_key(request, ringed);
  EXPECT_NE(ringed_key.find("|shape_rotations=1|sr=90|"), std::string::npos);
  EXPECT_NE(ringed_key.find("|holes_count=1|holes_n=4|x=0|y=0|x=1"), std::string::npos);
}

// A group that cannot be solved ends the whole call with an error naming it. The message takes the
// form "group A: reason" if the group gave an error text, and "group: A" if it gave none.
TEST(GroupedRowsBackend, GroupFailuresEndTheCall) {
  gui::ExperimentalContourBackendRequest zero = backend_request_of({rect_shape("A", 2, 1, 2)});
  // Zero width is not a usable sheet size, so the group solver refuses it and its own text is
  // carried into the error.
  zero.sheet_w = 0;
  const gui::ExperimentalContourBackendResult z = checked_grouped(zero, {});
  EXPECT_FALSE(z.ok);
  EXPECT_EQ(z.error,
            "Grouped vector backend failed for group A: sheet_width and max_length must be finite positive values");

  int calls = 0;
  GroupedBackendOptions silent;
  silent.group_backend = [&calls](const gui::ExperimentalContourBackendRequest&,
                                  const gui::ExperimentalContourBackendCallbacks&) {
    ++calls;
    gui::ExperimentalContourBackendResult r;
    r.summary = "tried";
    return r;
  };
  const gui::ExperimentalContourBackendResult s = checked_grouped(
      backend_request_of({rect_shape("A", 2, 1, 2), rect_shape("A2", 2, 1, 2)}), {}, silent);
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.error, "Grouped vector backend failed for group: A");
  EXPECT_EQ(s.summary, "tried");  // the group's notes, no summary line
  // One call means the failure at A ended the work: A2 never reached the group backend.
  EXPECT_EQ(calls, 1);
}

// Cancellation can come from the caller's callback or from a group's answer. Either way the result
// is marked cancelled and its summary is the short "cancelled=1" in place of the full line.
TEST(GroupedRowsBackend, Cancellation) {
  gui::ExperimentalContourBackendCallbacks at_once;
  at_once.cancel = [] { return true; };
  const gui::ExperimentalContourBackendResult a =
      checked_grouped(backend_request_of({rect_shape("A", 2, 1, 2)}), at_once);
  EXPECT_TRUE(a.layout.stats.cancelled);
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.summary, "cancelled=1");

  // A group answer marked cancelled ends the call and is not kept.
  GroupedBackendOptions options;
  // The callbacks passed below are empty, so the mark in this answer is the one source of the
  // cancellation.
  options.group_backend = [](const gui::ExperimentalContourBackendRequest&,
                             const gui::ExperimentalContourBackendCallbacks&) {
    gui::ExperimentalContourBackendResult r;
    r.layout.stats.cancelled = true;
    return r;
  };
  const gui::ExperimentalContourBackendResult g =
      checked_grouped(backend_request_of({rect_shape("A", 2, 1, 2)}), {}, options);
  EXPECT_TRUE(g.layout.stats.cancelled);
  EXPECT_EQ(g.summary, "cancelled=1");
  // A cancelled call leaves the error empty, which lets a caller tell it from a failed group.
  EXPECT_TRUE(g.error.empty());
}

// Two different single copies: both lists hold the same two blocks, so the
// two attempts give equal candidates.
gui::ExperimentalContourBackendRequest two_singles() {
  return backend_request_of({rect_shape("A", 4, 3, 1), rect_shape("B", 3, 2, 1)});
}

// The two block attempts, "split" and "whole", may run side by side or one after the other. The
// test holds both ways to the same result, including the case where a second thread was wanted but
// could not be started.
TEST(GroupedRowsBackend, SecondAttemptThreadOrTheCallingThread) {
  GroupedBackendOptions two;
  // Two hardware threads are enough for the second attempt to get its own thread.
  two.hardware_threads = 2;
  std::atomic<int> started{0};
  // The injected starter counts its calls but still starts a real thread, so the parallel path is
  // truly run.
  two.start_thread = [&started](std::function<void()> job) {
    ++started;
    return std::thread(std::move(job));
  };
  const gui::ExperimentalContourBackendResult parallel = checked_grouped(two_singles(), {}, two);
  ASSERT_TRUE(parallel.ok) << parallel.error;
  // One start for two attempts: the other attempt stays on the calling thread.
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(summary_value(parallel.summary, "block_parallel"), "1");
  // The two candidates are equal here, and a tie goes to the split one, as the choice test at the
  // end of this file also checks.
  EXPECT_EQ(summary_value(parallel.summary, "block_candidate_source"), "split");
  // Each attempt builds a boundary for both blocks, so two blocks in two attempts make 4.
  EXPECT_EQ(summary_value(parallel.summary, "block_solver_boundaries"), "4");
  EXPECT_NE(summary_value(parallel.summary, "block_solver"), "skipped");

  // The copy keeps hardware_threads at 2, so the backend does ask for a thread. The starter then
  // throws std::system_error, as std::thread does when the system has none to give, and the
  // attempt has to run on the calling thread.
  GroupedBackendOptions refused = two;
  refused.start_thread = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  GroupedBackendOptions one;
  one.hardware_threads = 1;
  // A refused thread and a single hardware thread must look alike from outside: block_parallel is
  // 0, and the height and placed count match the parallel run.
  for (const GroupedBackendOptions* o : {&refused, &one}) {
    const gui::ExperimentalContourBackendResult r = checked_grouped(two_singles(), {}, *o);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(summary_value(r.summary, "block_parallel"), "0");
    EXPECT_EQ(summary_value(r.summary, "block_solver_boundaries"), "4");  // both attempts still ran
    EXPECT_EQ(summary_value(r.summary, "selected_height"), summary_value(parallel.summary, "selected_height"));
    EXPECT_EQ(r.layout.stats.placed, parallel.layout.stats.placed);
  }
}

TEST(GroupedRowsBackend, ThreeSourcesOfTenCopiesLieApartOnTheSheet) {
  gui::ExperimentalContourBackendRequest request = backend_request_of(test::sized_random_shapes(3, 10, 7));
  // The fixture's sheet is replaced by one 12 wide and 60 long for these larger shapes.
  request.sheet_w = 12;
  request.max_length = 60;
  const gui::ExperimentalContourBackendResult r = checked_grouped(request, {});
  // Three sources of ten copies make the 30 placements the check expects.
  test::expect_sound_grouped_layout(request, r, 30);
  EXPECT_EQ(summary_value(r.summary, "groups"), "3");
}

// The most fitness threads any group's search ran on, from the group notes.
std::uint64_t most_fitness_threads(const std::string& summary) {
  // The key can occur once per group, so summary_value, which returns the first match, would not
  // do here.
  const std::string key = "parallel_fitness_threads=";
  std::uint64_t most = 0;
  for (std::size_t at = summary.find(key); at != std::string::npos; at = summary.find(key, at + 1)) {
    // stoull reads the digits and stops at the first other character. Without any match the loop
    // is not entered and the result is 0.
    most = std::max<std::uint64_t>(most, std::stoull(summary.substr(at + key.size())));
  }
  return most;
}

// The same request lays out the same sheets, twice in a row and whatever the
// threads: the group searches on one fitness thread or several, the two
// block attempts on the calling thread or two.
TEST(GroupedRowsBackend, SameSheetsWhateverTheThreads) {
  const gui::ExperimentalContourBackendRequest request = backend_request_of(test::sized_random_shapes(2, 8, 7));
  // The two thread counts reach different places: the first is the backend's own hardware_threads,
  // the second goes to each group's solver through a replaced group_backend.
  const auto on = [](std::uint64_t block_threads, std::uint64_t fitness_threads) {
    GroupedBackendOptions o;
    o.hardware_threads = block_threads;
    // fitness_threads is captured by value because the function is stored in the returned options
    // and runs after this lambda has ended.
    o.group_backend = [fitness_threads](const gui::ExperimentalContourBackendRequest& one,
                                        const gui::ExperimentalContourBackendCallbacks& callbacks) {
      return to_experimental_contour_backend_result(
          run_experimental_contour_native_solver(to_svgnest_parity_request(one), callbacks, fitness_threads));
    };
    return o;
  };
  // The result is taken by value, so clearing the clock changes a copy and `first` can be compared
  // again in each round. Elapsed time differs between runs even when the sheets are equal.
  const auto layout = [](gui::ExperimentalContourBackendResult r) {
    r.layout.stats.elapsed_ms = 0;  // the solvers' clocks
    return r.layout;
  };
  const gui::ExperimentalContourBackendResult first = calculate_grouped_vector_rows_backend(request, {});
  ASSERT_TRUE(first.ok) << first.error;
  const gui::ExperimentalContourBackendResult again = calculate_grouped_vector_rows_backend(request, {});
  const gui::ExperimentalContourBackendResult serial = calculate_grouped_vector_rows_backend(request, {}, on(1, 1));
  const gui::ExperimentalContourBackendResult parallel =
      calculate_grouped_vector_rows_backend(request, {}, on(2, 8));
  EXPECT_EQ(summary_value(serial.summary, "block_parallel"), "0");
  EXPECT_EQ(summary_value(parallel.summary, "block_parallel"), "1");
  EXPECT_EQ(most_fitness_threads(serial.summary), 1u);
  // Fitness threads are planned from the cores this process may run on.
  if (usable_core_count() >= 2) {
    // Eight threads are asked for, but the number planned depends on the machine, so just the
    // lower bound of two is checked, and not at all on a single core.
    EXPECT_GE(most_fitness_threads(parallel.summary), 2u);
  }
  for (const gui::ExperimentalContourBackendResult* r : {&again, &serial, &parallel}) {
    EXPECT_TRUE(test::results_equal(layout(first), layout(*r))) << r->summary;
  }
}

// Sheet count and placed count are the same in every candidate made here, so the height, which is
// also the total length, is left to decide between them.
GroupedLayoutCandidate candidate_of(double height, std::uint64_t rotated, std::uint64_t placed_blocks) {
  GroupedLayoutCandidate c;
  c.valid = true;
  c.sheet_count = 1;
  c.placed = 4;
  c.height = height;
  c.total_length = height;
  c.rotated_blocks = rotated;
  c.placed_blocks = placed_blocks;
  return c;
}

// Heights are 10 for the sequential layout, 9 and 8 for better ones, and 10 + 1e-7 for one that
// counts as equal. The unsplit baseline must beat the sequential one to replace it, and the block
// candidate must then beat the winner.
TEST(GroupedLayoutChoice, BaselinesAndTheBlockCandidate) {
  const GroupedLayoutCandidate sequential = candidate_of(10, 1, 3);
  const GroupedLayoutCounters counted{1, 2, 0, 1};
  const GroupedLayoutCandidate unsplit_better = candidate_of(9, 2, 5);
  const GroupedLayoutCandidate unsplit_equal = candidate_of(10 + 1e-7, 2, 5);
  const GroupedLayoutCandidate block_best = candidate_of(8, 3, 6);

  // The unsplit layout at 10 + 1e-7 does not replace the sequential one at 10, so the candidate of
  // height 9, passed here as the block candidate, is measured against 10 and wins.
  const GroupedLayoutChoice kept = choose_grouped_layout(sequential, counted, unsplit_equal, &unsplit_better);
  // The result is compared by address: `chosen` points at the caller's own candidate, which
  // therefore has to outlive the choice.
  EXPECT_EQ(kept.chosen, &unsplit_better);  // the block candidate beats the sequential baseline
  EXPECT_TRUE(kept.block_solver);
  EXPECT_FALSE(kept.unsplit_baseline);

  // A null pointer stands for no block candidate. With the sequential layout kept, the counters
  // are those passed in, so appended is 1 and not the candidate's 3 placed blocks.
  const GroupedLayoutChoice sequential_only = choose_grouped_layout(sequential, counted, unsplit_equal, nullptr);
  EXPECT_EQ(sequential_only.chosen, &sequential);
  EXPECT_EQ(sequential_only.counters.fit, 2u);
  EXPECT_EQ(sequential_only.counters.appended, 1u);

  // Now the unsplit layout wins at 9 and the block candidate at 10 + 1e-7 cannot replace it. Its
  // counters are made from the candidate itself.
  const GroupedLayoutChoice unsplit = choose_grouped_layout(sequential, counted, unsplit_better, &unsplit_equal);
  EXPECT_EQ(unsplit.chosen, &unsplit_better);
  EXPECT_TRUE(unsplit.unsplit_baseline);
  EXPECT_FALSE(unsplit.block_solver);
  EXPECT_EQ(unsplit.counters.rotated, 2u);
  EXPECT_EQ(unsplit.counters.fit, 0u);
  EXPECT_EQ(unsplit.counters.appended, 5u);  // its placed blocks

  // The unsplit layout first beats the sequential one, 9 against 10, and then loses to the block
  // candidate at 8. Its 6 placed blocks are counted as fit, with none appended.
  const GroupedLayoutChoice block = choose_grouped_layout(sequential, counted, unsplit_better, &block_best);
  EXPECT_EQ(block.chosen, &block_best);
  EXPECT_TRUE(block.block_solver);
  EXPECT_FALSE(block.unsplit_baseline);  // "+unsplit-baseline" no longer applies
  EXPECT_EQ(block.counters.rotated, 3u);
  EXPECT_EQ(block.counters.fit, 6u);
  EXPECT_EQ(block.counters.appended, 0u);

  const char* source = nullptr;
  const std::optional<GroupedLayoutCandidate> split = candidate_of(10, 0, 2);
  const std::optional<GroupedLayoutCandidate> same = candidate_of(10 + 1e-7, 0, 2);
  const std::optional<GroupedLayoutCandidate> shorter = candidate_of(9, 0, 2);
  // Equal within the tolerance keeps the split candidate, while a whole one at 9 replaces it. The
  // returned pointer refers into the optional passed in, and `source` is set by each call, down to
  // "none" when both are empty.
  EXPECT_EQ(pick_block_candidate(split, same, source), &*split);
  EXPECT_STREQ(source, "split");
  EXPECT_EQ(pick_block_candidate(split, shorter, source), &*shorter);
  EXPECT_STREQ(source, "whole");
  EXPECT_EQ(pick_block_candidate(std::nullopt, same, source), &*same);
  EXPECT_STREQ(source, "whole");
  EXPECT_EQ(pick_block_candidate(std::nullopt, std::nullopt, source), nullptr);
  EXPECT_STREQ(source, "none");
}

}  // namespace
}  // namespace qor
